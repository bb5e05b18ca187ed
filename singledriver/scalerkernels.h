// The vector kernels of the single-model driver's scaler for 3-byte pixels, SSE2 and AVX2 (the
// set given; the reference set is not taken). Each does a whole output line with the scaler's
// integer arithmetic, so that it gives the bytes of the scalar code. An output pixel is one or
// more multiply-adds of word pairs: the eight words from a source pixel [R0 G0 B0 R1 G1 B1 . .]
// paired as (R0, R1), (G0, G1), (B0, B1) against the weights [w0 w1 w0 w1 w0 w1 0 0].
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagekernels.h"

// ---- Interpolation ----

// One call's columns: per output pixel `columns` holds the byte offsets of its left and right
// source pixels and the right one's weight fx (in 1/256), `weights` its [wl fx wl fx wl fx 0 0].
// The first `inLine` output pixels read eight source bytes (or words) that lie within the line.
struct InterpolationColumns {
  const uint32_t* columns;
  const int16_t* weights;
  uint32_t outWidth, inLine;
};

// An output line from a source line that needs no vertical blend: (a_l wl + a_r fx) >> 8.
void InterpolateFromLine(SingleKernelSet set, const uint8_t* line, const InterpolationColumns& c,
                         uint8_t* out);
// blend = a x wa + c x fy (wa + fy = 256) for `bytes` bytes.
void BlendLines(SingleKernelSet set, const uint8_t* a, const uint8_t* c, uint32_t wa, uint32_t fy,
                size_t bytes, uint16_t* blend);
// An output line from a blended line: (v_l wl + v_r fx) >> 16.
void InterpolateFromBlend(SingleKernelSet set, const uint16_t* blend, const InterpolationColumns& c,
                          uint8_t* out);

// ---- Area method ----

// sum = the sum of rows[k] x weights[k] for `bytes` bytes (each sum at most INT16_MAX).
void SumLines(SingleKernelSet set, const uint8_t* const* rows, const uint16_t* weights, size_t count,
              size_t bytes, uint16_t* sum);

// floor(n / d) for every n up to `largest` as (n x multiplier) >> shift.
struct AreaDivider {
  uint32_t multiplier = 1, shift = 0;
  // False when no 32-bit multiplier does (n x multiplier must stay below 2^64).
  bool Make(uint64_t d, uint64_t largest);
};

// One call's columns: per output pixel the word offset of its first source pixel, and per pair
// of its source pixels the weights, pair t of pixel j at weights[(t x outWidth + j) x 8] (0 past
// its last source pixel). `sum` has room for the last pixels' pairs past the line.
struct AreaColumns {
  const uint32_t* first;
  const int16_t* weights;
  uint32_t outWidth, pairs;
};

// ---- Area method, thirds: each output pixel three whole source pixels (width = 3 x outWidth) ----

// floor(n / d) for every n up to `largest` (below 2^16) as (n x multiplier) >> (16 + shift).
struct ThirdsDivider {
  uint32_t multiplier = 1, shift = 0;
  // False when no 16-bit multiplier does.
  bool Make(uint32_t d, uint32_t largest);
};

// The words `ThirdsLine` reads from the summed line for `outWidth` output pixels, and the bytes of
// its work line. The summed line is 0 past its 9 x outWidth words.
size_t ThirdsSumWords(uint32_t outWidth);
size_t ThirdsWorkBytes(uint32_t outWidth);

// An output line of the AVX2 set: each pixel the sum of its three source pixels' summed words,
// divided by d (the sum of the line weights x 3).
void ThirdsLine(const uint16_t* sum, uint32_t outWidth, const ThirdsDivider& divide, uint8_t* work,
                uint8_t* out);

// An output line: each pixel's multiply-adds over the summed line, divided.
void AreaLine(SingleKernelSet set, const uint16_t* sum, const AreaColumns& c, const AreaDivider& divide,
              uint8_t* out);
