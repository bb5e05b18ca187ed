// The halftone threshold matrices: 16 of 8 x 8 byte thresholds, row by row (row = line number
// mod 8, column = pixel number mod 8). The line-image stages pick one by the stage's table index;
// the single-model driver's patterns 1 to 6 are entries 0, 1, 2, 3, 4 and 7.
#pragma once

#include <cstdint>

extern const uint8_t CImageProcess_HalftoneTable[16][64];
