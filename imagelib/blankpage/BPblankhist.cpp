// The histogram method's first stage: thresholds from the blank threshold, a reduced copy of
// about 50 dpi, its gray-level histogram with peaks and valley, and the choice of which level is
// the paper and which the background (by the page's rows, or a spike taken as background).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BPblankshared.h"
#include "Public.h"

namespace {

// A bin has to stand more than this many pixels above both neighbours before bpFindPeaks takes it
// for a spike and not for part of a peak.
constexpr int32_t kSpikeJump = 20000;
constexpr int32_t kPeakFloor = 100;
// The value of SpikeLevel when there is no spike. The spike search in bpFindPeaks ends at level
// 254, so a real spike cannot have this level.
constexpr int32_t kNoSpike = 255;

// A double truncated toward zero, held within the 32-bit range.
int32_t Truncate(double v) {
  // Both tests are written negated so that a NaN, which fails every comparison, ends here as
  // INT32_MIN. Casting a NaN or an out-of-range double to int32_t would be undefined behaviour.
  if (!(v > INT32_MIN)) return INT32_MIN;
  if (!(v < INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

void Log1(int line, const char* label, int32_t value) {
  LogMessage(kBPLogStage, "", "", "[%s:%d] in , %s= %d\n", kBPSource, line, label, value);
}
void LogUL(int line, const char* label, int32_t value) {
  LogMessage(kBPLogStage, "", "", "[%s:%d] in , %s= %ld\n", kBPSource, line, label, static_cast<long>(value));
}

// If the second allocation fails, the first table stays in the state, so the caller has to run
// bpReleaseState on a false result, as bpAnalyseHistogram does.
bool AllocTables(BlankPageState* st) {
  st->InfoPoints =
      reinterpret_cast<BPInfoRecord*>(bpAllocZeroed(int64_t{kBPInfoPointEntries} * sizeof(BPInfoRecord)));
  if (!st->InfoPoints) return false;
  st->InfoRegions =
      reinterpret_cast<BPInfoRecord*>(bpAllocZeroed(int64_t{kBPInfoRegionEntries} * sizeof(BPInfoRecord)));
  return st->InfoRegions != nullptr;
}

// A higher TH lowers DiffTH and EdgeTH, so smaller gray steps count as information. The two ends,
// up to 1 and exactly 100, have fixed values; between them the values follow straight lines.
void ThresholdsFromTH(double TH, int32_t Width, int32_t Height, BlankPageState* st) {
  const double pixels = static_cast<double>(static_cast<int64_t>(Height) * Width);
  if (TH <= 1.0) {
    st->AreaTHFlag = 1, st->EdgeTH = 30, st->DiffTH = 50;
    st->AreaTH = Truncate(pixels / 900.0);
  } else if (TH == 100.0) {
    st->AreaTHFlag = 0, st->AreaTH = 0, st->EdgeTH = 8, st->DiffTH = 1;
  } else {
    // TH 50 gives DiffTH 25 and EdgeTH 15. The clamp shows near the ends: TH 90 gives DiffTH 5 and
    // an edge of -5, held at 8, while TH 10 gives 45 and 35, held at 30.
    st->DiffTH = Truncate(TH * (-0.5) + 50);
    const int32_t edge = st->DiffTH - 10;
    st->EdgeTH = edge < 8 ? 8 : edge > 30 ? 30 : edge;
    if (TH <= 30.0) {
      st->AreaTHFlag = 1;
      // The share of the page falls from 1/900 at TH 1 to about 1/4500 at TH 30, so it joins the
      // fixed branch above without a jump. With 1,000,000 pixels and TH 20 the result is 528.
      st->AreaTH = Truncate(pixels * ((TH - 1) * (-0.00003065134) + 0.001111111));
    } else {
      st->AreaTHFlag = 0, st->AreaTH = 0;
    }
  }
  LogMessage(kBPLogStage, "", "", "[%s:%d] in , AreaTH= %d\n", kBPSource, __LINE__, st->AreaTH);
}

// The reduced copy: one source pixel of each scale x scale block.
int32_t MakeScaleImage(const BlankPageInput& in, BlankPageState* st) {
  // The BW converter reports the size of its copy itself, while for gray and colour the size is
  // worked out here by the same division as in PredictCopySize. Modes other than BW and gray go to
  // the colour converter, which is why bpAnalyseHistogram checks the layout first.
  int32_t made = 0;
  switch (in.Mode) {
    case kBPModeBW:
      made = BW2MaskScaled(in.pData, in.Width, in.Height, in.BytesPerLine, st->scale, &st->ScaleImage,
                           &st->new_width3, &st->new_height3);
      break;
    case kBPModeGray:
      made = Gray2GrayScaled(in.pData, in.Width, in.Height, st->scale, &st->ScaleImage);
      st->new_width3 = in.Width / st->scale, st->new_height3 = in.Height / st->scale;
      break;
    default:
      made = Color2GrayScaled(in.pData, in.Width, in.Height, st->scale, in.pNi->InImage.ScanMode,
                              &st->ScaleImage);
      st->new_width3 = in.Width / st->scale, st->new_height3 = in.Height / st->scale;
      break;
  }
  // An unsupported format is kept apart from other failures; whatever else differs from 1 is
  // passed on as a lack of memory.
  if (made == ERR_NOTSUPPORT) return kBPModeError;
  return made == 1 ? kBPContinue : kBPNoMemory;
}

// The colour converter takes RGB, RGBX and XRGB pixels by InImage.ScanMode.
bool ColorLayoutKnown(uint8_t scanMode) {
  const int32_t layout = scanMode & 0x7F;
  return layout == 4 || layout == 8 || layout == 16;
}

// The size of the copy before it is made, so that a copy too small to analyse is not made.
void PredictCopySize(const BlankPageInput& in, int32_t scale, int32_t* w3, int32_t* h3) {
  // In BW mode just the whole bytes of a row count, and no more than BytesPerLine holds: a width
  // of 1003 with 126 bytes per line gives 1000 usable pixels, and at scale 4 a copy 250 wide.
  int32_t usable = in.Width;
  if (in.Mode == kBPModeBW) {
    usable = in.Width / 8 * 8;
    if (static_cast<int64_t>(usable) > int64_t{in.BytesPerLine} * 8) usable = in.BytesPerLine * 8;
  }
  *w3 = usable / scale, *h3 = in.Height / scale;
}

void LogCopySizes(const BlankPageState& st) {
  Log1(__LINE__, "new_width2", st.new_width1);
  Log1(__LINE__, "new_height2", st.new_height1);
  LogUL(__LINE__, "UL_new_width2", st.new_width1);
  LogUL(__LINE__, "UL_new_height2", st.new_height1);
  Log1(__LINE__, "new_width3", st.new_width3);
  Log1(__LINE__, "new_height3", st.new_height3);
  LogUL(__LINE__, "UL_new_width3", st.new_width3);
  LogUL(__LINE__, "UL_new_height3", st.new_height3);
}

// A fourth or later peak changes nothing here, but it has already raised NumOfPeak in ScanPeaks,
// and that count decides which way bpChooseBackground goes.
void SetPeak(int32_t n, int32_t level, int32_t count, BlankPageState* st) {
  if (n == 1) st->FirstPeakLevel = level, st->FirstPeakNum = count;
  if (n == 2) st->SecondPeakLevel = level, st->SecondPeakNum = count;
  if (n == 3) st->ThirdPeakLevel = level, st->ThirdPeakNum = count;
}

// Peaks, the valley after the first peak, and the highest level, over levels 1 to 253.
void ScanPeaks(BlankPageState* st) {
  // A peak needs two rising steps before it, of which the second may be flat, two strictly falling
  // steps after it and more than kPeakFloor pixels. The valley is the first such low point seen
  // while exactly one peak is known. Stopping at 253 keeps h[p + 2] inside the 256 bins. The
  // results add to what the state holds, so a fresh state is expected.
  const int32_t* h = st->PageHist;
  auto at = [h](int32_t q) { return q < 0 ? 0 : h[q]; };
  for (int32_t p = 1; p <= 253; ++p) {
    if (at(p - 2) < at(p - 1) && at(p - 1) <= h[p] && h[p] > h[p + 1] && h[p + 1] > h[p + 2] &&
        h[p] > kPeakFloor)
      SetPeak(++st->NumOfPeak, p, h[p], st);
    if (st->NumOfPeak == 1 && st->ValleyLevel == 0 && at(p - 2) >= at(p - 1) && at(p - 1) >= h[p] &&
        h[p] <= h[p + 1] && h[p + 1] <= h[p + 2])
      st->ValleyLevel = p;
    if (h[p] > st->nMaxHistValue) st->nMaxHistValue = h[p], st->nMaxHistIndex = p;
  }
  // Level 1 has too little room on its left for the full peak shape, so here it is compared with
  // its direct neighbours alone. When it is placed first, the old first peak moves to second, and
  // the valley returns to 0 so that ClassifyRows takes the midpoint of the new pair.
  if (h[1] > h[0] && h[1] > h[2] && h[1] > kPeakFloor) {
    ++st->NumOfPeak;
    if (st->NumOfPeak == 2 || st->NumOfPeak == 3) {
      st->SecondPeakLevel = st->FirstPeakLevel, st->SecondPeakNum = st->FirstPeakNum;
      st->FirstPeakLevel = 1, st->FirstPeakNum = h[1], st->ValleyLevel = 0;
    }
    if (h[1] > st->nMaxHistValue) st->nMaxHistValue = h[1], st->nMaxHistIndex = 1;
  }
}

// Two dark peaks of very different heights below 40 with a third: the smaller dark one goes.
void MergeDarkPeaks(BlankPageState* st) {
  // The test for a zero SecondPeakNum also protects the division that follows.
  if (st->SecondPeakLevel >= 40 || st->NumOfPeak != 3 || st->FirstPeakLevel >= 40 || st->SecondPeakNum == 0)
    return;
  // Integer division makes this a factor of seven: counts of 700 and 100 give 6 and go on to the
  // merge, while 690 and 100 give 5 and leave the peaks alone.
  if (std::abs(st->FirstPeakNum - st->SecondPeakNum) / st->SecondPeakNum <= 5) return;
  st->NumOfPeak = 2;
  // The valley has to be taken from the second dark peak before the third peak overwrites that
  // level below.
  st->ValleyLevel = st->SecondPeakLevel + 20;
  if (st->FirstPeakNum <= st->SecondPeakNum)
    st->FirstPeakLevel = st->SecondPeakLevel, st->FirstPeakNum = st->SecondPeakNum;
  st->SecondPeakLevel = st->ThirdPeakLevel, st->SecondPeakNum = st->ThirdPeakNum;
}

void LogPeaks(const BlankPageState& st) {
  Log1(__LINE__, "FirstPeakLevel", st.FirstPeakLevel);
  Log1(__LINE__, "SecondPeakLevel", st.SecondPeakLevel);
  Log1(__LINE__, "FirstPeakNum", st.FirstPeakNum);
  Log1(__LINE__, "SecondPeakNum", st.SecondPeakNum);
  Log1(__LINE__, "ValleyLevel", st.ValleyLevel);
  Log1(__LINE__, "nMaxHistValue", st.nMaxHistValue);
  Log1(__LINE__, "nMaxHistIndex", st.nMaxHistIndex);
  Log1(__LINE__, "NumOfPeak", st.NumOfPeak);
}

void LogPeakCount(int32_t n) { LogMessage(kPXLogTime, "", "", "Peak = %ld\t\n", static_cast<long>(n)); }

// Classes the rows by the pixel at column W / 2 + 10 against ValleyLevel and names the paper
// and the background from the first and last three rows.
int32_t ClassifyRows(BlankPageState* st) {
  // The samples at W / 2 + 10 and W / 2 + 20 need a copy at least 41 pixels wide, and the edge
  // test needs at least three rows. If the row table cannot be allocated, the state is released
  // here, so the caller just passes the code on.
  const int32_t W = st->new_width3, H = st->new_height3;
  uint8_t* rowClass = bpAllocZeroed(H);
  if (!rowClass) {
    bpReleaseState(st);
    return kBPNoMemory;
  }
  // No valley was found or it was reset: the midpoint stands in, so peaks at 0 and 200 give 100.
  if (st->ValleyLevel == 0) st->ValleyLevel = (st->FirstPeakLevel + st->SecondPeakLevel) >> 1;
  // A very dark split is raised so that noise just above black still falls in the dark class. For
  // an Extreme page with a background under 128, the 20 from bpChooseBackground becomes 30.
  if (st->ValleyLevel <= 34 && st->FirstPeakLevel <= 19) st->ValleyLevel += 10;
  const int32_t V = st->ValleyLevel, c = W / 2;
  const uint8_t* s = st->ScaleImage;
  int32_t count1 = 0, count2 = 0, transitions = 0, crossings = 0;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = s + static_cast<size_t>(y) * W;
    rowClass[y] = row[c + 10] < V ? 1 : 2;
    ++(rowClass[y] == 1 ? count1 : count2);
    if (y == 0) continue;
    if (rowClass[y] != rowClass[y - 1]) ++transitions;
    // The index minus W is the same column one row up, which is why row 0 has been skipped. A
    // sample equal to V lies on neither side and makes no crossing.
    const int32_t above = row[c + 20 - W], here = row[c + 20];
    if ((above < V && here > V) || (above > V && here < V)) ++crossings;
  }
  auto sixRowsAre = [&](uint8_t k) {
    return rowClass[0] == k && rowClass[1] == k && rowClass[2] == k && rowClass[H - 1] == k &&
           rowClass[H - 2] == k && rowClass[H - 3] == k;
  };
  const int32_t F = st->FirstPeakLevel, S = st->SecondPeakLevel;
  auto name = [st](int32_t paper, int32_t back) { st->PaperLevel = paper, st->BackLevel = back; };
  // Two class changes in one column and two crossings in a second column, 10 pixels to its right,
  // together mean a single band of the other class across the page.
  const bool band = transitions == 2 && crossings == 2;
  // Dark rows at both ends are taken as background if a single light band of at least 21 rows lies
  // between them. With 300 rows of which 100 to 199 are light in both columns, the paper is S and
  // the background F. Otherwise the dark level is the paper and the page is marked Framed.
  if (!st->Extreme && sixRowsAre(1)) {
    const bool clean = band && count2 >= 21;
    clean ? name(S, F) : name(F, S);
    st->Framed = !clean;
  } else if (!st->Extreme && sixRowsAre(2)) {
    const bool clean = band && count1 >= 21;
    clean ? name(F, S) : name(S, F);
    st->Framed = !clean;
  } else {
    // The edge rows are mixed or the page is Extreme: the class with more rows is the paper, and a
    // tie goes to the lighter level.
    count2 < count1 ? name(F, S) : name(S, F);
  }
  FreeMemory(rowClass);
  // BinariseByBack also tells bpCleanPeakTest that PaperLevel has really been chosen and may be
  // used.
  st->NumOfPeak = 2;
  st->BinariseByBack = true;
  return kBPContinue;
}

// The levels are put back in rising order with the valley one step from the spike, so that the
// spike has its side to itself. A spike at 10 and a peak at 200 give first 10, valley 11, second
// 200 and paper 200. In the first branch the old first level must be saved as second before it is
// overwritten.
void SpikeAsBackground(BlankPageState* st) {
  st->BackLevel = st->SpikeLevel, st->PaperLevel = st->FirstPeakLevel, st->Framed = false;
  if (st->SpikeLevel < st->FirstPeakLevel) {
    st->ValleyLevel = st->SpikeLevel + 1;
    st->SecondPeakLevel = st->FirstPeakLevel;
    st->FirstPeakLevel = st->SpikeLevel;
  } else {
    st->ValleyLevel = st->SpikeLevel - 1;
    st->SecondPeakLevel = st->SpikeLevel;
  }
  st->BinariseByBack = true;
}

}  // namespace

// A size that is zero, negative or above the 32-bit range gives nullptr, which callers handle like
// an allocation failure. The result is to be freed with FreeMemory.
uint8_t* bpAllocZeroed(int64_t size) {
  if (size <= 0 || size > UINT32_MAX) return nullptr;
  return static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(size), kPXAllocZero));
}

// It reads nothing from the state but StartMs, so it may run after bpReleaseState, but not before
// bpDeriveThresholds has set the start time.
int32_t bpMethodExit(const BlankPageState& st, int32_t result) {
  int32_t nowMs = 0;
  GetTimeMs(&nowMs);
  LogMessage(kBPLogStage, "", "", "[%s:%d] %s out \n", kBPSource, __LINE__, "blank_page");
  LogMessage(kPXLogTime, "", "", "\t%ld\t%ld\t\n", static_cast<long>(nowMs - st.StartMs),
             static_cast<long>(result));
  return result;
}

// Just the three buffers go. Sizes, levels and StartMs stay valid, which bpMethodExit relies on.
void bpReleaseState(BlankPageState* st) {
  FreeMemory(st->ScaleImage);
  FreeMemory(st->InfoPoints);
  FreeMemory(st->InfoRegions);
  st->ScaleImage = nullptr, st->InfoPoints = nullptr, st->InfoRegions = nullptr;
}

void bpDeriveThresholds(const BlankPageInput& in, BlankPageState* st) {
  const int32_t xres = in.pNi->InImage.XRes;
  LogMessage(kBPLogStage, "", "", "[%s:%d] %s in , resolution= %d, width= %d, height= %d\n", kBPSource,
             __LINE__, "blank_page2", in.XRes, in.Width, in.Height);
  // One millimetre in input pixels, and below it ten. Each is truncated on its own, so 300 dpi
  // gives 11 and 118, not 11 and 110.
  st->MinWidth = Truncate(xres / 25.4);
  st->Width10mm = Truncate(xres / 25.4 * 10.0);
  LogMessage(kBPLogStage, "", "", "[%s:%d] in , pNi->InImage.XRes= %d, MinWidth= %d, Width10mm= %d\n",
             kBPSource, __LINE__, xres, st->MinWidth, st->Width10mm);
  ThresholdsFromTH(in.TH, in.Width, in.Height, st);

  st->InfoCap = xres == 600 ? 5000 : 3000;
  GetTimeMs(&st->StartMs);
  LogMessage(kBPLogStage, "", "", "[%s:%d] %s in \n", kBPSource, __LINE__, "blank_page(new)");
  LogMessage(kPXLogTime, "", "", "Blackground Color=%ld \n", static_cast<long>(in.pNi->InImage.Background));

  // The scale divides the page size on the next line, so XRes must be at least 50. An input of
  // 2480 x 3508 at 300 dpi has scale 6 and a copy of 413 x 584; W_dif8 and H_dif8, a sixteenth of
  // each side, are then 25 and 36.
  st->scale = in.XRes / 50;
  st->new_width1 = in.Width / st->scale, st->new_height1 = in.Height / st->scale;
  st->W_dif8 = st->new_width1 >> 4, st->H_dif8 = st->new_height1 >> 4;
  st->PixelStep = bpBytesPerPixel(in.Mode, in.pNi->InImage.ScanMode);
  Log1(__LINE__, "resolution", in.XRes);
  Log1(__LINE__, "scale", st->scale);
  Log1(__LINE__, "new_width1", st->new_width1);
  Log1(__LINE__, "new_height1", st->new_height1);
  Log1(__LINE__, "W_dif8", st->W_dif8);
  Log1(__LINE__, "H_dif8", st->H_dif8);
  LogUL(__LINE__, "UL_new_width1", st->new_width1);
  LogUL(__LINE__, "UL_new_height1", st->new_height1);
}

void bpCountHistogram(BlankPageState* st) {
  memset(st->PageHist, 0, sizeof st->PageHist);
  st->nSize = st->new_width3 * st->new_height3;
  Log1(__LINE__, "nSize", st->nSize);
  for (int32_t k = 0; k < st->nSize - 1; ++k) ++st->PageHist[st->ScaleImage[k]];
  const int32_t* h = st->PageHist;
  st->NumberOfExtreme = h[0] + h[1] + h[2];
  for (int32_t v = 240; v <= 255; ++v) st->NumberOfExtreme += h[v];
  Log1(__LINE__, "NumberOfExtreme", st->NumberOfExtreme);
  // Extreme means that over 80 percent of the copy lies in levels 0 to 2 or 240 to 255, or that
  // over a tenth is exactly 255. For 240,000 pixels the limits are 192,000 and 24,000. Such a page
  // skips the peak search and gets fixed levels in bpChooseBackground.
  st->Extreme = st->NumberOfExtreme > 0.8 * st->nSize || st->nSize < 10 * h[255];
}

// The order matters: spikes are levelled before the smoothing, which would spread them into broad
// false peaks, and the peaks are read from the smoothed bins. PageHist is changed for good.
void bpFindPeaks(BlankPageState* st) {
  int32_t* h = st->PageHist;
  // A surplus of pure black is cut to just below level 1 without being recorded as a spike.
  if (h[0] - h[1] > kSpikeJump) h[0] = h[1] <= 0 ? 0 : h[1] - 1;
  // Level 255 copies its neighbour, so pure white forms no step at the upper end, and level 254
  // cannot pass the spike test below.
  h[255] = h[254];
  st->SpikeLevel = kNoSpike;
  for (int32_t i = 1; i <= 254; ++i)
    if (h[i] - h[i - 1] > kSpikeJump && h[i] - h[i + 1] > kSpikeJump) {
      // The spike is bridged by the mean of its neighbours: 100, 50000, 300 becomes 100, 200, 300.
      // If there are several, SpikeLevel keeps the highest level.
      h[i] = (h[i - 1] + h[i + 1]) / 2;
      st->SpikeLevel = i;
    }
  // The mean is written in place, so the two bins on the left are already smoothed when they are
  // used. A lone 500 among zeros gives 100 two levels below it, then 120 one level below it.
  // Levels 0, 1, 254 and 255 keep their counts.
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t p = 2; p <= 253; ++p) h[p] = (h[p - 2] + h[p - 1] + h[p] + h[p + 1] + h[p + 2]) / 5;
  ScanPeaks(st);
  MergeDarkPeaks(st);
  LogPeaks(*st);
  // With other than one peak the paper is still open, and 0 stands until ClassifyRows names it.
  st->PaperLevel = st->NumOfPeak == 1 ? st->FirstPeakLevel : 0;
}

// Cuts the lower end of the copy by following column 0 upward from the last row. It depends on
// SpikeLevel, so it runs after bpFindPeaks, and before ClassifyRows looks at the last rows.
void bpTrimBottom(BlankPageState* st) {
  if (st->SpikeLevel == kNoSpike || st->new_height3 < 1) return;
  const int32_t W = st->new_width3, H = st->new_height3;
  const uint8_t* s = st->ScaleImage;
  const int32_t v = s[static_cast<size_t>(H - 1) * W];
  int32_t trimmed = H;
  if (v != st->SpikeLevel) {
    trimmed = H - 2;
  } else {
    // The run of spike-level rows goes, and with it the two rows above it, where the levels may
    // blend. With H 600 and the run in rows 550 to 599, r stops at 549 and 548 rows remain. If the
    // run reaches the top, nothing is cut.
    int32_t r = H - 2;
    while (r >= 0 && s[static_cast<size_t>(r) * W] == v) --r;
    if (r >= 0) trimmed = r - 1;
  }
  // The analysis reads the first and last three rows: a trim that leaves fewer than 5 is not made.
  if (trimmed < kBPMinCopyHeight) return;
  st->new_height3 = trimmed;
  // The size has to follow the height, since bpDecide allocates its maps from nSize.
  st->nSize = W * trimmed;
}

int32_t bpChooseBackground(BlankPageState* st, int32_t background) {
  if (st->Extreme) {
    // With no measured valley, the split is put close to the end where the background lies.
    // Setting nMaxHistIndex to 0 further down also sends the page to the level path in bpDecide.
    st->ValleyLevel = background >= 128 ? 250 : 20;
    LogPeakCount(2);
    st->SecondPeakLevel = 255, st->FirstPeakLevel = 0, st->nMaxHistIndex = 0;
    return ClassifyRows(st);
  }
  // The peak scan leaves out level 0, so black is judged here. If it exceeds half of the highest
  // other bin, it becomes the first peak and the old first moves to second; one peak then counts
  // as two and the rows are classified.
  if (st->PageHist[0] > (st->nMaxHistValue >> 1)) {
    st->SecondPeakLevel = st->FirstPeakLevel;
    ++st->NumOfPeak;
    st->SpikeLevel = 0, st->ValleyLevel = 0, st->FirstPeakLevel = 0;
  }
  LogPeakCount(st->NumOfPeak);
  if (st->NumOfPeak == 2) return ClassifyRows(st);
  if (st->SpikeLevel == kNoSpike || st->NumOfPeak != 1) return kBPContinue;
  // A spike within 20 levels of the peak is treated as belonging to the paper, and no background
  // is named.
  if (std::abs(st->FirstPeakLevel - st->SpikeLevel) > 20) SpikeAsBackground(st);
  return kBPContinue;
}

// On kBPContinue the state owns the copy and both tables, and bpDecide must take them over. On
// other results they have been released.
int32_t bpAnalyseHistogram(const BlankPageInput& in, BlankPageState* st) {
  if (!AllocTables(st)) {
    bpReleaseState(st);
    return kBPNoMemory;
  }
  bpDeriveThresholds(in, st);
  // This has to come before the copy is made, because the colour converter is chosen by Mode
  // alone.
  if (in.Mode != kBPModeBW && in.Mode != kBPModeGray && !ColorLayoutKnown(in.pNi->InImage.ScanMode)) {
    bpReleaseState(st);
    LogMessage(2, "", "", "<=[%s:%d] %s out(Mode Err)\n", kBPSource, __LINE__, "blank_page");
    return kBPModeError;
  }
  int32_t w3 = 0, h3 = 0;
  PredictCopySize(in, st->scale, &w3, &h3);
  if (w3 < kBPMinCopyWidth || h3 < kBPMinCopyHeight) {
    // Too small to analyse: the page is kept.
    bpReleaseState(st);
    LogMessage(kBPLogStage, "", "", "[%s:%d] %s out(Not analysed: reduced copy %d x %d)\n", kBPSource,
               __LINE__, "blank_page", w3, h3);
    return bpMethodExit(*st, kBPNotBlank);
  }
  // nSize is a 32-bit product of the copy's sides, so larger copies are refused before anything is
  // computed from it.
  if (int64_t{w3} * h3 > INT32_MAX) {  // a copy this large cannot be held
    bpReleaseState(st);
    return kBPNoMemory;
  }
  const int32_t made = MakeScaleImage(in, st);
  if (made != kBPContinue) {
    bpReleaseState(st);
    return made;
  }
  DumpDebugImage(0, st->ScaleImage, st->new_width3, st->new_height3, st->new_width3, 2, 50, 50,
                 "blank_scale.tif");
  LogCopySizes(*st);
  bpCountHistogram(st);
  if (!st->Extreme) {
    bpFindPeaks(st);
    bpTrimBottom(st);
  }
  return bpChooseBackground(st, in.pNi->InImage.Background);
}
