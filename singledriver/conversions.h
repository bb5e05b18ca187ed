// The single-model driver's conversions of colour lines (3 bytes a pixel, packed) to what the host
// asked for, each in place on a block of lines: gray, one channel, and from gray the bi-level
// forms (1 = black, the first pixel in the top bit).
#pragma once

#include <cstdint>

enum : uint32_t {
  kHalftonePatterns = 6,  // HTPatternNo 1 to 6
  kLineartThreshold = 128,
};

// Gray = (3 R + 6 G + B) / 10; the gray lines follow each other from the block's start.
void ColortoGray(uint8_t* data, uint32_t width, uint32_t lines);
// The byte of channel 1 (R), 2 (G) or 3 (B); any other channel gives 0.
void ColortoOneChannelGray(uint8_t* data, uint32_t width, uint32_t lines, uint32_t channel);
// Gray lines of `width` pixels to `outBytes` bytes a line: a bit is set where the gray is below
// the threshold matrix of `pattern` (1 to 6) at (page line mod 8, pixel mod 8); `firstLine` is the
// page line number of the block's first line. Pixels past `width` stay white. Patterns outside 1
// to 6 leave the lines white.
void TransferGrayToHalftone(uint8_t* data, uint32_t width, uint32_t lines, uint32_t outBytes,
                            uint32_t pattern, uint64_t firstLine);
// Gray lines of `width` pixels to `outBytes` bytes a line: a bit is set where the gray is below
// `threshold`. Pixels past `width` stay white.
void GrayToLineart(uint8_t* data, uint32_t width, uint32_t lines, uint32_t outBytes, uint32_t threshold);
// The threshold matrix of a pattern 1 to 6 (64 bytes, row by row), or null.
const uint8_t* HalftoneMatrix(uint32_t pattern);
