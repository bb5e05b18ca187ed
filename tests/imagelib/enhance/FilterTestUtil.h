// The filters by their definitions, for the filter tests: the convolution as a direct 2-D sum
// with clamped coordinates and the three rounding rules, YCbCr by its formulas, the per-pixel
// rules of the kernels, and the kernels assembled from these. Small and slow on purpose, and
// independent of the library's row loops.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "FInfoSettings.h"

namespace filter_ref {

// Runs body at every vector level this processor has, then restores the widest.
template <typename Body>
void AtEveryVectorLevel(Body body) {
  for (int32_t level = 0; level <= 2; ++level) {
    if (FSetVectorLevel(level) != level) continue;
    SCOPED_TRACE(::testing::Message() << "vector level " << level);
    body();
  }
  FSetVectorLevel(2);
}

inline uint8_t Clamp(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One channel: width x height samples, pixel step bytes apart, rows bytesPerLine apart.
struct Channel {
  const uint8_t* base;
  int step, width, height, bytesPerLine;
};

// The convolved channel, packed (width x height): for each sample the sum over the kernel of the
// sample at the clamped coordinates times the weight, rounded by the shift.
inline std::vector<uint8_t> Convolve(const Channel& c, const int32_t* kernel, int kw, int kh, int count,
                                     int shift) {
  std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height);
  // The clamped sample offsets of each kernel column, for every x.
  std::vector<size_t> column(static_cast<size_t>(c.width + kw));
  for (int x = 0; x < c.width + kw; ++x)
    column[x] = static_cast<size_t>(std::clamp(x - kw / 2, 0, c.width - 1)) * c.step;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      int64_t sum = 0;
      for (int n = 0; n < count; ++n) {
        const int row = std::clamp(y + n / kw - kh / 2, 0, c.height - 1);
        const int64_t product =
            int64_t{c.base[static_cast<size_t>(row) * c.bytesPerLine + column[x + n % kw]]} * kernel[n];
        sum += shift > 8 ? (product + 2) >> 2 : product;
      }
      int64_t v = sum;
      if (shift > 8)
        v = (sum + (int64_t{1} << (shift - 3))) >> (shift - 2);
      else if (shift > 0)
        v = (sum + (int64_t{1} << (shift - 1))) >> shift;
      out[static_cast<size_t>(y) * c.width + x] = Clamp(v);
    }
  return out;
}

struct Kernel {
  int32_t weights[kFMaxKernelWeights] = {};
  int32_t side = 0;
};
inline Kernel FixedKernel(int type, int radius) {
  Kernel k;
  int32_t w = 0, h = 0;
  EXPECT_EQ(1, fGetFixedFilter(k.weights, &w, &h, &k.side, type, radius, 12));
  k.side = w;
  return k;
}

// YCbCr of one pixel by the formulas (16 fraction bits).
inline void ToYCbCr(int r, int g, int b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  *y = Clamp((19595 * r + 38469 * g + 7471 * b + 32768) >> 16);
  *cb = Clamp((-11058 * r - 21709 * g + 32768 * b + 128 * 65536 + 32768) >> 16);
  *cr = Clamp((32768 * r - 27439 * g - 5328 * b + 128 * 65536 + 32768) >> 16);
}
inline void ToRgb(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  *r = Clamp((65536 * y + 91881 * (cr - 128) + 32768) >> 16);
  *g = Clamp((65536 * y - 22553 * (cb - 128) - 46801 * (cr - 128) + 32768) >> 16);
  *b = Clamp((65536 * y + 116129 * (cb - 128) + 32768) >> 16);
}

// The byte positions of R, G, B and the fourth byte (-1: none) of a channel-sequence code.
struct Positions {
  int r, g, b, extra;
};
inline Positions PositionsOf(int code) {
  switch (code) {
    case 2:
      return {0, 1, 2, 3};
    case 3:
      return {2, 1, 0, -1};
    case 4:
      return {2, 1, 0, 3};
    case 5:
      return {1, 2, 3, 0};
    default:
      return {0, 1, 2, -1};
  }
}

enum class Kind { kBlur, kSharpen, kUnsharp, kUnblur };

// The per-pixel rule of a kernel: s the sample, b the convolved sample; pass is the difference
// test's outcome (always true for blur and sharpen).
inline uint8_t Rule(Kind kind, int s, int b, int amount, bool pass) {
  const int64_t w = int64_t{amount} * 4096 / 100;
  switch (kind) {
    case Kind::kBlur:
      return static_cast<uint8_t>(std::min<int64_t>(255, (b * w + s * (4096 - w) + 2048) >> 12));
    case Kind::kSharpen:
      return Clamp(s + ((w * (s - b) + 2048) >> 12));
    case Kind::kUnsharp:
      return pass ? Clamp(s + (((s - b) * w + 2048) >> 12)) : static_cast<uint8_t>(s);
    case Kind::kUnblur: {
      if (!pass) return static_cast<uint8_t>(s);
      const int64_t v = b * w + s * (4096 - w) + 2048;
      return v < 0 ? 0 : static_cast<uint8_t>(std::min<int64_t>(255, v >> 12));
    }
  }
  return 0;
}

inline bool Passes(Kind kind, int difference, int threshold) {
  if (kind == Kind::kUnsharp) return difference >= threshold;
  if (kind == Kind::kUnblur) return difference < threshold;
  return true;
}

// The smoothed planes of one source image, kept per plane (0-2 the colour bytes, 3 + code the
// luminance of that code), kernel type and radius, so that a table of calls convolves each plane
// once.
struct SmoothedPlanes {
  std::map<std::tuple<int, int, int>, std::vector<uint8_t>> planes;
  const std::vector<uint8_t>& Get(int plane, int type, int radius, const Channel& c) {
    auto key = std::make_tuple(plane, type, radius);
    auto it = planes.find(key);
    if (it != planes.end()) return it->second;
    const Kernel k = FixedKernel(type, radius);
    return planes[key] = Convolve(c, k.weights, k.side, k.side, k.side * k.side, 12);
  }
};

// What a kernel does to an image (source and destination of bytesPerLine; the destination holds
// what it held before the call): type 2 or 1 kernel of radius, amount (strength) and threshold.
struct Call {
  Kind kind;
  int code, channels, width, height, bytesPerLine, type, radius, amount, threshold;
};

inline std::vector<uint8_t> Filtered(const Call& c, const std::vector<uint8_t>& src, std::vector<uint8_t> dst,
                                     SmoothedPlanes* cache = nullptr) {
  SmoothedPlanes own;
  SmoothedPlanes& smoothed = cache ? *cache : own;
  auto at = [&](int x, int y) {
    return static_cast<size_t>(y) * c.bytesPerLine + static_cast<size_t>(x) * c.channels;
  };
  auto plane = [&](int y, int x) { return static_cast<size_t>(y) * c.width + x; };
  if (c.amount == 0) {
    for (int y = 0; y < c.height; ++y) std::copy_n(&src[at(0, y)], c.width * c.channels, &dst[at(0, y)]);
    return dst;
  }
  if (c.channels == 1) {
    const auto& b = smoothed.Get(0, c.type, c.radius, {src.data(), 1, c.width, c.height, c.bytesPerLine});
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int s = src[at(x, y)], v = b[plane(y, x)];
        dst[at(x, y)] = Rule(c.kind, s, v, c.amount, Passes(c.kind, std::abs(s - v), c.threshold));
      }
    return dst;
  }
  if (c.code == 0) {
    const std::vector<uint8_t>* b[3];
    for (int ch = 0; ch < 3; ++ch)
      b[ch] = &smoothed.Get(ch, c.type, c.radius,
                            {src.data() + ch, c.channels, c.width, c.height, c.bytesPerLine});
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        int total = 0;
        for (int ch = 0; ch < 3; ++ch) total += std::abs(src[at(x, y) + ch] - (*b[ch])[plane(y, x)]);
        const bool pass = Passes(c.kind, total, c.threshold * c.channels);
        for (int ch = 0; ch < 3; ++ch)
          dst[at(x, y) + ch] = Rule(c.kind, src[at(x, y) + ch], (*b[ch])[plane(y, x)], c.amount, pass);
      }
    return dst;
  }
  const Positions p = PositionsOf(c.code);
  std::vector<uint8_t> ycc(static_cast<size_t>(c.width) * c.height * 3);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* s = &src[at(x, y)];
      uint8_t* o = &ycc[plane(y, x) * 3];
      ToYCbCr(s[p.r], s[p.g], s[p.b], o, o + 1, o + 2);
    }
  const auto& b = smoothed.Get(3 + c.code, c.type, c.radius, {ycc.data(), 3, c.width, c.height, c.width * 3});
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* o = &ycc[plane(y, x) * 3];
      const int v = b[plane(y, x)];
      const uint8_t luma = Rule(c.kind, o[0], v, c.amount, Passes(c.kind, std::abs(o[0] - v), c.threshold));
      uint8_t* d = &dst[at(x, y)];
      if (p.extra >= 0) d[p.extra] = 0;
      ToRgb(luma, o[1], o[2], &d[p.r], &d[p.g], &d[p.b]);
    }
  return dst;
}

}  // namespace filter_ref
