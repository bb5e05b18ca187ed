// The top and bottom side sweeps (the bottom one is the top one on the map turned upside down):
// the line's score with its central weighting, the window and running sums, the pre-pass past a
// previous document's edge, the peak age, the corner runs, their tracing and acceptance with the
// side shadows measured again at an accepted corner.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CDCCropping.h"

namespace {

// The edge map seen from the top, or upside down so that the bottom side is its top one.
struct FlipView {
  const uint8_t* edge;
  int32_t stride, width, height;
  bool flipped;
  int32_t Row(int32_t r) const { return flipped ? height - 1 - r : r; }
  uint8_t At(int32_t r, int32_t c) const { return edge[static_cast<ptrdiff_t>(Row(r)) * stride + c]; }
};

struct Corner {
  bool found;
  int32_t col, row;
};

// The points the sweep reads and writes, in the view's rows.
struct ViewPoints {
  int32_t tx, ty, lx, ly, rx, ry;
};

// The scratch of one sweep: the line's offset per column, the columns listed at an offset with
// their window index and hit row, and the history of scores and line hits.
struct Scratch {
  int32_t* off;
  int32_t* listed;
  int32_t* index;
  int32_t* hitRow;
  int32_t* scores;
  int32_t* hits;
  int32_t count;  // columns listed
};

// One offset of the line: its hits, compensation and corner runs.
struct LineScore {
  int32_t hits = 0, central = 0, comp = 0;
  Corner left{}, right{};
};

class TopSweep {
 public:
  TopSweep(const CdcTopSweep& p, const CDC_INFO* info, const FlipView& v, double tangent, int32_t rowLimit,
           Scratch& s)
      : p_(p), info_(info), v_(v), tangent_(tangent), rowLimit_(rowLimit), s_(s) {
    const int64_t q = CdcRoundLimited(tangent * (1 << p.fractionBits));
    const int64_t half = int64_t{1} << (p.fractionBits - 1);
    for (int32_t c = 0; c < v.width; ++c)
      s_.off[c] = static_cast<int32_t>(std::max<int64_t>(
          std::min<int64_t>(((int64_t{c} - v.width / 2) * q + half) >> p.fractionBits, INT32_MAX / 4),
          -INT32_MAX / 4));
    const int32_t dpi = info->SampleResolution;
    band0_ = v.width / 2 - dpi / 2, band1_ = band0_ + dpi;
    centre0_ = v.width / 2 - p.centreHalfWidth, centre1_ = v.width / 2 + p.centreHalfWidth;
  }

  // Scores the line at row offset o (its row at column c is o + off[c]).
  LineScore Score(int32_t o) {
    LineScore l;
    const int32_t w = p_.window;
    int32_t runStart = -1, runLength = 0;
    s_.count = 0;
    for (int32_t c = 0; c < v_.width; ++c) {
      const int32_t row = o + s_.off[c];
      bool inRun = false;
      if (row >= 0 && row <= rowLimit_ && !(p_.centreExclusion && c >= centre0_ && c <= centre1_)) {
        const bool hit = (v_.At(row, c) & p_.edgeMask) != 0;
        l.hits += hit;
        if (c >= band0_ && c < band1_) l.central += hit;
        const int32_t span = std::min(w, row + 1);
        int32_t k = 0;
        while (k < span && !(v_.At(row - k, c) & p_.edgeMask)) ++k;
        int32_t hitRow = -1;
        if (k < span) {
          s_.listed[s_.count] = c, s_.index[s_.count] = k, ++s_.count;
          hitRow = row - k;
          if (row < w - 1 + p_.compensationReach && p_.compensation && p_.compensation[c] > 0)
            l.comp += p_.compensation[c];
        } else if (p_.detectCorners) {
          for (int32_t d = 1; d <= w && row + d <= rowLimit_; ++d)
            if (v_.At(row + d, c) & p_.edgeMask) {
              hitRow = row + d;
              break;
            }
        }
        s_.hitRow[c] = hitRow;
        inRun = hitRow >= 0;
      }
      if (!p_.detectCorners) continue;
      if (inRun) {
        if (runLength++ == 0) runStart = c;
        if (runLength > p_.cornerRun) {
          if (!l.left.found) l.left = {true, runStart, s_.hitRow[runStart]};
          l.right = {true, c, s_.hitRow[c]};
        }
      } else {
        if (runLength > p_.cornerRun && row >= 0 && row <= rowLimit_) l.right = {true, c, row};
        runLength = 0;
      }
    }
    return l;
  }

  // The age of the peak in the history (index 0 the current offset) when the running sum found
  // the side: the oldest score above the line threshold, 1 when the current line hits exceed it,
  // else the largest of the last H.
  int32_t PeakAge(int32_t o, int32_t currentHits) const {
    const int32_t H = p_.historyLength, n = 2 * H;
    if (currentHits > p_.lineThreshold) return 1;
    for (int32_t age = n - 1; age >= 1; --age)
      if (Past(o, age) > p_.lineThreshold) return age;
    int32_t best = 0;
    for (int32_t age = 1; age < H; ++age)
      if (Past(o, age) > Past(o, best)) best = age;
    return best;
  }
  // The score of the offset `age` offsets before o.
  int32_t Past(int32_t o, int32_t age) const {
    const int32_t n = 2 * p_.historyLength;
    return s_.scores[((o - age) % n + n) % n];
  }

  // Follows a corner outward along the line (step -1 to the left, +1 to the right) while the edge
  // continues, within the history's rows of the line.
  Corner Trace(Corner corner, int32_t step) const {
    int32_t misses = 0;
    for (int32_t c = corner.col + step; c >= 0 && c < v_.width && misses < p_.cornerTolerance; c += step) {
      const int32_t row = corner.row + s_.off[c] - s_.off[corner.col];
      bool hit = false;
      for (int32_t d = 0; d < p_.historyLength && !hit; ++d)
        for (const int32_t r : {row - d, row + d}) {
          if (r < 0 || r > rowLimit_ || !(v_.At(r, c) & p_.edgeMask)) continue;
          corner = {true, c, r};
          hit = true;
          break;
        }
      misses = hit ? 0 : misses + 1;
    }
    return corner;
  }

  int32_t band0_ = 0, band1_ = 0, centre0_ = 0, centre1_ = 0;

 private:
  const CdcTopSweep& p_;
  const CDC_INFO* info_;
  const FlipView& v_;
  double tangent_;
  int32_t rowLimit_;
  Scratch& s_;  // the sweep's: the columns listed at the last offset scored
};

// A corner's acceptance on one side (left: outward is towards column 0): the side moves out to
// the corner, and its shadow is measured again beside the corner.
int32_t AcceptCorner(const CdcTopSweep& p, const CDC_INFO* info, const FlipView& v, double tangent, bool left,
                     const Corner& corner, ViewPoints* pts, CdcSides* sides, int32_t* rows,
                     int32_t* offsets) {
  const int side = left ? kCdcLeft : kCdcRight;
  int32_t& X = left ? pts->lx : pts->rx;
  int32_t& Y = left ? pts->ly : pts->ry;
  const int32_t x0 = X - static_cast<int32_t>(CdcRoundLimited((corner.row - Y) * tangent));
  const int32_t margin = p.DoDetectHorizontal ? CdcRound(p.cornerMargin * p.cosine) : 0;
  const bool outside = left ? corner.col < x0 - margin : corner.col > x0 + margin;
  const int32_t projected = corner.col - static_cast<int32_t>(CdcRoundLimited((Y - corner.row) * tangent));
  const bool wasFound = sides->found[side] != 0;
  if (outside && wasFound) {
    X = projected;
  } else if (!wasFound) {
    if (p.DoDetectHorizontal)
      X = projected;
    else
      X = corner.col, Y = corner.row;
  }
  int32_t& shadow = sides->shadow[side];
  const int32_t dist = std::abs(corner.col + (left ? shadow : -shadow) - x0);
  if (dist >= p.sideShadowLength || !wasFound || (dist >= p.minimumShadow && dist < p.cornerDistanceLimit)) {
    shadow = 0;
    if (p.DoDetectHorizontal && !p.keepSideShadows) {
      // Eight rows from 17 below the corner, two sample rows of the source apart.
      const int32_t apart = 2 * CdcRound(info->fSmpScaleY);
      int32_t n = 0;
      for (int32_t i = 0; i < std::min(8, v.width); ++i) {
        const int32_t r = corner.row + 17 + i * apart;
        if (r < 0 || r >= v.height) break;
        rows[n] = v.Row(r);
        offsets[n] = static_cast<int32_t>(CdcRoundLimited((r - corner.row) * tangent)) - corner.col;
        ++n;
      }
      const CdcShadowShape shape = {
          p.window,      8,           p.sideShadowLength, p.sideShadowOutside, p.riseRun,
          p.longRiseRun, p.flatCount, p.flatCount,        p.longRiseSum,       p.longRiseSum,
          p.step,        p.drop,      p.smallRise};
      int32_t measured = 0;
      const int32_t result =
          cdcDetectShadowLR(left ? 1 : -1, 1, &measured, info->pSmpImageLum, info->SampleWidth,
                            info->SampleHeight, info->nSmpWidthStep, n, 0, rows, offsets, shape);
      if (result < kCdcDone) return result;
      if (result == kCdcDone && measured <= -p.minimumShadow) shadow = measured;
    }
  }
  sides->found[side] = 1;
  return kCdcDone;
}

// The top of the view. bottom: the view is upside down (the bottom sweep's rules).
int32_t SweepTop(const CdcTopSweep& p, CDC_INFO* info, CdcSides* sides, bool bottom, const char* fn) {
  const int32_t W = info->SampleWidth, H = info->SampleHeight, dpi = info->SampleResolution;
  const FlipView v{info->pEdgeOrigin, info->nEdgeWidthStep, W, H, bottom};
  const double tangent = bottom ? -p.tangent : p.tangent;
  const int side = bottom ? kCdcBottom : kCdcTop;
  const bool tall = static_cast<double>(info->nDocPos_Bottom - info->nDocPos_Top) / dpi > 4;
  const int32_t inch08 = CdcRound(0.8 * dpi);
  int32_t start, end, rowLimit = H - 1;
  if (!bottom) {
    start = -p.startOffset;
    end = (tall ? std::min(info->nDocPos_Bottom, H) : H) - inch08;
  } else {
    int32_t L = tall ? std::max(info->nDocPos_Top + inch08, inch08) : inch08;
    if (L > H - inch08) L = 1;
    start = H - 1 - (H + static_cast<int32_t>((p.eopGap + p.bottomAllowance) * dpi));
    end = H - 1 - L;
    rowLimit = H - 1 - L;  // only the rows at or below L count
  }
  const int32_t searchFrom = start;
  if (!bottom && p.prePass) start = std::min(start, -inch08);
  const int32_t n = 2 * p.historyLength;
  const uint64_t size = 4ull * (5ull * static_cast<uint32_t>(W) + 2ull * static_cast<uint32_t>(n) + 16);
  auto* pnMemory = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
  if (!pnMemory) {
    CDC_MEMORY_ERROR_AS(fn, size);
    return kCdcNoMemory;
  }
  memset(pnMemory, 0, size);
  Scratch s{
      pnMemory, pnMemory + W, pnMemory + 2 * W, pnMemory + 3 * W, pnMemory + 5 * W, pnMemory + 5 * W + n, 0};
  TopSweep sweep(p, info, v, tangent, rowLimit, s);
  int32_t* rows = pnMemory + 4 * W;  // the re-measure's rows (a column's worth is enough)
  ViewPoints pts{info->nBorderPos_T_X,        v.Row(info->nBorderPos_T_Y), info->nBorderPos_L_X,
                 v.Row(info->nBorderPos_L_Y), info->nBorderPos_R_X,        v.Row(info->nBorderPos_R_Y)};
  if (bottom) pts.tx = info->nBorderPos_B_X, pts.ty = v.Row(info->nBorderPos_B_Y);
  LineScore found{};
  int32_t foundAt = INT32_MIN, windowSum = 0, running = 0;
  bool waiting = false, byWindow = false;
  for (int32_t o = start; o <= end; ++o) {
    const LineScore l = sweep.Score(o);
    const int32_t score = l.hits + ((l.central * 1638 + 2048) >> 12);
    const int32_t slot = ((o % n) + n) % n;
    running += l.hits - s.hits[slot];
    s.scores[slot] = score, s.hits[slot] = l.hits;
    windowSum = l.comp;
    for (int32_t age = 0; age < p.window && age < n; ++age) windowSum += sweep.Past(o, age);
    if (o < 0 && p.prePass && !bottom && windowSum > p.lineThreshold) waiting = true;
    if (waiting) {
      if (windowSum <= p.lineThreshold) {  // past the previous document's edge
        waiting = false;
        memset(s.scores, 0, static_cast<size_t>(n) * 4);
        memset(s.hits, 0, static_cast<size_t>(n) * 4);
        running = 0;
      }
      continue;
    }
    if (o < searchFrom) continue;
    if (windowSum > p.windowThreshold || running > p.runningSumThreshold) {
      found = l, foundAt = o, byWindow = windowSum > p.windowThreshold;
      break;
    }
  }
  int32_t result = kCdcDone;
  sides->found[side] = 0, sides->shadow[side] = 0;
  int32_t* cornerFlags = bottom ? sides->cornerBottom : sides->cornerTop;
  cornerFlags[0] = cornerFlags[1] = 0;
  if (foundAt != INT32_MIN && s.count > 0) {
    int32_t m = s.count / 2;
    if (!bottom)  // the listed column closest to the middle
      for (int32_t i = 0; i < s.count; ++i)
        if (std::abs(s.listed[i] - W / 2) < std::abs(s.listed[m] - W / 2)) m = i;
    const int32_t tx = s.listed[m];
    int32_t ty = foundAt - p.positionMargin + 1 - s.index[m] +
                 static_cast<int32_t>(CdcRoundLimited((tx - W / 2) * tangent));
    if (!byWindow) ty -= sweep.PeakAge(foundAt, found.hits);
    pts.tx = tx, pts.ty = std::max(0, ty);
    sides->found[side] = 1;
    if (byWindow && !p.keepShadow) {
      // The profile starts at the side as found: the line moved back by the chosen column's window.
      const int32_t sideRow = foundAt - p.positionMargin + 1 - s.index[m];
      // The listed columns' line rows, in the map's own rows.
      for (int32_t i = 0; i < s.count; ++i) s.index[i] = bottom ? s.off[s.listed[i]] : -s.off[s.listed[i]];
      const CdcShadowShape shape = {p.window,   p.shadowColumns, p.shadowLength, p.shadowOutside,
                                    p.riseRun,  p.longRiseRun,   p.flatCount,    p.flatCount,
                                    p.riseSum,  p.longRiseSum,   p.step,         p.drop,
                                    p.smallRise};
      int32_t shadow = 0;
      result = cdcDetectShadowTB(bottom ? -1 : 1, &shadow, info->pSmpImageLum, W, H, info->nSmpWidthStep,
                                 s.count, v.Row(sideRow), s.listed, s.index, shape);
      sides->shadow[side] = result >= kCdcDone ? shadow : 0;
      if (result == kCdcNoShadow) result = kCdcDone;
    }
    if (result >= kCdcDone && p.detectCorners) {
      Corner left = found.left, right = found.right;
      if (!p.DoDetectHorizontal) {
        if (left.found) left = sweep.Trace(left, -1);
        if (right.found) right = sweep.Trace(right, 1);
      }
      int32_t* offsets = s.listed;  // free once the side's point is taken
      if (left.found) {
        result = AcceptCorner(p, info, v, tangent, true, left, &pts, sides, rows, offsets);
        cornerFlags[0] = result >= kCdcDone;
      }
      if (right.found && result >= kCdcDone) {
        result = AcceptCorner(p, info, v, tangent, false, right, &pts, sides, rows, offsets);
        cornerFlags[1] = result >= kCdcDone;
      }
    }
  }
  CDC_FREE_AS(fn, pnMemory, "pnMemory");
  if (result < kCdcDone) return result;
  info->nBorderPos_L_X = pts.lx, info->nBorderPos_L_Y = v.Row(pts.ly);
  info->nBorderPos_R_X = pts.rx, info->nBorderPos_R_Y = v.Row(pts.ry);
  int32_t& X = bottom ? info->nBorderPos_B_X : info->nBorderPos_T_X;
  int32_t& Y = bottom ? info->nBorderPos_B_Y : info->nBorderPos_T_Y;
  if (sides->found[side]) {
    X = pts.tx, Y = v.Row(pts.ty);
  } else {
    X = (info->nDocPos_Left + info->nDocPos_Right) / 2;
    Y = bottom ? info->nDocPos_Bottom
               : (info->IsNotFirstDoc && info->nSmpPageTop > info->nDocPos_Top ? info->nSmpPageTop
                                                                               : info->nDocPos_Top);
  }
  return kCdcDone;
}

bool TopFits(const CdcTopSweep& p, const CDC_INFO* info, const CdcSides* sides) {
  return info && sides && info->pEdgeOrigin && info->SampleWidth >= 1 && info->SampleHeight >= 1 &&
         info->SampleResolution >= 1 && p.window >= 1 && p.shadowColumns >= 1 && p.historyLength >= 1 &&
         p.fractionBits >= 1 && p.fractionBits < 30;
}

}  // namespace

int32_t cdcCroppingTop(const CdcTopSweep& p, CDC_INFO* pInfo, CdcSides* sides) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (!TopFits(p, pInfo, sides)) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! - Wrong parameters.\n", PX_WHERE);
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  const int32_t result = SweepTop(p, pInfo, sides, false, __func__);
  CDC_RETURN(kCdcLogStep, result);
}

int32_t cdcCroppingBottom(const CdcTopSweep& p, CDC_INFO* pInfo, CdcSides* sides) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (!TopFits(p, pInfo, sides)) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! - Wrong parameters.\n", PX_WHERE);
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  int32_t result = SweepTop(p, pInfo, sides, true, __func__);
  if (result >= kCdcDone && sides->found[kCdcBottom]) {
    const double dx = pInfo->nBorderPos_B_X - pInfo->nBorderPos_T_X;
    const double dy = pInfo->nBorderPos_B_Y - pInfo->nBorderPos_T_Y;
    if (std::sqrt(dx * dx + dy * dy) <= CdcRound(0.8 * pInfo->SampleResolution)) {
      sides->found[kCdcBottom] = 0, sides->shadow[kCdcBottom] = 0;
      pInfo->nBorderPos_B_X = (pInfo->nDocPos_Left + pInfo->nDocPos_Right) / 2;
      pInfo->nBorderPos_B_Y = pInfo->nDocPos_Bottom;
    }
  }
  CDC_RETURN(kCdcLogStep, result);
}
