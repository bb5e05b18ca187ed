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

// A blank page in the layout of `like`, width x height, rows packed.
inline PatchPage BlankLike(const PatchPage& like, int width, int height) {
  PatchPage p;
  p.width = width, p.height = height, p.bits = like.bits, p.sequence = like.sequence;
  p.xRes = like.xRes, p.yRes = like.yRes, p.stride = (width * like.bits + 7) / 8;
  p.bytes.assign(static_cast<size_t>(p.stride) * height, 0);
  return p;
}

// The levels of pixel (x, y), one byte per channel (a 1-bit pixel as 0 or 255); outside the page,
// those of pixel (0, 0), the sheet's paper.
inline const uint8_t* LevelsAt(const PatchPage& p, int64_t x, int64_t y, uint8_t* bit) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) x = y = 0;
  if (p.bits != 1) return p.Row(static_cast<int>(y)) + x * p.BytesPerPixel();
  *bit = static_cast<uint8_t>(p.Bit(static_cast<int>(x), static_cast<int>(y)) ? 255 : 0);
  return bit;
}

inline void PutLevels(PatchPage& p, int x, int y, const uint8_t* levels) {
  if (p.bits != 1) {
    memcpy(p.Row(y) + static_cast<size_t>(x) * p.BytesPerPixel(), levels,
           static_cast<size_t>(p.BytesPerPixel()));
    return;
  }
  if (levels[0] >= 128) p.Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// The levels at (x, y) given in 1/256 pixel, by bilinear weights (nearest for a 1-bit page).
inline void Sample(const PatchPage& p, int64_t x256, int64_t y256, uint8_t* out) {
  uint8_t bits[4];
  if (p.bits == 1) {
    out[0] = *LevelsAt(p, (x256 + 128) >> 8, (y256 + 128) >> 8, bits);
    return;
  }
  const int64_t x0 = x256 >> 8, y0 = y256 >> 8;
  const int fx = static_cast<int>(x256 & 255), fy = static_cast<int>(y256 & 255);
  const uint8_t *a = LevelsAt(p, x0, y0, bits), *b = LevelsAt(p, x0 + 1, y0, bits + 1),
                *c = LevelsAt(p, x0, y0 + 1, bits + 2), *d = LevelsAt(p, x0 + 1, y0 + 1, bits + 3);
  for (int k = 0; k < p.BytesPerPixel(); ++k) {
    const int top = a[k] * (256 - fx) + b[k] * fx, bottom = c[k] * (256 - fx) + d[k] * fx;
    out[k] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
  }
}

}  // namespace patch_sheets

// The page turned by 180 degrees into *out, whose buffer is reused.
inline void TurnHalfInto(const PatchPage& p, PatchPage* out) {
  out->width = p.width, out->height = p.height, out->bits = p.bits, out->sequence = p.sequence;
  out->xRes = p.xRes, out->yRes = p.yRes, out->stride = p.stride;
  out->bytes.assign(p.bytes.size(), 0);
  const size_t n = p.bits == 1 ? 0 : static_cast<size_t>(p.BytesPerPixel());
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* from = p.Row(p.height - 1 - y);
    uint8_t* to = out->Row(y);
    for (int x = 0; x < p.width; ++x) {
      const int mirror = p.width - 1 - x;
      if (n) {
        memcpy(to + x * n, from + mirror * n, n);
      } else if ((from[mirror / 8] >> (7 - mirror % 8)) & 1) {
        to[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
}

inline PatchPage TurnedHalf(const PatchPage& p) {
  PatchPage out;
  TurnHalfInto(p, &out);
  return out;
}

// The page resampled to other resolutions (pixel centres mapped onto each other).
inline PatchPage Resampled(const PatchPage& p, int xRes, int yRes) {
  PatchPage r = patch_sheets::BlankLike(p, p.width * xRes / p.xRes, p.height * yRes / p.yRes);
  r.xRes = xRes, r.yRes = yRes;
  uint8_t levels[4];
  for (int y = 0; y < r.height; ++y) {
    const int64_t sy = (2 * y + 1) * 128 * int64_t{p.yRes} / yRes - 128;
    for (int x = 0; x < r.width; ++x) {
      patch_sheets::Sample(p, (2 * x + 1) * 128 * int64_t{p.xRes} / xRes - 128, sy, levels);
      patch_sheets::PutLevels(r, x, y, levels);
    }
  }
  return r;
}

// The page turned by `degrees` about its centre; uncovered corners take the paper of pixel (0, 0).
inline PatchPage Skewed(const PatchPage& p, double degrees) {
  PatchPage r = patch_sheets::BlankLike(p, p.width, p.height);
  const double a = degrees * 3.14159265358979323846 / 180;
  const int64_t c = std::lround(std::cos(a) * 65536), s = std::lround(std::sin(a) * 65536);
  // Source = centre + R(-a) (target - centre), in 1/65536 pixel, stepped along each row.
  const int64_t cx = int64_t{p.width - 1} * 32768, cy = int64_t{p.height - 1} * 32768;
  uint8_t levels[4];
  for (int y = 0; y < p.height; ++y) {
    const int64_t dy = int64_t{y} * 65536 - cy;
    int64_t sx = cx + (-c * cx + s * dy) / 65536, sy = cy + (s * cx + c * dy) / 65536;
    for (int x = 0; x < p.width; ++x, sx += c, sy -= s) {
      patch_sheets::Sample(p, sx >> 8, sy >> 8, levels);
      patch_sheets::PutLevels(r, x, y, levels);
    }
  }
  return r;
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
