// Background detection of a side: the line-pair test, the strip cut, the value and difference
// searches on the strip's 100-dpi sample, the white-balance point and the black-background check,
// and the search that stores the side's background.
#include "CDCGetBackground.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CDCEdgeProcessing.h"
#include "CDCInfoSettings.h"
#include "CDCResizeImage.h"

namespace {

// The cast drops the fraction, so for values from zero up a half rounds upwards: 11.5 gives 12 and
// 11.4 gives 11.
int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

#define CDC_NO_BACKGROUND() CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! No background.\n", PX_WHERE)
#define CDC_NULL_POINTERS() \
  CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters - Null pointers.\n", PX_WHERE)

// The width product is taken in 64 bits so that a huge width cannot wrap and pass the test.
// nChannels stands for the bytes of a pixel, which holds because the callers accept 8 bits per
// channel.
bool RowsFit(const uint8_t* image, int32_t width, int32_t lines, int32_t bytesPerLine, int32_t nChannels) {
  return image && width >= 1 && lines >= 1 && bytesPerLine >= static_cast<int64_t>(nChannels) * width;
}

// The row number is widened before the multiplication, so the offset of a row far down a large
// page does not overflow 32 bits.
const uint8_t* Row(const uint8_t* image, int32_t bytesPerLine, int32_t y) {
  return image + static_cast<size_t>(y) * bytesPerLine;
}

// The strip cut's luminance: the byte, or (77 R + 150 G + 29 B) >> 8.
inline int32_t CutLuminance(const uint8_t* p, const CdcPixelFormat& f) {
  // The three weights add up to 256, so the shift by 8 brings the result back to 0..255 and a
  // white pixel stays 255.
  return f.gray ? p[0] : (77 * p[f.r] + 150 * p[f.g] + 29 * p[f.b]) >> 8;
}
// The sample luminance of one pixel (the formula of the 100-dpi samples).
inline int32_t SampleLuminance(const uint8_t* p, const CdcPixelFormat& f) {
  return f.gray ? p[0] : CdcLuminance(p[f.r], p[f.g], p[f.b]);
}

// ---- Line-pair test ----

// The per-column values of a row that the line-pair test compares: the byte, or R + 2 G + B.
void LinePairValues(const uint8_t* row, const CdcPixelFormat& f, int32_t width, int32_t* out) {
  // The colour weights add up to 4, so these values run from 0 to 1020; LinePairDifference divides
  // by 4 again, which lets one set of limits serve gray and colour.
  if (f.gray) {
    for (int32_t x = 0; x < width; ++x) out[x] = row[x];
    return;
  }
  for (int32_t x = 0; x < width; ++x, row += f.bytes) out[x] = row[f.r] + 2 * row[f.g] + row[f.b];
}
// A difference as the test counts it: its magnitude for gray, |d >> 2| for colour.
inline int32_t LinePairDifference(int32_t d, bool gray) { return gray ? abs(d) : abs(d >> 2); }

// ---- Strip cut ----

// The row at which each column first changes (a few rows early), from the top, into pos.
void FirstChangeRows(const uint8_t* page, const CdcPixelFormat& f, int32_t width, int32_t height,
                     int32_t bytesPerLine, int32_t wanted, int32_t gap, int32_t back, int32_t limit,
                     int32_t* pos) {
  // The scan runs back rows past wanted because a change is recorded back rows early. With wanted
  // 12 and back 6, a change seen at row 15 is stored as 9, which still shortens the strip. The
  // height - gap bound keeps the row below inside the page; a page no taller than gap is not
  // scanned.
  const int32_t rows = std::min(wanted + back, height - gap);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = Row(page, bytesPerLine, y);
    const uint8_t* below = Row(page, bytesPerLine, y + gap);
    for (int32_t x = 0; x < width; ++x) {
      // The caller fills pos with wanted, which here means no change seen yet. A recorded row is
      // smaller than wanted, so the first change of a column stands and later ones are ignored.
      if (pos[x] != wanted) continue;
      const size_t at = static_cast<size_t>(x) * f.bytes;
      if (abs(CutLuminance(below + at, f) - CutLuminance(row + at, f)) > limit)
        pos[x] = std::max(0, y - back);
    }
  }
}

// The mean of each column's neighbours within hw (the column itself excluded).
void NeighbourMeans(const int32_t* pos, int32_t width, int32_t hw, int32_t* avg) {
  // The column is left out of its own mean so that a single bad column does not pull down the
  // value it is compared with. Near the page edges fewer neighbours are averaged, and a page of
  // one column falls back to its own value.
  for (int32_t x = 0; x < width; ++x) {
    int32_t sum = 0, count = 0;
    for (int32_t d = 1; d <= hw; ++d) {
      if (x - d >= 0) sum += pos[x - d], ++count;
      if (x + d < width) sum += pos[x + d], ++count;
    }
    avg[x] = count ? sum / count : pos[x];
  }
}

// Copies L rows of the page into the destination, completes it to nMin rows with mirrored rows
// and fills the spot columns from their left neighbours. Returns the rows written.
int32_t CopyStrip(const uint8_t* page, uint8_t* dst, const uint8_t* roi, const CdcPixelFormat& f,
                  int32_t width, int32_t bytesPerLine, int32_t dstBytesPerLine, int32_t L, int32_t nMin) {
  // The copied width is the smallest of the pixel row, the source stride and the destination
  // stride, so neither buffer is overrun when the strides differ. The spot repair below works on
  // the pixels that fit into it.
  const size_t rowBytes = static_cast<size_t>(
      std::min<int64_t>(std::min<int64_t>(int64_t{f.bytes} * width, bytesPerLine), dstBytesPerLine));
  for (int32_t y = 0; y < L; ++y)
    memcpy(dst + static_cast<size_t>(y) * dstBytesPerLine, Row(page, bytesPerLine, y), rowBytes);
  // The rows are mirrored at the last copied one, and once the strip is used up row 0 repeats.
  // With L = 5 and nMin = 12, rows 5 to 9 take rows 4 to 0, and rows 10 and 11 take row 0. Needs L
  // of at least 1, which the caller's m >= gap test gives.
  for (int32_t k = 0; L + k < nMin; ++k) {
    const int32_t from = k < L ? L - 1 - k : 0;
    memcpy(dst + static_cast<size_t>(L + k) * dstBytesPerLine,
           dst + static_cast<size_t>(from) * dstBytesPerLine, rowBytes);
  }
  const int32_t rows = std::max(L, nMin);
  const int32_t pixels = static_cast<int32_t>(rowBytes / f.bytes);
  // The leftmost good column serves column 0 alone, which has no left neighbour to copy from.
  int32_t firstGood = 0;
  while (firstGood < pixels && roi[firstGood] == 0) ++firstGood;
  const size_t copy = f.gray ? 1 : 3;  // a colour pixel's first three bytes
  for (int32_t x = 0; x < pixels; ++x) {
    if (roi[x] != 0) continue;
    // Going from left to right, column x - 1 is already good or already repaired, so a run of
    // adjacent spots takes the value of the last good column before it.
    const int32_t from = x == 0 ? firstGood : x - 1;
    // Reached at column 0 when no column is good; there is nothing to copy from and the strip
    // stays as it is.
    if (from >= pixels) break;
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* row = dst + static_cast<size_t>(y) * dstBytesPerLine;
      memcpy(row + static_cast<size_t>(x) * f.bytes, row + static_cast<size_t>(from) * f.bytes, copy);
    }
  }
  return rows;
}

// ---- Value and difference searches ----

// Flagged samples of the background sample, outside its central columns, at one gradient step.
struct EdgeCounter {
  const uint8_t* sample;
  // Scratch map of sw * sh bytes, owned by the caller and overwritten by each count.
  uint8_t* edge;
  int32_t sw, sh;
  int32_t side, left, right;  // the side flag and the side values for cdcGetEdges
  int32_t c0, c1;             // the central columns left out

  // The map is cleared first so that flags of one step cannot add to the count of the next. A
  // sample counts once when its upper four bits hold a flag, however many of them are set.
  int32_t operator()(int32_t step, int32_t both) const {
    memset(edge, 0, static_cast<size_t>(sw) * sh);
    CDC_LOG(kCdcLogHelper, "[%s:%d] %s cdcGetEdges\n", CDC_WHERE("cdcGetBackgroundValue"));
    cdcGetEdges(side, both, sample, edge, sw, sh, sw, sw, step, left, right);
    int32_t n = 0;
    for (int32_t y = 0; y < sh; ++y) {
      const uint8_t* e = edge + static_cast<size_t>(y) * sw;
      for (int32_t x = 0; x < sw; ++x) n += (x < c0 || x >= c1) && (e[x] & 0xF0);
    }
    return n;
  }
};

// The search of step t and the gradient kind (both: horizontal and vertical) at which the edge
// counts of the background settle. Returns r (the failure rules are the caller's).
struct DifferenceSearch {
  // r is the resulting difference. both ends as 0 when the search gave up the horizontal gradient,
  // and the caller takes it over as DoDetectHorizontal.
  int32_t r = 0, both = 1;
};
// Starts at step 8 and raises it by 2 while the edge count is above t1 and still falling by more
// than 4 per raise. The result is the step where this ends plus a margin. With background 200, t1
// = 20 and counts of 50 at step 8 and 10 at step 10, it returns 10 + 4 = 14.
DifferenceSearch SearchLuminanceDifference(const EdgeCounter& E, int32_t backgroundVal, int32_t t1,
                                           int32_t t3, int32_t e1, int32_t e2) {
  DifferenceSearch s;
  int32_t t = 8, raised = 0, lowered = 0, prev0 = 0, prev1 = 0;
  while (t < 18) {
    // Once the horizontal gradient is given up, both stays 0, so its count is no longer taken.
    const int32_t c1 = s.both ? E(t, 1) : 0;
    const int32_t c0 = E(t, 0);
    int32_t c, prev;
    // Applies to dark backgrounds: a large surplus of the combined count over the vertical one is
    // enough by itself, and a smaller surplus (e2) is enough when the vertical count is nearly
    // nothing (t3).
    if (s.both && backgroundVal <= 96 && (c1 - c0 > e1 || (c0 <= t3 && c1 - c0 > e2))) {
      s.both = 0;  // many flags come only from the horizontal gradient
      c = c0, prev = prev0;
    } else if (s.both && !lowered && !raised && c0 == 0 && c1 <= e2) {
      // The first step already shows an almost quiet background, so step 7 is tried once. The
      // lowered flag stops a second reduction, and later raises then run over 9, 11, 13 and so on.
      lowered = 1;
      --t;
      continue;
    } else {
      c = s.both ? c1 : c0, prev = s.both ? prev1 : prev0;
    }
    // In the first round there is no earlier count to compare with, so a count above t1 raises the
    // step without looking at prev.
    if (!(c > t1 && (raised == 0 || prev - c > 4))) {
      // The margin grows as the background gets darker. Settling at step 8 gives 12 for a
      // background of 200, 15 for 120 and 17 for 80; with the vertical gradient alone it is 11.
      s.r = !s.both ? t + 3 : backgroundVal <= 96 ? t + 9 : backgroundVal <= 160 ? t + 7 : t + 4;
      // With both gradients a result above 20 is not accepted, and the search goes on with a
      // higher step. For a background of 80, settling at step 12 gives 21, so step 14 is tried
      // next.
      if (s.r <= 20 || !s.both) return s;
    }
    if (s.both) prev1 = c1;
    // The vertical count is kept even while both gradients are in use, so that a later switch to
    // the vertical one has a matching previous count.
    ++raised, prev0 = c0, t += 2;
    s.r = t;
  }
  return s;
}

// The chroma difference: the first threshold from 7 at which the flagged chroma samples of the
// page rows are few and no longer falling. Returns 1 with *pChrDiff, or 103.
int32_t SearchChromaDifference(const uint8_t* chroma, uint8_t* edge, int32_t cw, int32_t ch, int32_t t2,
                               int32_t* pChrDiff) {
  int32_t previous = 0;
  // Step 6 only supplies the first previous count and is not accepted itself. With t2 = 40 and
  // counts of 60, 30 and 28, step 7 fails because the count fell by 30, and step 8 succeeds with a
  // difference of 8 + 3 = 11. When no step up to 13 settles, *pChrDiff keeps the caller's value.
  for (int32_t t = 6; t <= 13; ++t) {
    memset(edge, 0, static_cast<size_t>(cw) * ch);
    CDC_LOG(kCdcLogHelper, "[%s:%d] %s cdcGetEdgesChrominance\n", CDC_WHERE("cdcGetBackgroundValue"));
    cdcGetEdgesChrominance(chroma, edge, cw, ch, cw, cw, t);
    int32_t n = 0;
    for (size_t i = 0; i < static_cast<size_t>(cw) * ch; ++i) n += (edge[i] & 0xF0) != 0;
    if (n <= t2 && t != 6 && previous - n <= 4) {
      *pChrDiff = t + 3;
      return kCdcDone;
    }
    previous = n;
  }
  CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! Detect Chr background difference failed!\n",
          CDC_WHERE("cdcGetBackgroundValue"));
  return kCdcNoBackground;
}

// Steps 9 and 10 of the value search: the chroma sample of the page rows and its difference.
int32_t ChromaDifference(const uint8_t* page, const uint16_t* pPOICount, int32_t CbStep, int32_t CrStep,
                         int32_t nChannels, int32_t channelSeq, int32_t pageWidth, int32_t pageBytesPerLine,
                         int32_t lines, float sx, float sy, int32_t t2, int32_t* pChrDiff) {
  const char* fn = "cdcGetBackgroundValue";
  int32_t cw = 0, chh = 0;
  const int32_t grid = cdcGetResizeInfo(pageWidth, lines, 0, &cw, &chh, nullptr, sx, sy);
  if (grid != kCdcDone) return grid;
  const uint64_t size = static_cast<uint64_t>(cw) * static_cast<uint64_t>(chh);
  auto* pBackgroundScaled = static_cast<uint8_t*>(cdcAllocMemory(nullptr, size));
  auto* pBGEdge = pBackgroundScaled ? static_cast<uint8_t*>(cdcAllocMemory(nullptr, size)) : nullptr;
  // Out of memory is the starting result; it is replaced only when both buffers were obtained.
  int32_t result = kCdcNoMemory;
  if (!pBGEdge) {
    CDC_MEMORY_ERROR_AS(fn, size);
  } else {
    CDC_LOG(kCdcLogHelper, "[%s:%d] %s cdcResizeChrominance\n", CDC_WHERE(fn));
    result = cdcResizeChrominance(page, pPOICount, pBackgroundScaled, CbStep, CrStep, 8, nChannels,
                                  channelSeq, pageWidth, lines, pageBytesPerLine, cw, chh, cw, 100, sx, sy);
    if (result == kCdcDone)
      result = SearchChromaDifference(pBackgroundScaled, pBGEdge, cw, chh, t2, pChrDiff);
  }
  CDC_FREE_AS(fn, pBGEdge, "pBGEdge");
  CDC_FREE_AS(fn, pBackgroundScaled, "pBackgroundScaled");
  return result;
}

// The rounded mean of the samples of columns [x0, x1).
int32_t ColumnsMean(const uint8_t* sample, int32_t sw, int32_t sh, int32_t x0, int32_t x1) {
  int64_t sum = 0;
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = x0; x < x1; ++x) sum += sample[static_cast<size_t>(y) * sw + x];
  return Round(static_cast<double>(sum) / (static_cast<double>(sh) * (x1 - x0)));
}

// The background value: the mean, and below 161 the mean of the samples within 30 of it.
// Returns false when no sample is that near.
bool BackgroundMean(const uint8_t* sample, size_t n, int32_t* pValue) {
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += sample[i];
  int32_t value = Round(static_cast<double>(sum) / static_cast<double>(n));
  if (value <= 160) {
    int64_t near = 0, count = 0;
    for (size_t i = 0; i < n; ++i)
      if (abs(sample[i] - value) < 30) near += sample[i], ++count;
    if (count == 0) return false;
    value = Round(static_cast<double>(near) / static_cast<double>(count));
  }
  *pValue = value;
  return true;
}

// ---- Black check ----

struct DarkCount {
  int64_t count = 0, sum = 0;
};
// Adds to the totals in d, so several areas can be counted in turn and pixels in overlapping areas
// count more than once. x1 and y1 are exclusive; a pixel equal to limit still counts as dark.
void CountDark(const uint8_t* page, const CdcPixelFormat& f, int32_t bytesPerLine, int32_t x0, int32_t x1,
               int32_t y0, int32_t y1, int32_t limit, DarkCount* d) {
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* row = Row(page, bytesPerLine, y);
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t v = SampleLuminance(row + static_cast<size_t>(x) * f.bytes, f);
      if (v <= limit) ++d->count, d->sum += v;
    }
  }
}

// The working values of a side before its search.
struct BackgroundValues {
  int32_t DoDetectHorizontal = 1, DoGetBackground = 0;
  int32_t val, valL, valR, lumDiff, lumVDiff, chrDiff = 128;
  int32_t cbStep = 0, crStep = 0;
  float sideFraction = 0;
  // The engine defaults are read at each construction. They are what remains when a search ends
  // before it finds a value.
  BackgroundValues()
      : val(gCDCEngine.DefaultBackgroundColor),
        valL(gCDCEngine.DefaultBackgroundColor),
        valR(gCDCEngine.DefaultBackgroundColor),
        lumDiff(gCDCEngine.DefaultBackgroundLumDiff),
        lumVDiff(gCDCEngine.DefaultBackgroundLumDiff) {}
};

}  // namespace

// Line pairs are upright stripes: the values hardly change down a column but change strongly from
// one column to the next. The test sums both kinds of change per column over the rows and then
// counts the columns that fit each description.
int32_t cdcIsLinePairsBGImage(const uint8_t* image, int32_t bitsPerChannel, int32_t nChannels,
                              int32_t channelSeq, int32_t width, int32_t lines, int32_t bytesPerLine,
                              int32_t YResolution, int32_t* IsLinePair) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  // Cleared before the checks, so a failing call leaves the answer at "no line pairs".
  if (IsLinePair) *IsLinePair = 0;
  CdcPixelFormat f;
  const int32_t format = cdcBackgroundFormat(__func__, bitsPerChannel, nChannels, channelSeq, &f);
  if (format != kCdcDone) CDC_RETURN(kCdcLogStep, format);
  if (width < 2 || !image || !IsLinePair || bytesPerLine < static_cast<int64_t>(nChannels) * width) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  // At least 4 % of an inch is needed, 12 rows at 300 dpi, and two rows in any case because the
  // vertical mean divides by lines - 1.
  if (lines < std::max(2, Round(YResolution * 0.04))) {
    CDC_NO_BACKGROUND();
    CDC_RETURN(kCdcLogStep, kCdcNoBackground);
  }
  // H and V per column, then the values of two rows.
  const uint64_t size = uint64_t{16} * static_cast<uint32_t>(width);
  auto* pnLineMem = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
  if (!pnLineMem) {
    CDC_MEMORY_ERROR(size);
    CDC_RETURN(kCdcLogStep, kCdcNoMemory);
  }
  // Only the first half, the two sums per column, starts at zero. The two value rows in the second
  // half are written before they are read.
  memset(pnLineMem, 0, size / 2);
  int32_t* H = pnLineMem;
  int32_t* V = H + width;
  int32_t* above = V + width;
  int32_t* row = above + width;
  for (int32_t y = 0; y < lines; ++y) {
    LinePairValues(Row(image, bytesPerLine, y), f, width, row);
    // Column 0 has no left neighbour, so its sum stays 0 and it does not count as changing.
    for (int32_t i = 1; i < width; ++i) H[i] += LinePairDifference(row[i] - row[i - 1], f.gray);
    if (y > 0)
      for (int32_t i = 0; i < width; ++i) V[i] += LinePairDifference(row[i] - above[i], f.gray);
    // The row just read becomes the one above for the next round without copying. In the first
    // round above holds no values yet, hence the y > 0 test.
    std::swap(above, row);
  }
  int32_t steady = 0, changing = 0;
  // Turns the sums into rounded means per row pair and per row. With 12 lines, a vertical sum of
  // 114 gives 120 / 11 = 10 and is steady, 115 gives 11 and is not; a horizontal sum of 162 gives
  // 168 / 12 = 14 and counts as changing. A page 1,000 columns wide needs 900 steady and 400
  // changing columns.
  for (int32_t i = 0; i < width; ++i) {
    steady += (V[i] + lines / 2) / (lines - 1) <= 10;
    changing += (H[i] + lines / 2) / lines >= 14;
  }
  *IsLinePair = steady >= Round(0.9 * width) && changing >= Round(0.4 * width);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s IsLinePair=%d\n", PX_WHERE, *IsLinePair);
  CDC_FREE(pnLineMem, "pnLineMem");
  CDC_RETURN(kCdcLogStep, kCdcDone);
}

// Measures how many rows from the top of the page show background alone and copies them to
// pBackground. FirstChangeRows gives the row of each column, NeighbourMeans exposes spots, and
// CopyStrip writes the result. pBackground needs room for the larger of wantedLines and 4 % of an
// inch in rows of dstBytesPerLine bytes.
int32_t cdcGetBackground(const uint8_t* page, uint8_t* pBackground, int32_t width, int32_t height,
                         int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq, int32_t bytesPerLine,
                         int32_t XResolution, int32_t YResolution, int32_t wantedLines,
                         int32_t dstBytesPerLine, int32_t noiseThreshold, int32_t* pLines) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (pLines) *pLines = 0;
  const int32_t nMin = Round(YResolution * 0.04);
  const int32_t gap = YResolution > 299 ? 5 : 3, back = YResolution > 299 ? 6 : 3;
  const int32_t hw = XResolution > 299 ? 4 : 2;
  CdcPixelFormat f;
  int32_t lines = 0;
  int32_t* pBgPosY = nullptr;
  int32_t* pBgPosAvgY = nullptr;
  uint8_t* pROI = nullptr;
  // The request is raised to nMin first and then cut to the page height, so a page shorter than
  // nMin ends below nMin and takes no branch that cuts a strip.
  const int32_t wanted = std::min(std::max(wantedLines, nMin), height);
  if (cdcBackgroundFormat(__func__, bitsPerChannel, nChannels, channelSeq, &f) != kCdcDone) {
    // fewer than nMin lines: no background
  } else if (!pBackground || !pLines || !RowsFit(page, width, height, bytesPerLine, nChannels) ||
             dstBytesPerLine < 1) {
    CDC_WRONG_PARAMETERS();
  } else if (wanted >= nMin) {
    const uint64_t size = uint64_t{4} * static_cast<uint32_t>(width);
    pBgPosY = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
    pBgPosAvgY = pBgPosY ? static_cast<int32_t*>(cdcAllocMemory(nullptr, size)) : nullptr;
    pROI =
        pBgPosAvgY ? static_cast<uint8_t*>(cdcAllocMemory(nullptr, static_cast<uint32_t>(width))) : nullptr;
    if (!pROI) {
      CDC_MEMORY_ERROR(!pBgPosY || !pBgPosAvgY ? size : static_cast<uint64_t>(width));
    } else {
      // Wanted marks a column without a change; FirstChangeRows relies on this start value.
      for (int32_t x = 0; x < width; ++x) pBgPosY[x] = wanted;
      memset(pROI, 0xFF, static_cast<size_t>(width));
      FirstChangeRows(page, f, width, height, bytesPerLine, wanted, gap, back, noiseThreshold + 12, pBgPosY);
      NeighbourMeans(pBgPosY, width, hw, pBgPosAvgY);
      const int32_t far = Round(YResolution * 0.1);
      int32_t spots = 0, first = -1, m = INT32_MAX;
      for (int32_t x = 0; x < width; ++x) {
        // Both conditions are needed: the column changes within the first nMin rows, and its
        // neighbours change more than a tenth of an inch later. At 300 dpi, a column at row 4
        // among neighbours at 100 is a spot (96 > 30). A wide early change, such as a document
        // edge, lowers the neighbours' mean too and is not taken for one.
        if (pBgPosY[x] < nMin && pBgPosAvgY[x] - pBgPosY[x] > far) {
          pROI[x] = 0;  // changes much earlier than its neighbours: dust or a streak
          ++spots;
          continue;
        }
        // The strip height is the smallest change row from the first column with at least nMin
        // clean rows onwards. Columns left of it do not shorten the strip; those to its right do,
        // even below nMin.
        if (first < 0 && pBgPosY[x] >= nMin) first = x;
        if (first >= 0) m = std::min(m, pBgPosY[x]);
      }
      CDC_LOG(kCdcLogValue, "[%s:%d] %s nBgLines=%d, nSpots=%d\n", PX_WHERE, first < 0 ? 0 : m, spots);
      // Fewer than gap clean rows, or spots in more than 30 % of the columns, give no strip. From
      // gap up to nMin rows the strip is accepted and CopyStrip completes it with mirrored rows.
      if (first >= 0 && m >= gap && spots <= Round(width * 0.3))
        lines = CopyStrip(page, pBackground, pROI, f, width, bytesPerLine, dstBytesPerLine,
                          std::min(m, wanted), nMin);
    }
  }
  CDC_FREE(pBgPosY, "pBgPosY");
  CDC_FREE(pBgPosAvgY, "pBgPosAvgY");
  CDC_FREE(pROI, "pROI");
  // Wrong parameters, an unsupported format and lack of memory also arrive here with lines at 0,
  // so the caller sees one result for them. The test against 1 matters when a very low resolution
  // rounds nMin to 0.
  if (lines < nMin || lines < 1) {
    CDC_NO_BACKGROUND();
    CDC_RETURN(kCdcLogStep, kCdcNoBackground);
  }
  *pLines = lines;
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: lines=%d\n", PX_WHERE, lines);
  CDC_RETURN(kCdcLogStep, kCdcDone);
}

// Finds the colour cast of the background as the most frequent chroma values beside the middle of
// the page. The steps are the distances that bring these peaks to the neutral 128: a peak at 131
// gives a step of -3.
int32_t cdcGetWBPoint(const uint8_t* page, int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                      int32_t width, int32_t lines, int32_t bytesPerLine, int32_t XResolution,
                      int32_t YResolution, int32_t* pCbStep, int32_t* pCrStep) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (pCbStep) *pCbStep = 0;
  if (pCrStep) *pCrStep = 0;
  if (lines < 1 || width < 1 || XResolution < 1 || bytesPerLine < 1 || YResolution < 1) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  if (!pCbStep || !pCrStep || !page) {
    CDC_NULL_POINTERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  // A gray page has no chroma to measure. It succeeds with both steps at 0, which were set on
  // entry.
  if (bitsPerChannel != 8 || (nChannels != 3 && nChannels != 4)) CDC_RETURN(kCdcLogValue, kCdcDone);
  CdcPixelFormat f;
  const int32_t format = cdcGetPixelFormat(nChannels, channelSeq, &f);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  if (bytesPerLine < static_cast<int64_t>(nChannels) * width) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  // Two histograms of 256 bins, each between 16 empty bins.
  constexpr uint32_t kHistBytes = 2304;
  auto* pHistMem = static_cast<int32_t*>(cdcAllocMemory(nullptr, kHistBytes));
  if (!pHistMem) {
    CDC_MEMORY_ERROR(kHistBytes);
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  memset(pHistMem, 0, kHistBytes);
  // The block holds 576 integers, 288 for each histogram; the pointers are set past the 16 leading
  // bins so that a chroma value can be used directly as index.
  int32_t* hist[2] = {pHistMem + 16, pHistMem + 288 + 16};
  // Half an inch around the centre is left out: at 300 dpi and a width of 2,550, columns 1,200 to
  // 1,349. On a page no wider than the band nothing is counted, the peaks stay at 128 and the
  // steps at 0.
  const int32_t band = Round(XResolution * 0.5), skip0 = width / 2 - band / 2, skip1 = skip0 + band;
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* row = Row(page, bytesPerLine, y);
    for (int32_t x = 0; x < width; ++x) {
      if (x >= skip0 && x < skip1) continue;  // the middle may hold the document
      const uint8_t* p = row + static_cast<size_t>(x) * f.bytes;
      const int32_t cb = CdcChromaB(p[f.r], p[f.g], p[f.b]) + 128,
                    cr = CdcChromaR(p[f.r], p[f.g], p[f.b]) + 128;
      ++hist[0][std::min(255, std::max(0, cb))];
      ++hist[1][std::min(255, std::max(0, cr))];
    }
  }
  int32_t peak[2] = {128, 128};
  for (int k = 0; k < 2; ++k) {
    int32_t best = 0;
    for (int32_t i = 0; i < 256; ++i) {
      int32_t sum = 0, count = 0;
      // The window of five bins smooths out single high bins. It shrinks to three or four at the
      // ends of the range, and the sum is divided by the bins actually used, so the ends are not
      // put at a disadvantage.
      for (int32_t j = std::max(0, i - 2); j <= std::min(255, i + 2); ++j) sum += hist[k][j], ++count;
      // The comparison is strict, so the lowest of several equal means wins, and a histogram whose
      // means are 0 keeps the neutral peak.
      if (sum / count > best) best = sum / count, peak[k] = i;
    }
  }
  CDC_FREE(pHistMem, "pHistMem");
  *pCbStep = 128 - peak[0];
  *pCrStep = 128 - peak[1];
  CDC_LOG(kCdcLogValue, "[%s:%d] %s backgroundWB: CbStep=%d, CrStep=%d\n", PX_WHERE, *pCbStep, *pCrStep);
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

// Derives the background's brightness from the strip and the differences a document edge has to
// exceed. After the pointer check the outputs receive defaults, and the results replace them
// together at the end, so an early return leaves a consistent set of defaults.
int32_t cdcGetBackgroundValue(int32_t DoUseBackgroundLum, int32_t DoUseBackgroundChr, int32_t DoDetectSide,
                              int32_t CbStep, int32_t CrStep, const uint8_t* page, const uint8_t* pBackground,
                              const uint16_t* pPOICount, int32_t bitsPerChannel, int32_t nChannels,
                              int32_t channelSeq, int32_t pageWidth, int32_t pageBytesPerLine,
                              int32_t bgWidth, int32_t bgBytesPerLine, int32_t lines, int32_t XResolution,
                              int32_t YResolution, int32_t* pDoDetectHorizontal, int32_t* pDoGetBackground,
                              int32_t* pBackgroundVal, int32_t* pBackgroundValL, int32_t* pBackgroundValR,
                              int32_t* pBackgroundLumDiff, int32_t* pBackgroundLumVDiff,
                              int32_t* pBackgroundChrDiff, float* pSideFraction) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!pDoDetectHorizontal || !pDoGetBackground || !pBackgroundVal || !pBackgroundValL || !pBackgroundValR ||
      !pBackgroundLumDiff || !pBackgroundLumVDiff || !pBackgroundChrDiff || !pSideFraction) {
    CDC_NULL_POINTERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  BackgroundValues v;
  *pDoDetectHorizontal = v.DoDetectHorizontal, *pDoGetBackground = v.DoGetBackground;
  *pBackgroundVal = v.val, *pBackgroundValL = v.valL, *pBackgroundValR = v.valR;
  *pBackgroundLumDiff = v.lumDiff, *pBackgroundLumVDiff = v.lumVDiff, *pBackgroundChrDiff = v.chrDiff;
  *pSideFraction = 0;
  CdcPixelFormat f;
  const int32_t format = cdcBackgroundFormat(__func__, bitsPerChannel, nChannels, channelSeq, &f);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  if (!RowsFit(page, pageWidth, lines, pageBytesPerLine, nChannels) ||
      !RowsFit(pBackground, bgWidth, lines, bgBytesPerLine, nChannels) || XResolution < 1 ||
      YResolution < 1) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  // Source pixels per sample pixel: 3.0 at 300 dpi, as the sample is at 100 dpi.
  const float sx = XResolution / 100.0f, sy = YResolution / 100.0f;
  int32_t sw = 0, sh = 0;
  const int32_t grid = cdcGetResizeInfo(bgWidth, lines, 0, &sw, &sh, nullptr, sx, sy);
  if (grid != kCdcDone) CDC_RETURN(kCdcLogValue, grid);
  const uint64_t N = static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh);
  auto* pBackgroundScaled = static_cast<uint8_t*>(cdcAllocMemory(nullptr, N));
  if (!pBackgroundScaled) {
    CDC_MEMORY_ERROR(N);
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s cdcResize\n", PX_WHERE);
  int32_t result = cdcResize(pBackground, pPOICount, pBackgroundScaled, bitsPerChannel, nChannels, channelSeq,
                             bgWidth, lines, bgBytesPerLine, sw, sh, sw, 100, sx, sy);
  if (result != kCdcDone) {
    CDC_FREE(pBackgroundScaled, "pBackgroundScaled");
    CDC_RETURN(kCdcLogValue, result);
  }
  // The limits grow with the sample but have lower bounds, so that a few noisy samples do not
  // decide on a small strip. A sample of 850 x 12 gets the minimum of 20, 40 and 5; one of 50,000
  // samples gets 80, 140 and 25.
  const int32_t t1 = std::max(20, Round(0.0016 * N)), t2 = std::max(40, Round(0.0028 * N));
  const int32_t t3 = std::max(4, Round(0.0005 * N));
  // The base for the gradient surplus leaves a margin of the sample out. For 850 x 12 it is 842 *
  // 8 = 6,736, which gives e1 = 539 and e2 = 269.
  const double inner = static_cast<double>(sw - 8) * std::max(1, sh - 4);
  const int32_t e1 = std::max(20, Round(0.08 * inner)), e2 = std::max(20, Round(0.04 * inner));
  // 20 sample columns are a fifth of an inch at each side, less when the sample is narrower, so
  // the column ranges below stay inside it.
  const int32_t s = DoDetectSide ? std::min(20, sw) : 0;
  if (!BackgroundMean(pBackgroundScaled, N, &v.val)) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! No background!\n", PX_WHERE);
    CDC_FREE(pBackgroundScaled, "pBackgroundScaled");
    CDC_RETURN(kCdcLogValue, kCdcNoBackground);
  }
  // Set as soon as the mean exists. It stays set when the difference search below fails, so the
  // caller can tell a missing value from a missing difference.
  v.DoGetBackground = 1;
  v.valL = s > 0 ? ColumnsMean(pBackgroundScaled, sw, sh, 0, s) : v.val;
  v.valR = s > 0 ? ColumnsMean(pBackgroundScaled, sw, sh, sw - s, sw) : v.val;
  // The share of the sample's width that the two side areas cover, 40 / 850 or about 0.047 for a
  // width of 850. Zero tells the caller that the sides were not measured.
  v.sideFraction = s > 0 ? 2.0f * s / sw : 0.0f;
  auto* pBGEdge = static_cast<uint8_t*>(cdcAllocMemory(nullptr, N));
  if (!pBGEdge) {
    CDC_MEMORY_ERROR(N);
    CDC_FREE(pBackgroundScaled, "pBackgroundScaled");
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  // 44 columns around the centre are left out of the count, 403 to 446 for a width of 850, and the
  // bounds are limited to the sample. The initialisers must follow the order of EdgeCounter's
  // fields.
  const EdgeCounter E{pBackgroundScaled,        pBGEdge, sw,     sh,
                      DoUseBackgroundLum,       v.valL,  v.valR, std::max(0, sw / 2 - 22),
                      std::min(sw, sw / 2 + 22)};
  const DifferenceSearch d = SearchLuminanceDifference(E, v.val, t1, t3, e1, e2);
  v.DoDetectHorizontal = d.both;
  if (d.r > 20 || (d.r > 18 && !d.both)) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! Detect Lum background difference failed!\n", PX_WHERE);
    result = kCdcNoBackground;
  } else {
    // Without side detection the difference gets 2 more, up to 20: 12 becomes 14 and 19 becomes
    // 20.
    v.lumDiff = DoDetectSide ? d.r : std::min(20, d.r + 2);
    v.lumVDiff = d.r + 3;
  }
  CDC_FREE(pBGEdge, "pBGEdge");
  CDC_FREE(pBackgroundScaled, "pBackgroundScaled");
  // Gray pages have no chroma, so their chroma difference stays at the default of 128.
  if (DoUseBackgroundChr && !f.gray)
    result = ChromaDifference(page, pPOICount, CbStep, CrStep, nChannels, channelSeq, pageWidth,
                              pageBytesPerLine, lines, sx, sy, t2, &v.chrDiff);
  *pDoDetectHorizontal = v.DoDetectHorizontal, *pDoGetBackground = v.DoGetBackground;
  *pBackgroundVal = v.val, *pBackgroundValL = v.valL, *pBackgroundValR = v.valR;
  *pBackgroundLumDiff = v.lumDiff, *pBackgroundLumVDiff = v.lumVDiff, *pBackgroundChrDiff = v.chrDiff;
  *pSideFraction = v.sideFraction;
  const CdcNamedInt out[] = {{"DoDetectHorizontal", v.DoDetectHorizontal},
                             {"DoGetBackground", v.DoGetBackground},
                             {"backgroundVal", v.val},
                             {"backgroundValL", v.valL},
                             {"backgroundValR", v.valR},
                             {"BackgroundLumDiff", v.lumDiff},
                             {"BackgroundLumVDiff", v.lumVDiff},
                             {"BackgroundChrDiff", v.chrDiff}};
  CdcLogInts(kCdcLogValue, PX_WHERE, out, sizeof out / sizeof out[0]);
  CDC_RETURN(kCdcLogValue, result);
}

// Looks at a narrow frame along the four page edges and reports a black background when enough of
// it is dark and the dark pixels average no more than level. The brightness outputs are written
// only in that case; otherwise they keep the caller's values.
int32_t cdcCheckBlackBackground(const uint8_t* page, int32_t bitsPerChannel, int32_t nChannels,
                                int32_t channelSeq, int32_t width, int32_t lines, int32_t bytesPerLine,
                                int32_t XResolution, int32_t YResolution, int32_t* pDoGetBackground,
                                int32_t* pBackgroundVal, int32_t* pBackgroundValL, int32_t* pBackgroundValR,
                                int32_t level, int32_t tolerance, double borderFraction, double share) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (lines < 1 || width < 1 || bytesPerLine < 1 || XResolution < 50 || YResolution < 50) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  if (!page || !pDoGetBackground || !pBackgroundVal || !pBackgroundValL || !pBackgroundValR) {
    CDC_NULL_POINTERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  CdcPixelFormat f;
  // An unsupported format is not an error here: the answer is "not black" and the call succeeds.
  if (bitsPerChannel != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || channelSeq < 0 ||
      channelSeq > 5 || cdcGetPixelFormat(nChannels, channelSeq, &f) != kCdcDone ||
      bytesPerLine < static_cast<int64_t>(nChannels) * width) {
    *pDoGetBackground = 0;
    CDC_LOG(kCdcLogValue, "[%s:%d] %s pnDoGetBackground[0]=%d\n", PX_WHERE, 0);
    CDC_RETURN(kCdcLogValue, kCdcDone);
  }
  const int32_t bx = std::min(width, Round(XResolution * borderFraction));
  const int32_t by = std::min(lines, Round(YResolution * borderFraction));
  // Pixels slightly above level are counted too, but their mean must still reach level. With 24
  // and 9, values up to 33 are counted and a mean of 25 is refused.
  const int32_t limit = level + tolerance;
  DarkCount d;
  // The four bands overlap in the corners, so a dark corner pixel counts twice.
  CountDark(page, f, bytesPerLine, 0, width, 0, by, limit, &d);
  CountDark(page, f, bytesPerLine, 0, width, lines - by, lines, limit, &d);
  CountDark(page, f, bytesPerLine, 0, bx, 0, lines, limit, &d);
  CountDark(page, f, bytesPerLine, width - bx, width, 0, lines, limit, &d);
  // This is the area of one side band and one top band; the four bands together have twice as
  // much, corners included twice as in the counts. Hence the factor 2 below: with 2,550 x 100
  // pixels, 6-pixel bands and a share of 0.6, frame is 15,900 and more than 19,080 dark pixels are
  // needed.
  const double frame = static_cast<double>(bx) * lines + static_cast<double>(by) * width;
  int32_t mean = 0;
  bool black = false;
  // The test against 0 protects the division when share is 0 or the limit rounds to 0.
  if (d.count > 0 && d.count > Round(2 * share * frame)) {
    const int64_t m = (d.sum + d.count / 2) / d.count;
    mean = static_cast<int32_t>(std::min<int64_t>(255, std::max<int64_t>(0, m)));
    black = mean <= level;
  }
  *pDoGetBackground = black;
  CDC_LOG(kCdcLogValue, "[%s:%d] %s pnDoGetBackground[0]=%d\n", PX_WHERE, *pDoGetBackground);
  if (black) {
    *pBackgroundVal = *pBackgroundValL = *pBackgroundValR = mean;
    CDC_LOG(kCdcLogValue, "[%s:%d] %s pnBackgroundVal[0]=%d\n", PX_WHERE, mean);
    CDC_LOG(kCdcLogValue, "[%s:%d] %s pnBackgroundValL[0]=%d\n", PX_WHERE, mean);
    CDC_LOG(kCdcLogValue, "[%s:%d] %s pnBackgroundValR[0]=%d\n", PX_WHERE, mean);
  }
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

// Runs the steps in a fixed order, since each uses the results before it: the white-balance steps
// feed the chroma search, the black check stands in for a missing value, and the value found goes
// into the compensated line. The result is stored only when the last step succeeded.
int32_t cdcFindBackgroundColor(CDC_BG* pBg, CDC_IN* pIn, int32_t IsRearSide, int32_t DoUseBackgroundLum,
                               int32_t DoUseBackgroundChr, int32_t DoDetectSide, int32_t IsLinePair,
                               const uint8_t* page, const uint8_t* pBackground, int32_t bitsPerChannel,
                               int32_t nChannels, int32_t channelSeq, int32_t pageWidth,
                               int32_t pageBytesPerLine, int32_t bgWidth, int32_t bgBytesPerLine,
                               int32_t bgLines, int32_t XResolution, int32_t YResolution, int32_t DoPadColor,
                               const int32_t* pPadding) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (!RowsFit(page, pageWidth, bgLines, pageBytesPerLine, nChannels) ||
      !RowsFit(pBackground, bgWidth, bgLines, bgBytesPerLine, nChannels) || !pIn || !pBg || !pPadding) {
    CDC_NO_BACKGROUND();
    CDC_RETURN(kCdcLogStep, kCdcNoBackground);
  }
  if (bitsPerChannel != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || channelSeq < 0 ||
      channelSeq > 5) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcUnsupported);
  }
  BackgroundValues v;
  int32_t result = cdcGetWBPoint(page, bitsPerChannel, nChannels, channelSeq, pageWidth, bgLines,
                                 pageBytesPerLine, XResolution, YResolution, &v.cbStep, &v.crStep);
  if (result < kCdcDone) CDC_RETURN(kCdcLogStep, result);
  result = cdcGetBackgroundValue(DoUseBackgroundLum, DoUseBackgroundChr, DoDetectSide, v.cbStep, v.crStep,
                                 page, pBackground, nullptr, bitsPerChannel, nChannels, channelSeq, pageWidth,
                                 pageBytesPerLine, bgWidth, bgBytesPerLine, bgLines, XResolution, YResolution,
                                 &v.DoDetectHorizontal, &v.DoGetBackground, &v.val, &v.valL, &v.valR,
                                 &v.lumDiff, &v.lumVDiff, &v.chrDiff, &v.sideFraction);
  // Codes below kCdcDone are errors and end the search. kCdcNoBackground passes, because the black
  // check or the line steps below may still give a usable background.
  if (result < kCdcDone) CDC_RETURN(kCdcLogStep, result);
  if (!v.DoGetBackground) {
    // Used when no mean could be formed. Dark means up to 24 on average, in a frame 0.02 inch
    // wide, 6 pixels at 300 dpi, of which more than 60 % must be dark.
    const int32_t black = cdcCheckBlackBackground(
        page, bitsPerChannel, nChannels, channelSeq, pageWidth, bgLines, pageBytesPerLine, XResolution,
        YResolution, &v.DoGetBackground, &v.val, &v.valL, &v.valR, 24, 9, 0.02, 0.6);
    // A failed check is logged and leaves DoGetBackground at 0, so the search goes on as for a
    // side without a background.
    if (black < kCdcDone)
      CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!!Check black BG failed!!, MSGOut: %d\n", PX_WHERE, black);
  }
  const uint64_t compSize = uint64_t{4} * static_cast<uint32_t>(pageWidth);
  auto* pBgLineComp = static_cast<int32_t*>(cdcAllocMemory(nullptr, compSize));
  int32_t* pBgLine = nullptr;
  const uint64_t lineSize = uint64_t{4} * static_cast<uint32_t>(bgWidth);
  if (!pBgLineComp) {
    CDC_MEMORY_ERROR(compSize);
    result = kCdcNoMemory;
  } else if (IsLinePair && !(pBgLine = static_cast<int32_t*>(cdcAllocMemory(nullptr, lineSize)))) {
    CDC_MEMORY_ERROR(lineSize);
    result = kCdcNoMemory;
  } else {
    // Cleared because the line is passed on even when the compensation step did not run, as with
    // line pairs.
    memset(pBgLineComp, 0, compSize);
    if (IsLinePair) {
      memset(pBgLine, 0, lineSize);
      result = cdcGetLinePairsBackground(pBgLine, bgWidth, pBackground, bitsPerChannel, nChannels, channelSeq,
                                         bgLines, bgBytesPerLine, YResolution, 0, bgLines);
      // The stripes change from column to column by themselves, so horizontal differences say
      // nothing about a document here.
      v.DoDetectHorizontal = 0;
    } else if (v.DoGetBackground && v.DoDetectHorizontal) {
      result = cdcGetBgCompensatedLine(pBgLineComp, pageWidth, page, bitsPerChannel, nChannels, channelSeq,
                                       bgLines, pageBytesPerLine, XResolution, YResolution, v.val);
      // With measured sides, the value moves away from the side means and then replaces all three:
      // 100 with sides of 90 and 90 and a fraction of 0.05 becomes 100 + 0.05 * 20 = 101.
      if (result == kCdcDone && v.sideFraction > 0)
        v.val = v.valL = v.valR = v.val + Round(v.sideFraction * (2 * v.val - v.valL - v.valR));
    }
    // When neither line step ran, the result of the value search still stands here; if that was
    // kCdcNoBackground, nothing is stored and the code goes back to the caller.
    if (result == kCdcDone)
      result = cdcSetBackgroundInfo(IsRearSide, DoDetectSide, v.DoDetectHorizontal, v.DoGetBackground,
                                    pBgLineComp, pageWidth, IsLinePair, pBgLine, bgWidth, pBg, pIn, v.val,
                                    v.lumDiff, v.lumVDiff, v.cbStep, v.crStep, v.chrDiff, v.valL, v.valR,
                                    DoPadColor, pPadding[0], pPadding[1], pPadding[2]);
  }
  CDC_FREE(pBgLineComp, "pBgLineComp");
  CDC_FREE(pBgLine, "pBgLine");
  CDC_RETURN(kCdcLogStep, result);
}
