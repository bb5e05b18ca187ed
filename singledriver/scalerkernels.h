// The interpolation's vector kernel (AVX2): one output line from its neighbours' bytes gathered
// into the output's byte order, in doubles with the scaler's own operations in the scaler's own
// order, so that it gives the bytes of the scalar code exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagekernels.h"

// The neighbours of each output byte: a and b from line y0 (its pixels x0 and x0 + 1), c and d
// from line y0 + 1. With fy = 0, c and d are not read (may be null): their terms add +0.
struct InterpolationRows {
  const uint8_t *a, *b, *c, *d;
};

// The weights of one output line: per output byte 1 - fx (`restX`) and fx (`fx`), and the line's
// 1 - fy and fy.
struct InterpolationWeights {
  const double *restX, *fx;
  double restY, fy;
};

// Each of `bytes` output bytes: trunc((1 - fy)(1 - fx) a + (1 - fy) fx b + fy (1 - fx) c +
// fy fx d), the products and sums in this order.
void InterpolateLineAvx2(const InterpolationRows& rows, const InterpolationWeights& w, size_t bytes,
                         uint8_t* out);

// One byte of the same rule, for the bytes a vector does not take.
inline uint8_t InterpolateByte(double restY, double fy, double restX, double fx, double a, double b, double c,
                               double d) {
  return static_cast<uint8_t>(restY * restX * a + restY * fx * b + fy * restX * c + fy * fx * d);
}

// The bytes of the pixels `offsets[j]` of `line` for `pixels` output pixels of `pixelBytes` bytes
// into `row` (the line's bytes in the output's order). `lineBytes` bounds the reads.
void GatherPixels(const uint8_t* line, size_t lineBytes, const uint32_t* offsets, uint32_t pixels,
                  uint32_t pixelBytes, uint8_t* row);
