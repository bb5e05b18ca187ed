// Patch-code sheets for the tests: the pixel layouts the library reads and draws, sheets degraded
// as scanning degrades paper (a half turn, resampling, a small skew, Gaussian noise, a paper tint),
// and bar groups painted by hand into gray pages. Header-only and free of the library, so that the
// test that loads the shipped file uses it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PageRandom.h"
#include "PaperPages.h"

// A page image: rows of `stride` bytes, 1, 8, 24 or 32 bits a pixel; `sequence` is the channel
// sequence (0 gray or RGB, 1 RGB, 2 RGBX, 5 XRGB) and `scanMode` the record's scan mode for it.
struct PatchPage {
  int width = 0, height = 0, bits = 8, sequence = 0, xRes = 200, yRes = 200;
  int stride = 0;
  std::vector<uint8_t> bytes;

  int BytesPerPixel() const { return bits / 8; }
  uint8_t* Row(int y) { return bytes.data() + static_cast<size_t>(y) * stride; }
  const uint8_t* Row(int y) const { return bytes.data() + static_cast<size_t>(y) * stride; }
  uint8_t ScanMode() const {
    if (bits == 1) return 1;
    if (bits == 8) return 2;
    return sequence == 2 ? 8 : sequence == 5 ? 16 : 4;
  }
  // Pixel (x, y) of a 1-bit page: 1 white (a set bit), 0 black.
  int Bit(int x, int y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
  // Whether pixel (x, y) is black: a clear bit, or every colour byte 0.
  bool Black(int x, int y) const {
    if (bits == 1) return Bit(x, y) == 0;
    const uint8_t* p = Row(y) + static_cast<size_t>(x) * BytesPerPixel();
    if (bits == 8) return p[0] == 0;
    const int first = sequence == 5 ? 1 : 0;
    return p[first] == 0 && p[first + 1] == 0 && p[first + 2] == 0;
  }
};

// The pixel layouts of the round trips: 1 bit, gray, RGB, RGBX and XRGB.
struct PatchLayout {
  int bits, sequence;
  const char* name;
};
constexpr PatchLayout kPatchLayouts[] = {
    {1, 0, "1-bit"}, {8, 0, "gray"}, {24, 1, "RGB"}, {32, 2, "RGBX"}, {32, 5, "XRGB"}};

namespace patch_sheets {

// A page's pixels as planes of levels (one per byte of a pixel; a 1-bit page as one plane of 0 and
// 255) and back, so that each degradation works on levels alone.
inline std::vector<std::vector<uint8_t>> Planes(const PatchPage& p) {
  const int n = p.bits == 1 ? 1 : p.BytesPerPixel();
  std::vector<std::vector<uint8_t>> planes(n, std::vector<uint8_t>(static_cast<size_t>(p.width) * p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < n; ++c)
        planes[c][static_cast<size_t>(y) * p.width + x] =
            p.bits == 1 ? static_cast<uint8_t>(p.Bit(x, y) ? 255 : 0) : p.Row(y)[x * n + c];
  return planes;
}

inline PatchPage FromPlanes(const PatchPage& like, int width, int height,
                            const std::vector<std::vector<uint8_t>>& planes) {
  PatchPage p = like;
  p.width = width, p.height = height;
  p.stride = (width * p.bits + 7) / 8;
  p.bytes.assign(static_cast<size_t>(p.stride) * height, 0);
  const int n = static_cast<int>(planes.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < n; ++c) {
        const uint8_t v = planes[c][static_cast<size_t>(y) * width + x];
        if (p.bits == 1) {
          if (v >= 128) p.Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
          p.Row(y)[x * n + c] = v;
        }
      }
  return p;
}

// Level at (x, y) of a plane, by bilinear weights (nearest for 1-bit pages); outside: fill.
inline uint8_t Sample(const std::vector<uint8_t>& plane, int width, int height, double x, double y,
                      bool nearest, uint8_t fill) {
  if (nearest) {
    const int ix = static_cast<int>(std::floor(x + 0.5)), iy = static_cast<int>(std::floor(y + 0.5));
    if (ix < 0 || iy < 0 || ix >= width || iy >= height) return fill;
    return plane[static_cast<size_t>(iy) * width + ix];
  }
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) -> double {
    if (xx < 0 || yy < 0 || xx >= width || yy >= height) return fill;
    return plane[static_cast<size_t>(yy) * width + xx];
  };
  const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                   (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  return static_cast<uint8_t>(v + 0.5);
}

}  // namespace patch_sheets

// The page turned by 180 degrees.
inline PatchPage TurnedHalf(const PatchPage& p) {
  using namespace patch_sheets;
  std::vector<std::vector<uint8_t>> planes = Planes(p);
  for (auto& plane : planes) std::reverse(plane.begin(), plane.end());
  return FromPlanes(p, p.width, p.height, planes);
}

// The page resampled to other resolutions (pixel centres mapped onto each other).
inline PatchPage Resampled(const PatchPage& p, int xRes, int yRes) {
  using namespace patch_sheets;
  const int width = p.width * xRes / p.xRes, height = p.height * yRes / p.yRes;
  const std::vector<std::vector<uint8_t>> in = Planes(p);
  std::vector<std::vector<uint8_t>> out(in.size(), std::vector<uint8_t>(static_cast<size_t>(width) * height));
  const double sx = double(p.xRes) / xRes, sy = double(p.yRes) / yRes;
  for (size_t c = 0; c < in.size(); ++c) {
    const uint8_t fill = in[c][0];
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        out[c][static_cast<size_t>(y) * width + x] =
            Sample(in[c], p.width, p.height, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5, p.bits == 1, fill);
  }
  PatchPage r = FromPlanes(p, width, height, out);
  r.xRes = xRes, r.yRes = yRes;
  return r;
}

// The page turned by `degrees` about its centre; uncovered corners take the paper of pixel (0, 0).
inline PatchPage Skewed(const PatchPage& p, double degrees) {
  using namespace patch_sheets;
  const std::vector<std::vector<uint8_t>> in = Planes(p);
  std::vector<std::vector<uint8_t>> out(in.size(), std::vector<uint8_t>(in[0].size()));
  const double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
  const double cx = (p.width - 1) / 2.0, cy = (p.height - 1) / 2.0;
  for (size_t k = 0; k < in.size(); ++k)
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const double dx = x - cx, dy = y - cy;
        out[k][static_cast<size_t>(y) * p.width + x] = Sample(in[k], p.width, p.height, cx + c * dx + s * dy,
                                                              cy - s * dx + c * dy, p.bits == 1, in[k][0]);
      }
  return FromPlanes(p, p.width, p.height, out);
}

// Gaussian noise of sigma levels on every byte (fixed seed).
inline PatchPage Noisy(const PatchPage& p, double sigma, uint32_t seed) {
  PatchPage r = p;
  PageRandom rnd(seed);
  for (uint8_t& b : r.bytes) {
    const long v = std::lround(b + rnd.Gaussian(sigma));
    b = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return r;
}

// The page printed on the scenes' cream paper: each colour byte multiplied by the paper's colour
// (a gray page by its gray, as PageRgbToGray makes it); the filler byte of 32-bit pixels stays.
inline PatchPage Tinted(const PatchPage& p) {
  const PaperSceneRecipe scene;
  const uint8_t* paper = scene.paper;
  const int gray = (paper[0] + paper[1] + paper[2]) / 3;
  PatchPage r = p;
  const int n = p.BytesPerPixel(), first = p.sequence == 5 ? 1 : 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = r.Row(y) + static_cast<size_t>(x) * n;
      if (n == 1) {
        px[0] = static_cast<uint8_t>(px[0] * gray / 255);
        continue;
      }
      for (int c = 0; c < 3; ++c) px[first + c] = static_cast<uint8_t>(px[first + c] * paper[c] / 255);
    }
  return r;
}

// A white gray page of width x height at dpi.
inline PatchPage WhiteGrayPage(int width, int height, int dpi = 200) {
  PatchPage p;
  p.width = width, p.height = height, p.bits = 8, p.xRes = p.yRes = dpi, p.stride = width;
  p.bytes.assign(static_cast<size_t>(width) * height, 255);
  return p;
}

// Four black bars of `pattern` (bit 3 first, set = wide) painted by hand into columns [x0, x1) of a
// gray page from row `top`: narrow and wide bars, each followed by the other width as its space.
inline void PaintGroup(PatchPage& page, int x0, int x1, int top, uint32_t pattern, int narrow = 13,
                       int wide = 25) {
  int y = top;
  for (int i = 0; i < 4; ++i) {
    const bool isWide = (pattern >> (3 - i)) & 1;
    const int bar = isWide ? wide : narrow, space = isWide ? narrow : wide;
    for (int r = y; r < y + bar && r < page.height; ++r)
      memset(page.Row(r) + x0, 0, static_cast<size_t>(x1 - x0));
    y += bar + space;
  }
}
