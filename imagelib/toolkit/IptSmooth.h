// The general toolkit's typed smoothing: the 3 x 3 binomial kernel (1-2-1 across, 1-2-1 down) on a
// single-channel image of 8-, 16- or 32-bit integers or 32- or 64-bit floating-point samples, cut at
// the image edges and renormalised there (16 inside, 12 on the border strips, 9 at the corners).
// No state; no log.
#pragma once

#include <cstdint>

// Sample types. Bit 28 names the unsigned variant of an integer type; codes 3 and 4 and their
// unsigned variants are all 32-bit samples read as signed integers.
constexpr int32_t kIptSigned8 = 1;
constexpr int32_t kIptSigned16 = 2;
constexpr int32_t kIptInt32 = 3;
constexpr int32_t kIptInt32Alt = 4;
constexpr int32_t kIptFloat = 5;
constexpr int32_t kIptDouble = 6;
constexpr int32_t kIptUnsignedType = 0x10000000;
typedef int32_t iptPixelType;

// Smooths passes times (passes >> 1 double passes and one more for an odd count: 0 and negative
// even counts copy, -1 runs one pass). A sample enters the sums as an integer (a floating-point one
// truncated toward zero, clamped to the 32-bit range, NaN as 0); the interior divides by 16 with an
// arithmetic shift (toward minus infinity), the border strips by 12 and the corners by 9 toward zero.
//
// The output slot:
//   - null, or holding the source: the result replaces the source;
//   - holding null: a new image from AllocMemory is stored there (the caller releases it with
//     FreeMemory); the source is left holding the result of all passes but the last for an odd count,
//     the result itself for an even one;
//   - holding another buffer of width x height samples, apart from the source: the result goes
//     there and the source stays as it was.
// 0; -4003 for a type outside the table or a side below 2; -4001 when the working image cannot be
// had. After a failure nothing is written and the slot is as it was.
int32_t iptSmoothImage(void* source, uint32_t width, uint32_t height, int32_t passes, iptPixelType type,
                       void** ppOut);
