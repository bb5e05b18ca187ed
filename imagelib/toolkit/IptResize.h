// The general toolkit's resamplers: a scaled copy of an image, changing its colour mode in the
// same pass when asked (colour to gray, or between the three colour layouts).
//
// Both take the source (sourceWidth x sourceHeight pixels of sourceMode, packed rows), the
// destination size and mode, and the output slot, which must not be null: when it holds null a
// cleared buffer of width x height pixels from AllocMemory is stored there (the caller releases
// it with FreeMemory); when it holds a buffer (not the source) the result is written there. The
// pad byte of a four-byte destination is never written. Modes: 2 gray, 4 R, G, B, 8 R, G, B, pad,
// 16 pad, R, G, B. The first destination pixel is the first source pixel (no half-pixel centring).
//
// Results: 0; -4003 for a null slot address, a mode other than those four, a gray source with a
// colour destination, a negative size, a destination with pixels from a source without any, or a
// source row of 2 GiB or more; -4001 when a column table or the output cannot be had (the slot
// stays null). Nothing is written into a caller's buffer before every allocation has succeeded.
#pragma once

#include <cstdint>

// Bilinear interpolation at 1/128-pixel positions: destination column x takes source position
// x x sourceWidth x 128 / width (rows alike); each channel is interpolated on its own, a gray
// destination then weighs the interpolated channels (10 R + 19 G + 3 B) >> 5.
int32_t iptResizeBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                          int32_t sourceMode, int32_t width, int32_t height, int32_t mode, uint8_t** ppOut);

// Nearest pixel: destination (x, y) takes source (x x sourceWidth / width, y x sourceHeight /
// height), rounded down.
int32_t iptResizeNearest(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceMode,
                         int32_t width, int32_t height, int32_t mode, uint8_t** ppOut);
