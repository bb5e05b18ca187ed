// Bilinear resizing in 11-bit fixed point (with the 32-bit to 3-byte conversion) and the
// background colour estimate from three channel histograms.
#include "ResizeBackground.h"

#include <cstdlib>
#include <cstring>

#include "HistogramMorphology.h"
#include "PixtrelRecords.h"
#include "Public.h"

namespace {

constexpr uint32_t kWeightOne = 2048;  // a whole source pixel
constexpr uint32_t kWeightBits = 11;

// ---- ResizeImage ----

struct PixelLayout {
  int32_t inBytes;        // bytes of a source pixel
  int32_t outBytes;       // bytes of an output pixel
  int32_t channelOffset;  // the first source byte that an output pixel takes
};

PixelLayout LayoutOf(int32_t bitsPerPixel, int32_t sourceMode, int32_t destinationMode) {
  const int32_t in = bitsPerPixel / 8;
  const bool toThree = bitsPerPixel == 32 && destinationMode == kPixelMode3Byte &&
                       (sourceMode == kPixelModeColourFirst || sourceMode == kPixelModeFillerFirst);
  return PixelLayout{in, toThree ? 3 : in, toThree && sourceMode == kPixelModeFillerFirst ? 1 : 0};
}

// Source positions and weights along one axis, output index by output index, in integers:
// a = floor(k * S / D) and f = floor((k * S mod D) * 2048 / D); when enlarging, the indices
// from floor(D * (S - 1) / S) on take the last sample.
class AxisWalk {
 public:
  AxisWalk(int32_t S, int32_t D)
      : S_(S),
        D_(D),
        step_(S / D),
        stepRemainder_(S % D),
        end_(D > S ? static_cast<int32_t>(static_cast<int64_t>(D) * (S - 1) / S) : D) {}

  void Next(int32_t* a, uint32_t* f) {
    if (D_ == S_) {
      *a = k_;
      *f = 0;
    } else if (k_ >= end_) {
      *a = S_ - 1;
      *f = 0;
    } else {
      *a = a_;
      *f = static_cast<uint32_t>(remainder_ * kWeightOne / D_);
    }
    ++k_;
    a_ += step_;
    remainder_ += stepRemainder_;
    if (remainder_ >= D_) {
      remainder_ -= D_;
      ++a_;
    }
  }

 private:
  int32_t S_, D_, step_, stepRemainder_, end_;
  int32_t k_ = 0, a_ = 0;
  int64_t remainder_ = 0;
};

// One output column: the byte offset of its left source pixel and the weights of the left and
// the right pixel.
struct ColumnTap {
  int32_t offset;
  uint32_t weightLeft;
  uint32_t weightRight;
};

// One output row of C channels from source rows r0 and r1 (r1 is read only when fy is above 0;
// a right neighbour only when its weight is above 0), so the last source row and column need
// no neighbour. The sum is truncated, never rounded.
template <int C>
void ResizeRow(const uint8_t* r0, const uint8_t* r1, uint32_t fy, const ColumnTap* taps, int32_t width,
               int32_t inBytes, int32_t outBytes, uint8_t* out) {
  const uint32_t gy = kWeightOne - fy;
  for (int32_t k = 0; k < width; ++k, out += outBytes) {
    const uint8_t* p = r0 + taps[k].offset;
    const uint8_t* q = r1 + taps[k].offset;
    const uint32_t fx = taps[k].weightRight, gx = taps[k].weightLeft;
    if (fy == 0 && fx == 0) {
      for (int c = 0; c < C; ++c) out[c] = p[c];
    } else if (fy == 0) {
      for (int c = 0; c < C; ++c)
        out[c] = static_cast<uint8_t>((p[c] * gx + p[c + inBytes] * fx) >> kWeightBits);
    } else if (fx == 0) {
      for (int c = 0; c < C; ++c) out[c] = static_cast<uint8_t>((p[c] * gy + q[c] * fy) >> kWeightBits);
    } else {
      for (int c = 0; c < C; ++c) {
        const uint32_t left = p[c] * gy + q[c] * fy;
        const uint32_t right = p[c + inBytes] * gy + q[c + inBytes] * fy;
        out[c] = static_cast<uint8_t>((left * gx + right * fx) >> (2 * kWeightBits));
      }
    }
  }
}

void ResizeRowAny(const uint8_t* r0, const uint8_t* r1, uint32_t fy, const ColumnTap* taps, int32_t width,
                  const PixelLayout& layout, uint8_t* out) {
  switch (layout.outBytes) {
    case 1:
      ResizeRow<1>(r0, r1, fy, taps, width, layout.inBytes, 1, out);
      break;
    case 3:
      ResizeRow<3>(r0, r1, fy, taps, width, layout.inBytes, 3, out);
      break;
    default:
      ResizeRow<4>(r0, r1, fy, taps, width, layout.inBytes, 4, out);
      break;
  }
}

// The same size: rows are copied (in one block when the strides agree), 32-bit pixels reduced
// to their colour bytes when the output pixels are 3 bytes.
void CopySameSize(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                  int32_t height, const PixelLayout& layout) {
  if (layout.outBytes == layout.inBytes && srcStride == dstStride) {
    memcpy(dst, src, static_cast<size_t>(srcStride) * static_cast<size_t>(height));
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
    if (layout.outBytes == layout.inBytes) {
      memcpy(d, s, static_cast<size_t>(width) * layout.inBytes);
      continue;
    }
    for (int32_t x = 0; x < width; ++x, s += layout.inBytes, d += 3) memcpy(d, s + layout.channelOffset, 3);
  }
}

// Bilinear resampling through the column table; rows advance incrementally.
int32_t Resample(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, uint8_t* dst,
                 int32_t width, int32_t height, int32_t dstStride, const PixelLayout& layout) {
  const uint64_t tableBytes = static_cast<uint64_t>(width) * sizeof(ColumnTap);
  if (tableBytes > UINT32_MAX) return SS_LOWMEMORY;
  ColumnTap* taps = static_cast<ColumnTap*>(SysAllocMemory(nullptr, static_cast<uint32_t>(tableBytes), 0));
  if (!taps) return SS_LOWMEMORY;
  AxisWalk columns(srcWidth, width);
  for (int32_t k = 0; k < width; ++k) {
    int32_t a;
    uint32_t f;
    columns.Next(&a, &f);
    taps[k] = ColumnTap{a * layout.inBytes + layout.channelOffset, kWeightOne - f, f};
  }
  AxisWalk rows(srcHeight, height);
  for (int32_t j = 0; j < height; ++j) {
    int32_t b;
    uint32_t fy;
    rows.Next(&b, &fy);
    const uint8_t* r0 = src + static_cast<size_t>(b) * srcStride;
    const uint8_t* r1 = fy ? r0 + srcStride : r0;
    ResizeRowAny(r0, r1, fy, taps, width, layout, dst + static_cast<size_t>(j) * dstStride);
  }
  SysFreeMemory(taps);
  return 0;
}

// Sizes and strides that describe an image on both sides.
bool GeometryHolds(const uint8_t* source, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                   uint8_t** destination, int32_t width, int32_t height, int32_t dstStride,
                   const PixelLayout& layout) {
  if (!source || !destination || srcWidth < 1 || srcHeight < 1 || width < 1 || height < 1) return false;
  return static_cast<int64_t>(srcStride) >= static_cast<int64_t>(srcWidth) * layout.inBytes &&
         static_cast<int64_t>(dstStride) >= static_cast<int64_t>(width) * layout.outBytes;
}

// ---- GetBackgroundRGB ----

constexpr int32_t kNoLevel = -10000;
constexpr int32_t kSpikeJump = 20000;

struct Channel {
  int32_t h[kHistogramLevels] = {};
  int32_t peak = kNoLevel, peakCount = kNoLevel;
  int32_t third = 0;
  bool spike = false;
  int32_t spikeLevel = 0;
  int32_t out = 0;
  int32_t run = 0;
  bool found = false;
};

// The histograms, with each channel's running peak among the levels 21 to 254.
void CountChannels(const uint8_t* image, int64_t pixels, Channel* ch) {
  for (int64_t i = 0; i < pixels; ++i, image += 3)
    for (int c = 0; c < 3; ++c) {
      const int32_t v = image[c];
      const int32_t n = ++ch[c].h[v];
      if (n > ch[c].peakCount && v >= 21 && v <= 254) {
        ch[c].peak = v;
        ch[c].peakCount = n;
      }
    }
}

// A single level far above both neighbours is flattened and remembered as the spike level; a
// full level 255 is a spike level too.
void FlattenSpikes(Channel& ch) {
  int32_t* h = ch.h;
  for (int32_t i = 2; i < kHistogramLevels; ++i) {
    if (abs(h[i - 1] - h[i - 2]) > kSpikeJump && abs(h[i - 1] - h[i]) > kSpikeJump && h[i - 2] < kSpikeJump &&
        h[i] < kSpikeJump) {
      h[i - 1] = (h[i - 2] + h[i]) >> 1;
      ch.spike = true;
      ch.spikeLevel = i - 1;
    }
  }
  if (h[255] > kSpikeJump) ch.spikeLevel = 255;
}

// After a spike: the first level of 0 to 254 with the largest count above 1000.
void FindSmoothedPeak(Channel& ch) {
  ch.peak = kNoLevel;
  ch.peakCount = kNoLevel;
  int32_t best = 1000;
  for (int32_t v = 0; v < 255; ++v)
    if (ch.h[v] > best) {
      best = ch.h[v];
      ch.peak = v;
      ch.peakCount = best;
    }
  ch.third = ch.peakCount / 3;
}

bool FallsFor(const int32_t* h, int32_t i, int32_t levels) {
  for (int32_t k = 0; k < levels; ++k)
    if (!(h[i - k] > h[i - k - 1])) return false;
  return true;
}

// From 255 downward: a level is found where the counts have risen for more than 4 levels and
// fall for 6 levels below it. Returns true when all three channels are found.
bool ScanDownward(Channel* ch) {
  for (int32_t i = 255; i >= 2; --i) {
    for (int c = 0; c < 3; ++c) {
      Channel& k = ch[c];
      const int32_t* h = k.h;
      if (h[i] < h[i - 1])
        ++k.run;
      else if (k.run <= 4 && h[i] > h[i - 1])
        k.run = 0;
      if (k.run > 4 && !k.found && h[i] > k.third && i > 6 && FallsFor(h, i, 6)) {
        k.found = true;
        k.out = i;
      }
    }
    if (ch[0].found && ch[1].found && ch[2].found) return true;
  }
  return false;
}

// Steps 6 and 7: a bright peak that falls for three levels below it wins; the peaks win unless
// every channel was found and the found levels are trusted.
void SettleOnPeaks(Channel* ch, bool allFound) {
  for (int c = 0; c < 3; ++c) {
    const int32_t p = ch[c].peak;
    if (p > 240 && ch[c].out <= 239 && FallsFor(ch[c].h, p, 3)) ch[c].out = p;
  }
  bool darkBelowPeaks = true, brightPeaks = true;
  for (int c = 0; c < 3; ++c) {
    darkBelowPeaks = darkBelowPeaks && ch[c].out <= 127 && ch[c].out < ch[c].peak;
    brightPeaks = brightPeaks && ch[c].peak > 240;
  }
  if (!allFound || darkBelowPeaks || brightPeaks)
    for (int c = 0; c < 3; ++c) ch[c].out = ch[c].peak;
}

// Steps 8 and 9: dark results far from the spike levels, or weak peaks beside strong spikes,
// give the spike levels.
void PreferSpikes(Channel* ch, int64_t samples) {
  const bool dark = ch[0].out <= 69 && ch[1].out <= 69 && ch[2].out <= 69;
  if (dark && ch[0].spikeLevel - ch[0].out > 100 && abs(ch[1].out - ch[1].spikeLevel) > 100 &&
      abs(ch[2].out - ch[2].spikeLevel) > 100) {
    for (int c = 0; c < 3; ++c) ch[c].out = ch[c].spikeLevel;
  }
  bool weakPeaks = true, strongSpikes = true;
  for (int c = 0; c < 3; ++c) {
    weakPeaks = weakPeaks && ch[c].peakCount < 0.1 * static_cast<double>(samples);
    strongSpikes = strongSpikes && ch[c].h[ch[c].spikeLevel] > kSpikeJump;
  }
  if (weakPeaks && strongSpikes && ch[0].out < ch[0].spikeLevel && ch[1].out != ch[1].spikeLevel &&
      ch[2].out != ch[2].spikeLevel) {
    for (int c = 0; c < 3; ++c) ch[c].out = ch[c].spikeLevel;
  }
}

}  // namespace

int32_t ResizeImage(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                    int32_t sourceMode, uint8_t** destination, int32_t width, int32_t height,
                    int32_t destinationStride, int32_t destinationMode, int32_t bitsPerPixel,
                    int32_t method) {
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return SS_MODEUNSUPPORTED;
  if (bitsPerPixel == 32 && destinationMode != kPixelMode3Byte && sourceMode != destinationMode)
    return SS_ILLEGALDATA;
  if (method != kResizeBilinear) return SS_ILLEGALDATA;
  const PixelLayout layout = LayoutOf(bitsPerPixel, sourceMode, destinationMode);
  if (!GeometryHolds(source, sourceWidth, sourceHeight, sourceStride, destination, width, height,
                     destinationStride, layout))
    return SS_ILLEGALDATA;
  const bool allocated = *destination == nullptr;
  if (allocated) {
    // Formed in 64 bits: a page too large for the allocator's size is refused, not truncated.
    const uint64_t bytes = static_cast<uint64_t>(height) * static_cast<uint64_t>(destinationStride);
    if (bytes > UINT32_MAX) return SS_LOWMEMORY;
    *destination = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(bytes), kPXAllocZero));
    if (!*destination) return SS_LOWMEMORY;
  }
  if (width == sourceWidth && height == sourceHeight) {
    CopySameSize(source, sourceStride, *destination, destinationStride, width, height, layout);
    return 0;
  }
  int32_t result = Resample(source, sourceWidth, sourceHeight, sourceStride, *destination, width, height,
                            destinationStride, layout);
  if (result != 0 && allocated) {
    FreeMemory(*destination);
    *destination = nullptr;
  }
  return result;
}

int32_t GetBackgroundRGB(const uint8_t* image, int32_t width, int32_t height, int32_t* level0,
                         int32_t* level1, int32_t* level2) {
  Channel ch[3];
  const int64_t pixels = (width > 0 && height > 0) ? static_cast<int64_t>(width) * height : 0;
  CountChannels(image, pixels, ch);
  for (Channel& c : ch) {
    c.third = c.peakCount / 3;
    c.out = c.peak;
  }
  bool anySpike = false;
  for (Channel& c : ch) {
    FlattenSpikes(c);
    anySpike = anySpike || c.spike;
  }
  for (Channel& c : ch) SmoothHistogram(c.h);
  if (anySpike)
    for (Channel& c : ch) {
      FindSmoothedPeak(c);
      c.out = c.peak;
    }
  const bool allFound = ScanDownward(ch);
  SettleOnPeaks(ch, allFound);
  PreferSpikes(ch, pixels * 3);
  *level0 = ch[0].out;
  *level1 = ch[1].out;
  *level2 = ch[2].out;
  return 0;
}
