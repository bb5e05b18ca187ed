// The fast paths of the scaling stage kinds: the nearest kind's line copy through its table, and
// the two-tap kind's horizontal interpolation and vertical blend in SSE2 with 16-bit rows. Each
// gives the bytes of the reference code in CImageProcessScale.cpp.
#pragma once

#include <cstdint>

#include "CImageProcess.h"

// A weight w of 23 fraction bits (at most 1.0) split as w = high x 512 + low, both of which fit a
// signed 16-bit multiply: (s0 x w0 + s1 x w1) >> 23 is then (P + (Q >> 9)) >> 14 with P the sum
// of the high products and Q that of the low ones, exactly.
constexpr uint32_t kWeightSplitShift = 9;

// Builds the vector form of the horizontal table of a two-tap record (its pHorizontal filled):
// per unit (a sample of gray, a pixel of colour) the source byte of the first tap and the split
// weights. The units the vector code can take are the leading ones whose second tap is the next
// pixel (or has weight 0) and whose loads stay inside the line. False when memory is short.
bool BuildBilinearFastTaps(CImageProcess_BiLinearPrivate& b, uint32_t sourcePixels);

// One source line's horizontally interpolated row as 16-bit values (each at most 255).
void HorizontalRowFast(const CImageProcess_BiLinearPrivate& b, const uint8_t* source, uint16_t* row);

// (ra x wa + rb x wb) >> 23, held to 255, for rows of 16-bit values at most 255 and weights
// below 1.0; and a row taken whole.
void BlendRowsFast(const uint16_t* ra, uint32_t wa, const uint16_t* rb, uint32_t wb, uint32_t samples,
                   uint8_t* out);
void CopyRowFast(const uint16_t* ra, uint32_t samples, uint8_t* out);

// One output line of the nearest kind for byte pixels (1 or 3 bytes) through its table; `available`
// is the number of input bytes from the line's start to the end of the block.
void NearestLineFast(const uint8_t* in, uint64_t available, const uint32_t* table, uint32_t pixelBytes,
                     uint32_t outPixels, uint8_t* out);

// Builds the vector form of a nearest table of byte samples (`count` entries: one output byte
// each). False when memory is short.
bool BuildNearestChunks(CImageProcess_NearestPrivate& s, uint32_t count);

// One output line of `outBytes` bytes through the chunks, 16 bytes a time with two shuffles (runs
// whose sources lie apart, or whose 32 bytes would pass `available`, take the table one by one).
void NearestLineAvx2(const uint8_t* in, uint64_t available, const CImageProcess_NearestPrivate& s, uint32_t outBytes,
                     uint8_t* out);
