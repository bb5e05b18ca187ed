// The fast path of the lineart and halftone stage kinds: eight pixels against eight thresholds
// into one byte (first pixel in the top bit, 1 = black: at or below its threshold), 16 pixels a
// step in SSE2. The bytes of PackEight in CImageProcessBinary.cpp.
#pragma once

#include <cstdint>

// Packs the leading pixels of `count`, 16 at a time, against `thresholds` (8 values, the same for
// each group of 8 pixels) into count / 8 output bytes; returns the pixels done.
uint64_t PackThresholdsSse2(const uint8_t* pixels, uint64_t count, const uint8_t thresholds[8], uint8_t* out);
