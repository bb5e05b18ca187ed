// The four 3 x 3 correction filters and the frame they share: two saved input lines of context and
// a third for the line about to be overwritten, rotated line by line, so that every block is
// filtered in place with three lines of memory per filter.
#include "filters.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

const int kColorPackKernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const int kDenoiseKernel[9] = {1, 1, 1, 1, 16, 1, 1, 1, 1};
const int kSharpenKernel[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
const int kShadowHighlightKernel[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};

namespace {

enum : uint32_t { kPixelBytes = 3, kFilterBits = 24, kKernelSide = 3 };

// One filter's state between blocks: three lines of memory (the two context lines and a spare,
// in the order `line` gives), the line size they were made for, and the lines seen so far (0: the
// next block is a scan's first).
struct FilterFrame {
  uint8_t* memory = nullptr;
  uint8_t* line[3] = {nullptr, nullptr, nullptr};  // previous, current, spare
  size_t lineBytes = 0;
  uint64_t linesCount = 0;

  void Release() {
    free(memory);
    *this = FilterFrame();
  }
};

FilterFrame gColorPack, gDenoise, gSharpen, gShadowHighlight;

// ---- The per-line rules: previous, current and next input line to one output line ----

// Red (Pv + 6 Cu + Nx) / 8, green (Pv + Cu) / 2, blue (5 Pv + 3 Cu) / 8: one weighted sum over
// eighths per byte, the weights repeating every three bytes (48 bytes: whole pixels and vectors).
void ColorPackLine(const uint8_t* pv, const uint8_t* cu, const uint8_t* nx, uint8_t* out, uint32_t width,
                   const int*) {
  static const struct Weights {
    uint8_t p[48], c[48], n[48];
    Weights() {
      const uint8_t wp[3] = {1, 4, 5}, wc[3] = {6, 4, 3}, wn[3] = {1, 0, 0};
      for (int i = 0; i < 48; ++i) p[i] = wp[i % 3], c[i] = wc[i % 3], n[i] = wn[i % 3];
    }
  } w;
  const size_t bytes = size_t{width} * kPixelBytes;
  size_t i = 0;
  for (; i + 48 <= bytes; i += 48)
    for (size_t k = 0; k < 48; ++k)
      out[i + k] = static_cast<uint8_t>((w.p[k] * pv[i + k] + w.c[k] * cu[i + k] + w.n[k] * nx[i + k]) >> 3);
  for (size_t k = 0; i < bytes; ++i, ++k)
    out[i] = static_cast<uint8_t>((w.p[k] * pv[i] + w.c[k] * cu[i] + w.n[k] * nx[i]) >> 3);
}

inline uint8_t Luma(const uint8_t* px) { return static_cast<uint8_t>((3 * px[0] + 6 * px[1] + px[2]) / 10); }

inline int Distance(int a, int b) { return a > b ? a - b : b - a; }

// A pixel whose vertical averages of R, G and B lie within 15 of each other is made gray with the
// luma of the current pixel; the others stay.
void DenoiseLine(const uint8_t* pv, const uint8_t* cu, const uint8_t* nx, uint8_t* out, uint32_t width,
                 const int*) {
  enum { kNear = 15 };
  for (uint32_t x = 0; x < width; ++x) {
    const size_t i = size_t{x} * kPixelBytes;
    const int r = (pv[i] + cu[i] + nx[i]) / 3;
    const int g = (pv[i + 1] + cu[i + 1] + nx[i + 1]) / 3;
    const int b = (pv[i + 2] + cu[i + 2] + nx[i + 2]) / 3;
    if (Distance(r, g) <= kNear && Distance(g, b) <= kNear && Distance(r, b) <= kNear) {
      out[i] = out[i + 1] = out[i + 2] = Luma(cu + i);
    } else {
      out[i] = cu[i];
      out[i + 1] = cu[i + 1];
      out[i + 2] = cu[i + 2];
    }
  }
}

// Gray pixels (R = G = B) take the kernel over their 3 x 3 neighbours of the same byte, divided by
// the kernel's sum (1 when it is not positive) and clamped; past the left and right edge the
// neighbour is the pixel itself. The others stay.
void SharpenLine(const uint8_t* pv, const uint8_t* cu, const uint8_t* nx, uint8_t* out, uint32_t width,
                 const int* kernel) {
  int sum = 0;
  for (int k = 0; k < 9; ++k) sum += kernel[k];
  const int divisor = sum > 0 ? sum : 1;
  // Only the kernel's nonzero taps: the row, the column (-1, 0, 1) and the weight.
  struct Tap {
    const uint8_t* row;
    int dx, weight;
  } taps[9];
  int count = 0;
  const uint8_t* rows[kKernelSide] = {pv, cu, nx};
  for (int k = 0; k < 9; ++k)
    if (kernel[k]) taps[count++] = {rows[k / 3], k % 3 - 1, kernel[k]};
  for (uint32_t x = 0; x < width; ++x) {
    const size_t i = size_t{x} * kPixelBytes;
    if (cu[i] != cu[i + 1] || cu[i] != cu[i + 2]) {
      memcpy(out + i, cu + i, kPixelBytes);
      continue;
    }
    const size_t left = x > 0 ? i - kPixelBytes : i;
    const size_t right = x + 1 < width ? i + kPixelBytes : i;
    const size_t columns[kKernelSide] = {left, i, right};
    for (uint32_t c = 0; c < kPixelBytes; ++c) {
      int total = 0;
      for (int t = 0; t < count; ++t) total += taps[t].weight * taps[t].row[columns[taps[t].dx + 1] + c];
      const int v = total / divisor;
      out[i + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// The dark tones of G and B under a brighter R.
inline uint8_t LiftShadow(int h) {
  if (h < 35) return static_cast<uint8_t>(h);
  if (h <= 60) return static_cast<uint8_t>(35 + 8 * (h - 35) / 5);
  return static_cast<uint8_t>(75 + 180 * (h - 60) / 195);
}

// R where B equals it and G is below.
inline uint8_t BendHighlight(int h) {
  if (h < 145) return static_cast<uint8_t>(140 * h / 145);
  if (h <= 155) return static_cast<uint8_t>(140 + 2 * (h - 145));
  return static_cast<uint8_t>(160 + 95 * (h - 155) / 100);
}

// Pixels with R above 110: G and B both below R have their dark tones lifted; G below R and B
// equal to R bend R. The others stay.
void ShadowHighlightLine(const uint8_t*, const uint8_t* cu, const uint8_t*, uint8_t* out, uint32_t width,
                         const int*) {
  enum { kBrightRed = 110 };
  for (uint32_t x = 0; x < width; ++x) {
    const size_t i = size_t{x} * kPixelBytes;
    const int r = cu[i], g = cu[i + 1], b = cu[i + 2];
    out[i] = cu[i];
    out[i + 1] = cu[i + 1];
    out[i + 2] = cu[i + 2];
    if (r <= kBrightRed || g >= r) continue;
    if (b < r) {
      out[i + 1] = LiftShadow(g);
      out[i + 2] = LiftShadow(b);
    } else if (b == r) {
      out[i] = BendHighlight(r);
    }
  }
}

using LineRule = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t, const int*);

// The shared frame. Line k of the block is overwritten by the rule over (context k - 2, k - 1, k),
// with the input line saved first; the last two input lines stay as the context.
int RunFrame(FilterFrame* f, LineRule rule, uint8_t* block, int width, int lines, int bits,
             const int* kernel) {
  if (!block) {
    f->Release();
    return 0;
  }
  if (width <= 0 || lines <= 0 || bits != kFilterBits || !kernel) return lines;
  const size_t lineBytes = size_t(width) * kPixelBytes;
  if (f->lineBytes != lineBytes) {  // the first block of a scan (or a scan of another width)
    f->Release();
    f->memory = static_cast<uint8_t*>(malloc(lineBytes * 3));
    if (!f->memory) throw std::bad_alloc();
    f->lineBytes = lineBytes;
    for (int k = 0; k < 3; ++k) f->line[k] = f->memory + k * lineBytes;
  }
  uint8_t* pv = f->line[0];
  uint8_t* cu = f->line[1];
  uint8_t* nx = f->line[2];
  if (f->linesCount == 0) {
    memcpy(pv, block, lineBytes);
    memcpy(cu, block, lineBytes);
  }
  for (int k = 0; k < lines; ++k) {
    uint8_t* line = block + size_t(k) * lineBytes;
    memcpy(nx, line, lineBytes);
    rule(pv, cu, nx, line, static_cast<uint32_t>(width), kernel);
    uint8_t* spare = pv;
    pv = cu;
    cu = nx;
    nx = spare;
  }
  f->line[0] = pv;
  f->line[1] = cu;
  f->line[2] = nx;
  f->linesCount += static_cast<uint64_t>(lines);
  return lines;
}

}  // namespace

int ColorPack_Filter3x3(uint8_t* block, int width, int, int lines, int bits, const int* kernel, int) {
  return RunFrame(&gColorPack, ColorPackLine, block, width, lines, bits, kernel);
}

int Denoise_Filter_GraySemiGrayPixels_3x3(uint8_t* block, int width, int, int lines, int bits,
                                          const int* kernel, int) {
  return RunFrame(&gDenoise, DenoiseLine, block, width, lines, bits, kernel);
}

int Filter_SharpenGrayPixels_3x3(uint8_t* block, int width, int, int lines, int bits, const int* kernel,
                                 int) {
  return RunFrame(&gSharpen, SharpenLine, block, width, lines, bits, kernel);
}

int Filter_ShadowHighlight_3x3(uint8_t* block, int width, int, int lines, int bits, const int* kernel, int) {
  return RunFrame(&gShadowHighlight, ShadowHighlightLine, block, width, lines, bits, kernel);
}

void RunCorrectionFilters(uint8_t* block, uint32_t width, uint32_t lines) {
  const int w = static_cast<int>(width), n = static_cast<int>(lines);
  ColorPack_Filter3x3(block, w, 0, n, kFilterBits, kColorPackKernel, kKernelSide);
  Denoise_Filter_GraySemiGrayPixels_3x3(block, w, 0, n, kFilterBits, kDenoiseKernel, kKernelSide);
  Filter_SharpenGrayPixels_3x3(block, w, 0, n, kFilterBits, kSharpenKernel, kKernelSide);
  Filter_ShadowHighlight_3x3(block, w, 0, n, kFilterBits, kShadowHighlightKernel, kKernelSide);
}

void ReleaseCorrectionFilters() {
  const int unused[9] = {};
  ColorPack_Filter3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
  Denoise_Filter_GraySemiGrayPixels_3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
  Filter_SharpenGrayPixels_3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
  Filter_ShadowHighlight_3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
}

size_t CorrectionFilterBytes() {
  size_t bytes = 0;
  for (const FilterFrame* f : {&gColorPack, &gDenoise, &gSharpen, &gShadowHighlight})
    if (f->memory) bytes += f->lineBytes * 3;
  return bytes;
}
