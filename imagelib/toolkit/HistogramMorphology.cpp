// Histogram, region and 3 x 3 morphology routines: region peaks, threshold ratio, region fill,
// peak feet, the two-peak test, main-peak bounds, smoothing, erosion and dilation.
#include "HistogramMorphology.h"

#include <cstdlib>
#include <cstring>

#include "PixtrelRecords.h"

namespace {

constexpr int32_t kLastLevel = kHistogramLevels - 1;
constexpr int32_t kDarkTop = 128;  // the highest level that counts as dark
constexpr int32_t kMaxPeaks = kHistogramLevels;

// True when every level within 6 of n (other than n) has a smaller count than n.
bool IsStrictLocalMax(const int32_t* h, int32_t n) {
  for (int32_t k = n - 6; k <= n + 6; ++k)
    if (k != n && h[k] >= h[n]) return false;
  return true;
}

// The strongest strict local maximum from level `from` to `to` (either direction) whose count
// is nonzero and below limit; the first one found keeps its place against equal counts.
void StrongestLocalMax(const int32_t* h, int32_t from, int32_t to, int32_t limit, int32_t* level,
                       int32_t* count) {
  const int32_t step = from <= to ? 1 : -1;
  for (int32_t n = from; n != to + step; n += step) {
    if (h[n] == 0 || h[n] >= limit || h[n] <= *count) continue;
    if (!IsStrictLocalMax(h, n)) continue;
    *level = n;
    *count = h[n];
  }
}

// The peaks of a histogram as the walk from level 0 upward accepts them.
struct PeakScan {
  int32_t mainLevel = 0;
  int32_t mainValue = 0;
  int32_t count = 0;
  int32_t levels[kMaxPeaks];
  int32_t values[kMaxPeaks];
};

// A candidate becomes a peak once the counts have fallen below it ten times; the main peak is
// the largest of them, level 0 when none is larger than the count at level 0.
void ScanPeaks(const int32_t* h, PeakScan* scan) {
  int32_t cur = h[0], below = 0, candidate = 0;
  bool rising = false, waiting = false;
  scan->mainLevel = 0;
  scan->mainValue = h[0];
  scan->count = 0;
  for (int32_t i = 0; i < kHistogramLevels; ++i) {
    if (waiting && i > 0 && h[i] > h[i - 1] && h[i - 1] < cur) {
      candidate = i;
      cur = h[i];
      rising = true;
      waiting = false;
    } else if (h[i] > cur) {
      candidate = i;
      cur = h[i];
      rising = true;
    } else if (rising && h[i] < cur) {
      if (++below <= 9) continue;
      if (scan->count < kMaxPeaks) {
        scan->levels[scan->count] = candidate;
        scan->values[scan->count] = cur;
        ++scan->count;
      }
      if (cur > scan->mainValue) {
        scan->mainValue = cur;
        scan->mainLevel = candidate;
      }
      below = 0;
      waiting = true;
      rising = false;
      cur = h[i];
    }
  }
}

// The first level above (below) m whose count is below value and below minCount; -1 when none.
int32_t FirstFootAbove(const int32_t* h, int32_t m, int32_t value, int32_t minCount) {
  for (int32_t k = m + 1; k <= kLastLevel; ++k)
    if (h[k] < value && h[k] < minCount) return k;
  return -1;
}
int32_t FirstFootBelow(const int32_t* h, int32_t m, int32_t value, int32_t minCount) {
  for (int32_t k = m - 1; k >= 0; --k)
    if (h[k] < value && h[k] < minCount) return k;
  return -1;
}

// Levels of the foot above the peak at m, and below it with m itself counted.
int32_t UpperFoot(const int32_t* h, int32_t m, int32_t value, int32_t minCount) {
  int32_t k = FirstFootAbove(h, m, value, minCount);
  return k >= 0 ? k - m : kLastLevel - m;
}
int32_t LowerFoot(const int32_t* h, int32_t m, int32_t value, int32_t minCount) {
  int32_t k = FirstFootBelow(h, m, value, minCount);
  return k >= 0 ? m + 1 - k : m + 1;
}

struct Peak {
  int32_t level = 0;
  int32_t value = 0;
};

// The largest recorded peak away from the main peak's level (the first of equal values).
Peak SecondPeak(const PeakScan& scan, int32_t* index) {
  Peak second;
  *index = -1;
  for (int32_t i = 0; i < scan.count; ++i) {
    if (scan.levels[i] == scan.mainLevel || scan.values[i] <= second.value) continue;
    second = Peak{scan.levels[i], scan.values[i]};
    *index = i;
  }
  return second;
}

// A recorded peak other than the two that is strong enough and more than 20 levels from both.
bool HasThirdPeak(const PeakScan& scan, int32_t secondIndex, const Peak& second, int32_t thr) {
  for (int32_t i = 0; i < scan.count; ++i) {
    if (i == secondIndex || scan.levels[i] == scan.mainLevel) continue;
    if (!(scan.values[i] > (second.value >> 1) || scan.values[i] > thr)) continue;
    if (abs(scan.levels[i] - scan.mainLevel) > 20 && abs(scan.levels[i] - second.level) > 20) return true;
  }
  return false;
}

bool HasNeighbour(const uint8_t* src, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t hit) {
  for (int32_t yy = y - 1; yy <= y + 1; ++yy) {
    if (yy < 0 || yy >= h) continue;
    const uint8_t* row = src + static_cast<size_t>(yy) * w;
    for (int32_t xx = x - 1; xx <= x + 1; ++xx)
      if (xx >= 0 && xx < w && (xx != x || yy != y) && row[xx] == hit) return true;
  }
  return false;
}

// One pixel with the bounds tested: for the first and last rows and columns.
void MorphPixel(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, int32_t x, int32_t y, uint8_t target,
                uint8_t hit) {
  const size_t at = static_cast<size_t>(y) * w + x;
  dst[at] = (src[at] == target && HasNeighbour(src, w, h, x, y, hit)) ? hit : src[at];
}

// The columns between the first and last of a row that has rows above and below it. The
// pixel's own value takes part in the test harmlessly: a pixel equal to hit is not target.
void MorphInteriorRow(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* d, int32_t w,
                      uint8_t target, uint8_t hit) {
  for (int32_t x = 1; x < w - 1; ++x) {
    const bool near = (a[x - 1] == hit) | (a[x] == hit) | (a[x + 1] == hit) | (c[x - 1] == hit) |
                      (c[x + 1] == hit) | (b[x - 1] == hit) | (b[x] == hit) | (b[x + 1] == hit);
    d[x] = (c[x] == target && near) ? hit : c[x];
  }
}

// Sets pixels equal to target to hit when one of their neighbours inside the image equals hit.
void Morph3x3(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, uint8_t target, uint8_t hit) {
  for (int32_t y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    if (y == 0 || y == h - 1 || w < 3) {
      for (int32_t x = 0; x < w; ++x) MorphPixel(src, w, h, dst, x, y, target, hit);
      continue;
    }
    MorphPixel(src, w, h, dst, 0, y, target, hit);
    MorphInteriorRow(src + row - w, src + row, src + row + w, dst + row, w, target, hit);
    MorphPixel(src, w, h, dst, w - 1, y, target, hit);
  }
}

// Fills the destination with value; false when value is neither 0 nor 255.
bool FillMorphDestination(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t value) {
  if (dstWidth > 0 && dstHeight > 0)
    memset(dst, static_cast<uint8_t>(value), static_cast<size_t>(dstWidth) * static_cast<size_t>(dstHeight));
  return value == 0 || value == 255;
}

}  // namespace

int32_t GetRegionHistogramPeaks(const uint8_t* image, int32_t stride, int32_t /*unusedHeight*/, int32_t x0,
                                int32_t y0, int32_t x1, int32_t y1, int32_t* histogram, int32_t* count,
                                int32_t* darkLevel, int32_t* darkCount, int32_t* brightLevel,
                                int32_t* brightCount) {
  *darkLevel = *darkCount = *brightLevel = *brightCount = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* row = image + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = x0; x <= x1; ++x) {
      const int32_t v = row[x];
      const int32_t c = ++histogram[v];
      ++*count;
      if (v <= kDarkTop && c >= *darkCount) {
        *darkCount = c;
        *darkLevel = v;
      } else if (v > kDarkTop && c >= *brightCount) {
        *brightCount = c;
        *brightLevel = v;
      }
    }
  }
  // Nothing bright: the strongest local maximum below the dark peak's count stands in for it.
  if (*brightCount == 0) StrongestLocalMax(histogram, 122, 6, *darkCount, brightLevel, brightCount);
  // Nothing dark: likewise from 122 upward, below the bright peak's count.
  if (*darkCount == 0 && *darkLevel == 0)
    StrongestLocalMax(histogram, 122, 249, *brightCount, darkLevel, darkCount);
  return 0;
}

int32_t ThresholdAndRatio(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                          int32_t /*unusedA*/, int32_t /*unusedB*/, int32_t threshold, int32_t invert,
                          double* ratio) {
  const uint8_t high = invert ? 0 : 255, low = invert ? 255 : 0;
  int64_t zeros = 0, whites = 0;
  for (int32_t y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = source[row + x] >= threshold ? high : low;
      destination[row + x] = v;
      if (v == 0)
        ++zeros;
      else
        ++whites;
    }
  }
  *ratio = whites == 0 ? 1.0 : static_cast<double>(zeros) / static_cast<double>(whites);
  return 0;
}

int32_t ClassifyRegionFill(uint8_t* image, int32_t stride, int32_t /*unusedHeight*/, int32_t x0, int32_t y0,
                           int32_t x1, int32_t y1, int32_t* result, int32_t* mode) {
  *result = 0;
  auto fill = [&](uint8_t value) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) image[static_cast<ptrdiff_t>(y) * stride + x] = value;
  };
  if (*mode == 8) {
    fill(128);
    return 0;
  }
  if (y0 >= y1) {
    *result = 1;
    return 0;
  }
  int64_t black = 0, white = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t v = image[static_cast<ptrdiff_t>(y) * stride + x];
      black += v == 0;
      white += v == 255;
    }
  const double blackShare = white > 0 ? static_cast<double>(black) / static_cast<double>(black + white) : 1.0;
  if (white > 0 && blackShare <= 0.03) {
    if (blackShare > 0) *mode = 1;
    fill(255);
    return 0;
  }
  fill(0);
  *result = 1;
  return 0;
}

int32_t FindHistogramBounds(const int32_t* histogram, int32_t total, int32_t P, int32_t countP, int32_t Q,
                            int32_t countQ, int32_t* widthP, int32_t* widthQ) {
  const int32_t L = static_cast<int32_t>(total * 0.0025);
  // The four walks: below P, above P, below Q, above Q. The P walks end at a count at most L,
  // the Q walks at one below L. A walk past either end never finishes.
  struct Walk {
    bool done;
    int32_t length;
  };
  Walk walks[4] = {{P == 0, 0}, {P == 0, 0}, {Q == 0, 0}, {Q == 0, 0}};
  auto step = [&](Walk& walk, int32_t level, int32_t peakCount, bool strict, int32_t length) {
    if (walk.done || level < 0 || level > kLastLevel) return;
    const int32_t v = histogram[level];
    if (v < peakCount && (strict ? v < L : v <= L)) walk = Walk{true, length};
  };
  for (int32_t d = 1; d <= kLastLevel; ++d) {
    step(walks[0], P - d, countP, false, d + 1);
    step(walks[1], P + d, countP, false, P + d > Q ? 100 : d);
    step(walks[2], Q - d, countQ, true, Q - d < P ? 100 : d + 1);
    step(walks[3], Q + d, countQ, true, d);
    if (walks[0].done && walks[1].done && walks[2].done && walks[3].done) {
      *widthP = walks[0].length + walks[1].length;
      *widthQ = walks[2].length + walks[3].length;
      return 0;
    }
  }
  return 0;
}

int32_t AddHistogram(const int32_t* histogram, int32_t count, int32_t* sumHistogram, int32_t* sumCount) {
  for (int32_t i = 0; i < kHistogramLevels; ++i) sumHistogram[i] += histogram[i];
  *sumCount += count;
  return 0;
}

int32_t IsTwoPeakHistogram(const int32_t* histogram, int32_t total, int32_t* result) {
  *result = 0;
  int32_t minCount = static_cast<int32_t>(total * 0.0037);
  if (minCount < 1) minCount = 1;
  PeakScan scan;
  ScanPeaks(histogram, &scan);
  const Peak main{scan.mainLevel, scan.mainValue};
  int32_t secondIndex = -1;
  const Peak second = SecondPeak(scan, &secondIndex);
  const int32_t thr = static_cast<int32_t>(main.value * 0.15);
  const bool significant = second.value > thr;
  const bool third = significant && scan.count > 2 && HasThirdPeak(scan, secondIndex, second, thr);
  if (main.level >= 46 && main.level <= 139) {
    if (!significant) return 0;
  } else if (second.value >= (main.value >> 1)) {
    return 0;
  }
  const int32_t upperM =
      main.level == kLastLevel ? 0 : UpperFoot(histogram, main.level, main.value, minCount);
  const int32_t lowerM = main.level == 0 ? 0 : LowerFoot(histogram, main.level, main.value, minCount);
  int32_t upperS = 0, lowerS = 0;
  if (second.value != 0) {
    upperS = second.level == kLastLevel ? 0 : UpperFoot(histogram, second.level, second.value, minCount);
    lowerS = second.level == 0 ? 0 : LowerFoot(histogram, second.level, second.value, minCount);
  }
  const int32_t widthM = lowerM + upperM, widthS = lowerS + upperS;
  *result = (widthM <= 51 && widthS <= 51 && widthM >= widthS - 9 && abs(upperM - lowerM) <= 24 &&
             abs(upperS - lowerS) <= 24 && !third)
                ? 1
                : 0;
  return 0;
}

int32_t FindMainPeakBounds(const int32_t* histogram, int32_t total, int32_t* symmetric, int32_t* upper,
                           int32_t* lower) {
  *symmetric = 1;
  const int32_t minCount = static_cast<int32_t>(total * 0.0027);
  PeakScan scan;
  ScanPeaks(histogram, &scan);
  if (scan.mainLevel != kLastLevel) *upper = UpperFoot(histogram, scan.mainLevel, scan.mainValue, minCount);
  if (scan.mainLevel != 0) *lower = LowerFoot(histogram, scan.mainLevel, scan.mainValue, minCount);
  const int32_t skew = *upper - *lower;
  *symmetric = (skew >= -6 && skew <= 6) ? 1 : 0;
  return 0;
}

int32_t SmoothHistogram(int32_t* histogram) {
  int32_t smoothed[kHistogramLevels];
  auto at = [&](int32_t i) { return (i < 0 || i > kLastLevel) ? 0 : histogram[i]; };
  for (int32_t i = 0; i < kHistogramLevels; ++i)
    smoothed[i] = (at(i - 2) + 4 * at(i - 1) + 6 * at(i) + 4 * at(i + 1) + at(i + 2)) >> 4;
  memcpy(histogram, smoothed, sizeof smoothed);
  return 0;
}

int32_t Erode3x3(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                 int32_t destinationWidth, int32_t destinationHeight, int32_t value) {
  if (!FillMorphDestination(destination, destinationWidth, destinationHeight, value)) return ERR_NOTSUPPORT;
  const uint8_t v = static_cast<uint8_t>(value);
  Morph3x3(source, width, height, destination, v, static_cast<uint8_t>(255 - v));
  return 0;
}

int32_t Dilate3x3(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                  int32_t destinationWidth, int32_t destinationHeight, int32_t value) {
  if (!FillMorphDestination(destination, destinationWidth, destinationHeight, value)) return ERR_NOTSUPPORT;
  const uint8_t v = static_cast<uint8_t>(value);
  Morph3x3(source, width, height, destination, static_cast<uint8_t>(255 - v), v);
  return 0;
}
