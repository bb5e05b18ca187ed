// The lineart, halftone and error-diffusion stage kinds: 8-bit gray lines to 1-bit lines, eight
// pixels a byte, the first pixel in the top bit, 1 = black.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "CImageProcess.h"
#include "CImageProcessBinaryKernels.h"
#include "CImageProcessKinds.h"
#include "EngineMemory.h"
#include "StageKernels.h"

namespace {

void Nothing(CImageProcess_StageInformation*) {}

// Every output byte starts black; a pixel that comes out white clears its bit. The bit position
// runs on through the whole block.
inline void ClearBit(uint8_t* out, uint64_t pixel) {
  out[pixel >> 3] &= static_cast<uint8_t>(~(0x80u >> (pixel & 7)));
}

// Eight pixels against eight thresholds: a pixel at or below its threshold is black.
inline uint8_t PackEight(const uint8_t* pixels, const uint8_t* thresholds) {
  uint32_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = (bits << 1) | (pixels[k] <= thresholds[k] ? 1u : 0u);
  return static_cast<uint8_t>(bits);
}

// The output of a 1-bit kind: input / 8 bytes, all black to start with. Returns the number of
// pixels that fit in it.
bool StartBitOutput(CImageProcess_StageInformation* stage, uint64_t* pixels) {
  uint32_t bytes = stage->dwInputSize / 8;
  if (!CImageProcess::ResizeStageBuffer(stage, bytes)) return false;
  memset(stage->pOutput, 0xFF, bytes);
  stage->dwOutputSize = bytes;
  *pixels = uint64_t{bytes} * 8;
  return true;
}

}  // namespace

// ---- G8ToLineart (0x0D) ----

void CImageProcess::InitG8ToLineart(CImageProcess_StageInformation* stage) { Nothing(stage); }
void CImageProcess::ResetG8ToLineart(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Every input byte is a pixel; one above the threshold is white.
void CImageProcess::DoG8ToLineart(CImageProcess_StageInformation* stage) {
  uint64_t pixels;
  if (!StartBitOutput(stage, &pixels)) return;
  uint8_t thresholds[8];
  memset(thresholds, ParameterOf<CImageProcess_Parameter_Lineart>(stage).bThreshold, sizeof thresholds);
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  uint64_t i = ActiveStageKernels() == kStageKernelsReference ? 0 : PackThresholdsSse2(in, pixels, thresholds, out) / 8;
  for (in += 8 * i; i < pixels / 8; ++i, in += 8) out[i] = PackEight(in, thresholds);
}

// ---- G8ToHalftone (0x0E) ----

void CImageProcess::InitG8ToHalftone(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_Halftone>(stage);
  if (p.dwPixel == 0) {
    SetStageBadParameter(stage);
    return;
  }
  if (!AllocStagePrivate(stage, sizeof(CImageProcess_HalftonePrivate))) {
    SetStageNoMemory(stage);
    return;
  }
  auto& h = PrivateOf<CImageProcess_HalftonePrivate>(stage);
  const uint8_t* matrix = p.blCustomHalftoneTable ? p.bCustomHalftoneTable
                          : p.bTableIndex < 16    ? CImageProcess_HalftoneTable[p.bTableIndex]
                                                  : CImageProcess_HalftoneTable[0];
  memcpy(h.bMatrix, matrix, sizeof h.bMatrix);
}

void CImageProcess::ResetG8ToHalftone(CImageProcess_StageInformation* stage) {
  PrivateOf<CImageProcess_HalftonePrivate>(stage).dwLineCounter = 0;
}

// Ordered dither: the matrix row follows the page's line count, the column the pixel's position
// in the block (its position in the line when the width is a multiple of 8).
void CImageProcess::DoG8ToHalftone(CImageProcess_StageInformation* stage) {
  uint64_t room;
  if (!StartBitOutput(stage, &room)) return;
  auto& h = PrivateOf<CImageProcess_HalftonePrivate>(stage);
  uint32_t width = ParameterOf<CImageProcess_Parameter_Halftone>(stage).dwPixel;
  uint32_t lines = stage->dwInputSize / width;
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  uint64_t pixel = 0;
  const bool fast = ActiveStageKernels() != kStageKernelsReference;
  for (uint32_t y = 0; y < lines; ++y) {
    const uint8_t* row = h.bMatrix + ((h.dwLineCounter + y) & 7) * 8;
    uint64_t end = pixel + width < room ? pixel + width : room;
    if ((pixel & 7) == 0 && (width & 7) == 0) {
      if (fast) pixel += PackThresholdsSse2(in + pixel, end - pixel, row, out + (pixel >> 3));
      for (; pixel + 8 <= end; pixel += 8) out[pixel >> 3] = PackEight(in + pixel, row);
    }
    for (; pixel < end; ++pixel)
      if (in[pixel] > row[pixel & 7]) ClearBit(out, pixel);
    pixel = (uint64_t{y} + 1) * width;
  }
  h.dwLineCounter += lines;
}

// ---- G8ToErrorDiffusion (0x0F) ----

void CImageProcess::InitG8ToErrorDiffusion(CImageProcess_StageInformation* stage) {
  uint32_t width = ParameterOf<CImageProcess_Parameter_Pixel>(stage).dwPixel;
  if (width == 0) {
    SetStageBadParameter(stage);
    return;
  }
  if (!AllocStagePrivate(stage, sizeof(CImageProcess_ErrorDiffusionPrivate))) {
    SetStageNoMemory(stage);
    return;
  }
  auto& e = PrivateOf<CImageProcess_ErrorDiffusionPrivate>(stage);
  uint64_t entries = uint64_t{width} + 1;
  uint64_t bytes = 2 * entries * sizeof(int16_t);
  auto* rows =
      bytes <= SIZE_MAX ? static_cast<int16_t*>(AllocEngineMemory(static_cast<size_t>(bytes))) : nullptr;
  if (!rows) {
    SetStageNoMemory(stage);
    return;
  }
  e.pRows[0] = rows;
  e.pRows[1] = rows + entries;
}

void CImageProcess::ResetG8ToErrorDiffusion(CImageProcess_StageInformation* stage) {
  PrivateOf<CImageProcess_ErrorDiffusionPrivate>(stage).dwLineCounter = 0;
}

void CImageProcess::TerminateG8ToErrorDiffusion(CImageProcess_StageInformation* stage) {
  if (!stage->pPrivate) return;
  auto& e = PrivateOf<CImageProcess_ErrorDiffusionPrivate>(stage);
  FreeEngineMemory(e.pRows[0]);
  e.pRows[0] = e.pRows[1] = nullptr;
}

namespace {

// One line of error diffusion on darkness values (255 - gray). `below` is the next line of the
// block, or the line itself for the last line of a block. Writes the current row's errors and
// clears the bits of the white pixels, the line's first pixel at bit position `first` (bits at or
// past `room` are not written).
void DiffuseLine(const uint8_t* line, const uint8_t* below, uint32_t width,
                 const int16_t* __restrict previous, int16_t* __restrict current, uint8_t* __restrict out,
                 uint64_t first, uint64_t room) {
  int d = 255 - line[0], l = 255 - below[0];
  uint32_t whiteBits = 0;
  for (uint32_t x = 0; x < width; ++x) {
    int t, u, edge, up, upRight;
    int upLeft = previous[x];
    if (x + 1 < width) {
      t = 255 - line[x + 1];
      u = 255 - below[x + 1];
      edge = abs(d - l) + abs(u - t) + abs(u - l) + abs(d - t);
      up = previous[x + 1];
      upRight = previous[x + 2];
    } else {
      t = d;
      u = l;
      edge = abs(d - l) + abs(u - t);
      up = upRight = upLeft;
    }
    int diffused = edge > 70 ? 0 : (7 * current[x] + upLeft + 5 * up + 3 * upRight) / 16;
    int m = static_cast<int16_t>(d + diffused);
    current[x + 1] = static_cast<int16_t>(m > 255 ? 0 : m >= 128 ? m - 255 : m >= 0 ? m : 0);
    uint64_t bit = first + x;
    if (m < 128) whiteBits |= 0x80u >> (bit & 7);
    if ((bit & 7) == 7 || x + 1 == width) {
      if (bit < room) out[bit >> 3] &= static_cast<uint8_t>(~whiteBits);
      whiteBits = 0;
    }
    d = t;
    l = u;
  }
}

// The error of a pixel from its darkness plus the diffused amount, m in 16-bit arithmetic, in a
// form without branches: m - 255 from 128 on, 0 outside 0..255.
inline int ErrorOf(int m) {
  int e = m >= 128 ? m - 255 : m;
  return static_cast<unsigned>(m) > 255u ? 0 : e;
}

// The first pass for eight pixels x..x+7 that all have a right neighbour (x + 8 < width): darkness,
// the edge test as a keep mask and the errors of the line above.
inline void PrepareEight(const uint8_t* line, const uint8_t* below, const int16_t* previous, uint32_t x,
                         int16_t* above, int16_t* dark, int16_t* keep) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  auto darkness = [&](const uint8_t* p) {
    return _mm_sub_epi16(full, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
  };
  auto distance = [](__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); };
  __m128i d = darkness(line + x), t = darkness(line + x + 1), l = darkness(below + x), u = darkness(below + x + 1);
  __m128i edge = _mm_add_epi16(_mm_add_epi16(distance(d, l), distance(u, t)),
                               _mm_add_epi16(distance(u, l), distance(d, t)));
  __m128i upLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + x));
  __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + x + 1));
  __m128i upRight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + x + 2));
  __m128i sum = _mm_add_epi16(_mm_add_epi16(upLeft, _mm_mullo_epi16(up, _mm_set1_epi16(5))),
                              _mm_mullo_epi16(upRight, _mm_set1_epi16(3)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(above), sum);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dark), d);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keep), _mm_xor_si128(_mm_cmpgt_epi16(edge, _mm_set1_epi16(70)),
                                                                   _mm_set1_epi16(-1)));
}

// DiffuseLine in two passes over runs of pixels: first everything that does not depend on the
// pixel before (darkness, edge test, the errors of the line above: upLeft + 5 up + 3 upRight), in
// a loop without a carried dependency; then the chain through the left neighbour's error.
void DiffuseLineFast(const uint8_t* __restrict line, const uint8_t* __restrict below, uint32_t width,
                     const int16_t* __restrict previous, int16_t* __restrict current, uint8_t* __restrict out,
                     uint64_t first, uint64_t room) {
  constexpr uint32_t kRun = 256;
  int16_t above[kRun], dark[kRun];
  int16_t keep[kRun];  // -1 where the amount diffuses, 0 at an edge
  int left = current[0];
  uint32_t whiteBits = 0;
  for (uint32_t x0 = 0; x0 < width; x0 += kRun) {
    const uint32_t n = width - x0 < kRun ? width - x0 : kRun;
    // Every pixel of the run but the line's last has a right neighbour.
    const uint32_t inner = x0 + n == width ? n - 1 : n;
    uint32_t k = 0;
    for (; k + 8 <= inner && x0 + k + 8 < width; k += 8)
      PrepareEight(line, below, previous, x0 + k, above + k, dark + k, keep + k);
    for (; k < inner; ++k) {
      const uint32_t x = x0 + k;
      int d = 255 - line[x], t = 255 - line[x + 1], l = 255 - below[x], u = 255 - below[x + 1];
      int edge = abs(d - l) + abs(u - t) + abs(u - l) + abs(d - t);
      above[k] = static_cast<int16_t>(previous[x] + 5 * previous[x + 1] + 3 * previous[x + 2]);
      dark[k] = static_cast<int16_t>(d);
      keep[k] = static_cast<int16_t>(edge > 70 ? 0 : -1);
    }
    if (inner < n) {  // the line's last pixel: u = l, t = d, and the up taps are the up-left one
      const uint32_t x = x0 + inner;
      int d = 255 - line[x], l = 255 - below[x];
      above[inner] = static_cast<int16_t>(9 * previous[x]);
      dark[inner] = static_cast<int16_t>(d);
      keep[inner] = static_cast<int16_t>(2 * abs(d - l) > 70 ? 0 : -1);
    }
    for (uint32_t k = 0; k < n; ++k) {
      const int diffused = ((7 * left + above[k]) / 16) & keep[k];
      const int m = static_cast<int16_t>(dark[k] + diffused);
      left = ErrorOf(m);
      const uint32_t x = x0 + k;
      current[x + 1] = static_cast<int16_t>(left);
      const uint64_t bit = first + x;
      if (m < 128) whiteBits |= 0x80u >> (bit & 7);
      if ((bit & 7) == 7 || x + 1 == width) {
        if (bit < room) out[bit >> 3] &= static_cast<uint8_t>(~whiteBits);
        whiteBits = 0;
      }
    }
  }
}

}  // namespace

// Error diffusion that stops at edges. The errors of the previous line come from the last line of
// the previous block; the first block of a page starts both rows at -1.
void CImageProcess::DoG8ToErrorDiffusion(CImageProcess_StageInformation* stage) {
  uint64_t room;
  if (!StartBitOutput(stage, &room)) return;
  auto& e = PrivateOf<CImageProcess_ErrorDiffusionPrivate>(stage);
  uint32_t width = ParameterOf<CImageProcess_Parameter_Pixel>(stage).dwPixel;
  uint32_t lines = stage->dwInputSize / width;
  if (e.dwLineCounter == 0) {
    for (uint64_t i = 0; i < 2 * (uint64_t{width} + 1); ++i) e.pRows[0][i] = -1;
  }
  const uint8_t* in = stage->pInput;
  const bool fast = ActiveStageKernels() != kStageKernelsReference;
  for (uint32_t y = 0; y < lines; ++y) {
    uint32_t line = e.dwLineCounter + y;
    const uint8_t* here = in + uint64_t{y} * width;
    const uint8_t* below = y + 1 < lines ? here + width : here;
    (fast ? DiffuseLineFast : DiffuseLine)(here, below, width, e.pRows[line & 1], e.pRows[(line + 1) & 1],
                                           stage->pOutput, uint64_t{y} * width, room);
  }
  e.dwLineCounter += lines;
}
