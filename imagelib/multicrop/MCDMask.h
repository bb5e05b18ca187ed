// The black-background mask of the multi-document crop and deskew: what of the test area is
// clearly brighter than the flatbed's black background, and the one-pass dilation and erosion
// that clean it. A mask has a one-pixel frame of 0 around the test area: test-area pixel (r, c)
// is mask pixel (r + 1, c + 1); 255 marks a document, 0 the background.
#pragma once

#include <cstdint>

// Measures the black background's level from the dark side of strong edges (four edge scans of
// 21 samples; when none completes, the darkest histogram peak of more than 2000 pixels between
// levels 1 and 69) and marks every test-area pixel above it (by 5 levels, or 10 from a peak) and
// above 25 with 255, then clears pixels with more than four of their eight neighbours 0. The
// W x H test area's mask has (W + 2) x (H + 2) bytes whose frame keeps the caller's 0. Returns 0,
// or 1 when no black background is found (the mask then holds only zeros).
int32_t MCDMarkBackground(const uint8_t* area, int32_t W, int32_t H, uint8_t* mask);

// One-pass dilation of a width x height mask into out: a pixel becomes 255 when its right or its
// lower neighbour is an interior pixel of 255; otherwise an interior pixel keeps 255 or becomes 0
// and a pixel of the two-pixel border band keeps its value. Returns 0.
int32_t MCDDilation(const uint8_t* in, int32_t width, int32_t height, uint8_t* out);
// One-pass erosion into out: an interior pixel of 255 whose right neighbour is 0 becomes 0 (the
// last pixel of each run outside the border band); every other pixel keeps its value. Returns 0.
int32_t MCDErosion(const uint8_t* in, int32_t width, int32_t height, uint8_t* out);
