// The general toolkit's histogram tools and the debug picture of a histogram.
#include "IptHistogram.h"

#include "IptCommon.h"

namespace {

constexpr int32_t kBins = 256;
constexpr int32_t kPictureSide = 256;
constexpr int32_t kPictureRowBytes = 3 * kPictureSide;
constexpr int32_t kCrossArm = 3;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBar = {255, 255, 255};
constexpr Rgb kPeakCross = {255, 0, 0};
constexpr Rgb kLeftValleyCross = {0, 255, 0};
constexpr Rgb kRightValleyCross = {0, 255, 255};

void Plot(uint8_t* picture, int32_t x, int32_t y, Rgb colour) {
  if (x < 0 || x >= kPictureSide || y < 0 || y >= kPictureSide) return;
  uint8_t* p = picture + y * kPictureRowBytes + 3 * x;
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

// A bar's height: count x 256 / scale, formed in 64 bits (a count of a few million times 256
// passes 32 bits), kept to the picture.
int32_t BarHeight(int32_t count, int32_t scale) {
  const int64_t height = int64_t{count} * kPictureSide / scale;
  return height < 0 ? 0 : height > kPictureSide ? kPictureSide : static_cast<int32_t>(height);
}

// A cross centred on the top of the bar of bin x: a vertical stroke of 7 pixels and, on a bar
// that has a top, a horizontal one.
void DrawCross(uint8_t* picture, int32_t x, int32_t bar, Rgb colour) {
  const int32_t top = kPictureSide - bar;
  for (int32_t y = top - kCrossArm; y <= top + kCrossArm; ++y) Plot(picture, x, y, colour);
  if (bar >= 1)
    for (int32_t c = x - kCrossArm; c <= x + kCrossArm; ++c) Plot(picture, c, top, colour);
}

}  // namespace

void iptSmoothHistogram(int32_t* histogram, int32_t passes) {
  int32_t smoothed[kBins];
  for (int32_t pass = 0; pass < passes; ++pass) {
    const int32_t* h = histogram;
    // 64-bit sums: the result is the same wherever 32 bits would do, and never overflows.
    smoothed[0] = static_cast<int32_t>((2 * int64_t{h[0]} + h[1]) / 3);
    for (int32_t i = 1; i < kBins - 1; ++i)
      smoothed[i] = static_cast<int32_t>((int64_t{h[i - 1]} + 2 * int64_t{h[i]} + h[i + 1]) >> 2);
    smoothed[kBins - 1] = static_cast<int32_t>((2 * int64_t{h[kBins - 1]} + h[kBins - 2]) / 3);
    for (int32_t i = 0; i < kBins; ++i) histogram[i] = smoothed[i];
  }
}

void iptFindHistogramPeaks(const int32_t* histogram, int32_t* peaks, int32_t* count, int32_t* highest) {
  int32_t previous = 0, found = 0, start = 0, best = 0;
  bool rising = false;
  for (int32_t i = 0; i < kBins; ++i) {
    const int32_t v = histogram[i];
    if (v > previous) {
      start = i;  // a new rise replaces an earlier pending start
      rising = true;
    } else if (v < previous) {
      if (rising) {
        if (highest && previous > best) {
          best = previous;
          *highest = start;  // the first bin of the highest flat top
        }
        peaks[found++] = (start + i - 1) >> 1;
      }
      rising = false;
    }
    previous = v;
  }
  if (rising) {
    if (highest && histogram[kBins - 1] > best) *highest = kBins - 1;
    peaks[found++] = kBins - 1;
  }
  *count = found;
}

int32_t iptFindHistogramMax(const int32_t* histogram) {
  int32_t bin = -1, best = 0;
  for (int32_t i = 0; i < kBins; ++i)
    if (histogram[i] > best) {
      best = histogram[i];
      bin = i;
    }
  return bin;
}

int32_t iptFindValleyLeft(const int32_t* histogram, int32_t bin) {
  int32_t level = histogram[bin], candidate = bin;
  for (int32_t i = bin - 1; i >= 0; --i) {
    if (histogram[i] < level) {
      level = histogram[i];
      candidate = i;
    } else if (histogram[i] > level) {
      return (candidate + i + 1) >> 1;  // the middle of the flat bottom i + 1 .. candidate
    }
  }
  return candidate;
}

int32_t iptFindValleyRight(const int32_t* histogram, int32_t bin) {
  int32_t level = histogram[bin], candidate = bin;
  for (int32_t i = bin + 1; i < kBins; ++i) {
    if (histogram[i] < level) {
      level = histogram[i];
      candidate = i;
    } else if (histogram[i] > level) {
      return (candidate + i - 1) >> 1;  // the middle of the flat bottom candidate .. i - 1
    }
  }
  return candidate;
}

int32_t iptHistogramRange(const int32_t* histogram, int32_t* first, int32_t* last) {
  int32_t low = 0;
  while (low < kBins && histogram[low] == 0) ++low;
  if (low == kBins) return -1;
  int32_t high = kBins - 1;
  while (histogram[high] == 0) --high;
  *first = low;
  *last = high;
  return high;
}

int32_t iptDumpHistogram(const int32_t* histogram, const char* name) {
  IptScratch block;
  uint8_t* picture = nullptr;
  if (!block.Allocate(uint64_t{kPictureRowBytes} * kPictureSide, true, &picture)) return ERR_LOWMEMORY;
  int32_t peaks[kIptMaxPeaks];
  int32_t count = 0, highest = -1;
  iptFindHistogramPeaks(histogram, peaks, &count, &highest);
  // Without a highest peak there is no scale: the picture stays black.
  if (highest >= 0) {
    const int32_t scale = histogram[highest];
    for (int32_t x = 0; x < kBins; ++x)
      for (int32_t y = kPictureSide - BarHeight(histogram[x], scale); y < kPictureSide; ++y)
        Plot(picture, x, y, kBar);
    for (int32_t k = 0; k < count; ++k) {
      const int32_t p = peaks[k];
      const int32_t left = iptFindValleyLeft(histogram, p), right = iptFindValleyRight(histogram, p);
      DrawCross(picture, p, BarHeight(histogram[p], scale), kPeakCross);
      DrawCross(picture, left, BarHeight(histogram[left], scale), kLeftValleyCross);
      DrawCross(picture, right, BarHeight(histogram[right], scale), kRightValleyCross);
    }
  }
  DumpDebugImage(0, picture, kPictureSide, kPictureSide, kPictureRowBytes, 4, 200, 200, name);
  return 0;
}
