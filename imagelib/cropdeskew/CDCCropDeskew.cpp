// The crop-and-deskew analysis of a page, step by step: constants, angle (with the front page's
// hand-over), the rotated-border compensation, the side sweeps, a rear page's mirrored front
// borders, the end-of-page gap, the dark-border cut, the margins and scaling, and the request
// lines.
#include "CDCCropDeskew.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CDCCropping.h"
#include "CDCEdgeProcessing.h"
#include "CDCGetSkewedAngle.h"
#include "CDCReadData.h"

namespace {

// Finds a page's skew angle and four border points on the reduced sample image and turns them into
// crop borders. cdcCropDeskew answers pages without crop, deskew or background switching from the
// document box; for others it runs one Analysis object. Run takes the steps in a fixed order,
// passing state through the object and the shared CDC_INFO record, and ends in Exit, which frees
// the buffers and saves what later pages need. A rear page may reuse its front's angle or mirrored
// borders, so the front must come first.
constexpr double kDegree = kCdcDegree;

int32_t RoundLimited(double v) { return static_cast<int32_t>(CdcRoundLimited(v)); }

// The constants of one call, at the sample's resolution.
struct Constants {
  int32_t dpi, w;     // resolution, window
  double kA, kB, kC;  // size limits (inches)
  int32_t minVotes, borderColumns, borderMinimum, sideScore;
  int32_t topWindow, bottomWindow, lineThreshold, runningSum;
  int32_t topStart, cornerRun, shadowRows, profileLength, history, cornerMargin;
  bool dark, keepSides;
};

// Lengths grow with dpi, while the score thresholds grow with its square because they multiply the
// window w by a length. At 200 dpi, on an ordinary page at least 6 inches long, w is 16 and
// sideScore is 0.25 * 16 * 0.8 * 200 = 640, or 1024 with horizontal detection.
Constants ConstantsOf(const CDC_INFO* info, int32_t bgFound, int32_t bgVal, bool cs, int32_t IsFirstDoc,
                      int32_t IsPageMode, int32_t hz) {
  Constants k{};
  k.dpi = info->SampleResolution;
  const double dpi = k.dpi;
  // An unknown background counts as not dark. Brightness 96 is dark and 97 is not, which agrees
  // with the > 96 tests for light backgrounds further down.
  k.dark = bgFound && bgVal < 97;
  const bool shortPage = info->SampleHeight / dpi < 6;
  const bool tall = (info->nDocPos_Bottom - info->nDocPos_Top) / dpi > 7;
  k.minVotes = CdcTruncLimited((cs ? 1.45 : 1.2) * (tall ? 0.9 : 0.6) * dpi);
  k.w = CdcRound(0.08 * dpi);
  k.kA = cs ? 1.0 : 0.8, k.kB = cs ? 0.9 : 0.8;
  k.kC = k.dark ? 0.8 : 0.4;
  // On an ordinary page under 6 inches without a dark background the factor drops from 0.8 to 0.4,
  // so at 200 dpi bottomWindow falls from 1024 to 512.
  const double kTopBottom = shortPage ? k.kC : k.kA;  // the top and bottom sweeps' size factor
  k.borderColumns = std::max(CdcRound(0.5 * k.w), 2);
  k.borderMinimum = CdcTruncLimited(k.borderColumns * 0.9 * k.kB * dpi);
  k.sideScore = CdcRound(CdcRound((hz ? 0.4 : 0.25) * k.w * k.kB * dpi) * (shortPage ? 0.4 : 1.0));
  // The first page in page mode gets a lower threshold: 819 instead of 1024 at 200 dpi with a size
  // factor of 0.8.
  k.topWindow = CdcRound(k.w * (IsPageMode && IsFirstDoc ? 0.32 : 0.4) * kTopBottom * dpi);
  k.bottomWindow = CdcRound(0.4 * k.w * kTopBottom * dpi);
  k.topStart = CdcRound((IsFirstDoc ? 1.0 : 0.3) * dpi);
  k.cornerRun = CdcRound((cs ? 0.2 : 0.16) * dpi);
  k.shadowRows = CdcRound(0.24 * dpi);
  k.profileLength = k.w + CdcRound(0.04 * dpi);
  k.history = CdcRound(0.24 * dpi);
  k.lineThreshold = CdcRound(0.12 * k.bottomWindow);
  // Carries the bottom threshold over from w rows to shadowRows: at 200 dpi with bottomWindow 1024
  // it is 48 * 0.6 / 16 * 1024 = 1843, or 3072 on a dark background.
  k.runningSum = CdcRound(k.shadowRows * (k.dark ? 1.0 : 0.6) / k.w * k.bottomWindow);
  k.cornerMargin = (hz && bgFound && bgVal > 96) ? CdcRound(0.12 * dpi) : CdcRound(0.04 * dpi);
  return k;
}

// The four points of the Cropping-Info record.
struct Points {
  int32_t tx, ty, lx, ly, rx, ry, bx, by;
};
Points PointsOf(const CDC_INFO* i) {
  return {i->nBorderPos_T_X, i->nBorderPos_T_Y, i->nBorderPos_L_X, i->nBorderPos_L_Y,
          i->nBorderPos_R_X, i->nBorderPos_R_Y, i->nBorderPos_B_X, i->nBorderPos_B_Y};
}
void Store(CDC_INFO* i, const Points& p) {
  i->nBorderPos_T_X = p.tx, i->nBorderPos_T_Y = p.ty, i->nBorderPos_L_X = p.lx, i->nBorderPos_L_Y = p.ly;
  i->nBorderPos_R_X = p.rx, i->nBorderPos_R_Y = p.ry, i->nBorderPos_B_X = p.bx, i->nBorderPos_B_Y = p.by;
}

// One object serves one page and one Run: the two buffers are raw pointers without a destructor,
// and Exit is where they are freed. The points stay in sample pixels until Margins or ReferFront
// brings them to source pixels, which neither does in the carrier-sheet pass.
class Analysis {
 public:
  Analysis(int32_t bgFound, int32_t bgVal, int32_t cs, int32_t cornerTop, int32_t cornerBottom,
           int32_t firstDoc, int32_t rear, int32_t pageMode, int32_t hz, CDC_DOC* doc, CDC_INFO* info,
           int32_t srcWidth, int32_t srcHeight, double gap)
      : bgFound_(bgFound),
        bgVal_(bgVal),
        cs_(cs != 0),
        cornerTop_(cornerTop),
        cornerBottom_(cornerBottom),
        firstDoc_(firstDoc),
        rear_(rear),
        side_(rear ? kCdcSideB : kCdcSideA),
        pageMode_(pageMode),
        hz_(hz),
        doc_(doc),
        info_(info),
        srcWidth_(srcWidth),
        srcHeight_(srcHeight),
        gap_(gap),
        w_(info->SampleWidth),
        h_(info->SampleHeight),
        k_(ConstantsOf(info, bgFound, bgVal, cs != 0, firstDoc, pageMode, hz)),
        mask_(hz ? 0xF0 : 0xC0) {}

  int32_t Run(int32_t* pRequestLines);

 private:
  void Angle();
  int32_t Buffers();
  int32_t Compensation();
  int32_t LeftRight();
  int32_t Top();
  void ReferFront();
  void EndOfPageGap();
  int32_t Bottom();
  int32_t DarkBorder();
  int32_t Margins();
  void Exit(int32_t* pRequestLines);

  CdcCropSweeps Sweeps() const;
  void ScaleTopBottom(Points* p) const;
  void ScaleLeftRight(Points* p) const;
  void MoveBottom(Points* p, int32_t rows);
  void LogPoints(const char* stage, bool bottomToo) const;

  const int32_t bgFound_, bgVal_;
  const bool cs_;
  const int32_t cornerTop_, cornerBottom_, firstDoc_, rear_, side_, pageMode_, hz_;
  CDC_DOC* doc_;
  CDC_INFO* info_;
  const int32_t srcWidth_, srcHeight_;
  const double gap_;
  const int32_t w_, h_;
  const Constants k_;
  const uint8_t mask_;
  double angle_ = 0, sine_ = 0, cosine_ = 1, tangent_ = 0;  // sine, cosine, tangent of minus the angle
  int32_t* pCompBorder = nullptr;
  uint8_t* pEdgeBackup = nullptr;
  CdcSides sides_{};
  Points sideSweep_{};         // the points after the side sweeps
  int32_t sideFound_[2] = {};  // and their found flags (left, right)
  bool failed_ = false;
  int32_t request_ = 0;
};

// ---- Step 3: the angle ----

void Analysis::Angle() {
  CDC_INFO* i = info_;
  // Both estimate paths share this setup; the votes needed come from k_.minVotes, which is larger
  // when the document box is taller than 7 inches.
  const int32_t junction = CdcTruncLimited(0.05 * k_.dpi);
  int32_t got = 0;
  auto estimate = [&] {
    CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcGetSkewedAngle\n", CDC_WHERE("cdcCropDeskew"));
    return cdcGetSkewedAngle(mask_, i, junction, &angle_, 0.1, 2, 3, k_.minVotes);
  };
  if (!i->DoDeskewReferFront) {
    if (firstDoc_) i->IsLastRearSide = 0, i->nFrontAngleResult = 0;
    got = estimate();
  } else {
    if (firstDoc_) {
      i->IsLastRearSide = 0;
      // A first rear page does not clear the front's flag, so it can still take over the angle of
      // the front that came just before it.
      if (!rear_) i->nFrontAngleResult = 0;
    } else if (rear_ == i->IsLastRearSide) {
      i->nFrontAngleResult = 0;  // two pages of the same kind in a row
    }
    if (i->nFrontAngleResult) {  // a rear page right after its front
      // The rear shows the same skew mirrored, so the sign flips: a front at 1.5 degrees gives its
      // rear -1.5. Clearing the flag afterwards keeps a second page from using the same angle.
      angle_ = -i->dAngleLast[kCdcSideA];
      i->nFrontAngleResult = 0;
      got = 1;
      CDC_LOG(kCdcLogValue, "[%s:%d] %s Ing: Deskewing-Angle=%f\n", CDC_WHERE("cdcCropDeskew"), angle_);
    } else {
      got = estimate();
      // A front offers its angle when it starts a run or follows a rear page. If its estimate
      // found nothing the flag stays 0, and the rear page searches for its own angle.
      if (!rear_ && (firstDoc_ || i->IsLastRearSide)) i->nFrontAngleResult = got;
    }
  }
  // Without an angle the page is treated as upright: sine and tangent become 0, cosine 1, and
  // Compensation returns at once.
  if (!got) angle_ = 0;
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Ing: Deskewing-Angle=%f\n", CDC_WHERE("cdcCropDeskew"), angle_);
  // Rows grow downward, so with the negated angle a positive skew gives a negative slope and the
  // top line rises to the right. At 2 degrees tangent_ is about -0.035, or 35 rows over 1000
  // columns.
  sine_ = std::sin(-angle_ * kDegree), cosine_ = std::cos(-angle_ * kDegree),
  tangent_ = std::tan(-angle_ * kDegree);
}

// ---- Step 4: buffers and the rotated-border compensation ----

int32_t Analysis::Buffers() {
  // Room for 2 * (w + h) int32 values in four runs: top (w), left (h), right (h), bottom (w). For
  // w = 400 and h = 600 that is 8000 bytes, with the runs starting at 0, 400, 1000 and 1600.
  const uint64_t size = (static_cast<uint64_t>(w_) + static_cast<uint64_t>(h_)) * 8;
  pCompBorder = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
  if (!pCompBorder) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! - MemoryAllocatedSize=%u\n", CDC_WHERE("cdcCropDeskew"),
            CdcLogSize(size));
    return kCdcNoMemory;
  }
  // The allocator does not clear memory, and at angle 0 nothing fills the buffer although the
  // sweeps still receive it, so it has to start as zeros.
  memset(pCompBorder, 0, size);
  // The carrier-sheet pass keeps a copy of the edge map, because later steps get the map writable
  // and Exit has to put the first state back. If this allocation fails, Exit finds a null backup
  // and restores nothing.
  if (cs_) {
    const uint64_t edgeSize = static_cast<uint32_t>(info_->nEdgeSize);
    pEdgeBackup = static_cast<uint8_t*>(cdcAllocMemory(nullptr, edgeSize));
    if (!pEdgeBackup) {
      CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! - MemoryAllocatedSize=%u\n", CDC_WHERE("cdcCropDeskew"),
              CdcLogSize(edgeSize));
      return kCdcNoMemory;
    }
    memcpy(pEdgeBackup, info_->pEdge, edgeSize);
  }
  return kCdcDone;
}

int32_t Analysis::Compensation() {
  if (angle_ == 0) return kCdcDone;
  CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcCompensateRotatedBorder\n", CDC_WHERE("cdcCropDeskew"));
  const int32_t result =
      cdcCompensateRotatedBorder(info_->pEdgeOrigin, w_, h_, info_->nEdgeWidthStep, angle_, pCompBorder,
                                 pCompBorder + w_, pCompBorder + w_ + h_, pCompBorder + w_ + 2 * h_, 3,
                                 CdcTruncLimited(0.1 * k_.dpi), CdcTruncLimited(0.6 * k_.dpi));
  // A refusal of the arguments does not end the page; the analysis goes on with the buffer as it
  // stands. Other failures, such as exhausted memory, reach Run and stop it.
  return result == kCdcBadArgument ? kCdcDone : result;
}

// ---- Steps 5 and 6: the sides and the top ----

// The sweeps' constants of the page.
struct SweepInputs {
  // Both builders fill this struct by position, so the order of the fields is part of the
  // contract: two swapped int32_t members would still compile.
  const CDC_INFO* info;
  int32_t bgFound, bgVal, cornerTop, cornerBottom, firstDoc, pageMode, hz;
  double gap, angle;
  const int32_t* compensation;  // top (w), left (h), right (h), bottom (w)
  Constants k;
};

// Left and right share these constants and differ in the compensation run alone. Side shadows are
// kept on request, in dark-border modes 1 and 2, and on a background known to be light.
CdcSideSweep SideSweepOf(const SweepInputs& in, const int32_t* compensation) {
  const CDC_INFO* i = in.info;
  CdcSideSweep p{};
  p.edgeMask = in.hz ? 0xF0 : 0xC0, p.shadowMask = 0;
  p.keepShadow = i->DoKeepShadow || i->DoErodeDarkBorder == 1 || i->DoErodeDarkBorder == 2 ||
                 (in.bgFound && in.bgVal > 96);
  p.angle = in.angle, p.tangent = std::tan(-in.angle * kDegree), p.compensation = compensation;
  p.fractionBits = 12, p.angleThreshold = 0.1;
  p.eopGap = in.gap, p.bottomAllowance = 0.3;
  p.listCapacity = i->SampleHeight, p.borderFraction = 0.6;
  p.borderColumns = in.k.borderColumns, p.borderMinimum = in.k.borderMinimum, p.compensationReach = 3;
  p.window = in.k.w, p.shadowRows = in.k.shadowRows, p.positionMargin = 0, p.scoreThreshold = in.k.sideScore;
  p.shadow = {in.k.w, in.k.shadowRows, in.k.profileLength, 2, 3, 0, 2, 0, 18, 0, 16, 40, 0};
  return p;
}

CdcTopSweep TopSweepOf(const SweepInputs& in, bool bottom) {
  const CDC_INFO* i = in.info;
  const int32_t w = i->SampleWidth, h = i->SampleHeight, dpi = in.k.dpi;
  CdcTopSweep p{};
  p.edgeMask = in.hz ? 0xF0 : 0xC0;
  // The extra pass applies to the top of later pages in page mode; the bottom sweep and first
  // pages go without it.
  p.prePass = !bottom && !in.firstDoc && in.pageMode;
  p.keepShadow = i->DoKeepShadow;
  p.keepSideShadows = i->DoKeepShadow || i->DoErodeDarkBorder == 1 || i->DoErodeDarkBorder == 2 ||
                      (in.bgFound && in.bgVal > 96);
  p.detectCorners = bottom ? in.cornerBottom : in.cornerTop;
  p.DoDetectHorizontal = in.hz;
  // An unknown background is handled like a dark one here, whereas Constants::dark needs a
  // background that was found.
  p.centreExclusion = !in.bgFound || in.bgVal < 97;
  p.centreHalfWidth = CdcRound(0.04 * dpi);
  p.cosine = std::cos(-in.angle * kDegree), p.tangent = std::tan(-in.angle * kDegree);
  // The bottom run lies behind the top, left and right runs, at w + 2 * h. A null compensation
  // stays null, because adding an offset to it would give an invalid pointer.
  p.compensation = in.compensation ? (bottom ? in.compensation + w + 2 * h : in.compensation) : nullptr;
  p.fractionBits = 12;
  p.eopGap = in.gap, p.bottomAllowance = 0.3;
  p.listCapacity = w, p.compensationReach = 3, p.startOffset = in.k.topStart;
  p.shadowColumns = in.k.w, p.window = in.k.w, p.positionMargin = 0;
  p.windowThreshold = bottom ? in.k.bottomWindow : in.k.topWindow;
  p.cornerRun = in.k.cornerRun, p.lineThreshold = in.k.lineThreshold, p.historyLength = in.k.history;
  p.runningSumThreshold = in.k.runningSum;
  p.sideShadowLength = in.k.profileLength, p.shadowLength = in.k.profileLength;
  p.sideShadowOutside = 2, p.shadowOutside = 5;
  p.cornerTolerance = CdcRound(0.04 * dpi), p.cornerMargin = in.k.cornerMargin;
  p.minimumShadow = CdcRound(0.05 * dpi), p.cornerDistanceLimit = CdcRound(0.15 * dpi);
  p.riseRun = 3, p.longRiseRun = 5, p.flatCount = 2, p.riseSum = 10, p.longRiseSum = 18;
  p.step = 16, p.drop = 40, p.smallRise = 3;
  return p;
}

CdcCropSweeps SweepsOf(const SweepInputs& in) {
  const int32_t w = in.info->SampleWidth, h = in.info->SampleHeight;
  const int32_t* c = in.compensation;
  return {SideSweepOf(in, c ? c + w : nullptr), SideSweepOf(in, c ? c + w + h : nullptr),
          TopSweepOf(in, false), TopSweepOf(in, true)};
}

CdcCropSweeps Analysis::Sweeps() const {
  // Built anew at each call from the object's present state, so Angle and Buffers must have run
  // first; before them the angle is 0 and the compensation null.
  return SweepsOf({info_, bgFound_, bgVal_, cornerTop_, cornerBottom_, firstDoc_, pageMode_, hz_, gap_,
                   angle_, pCompBorder, k_});
}

// A result that ends the analysis: -3, or below 1 other than -2.
bool Fails(int32_t result) { return result < kCdcDone && result != kCdcBadArgument; }

int32_t Analysis::LeftRight() {
  CDC_INFO* i = info_;
  // Such a rear page gets its right border from the front in ReferFront, which needs its own top
  // and left points alone, so the search on the right is skipped.
  const bool mirroredFront = rear_ && i->DoCropReferFront && i->IsLastRearSide == 0;
  // When both corner searches are on and horizontal detection is off, the sides come from the
  // document box at half its height. The found flags for left and right then stay 0 as Top begins.
  if (cornerTop_ && cornerBottom_ && !hz_) {
    i->nBorderPos_L_X = i->nDocPos_Left;
    i->nBorderPos_L_Y = (i->nDocPos_Top + i->nDocPos_Bottom) / 2;
    if (!mirroredFront) {
      i->nBorderPos_R_X = i->nDocPos_Right;
      i->nBorderPos_R_Y = i->nBorderPos_L_Y;
    }
  } else {
    CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcCroppingLeft\n", CDC_WHERE("cdcCropDeskew"));
    int32_t result = cdcCroppingLeft(Sweeps().left, i, &sides_.found[kCdcLeft], &sides_.shadow[kCdcLeft]);
    if (Fails(result)) return result;
    if (!mirroredFront) {
      CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcCroppingRight\n", CDC_WHERE("cdcCropDeskew"));
      result = cdcCroppingRight(Sweeps().right, i, &sides_.found[kCdcRight], &sides_.shadow[kCdcRight]);
      if (Fails(result)) return result;
    }
  }
  // Kept before the top sweep, which receives the same record writable and may move the side
  // points.
  if (cs_) i->nBorderPosKeep_L_X = i->nBorderPos_L_X, i->nBorderPosKeep_R_X = i->nBorderPos_R_X;
  return kCdcDone;
}

int32_t Analysis::Top() {
  CDC_INFO* i = info_;
  CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcCroppingTop\n", CDC_WHERE("cdcCropDeskew"));
  const int32_t result = cdcCroppingTop(Sweeps().top, i, &sides_);
  if (Fails(result)) return result;
  // In this mode LeftRight did not sweep and stored mere box edges, so the kept values are taken
  // again once the top sweep has run.
  if (cs_ && cornerTop_ && cornerBottom_ && !hz_)
    i->nBorderPosKeep_L_X = i->nBorderPos_L_X, i->nBorderPosKeep_R_X = i->nBorderPos_R_X;
  LogPoints("Ing", false);
  return kCdcDone;
}

// ---- Step 7: a rear page takes its front's borders, mirrored ----

void Analysis::ReferFront() {
  CDC_INFO* i = info_;
  // The carrier-sheet pass works in sample pixels throughout, so its scale is 1 and its width the
  // sample's; the ordinary flow compares in source pixels.
  const double sx = cs_ ? 1.0 : i->fSmpScaleX, sy = cs_ ? 1.0 : i->fSmpScaleY;
  const int32_t W = cs_ ? w_ : srcWidth_;
  Points own = PointsOf(i);
  // This page's points are still in sample pixels, while the front's were scaled when its margins
  // were applied; without this step the two corners could not be compared.
  if (!cs_) ScaleTopBottom(&own), ScaleLeftRight(&own);
  const Points f = {i->nFrontBorderPos_T_X, i->nFrontBorderPos_T_Y, i->nFrontBorderPos_L_X,
                    i->nFrontBorderPos_L_Y, i->nFrontBorderPos_R_X, i->nFrontBorderPos_R_Y,
                    i->nFrontBorderPos_B_X, i->nFrontBorderPos_B_Y};
  // Seen from the back, x becomes W - x, and left and right change places. With W = 1700, front
  // sides at 100 and 1500 become rear sides at 200 and 1600.
  Points m = {W - f.tx, f.ty, W - f.rx, f.ry, W - f.lx, f.ly, W - f.bx, f.by};
  // The top-left corner of a top and a left point.
  const double c = cosine_, s = sine_;
  // Projects the left point onto the tilted top line, which is where the two borders meet at a
  // right angle. At angle 0 this reduces to (lx, ty).
  auto cornerX = [&](const Points& p) { return p.tx * s * s + p.lx * c * c + (p.ly - p.ty) * s * c; };
  auto cornerY = [&](const Points& p) { return p.ty * c * c + p.ly * s * s + (p.lx - p.tx) * s * c; };
  int32_t dx = 0, dy = 0;
  // Without a top edge of its own the rear has no corner to align to, so the mirrored borders are
  // used unshifted.
  if (sides_.found[kCdcTop]) {
    dx = RoundLimited(cornerX(own) - cornerX(m));
    dy = RoundLimited(cornerY(own) - cornerY(m));
    // The shift lines the mirrored frame up with the rear's own corner. More than 0.4 inch is
    // taken as a mismatch and dropped per axis: at 100 sample dpi and scale 3 the limit is 120
    // pixels, so 35 is applied and 150 becomes 0.
    if (std::abs(dx) > CdcRound(0.4 * sx * k_.dpi)) dx = 0;
    if (std::abs(dy) > CdcRound(0.4 * sy * k_.dpi)) dy = 0;
  }
  m.tx += dx, m.lx += dx, m.rx += dx, m.bx += dx;
  m.ty += dy, m.ly += dy, m.ry += dy, m.by += dy;
  Store(i, m);
  i->dTopOffset = i->dFrontTopOffset - dy / (k_.dpi * i->fSmpScaleY);
  // If the front failed, its borders are no guide: Exit then replaces the mirrored points with
  // this page's own document box, while Run still returns 1.
  failed_ = i->nLastDocFailed[kCdcSideA] != 0;
  if (!cs_) {
    CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcFindBottomCorner\n", CDC_WHERE("cdcCropDeskew"));
    request_ = cdcFindBottomCorner(i, angle_, nullptr, srcWidth_, srcHeight_);
  } else {
    i->nBorderPosCorner_L_X = i->nBorderPos_L_X, i->nBorderPosCorner_L_Y = i->nBorderPos_L_Y;
    i->nBorderPosCorner_R_X = i->nBorderPos_R_X, i->nBorderPosCorner_R_Y = i->nBorderPos_R_Y;
  }
}

// ---- Step 8: the end-of-page gap ----

void Analysis::EndOfPageGap() {
  if (pageMode_) return;
  CDC_INFO* i = info_;
  const double gap = std::max(gap_, 0.0), dpi = k_.dpi;
  if (gap > 0.2) {
    // The limit is the skew at which the page edge climbs t rows across the sample width. With a
    // gap of 0.5 inch, 200 dpi and w_ = 1700, t is 30 and the limit about 1.01 degrees; for small
    // gaps, where t is below 1, it is 1 degree.
    const int32_t t = CdcTruncLimited((gap - 0.35) * dpi);
    const double limit = t < 1 ? 1 : std::atan(static_cast<double>(t) / w_) * 57.2957805;
    const int32_t below = CdcTruncLimited(0.35 * dpi);
    if (angle_ > limit || angle_ < -limit) {
      CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcRemoveEdgeSide\n", CDC_WHERE("cdcCropDeskew"));
      // The side follows the direction of the skew: the left border point for a positive angle,
      // the right one for a negative, both moved 0.35 inch down.
      if (angle_ > limit)
        cdcRemoveEdgeSide(i->pEdgeOrigin, w_, h_, i->nEdgeWidthStep, angle_, i->nBorderPos_L_X,
                          i->nBorderPos_L_Y + below);
      else
        cdcRemoveEdgeSide(i->pEdgeOrigin, w_, h_, i->nEdgeWidthStep, angle_, i->nBorderPos_R_X,
                          i->nBorderPos_R_Y + below);
    }
  }
  if (gap > 0.4) {
    // For a gap of 0.5 inch at 200 dpi the search starts 30 rows above the sample's end with a
    // depth of 100 and a band of 60. The band is held below the depth.
    const int32_t rows = CdcTruncLimited((gap - 0.35) * dpi), depth = CdcTruncLimited(gap * dpi);
    const int32_t band = std::min(CdcTruncLimited(0.3 * dpi), depth - 1);
    const double t = tangent_;
    int32_t shift = 0;
    // The search column is normally the middle. If the left side line has crossed the middle by
    // the last row, the column moves right with it: lx = 800, ly = 1000, h_ = 2000, w_ = 1700 at 3
    // degrees gives x = 853 and a shift of 3. The limit is one inch.
    if (angle_ > 0) {  // the left side line at the last row
      const int32_t x = RoundLimited(RoundLimited(i->nBorderPos_L_X + i->nBorderPos_L_Y * t) - h_ * t);
      if (x > w_ / 2) shift = std::min(x - w_ / 2, CdcRound(dpi));
    } else {
      const int32_t x =
          (w_ - 1) -
          RoundLimited(RoundLimited((w_ - 1 - i->nBorderPos_R_X) + i->nBorderPos_R_Y * t) - h_ * t);
      if (x < w_ / 2) shift = std::max(x - w_ / 2, -CdcRound(dpi));
    }
    // On a sample up to about 6 inches wide the column stays in the middle.
    if (w_ / 2 <= CdcTruncLimited(3 * dpi)) shift = 0;
    CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcSeekAndRemoveEdgeBottom\n", CDC_WHERE("cdcCropDeskew"));
    cdcSeekAndRemoveEdgeBottom(i->pEdgeOrigin, w_, h_, i->nEdgeWidthStep, angle_, w_ / 2 + shift, h_ - rows,
                               depth, 12, band, std::min(band, 4), 4);
  }
}

// ---- Step 9: the bottom ----

int32_t Analysis::Bottom() {
  CDC_INFO* i = info_;
  // Saved before the bottom sweep overwrites the side points, so the corners found by the top
  // sweep can be merged in afterwards.
  const Points afterTop = PointsOf(i);
  CdcSides sidesAfterTop = sides_;
  // The carrier-sheet pass keeps three versions of the side points: Keep from the sides, Shadow
  // after the top sweep and Corner after the bottom one. The bottom sweep must start from the side
  // sweeps' result, not from points the top sweep may have changed.
  if (cs_) {
    i->nBorderPosShadow_L_X = i->nBorderPos_L_X, i->nBorderPosShadow_L_Y = i->nBorderPos_L_Y;
    i->nBorderPosShadow_R_X = i->nBorderPos_R_X, i->nBorderPosShadow_R_Y = i->nBorderPos_R_Y;
    // The points and found flags of the side sweeps again.
    i->nBorderPos_L_X = sideSweep_.lx, i->nBorderPos_L_Y = sideSweep_.ly;
    i->nBorderPos_R_X = sideSweep_.rx, i->nBorderPos_R_Y = sideSweep_.ry;
    sides_.found[kCdcLeft] = sideFound_[0], sides_.found[kCdcRight] = sideFound_[1];
  }
  CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcCroppingBottom\n", CDC_WHERE("cdcCropDeskew"));
  const int32_t result = cdcCroppingBottom(Sweeps().bottom, i, &sides_);
  if (Fails(result)) return result;
  if (cs_) {
    i->nBorderPosCorner_L_X = i->nBorderPos_L_X, i->nBorderPosCorner_L_Y = i->nBorderPos_L_Y;
    i->nBorderPosCorner_R_X = i->nBorderPos_R_X, i->nBorderPosCorner_R_Y = i->nBorderPos_R_Y;
    // Per side: the top's corner alone, or moved to the bottom's row when it lies further out.
    for (int k = 0; k < 2; ++k) {
      const bool top = sidesAfterTop.cornerTop[k] != 0, bottom = sides_.cornerBottom[k] != 0;
      int32_t& X = k ? i->nBorderPos_R_X : i->nBorderPos_L_X;
      int32_t& Y = k ? i->nBorderPos_R_Y : i->nBorderPos_L_Y;
      const int32_t topX = k ? afterTop.rx : afterTop.lx, topY = k ? afterTop.ry : afterTop.ly;
      if (top && !bottom) {
        X = topX, Y = topY;
      } else if (top && bottom) {
        // Slides the top's corner along the tilted side line to the bottom's row. With topX = 100,
        // 500 rows between them and an angle of -2 degrees, moved is 100 - 17 = 83.
        const int32_t moved = topX - RoundLimited((Y - topY) * tangent_);
        const bool further = k ? moved > X : moved < X;
        // With horizontal detection the outer of the two positions wins: on the left, 83 replaces
        // 90 but not 80. Without it the moved corner is taken regardless.
        if (!hz_ || further) X = moved;
      }
    }
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Ing: Cropping-Info->nBorderPos_B_X=%d\n", CDC_WHERE("cdcCropDeskew"),
          i->nBorderPos_B_X);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Ing: Cropping-Info->nBorderPos_B_Y=%d\n", CDC_WHERE("cdcCropDeskew"),
          i->nBorderPos_B_Y);
  return kCdcDone;
}

// ---- Step 10: the dark-border cut ----

int32_t Analysis::DarkBorder() {
  CDC_INFO* i = info_;
  if (i->DoErodeDarkBorder != 3 && i->DoErodeDarkBorder != 4) return kCdcDone;
  CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcCutDarkBorder\n", CDC_WHERE("cdcCropDeskew"));
  // The flags and the cuts share the order top, left, right, bottom, and the lines below depend on
  // it.
  const int32_t flags[4] = {i->IsNoShadowT, i->IsNoShadowL, i->IsNoShadowR, i->IsNoShadowB};
  int32_t cut[4] = {0, 0, 0, 0};
  (void)doc_;
  const int32_t result = cdcCutDarkBorder(i->DoErodeDarkBorder == 4, i, angle_, flags, cut, 12);
  // Unlike in the sweeps, refused arguments (-2) do end the analysis here.
  if (result < kCdcDone) return result;
  i->nBorderPos_T_Y += cut[0], i->nBorderPos_L_X += cut[1], i->nBorderPos_R_X -= cut[2];
  i->nBorderPos_B_Y -= cut[3];
  // The three kept versions of the side points have to move along, or they would still include the
  // border that was cut away.
  if (cs_) {
    i->nBorderPosKeep_L_X += cut[1], i->nBorderPosShadow_L_X += cut[1], i->nBorderPosCorner_L_X += cut[1];
    i->nBorderPosKeep_R_X -= cut[2], i->nBorderPosShadow_R_X -= cut[2], i->nBorderPosCorner_R_X -= cut[2];
  }
  return kCdcDone;
}

// ---- Step 11: margins and scaling ----

void Analysis::MoveBottom(Points* p, int32_t rows) {
  // Moving the bottom also changes dTopOffset, in inches: 10 rows down at 200 dpi subtract 0.05.
  // Rows must therefore be sample rows, and calls have to come before ScaleTopBottom.
  p->by += rows;
  info_->dTopOffset -= static_cast<double>(rows) / k_.dpi;
}

void Analysis::ScaleTopBottom(Points* p) const {
  const double sx = info_->fSmpScaleX, sy = info_->fSmpScaleY;
  const int32_t top = info_->nSmpPageTop;
  // Subtracting the page's first sample row removes the carried lines, so a point inside them gets
  // a negative row. With top = 20 and scale 3, row 50 becomes 90.
  p->tx = CdcTruncLimited(p->tx * sx + 0.5), p->ty = CdcTruncLimited((p->ty - top) * sy + 0.5);
  p->bx = CdcTruncLimited(p->bx * sx + 0.5), p->by = CdcTruncLimited((p->by - top) * sy + 0.5);
}

void Analysis::ScaleLeftRight(Points* p) const {
  const double sx = info_->fSmpScaleX, sy = info_->fSmpScaleY;
  const int32_t top = info_->nSmpPageTop;
  p->lx = CdcTruncLimited(p->lx * sx + 0.5), p->ly = CdcTruncLimited((p->ly - top) * sy + 0.5);
  p->rx = CdcTruncLimited(p->rx * sx + 0.5), p->ry = CdcTruncLimited((p->ry - top) * sy + 0.5);
}

int32_t Analysis::Margins() {
  CDC_INFO* i = info_;
  Points p = PointsOf(i);
  const double dpi = k_.dpi, c = cosine_, s = sine_, t = tangent_;
  const int32_t kB = CdcRound(k_.kB * dpi), kA = CdcRound(k_.kA * dpi);
  // The distances run between opposite border points, so a skewed page is measured along its own
  // axes. At 200 dpi the ordinary minimum is 160 both ways. The result 2 makes Run mark the page
  // as failed, and Exit falls back to the document box.
  if (std::hypot(p.bx - p.tx, p.by - p.ty) < kB || std::hypot(p.rx - p.lx, p.ry - p.ly) < kA) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! Too small document.\n", CDC_WHERE("cdcCropDeskew"));
    return kCdcTooSmall;
  }
  // Negative on purpose: subtracting it from the top and adding it to the bottom pulls both
  // borders inward by 0.02 inch, 4 rows at 200 dpi.
  const int32_t shrink = CdcTruncLimited(-0.02 * dpi);
  const bool keep = i->DoKeepShadow != 0;
  // Top and bottom.
  p.ty -= shrink;
  MoveBottom(&p, shrink);
  // Next the borders move out again, by the caller's margins when shadows are kept and otherwise
  // by the shadow the sweeps measured.
  p.ty -= keep ? CdcRound(i->ShadowT * dpi) : sides_.shadow[kCdcTop];
  MoveBottom(&p, keep ? CdcRound(i->ShadowB * dpi) : sides_.shadow[kCdcBottom]);
  if (!cs_) {
    const int32_t eT = CdcRound(i->ExtraCropT * dpi), eB = CdcRound(i->ExtraCropB * dpi);
    // Negative extra crops may eat up the page, so both are ignored together if too little would
    // remain: -30 and -30 on a height of 200 leave 140, below the minimum of 160.
    if (eT - p.ty + p.by + eB >= kB) {
      // The extra crop follows the page's tilted axes, hence the sine part that moves x as well.
      p.tx += CdcTruncLimited(s * eT + 0.5), p.ty += CdcTruncLimited(-c * eT + 0.5);
      p.bx += CdcTruncLimited(-s * eB + 0.5);
      MoveBottom(&p, CdcTruncLimited(c * eB + 0.5));
    }
    // The top line no higher than the image's upper corner allows, the bottom no lower.
    const int32_t topLimit = angle_ >= 0 ? RoundLimited(p.tx * t) : RoundLimited((p.tx - (w_ - 1)) * t);
    // The limit is where a line through the image's upper corner passes tx, so it can be negative:
    // at 2 degrees with tx = 850 it is -29.
    p.ty = std::max(p.ty, topLimit);
    const int32_t bottomLimit =
        angle_ >= 0 ? RoundLimited((h_ - 1) + (p.bx - (w_ - 1)) * t) : RoundLimited((h_ - 1) + p.bx * t);
    // Goes through MoveBottom so that dTopOffset follows the clamped row.
    if (p.by > bottomLimit) MoveBottom(&p, bottomLimit - p.by);
    ScaleTopBottom(&p);
  }
  // Left and right.
  if (p.lx >= CdcRound(0.15 * dpi)) p.lx -= shrink;
  // A side within 0.15 inch of the sample's edge is not pulled inward, so a document that reaches
  // the edge loses nothing there.
  if (p.rx < w_ - CdcRound(0.15 * dpi)) p.rx += shrink;
  // Within 3 columns of the sample's edge the caller's margin is used even when shadows are not
  // kept.
  p.lx -= (!keep && p.lx > 3) ? sides_.shadow[kCdcLeft] : CdcRound(i->ShadowL * dpi);
  p.rx += (!keep && w_ - p.rx > 3) ? sides_.shadow[kCdcRight] : CdcRound(i->ShadowR * dpi);
  if (!cs_) {
    const int32_t eL = CdcRound(i->ExtraCropL * dpi), eR = CdcRound(i->ExtraCropR * dpi);
    // The same rule as for top and bottom: both side crops apply, or neither does if the width
    // left would fall below the minimum.
    if (eL - p.lx + p.rx + eR >= kA) {
      p.lx += CdcTruncLimited(-c * eL + 0.5), p.ly += CdcTruncLimited(-s * eL + 0.5);
      p.rx += CdcTruncLimited(c * eR + 0.5), p.ry += CdcTruncLimited(s * eR + 0.5);
    }
    // The side lines no further out than the image's corners allow.
    const int32_t leftLimit = angle_ >= 0 ? RoundLimited((h_ - 1 - p.ly) * t) : RoundLimited(-p.ly * t);
    p.lx = std::max(p.lx, leftLimit);
    const int32_t rightLimit =
        angle_ >= 0 ? RoundLimited((w_ - 1) - p.ry * t) : RoundLimited((w_ - 1) - (p.ry - (h_ - 1)) * t);
    p.rx = std::min(p.rx, rightLimit);
    ScaleLeftRight(&p);
  }
  // Carrier-sheet points are stored unscaled, without extra crops and without the corner limits.
  Store(i, p);
  return kCdcDone;
}

// ---- Step 13: the end ----

void Analysis::LogPoints(const char* stage, bool bottomToo) const {
  const CDC_INFO* i = info_;
  const CdcNamedInt points[] = {{"nBorderPos_T_X", i->nBorderPos_T_X}, {"nBorderPos_T_Y", i->nBorderPos_T_Y},
                                {"nBorderPos_L_X", i->nBorderPos_L_X}, {"nBorderPos_L_Y", i->nBorderPos_L_Y},
                                {"nBorderPos_R_X", i->nBorderPos_R_X}, {"nBorderPos_R_Y", i->nBorderPos_R_Y},
                                {"nBorderPos_B_X", i->nBorderPos_B_X}, {"nBorderPos_B_Y", i->nBorderPos_B_Y}};
  // The first six values are the top, left and right points; the bottom point is left out while
  // its sweep has yet to run.
  for (size_t k = 0; k < (bottomToo ? 8u : 6u); ++k)
    CDC_LOG(kCdcLogValue, "[%s:%d] %s %s: Cropping-Info->%s=%d\n", CDC_WHERE("cdcCropDeskew"), stage,
            points[k].name, points[k].value);
}

void Analysis::Exit(int32_t* pRequestLines) {
  CDC_INFO* i = info_;
  // Has to come before the backup is freed. Both frees accept null, so this also works after a
  // failed allocation in Buffers.
  if (pEdgeBackup) memcpy(i->pEdge, pEdgeBackup, static_cast<uint32_t>(i->nEdgeSize));
  CDC_FREE_AS("cdcCropDeskew", pEdgeBackup, "pEdgeBackup");
  CDC_FREE_AS("cdcCropDeskew", pCompBorder, "pCompBorder");
  // A failed page still gets usable borders: the document box in source pixels, with the points at
  // mid-width and mid-height, angle 0 and no further lines requested.
  if (failed_) {
    const int32_t lx = CdcTruncLimited(i->nDocPos_Left * i->fSmpScaleX),
                  rx = CdcTruncLimited(i->nDocPos_Right * i->fSmpScaleX);
    const int32_t ty = CdcTruncLimited(i->nDocPos_Top * i->fSmpScaleY),
                  by = CdcTruncLimited(i->nDocPos_Bottom * i->fSmpScaleY);
    Store(i, {srcWidth_ / 2, ty, lx, srcHeight_ / 2, rx, srcHeight_ / 2, srcWidth_ / 2, by});
    if (cs_) {
      i->nBorderPosKeep_L_X = i->nBorderPosShadow_L_X = i->nBorderPosCorner_L_X = lx;
      i->nBorderPosKeep_R_X = i->nBorderPosShadow_R_X = i->nBorderPosCorner_R_X = rx;
      i->nBorderPosShadow_L_Y = i->nBorderPosShadow_R_Y = srcHeight_ / 2;
      i->nBorderPosCorner_L_Y = i->nBorderPosCorner_R_Y = srcHeight_ / 2;
    }
    i->dTopOffset = 0;
    angle_ = 0, request_ = 0;
  }
  // Stored after the failure branch has reset the angle, so a rear page that follows a failed
  // front takes over 0.
  i->dAngleLast[side_] = angle_;
  i->nLastDocFailed[side_] = failed_ ? 1 : 0;
  if (pRequestLines) *pRequestLines = request_;
  // Saves the final borders for the rear's ReferFront. A failed front saves its fallback box, and
  // nLastDocFailed tells the rear about it.
  if (!rear_ && i->DoCropReferFront) {
    i->nFrontBorderPos_T_X = i->nBorderPos_T_X, i->nFrontBorderPos_T_Y = i->nBorderPos_T_Y;
    i->nFrontBorderPos_L_X = i->nBorderPos_L_X, i->nFrontBorderPos_L_Y = i->nBorderPos_L_Y;
    i->nFrontBorderPos_R_X = i->nBorderPos_R_X, i->nFrontBorderPos_R_Y = i->nBorderPos_R_Y;
    i->nFrontBorderPos_B_X = i->nBorderPos_B_X, i->nFrontBorderPos_B_Y = i->nBorderPos_B_Y;
    i->dFrontTopOffset = i->dTopOffset;
    i->nFrontRequestLines = request_;
  }
  CDC_LOG(kCdcLogStep, "[%s:%d] %s Out: Deskewing-Angle=%f\n", CDC_WHERE("cdcCropDeskew"), angle_);
  LogPoints("Out", true);
  CDC_LOG(kCdcLogStep, "[%s:%d] %s Out: RequestHeightLast=%d\n", CDC_WHERE("cdcCropDeskew"), request_);
}

int32_t Analysis::Run(int32_t* pRequestLines) {
  CDC_INFO* i = info_;
  // Cleared first because MoveBottom adds to it step by step.
  i->dTopOffset = 0;
  Angle();
  int32_t result = Buffers();
  if (result == kCdcDone) result = Compensation();
  if (result == kCdcDone) result = LeftRight();
  // Taken before the top sweep can change the points and flags; Bottom puts these values back in
  // the carrier-sheet pass.
  sideSweep_ = PointsOf(i), sideFound_[0] = sides_.found[kCdcLeft], sideFound_[1] = sides_.found[kCdcRight];
  if (result == kCdcDone) result = Top();
  // The rear's own left and top are known by now, which is what the alignment needs. The bottom,
  // dark-border and margin steps are skipped because the front's borders already include them.
  if (result == kCdcDone && rear_ && i->DoCropReferFront && i->IsLastRearSide == 0) {
    ReferFront();
    Exit(pRequestLines);
    return kCdcDone;
  }
  if (result == kCdcDone) {
    EndOfPageGap();
    result = Bottom();
  }
  if (result == kCdcDone) result = DarkBorder();
  if (result == kCdcDone) result = Margins();
  // Must follow Margins, because the function expects source pixels. The carrier-sheet pass keeps
  // its request at 0.
  if (result == kCdcDone && !cs_) {
    CDC_LOG(kCdcLogStep, "[%s:%d] %s cdcFindBottomCorner\n", CDC_WHERE("cdcCropDeskew"));
    request_ = cdcFindBottomCorner(i, angle_, nullptr, srcWidth_, srcHeight_);
  }
  // Codes above 1, such as 2 for a too small document, count as failures too. Exit runs on this
  // path as well, so the buffers are freed and the fallback borders stored.
  failed_ = result != kCdcDone;
  Exit(pRequestLines);
  return result;
}

}  // namespace

// Gives callers outside the analysis the same sweep constants that Analysis uses. With a null
// compensation the sweeps get none, and a non-null one must have the four runs laid out as in
// Buffers.
CdcCropSweeps cdcCropSweeps(const CDC_INFO* pInfo, int32_t DoGetBackground, int32_t backgroundVal,
                            int32_t IsCarrierSheet, int32_t DoDetectCornerTop, int32_t DoDetectCornerBottom,
                            int32_t IsFirstDoc, int32_t IsPageMode, int32_t DoDetectHorizontal,
                            double SzEOPGap, double angle, const int32_t* compensation) {
  const Constants k = ConstantsOf(pInfo, DoGetBackground, backgroundVal, IsCarrierSheet != 0, IsFirstDoc,
                                  IsPageMode, DoDetectHorizontal);
  return SweepsOf({pInfo, DoGetBackground, backgroundVal, DoDetectCornerTop, DoDetectCornerBottom, IsFirstDoc,
                   IsPageMode, DoDetectHorizontal, SzEOPGap, angle, compensation, k});
}

// Tells how many more lines the scan needs for the page's lowest corner. It intersects the side
// line with the bottom line and compares the row with the image height; the lines are returned,
// and stored too if pRequestLines is not null.
int32_t cdcFindBottomCorner(const CDC_INFO* pInfo, double angle, int32_t* pRequestLines, int32_t srcWidth,
                            int32_t srcHeight) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  int32_t lines = 0;
  // Below 1.5 degrees the answer is 0. This also keeps g away from 0, which would make the side
  // slope -1 / g infinite.
  if (pInfo && std::fabs(angle) >= 1.5) {
    const double g = std::tan(-angle * kDegree), r = -1 / g;
    double m, l, o;
    if (angle > 0) {
      // A positive angle puts the lowest corner at the left, a negative one at the right. The side
      // point moves 10 columns outward and the bottom point 25 columns and rows as a reserve, all
      // held inside the image.
      m = std::max(pInfo->nBorderPos_L_X - 10, 0), l = pInfo->nBorderPos_L_Y;
      o = std::min(pInfo->nBorderPos_B_X + 25, srcWidth - 1);
    } else {
      m = std::min(pInfo->nBorderPos_R_X + 10, srcWidth - 1), l = pInfo->nBorderPos_R_Y;
      o = std::max(pInfo->nBorderPos_B_X - 25, 0);
    }
    const double b = std::min(pInfo->nBorderPos_B_Y + 25, srcHeight - 1);
    // With angle 3, left point (110, 1500), bottom point (850, 3290) and srcHeight 3300, the lines
    // run through (100, 1500) and (875, 3299) and meet at row 3334, so 36 lines are requested.
    const int32_t y = CdcTruncLimited((g * (l - r * m) - r * (b - g * o)) / (g - r));
    lines = y > srcHeight ? y - srcHeight + 2 : 0;
  }
  if (pRequestLines) *pRequestLines = lines;
  CDC_LOG(kCdcLogStep, "[%s:%d] %s Out\n", PX_WHERE);
  return lines;
}

int32_t cdcCropDeskew(int32_t DoGetBackground, int32_t backgroundVal, int32_t IsCarrierSheet,
                      int32_t DoDetectCornerTop, int32_t DoDetectCornerBottom, int32_t IsFirstDoc,
                      int32_t IsRearSide, int32_t IsPageMode, int32_t DoDetectHorizontal, CDC_DOC* pDoc,
                      CDC_INFO* pInfo, int32_t* pRequestLines, int32_t srcWidth, int32_t srcHeight,
                      double SzEOPGap) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In.\n", PX_WHERE);
  // These checks must come before the Analysis object exists, because its constructor reads pInfo
  // and divides by the resolution.
  if (!pInfo || !pInfo->pEdgeOrigin || pInfo->SampleWidth < 1 || pInfo->SampleHeight < 1 ||
      pInfo->SampleResolution < 1) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  // With nothing to crop, deskew or switch, the document box scaled to source pixels serves as the
  // result. The edge map is not searched, and the angle is set to 0 so that a later page cannot
  // pick up an old one.
  if (!pInfo->DoSwitchBackground && !pInfo->DoCrop && !pInfo->DoDeskew) {
    pInfo->nBorderPos_T_X = pInfo->nBorderPos_B_X = srcWidth / 2;
    pInfo->nBorderPos_L_Y = pInfo->nBorderPos_R_Y = srcHeight / 2;
    pInfo->nBorderPos_T_Y = CdcTruncLimited(pInfo->nDocPos_Top * pInfo->fSmpScaleY);
    pInfo->nBorderPos_B_Y = CdcTruncLimited(pInfo->nDocPos_Bottom * pInfo->fSmpScaleY);
    pInfo->nBorderPos_L_X = CdcTruncLimited(pInfo->nDocPos_Left * pInfo->fSmpScaleX);
    pInfo->nBorderPos_R_X = CdcTruncLimited(pInfo->nDocPos_Right * pInfo->fSmpScaleX);
    pInfo->dTopOffset = 0;
    pInfo->dAngleLast[side] = 0;
    if (pRequestLines) *pRequestLines = 0;
    CDC_RETURN(kCdcLogStep, kCdcDone);
  }
  Analysis analysis(DoGetBackground, backgroundVal, IsCarrierSheet, DoDetectCornerTop, DoDetectCornerBottom,
                    IsFirstDoc, IsRearSide, IsPageMode, DoDetectHorizontal, pDoc, pInfo, srcWidth, srcHeight,
                    SzEOPGap);
  const int32_t result = analysis.Run(pRequestLines);
  CDC_RETURN(kCdcLogStep, result);
}
