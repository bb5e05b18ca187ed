// The general toolkit's bit-plane masks: one byte per pixel (width x height, packed rows), each
// bit an independent plane selected by a byte value with that bit set. Dilation and erosion of
// one plane with a rectangle, builders that set a plane where a colour or gray value lies in a
// range, and a filler that replaces the masked pixels of an image from the nearest unmasked ones.
// Operations on one plane leave the other bits of every byte as they were.
#pragma once

#include <cstdint>

// Grows (dilate) or shrinks (erode) the plane with the (2 rx + 1) x (2 ry + 1) rectangle centred
// on each pixel, clipped to the image: after dilation a pixel belongs to the plane when any pixel
// of its clipped rectangle did, after erosion when all of them did (the border neither erodes
// nor dilates). Output slot: null (or holding the mask itself) puts the result into the mask;
// holding null stores a new buffer of width x height bytes from AllocMemory there; holding
// another buffer writes the result there and leaves the mask as it is. Returns 0, or -4001 when
// a buffer cannot be had (mask and slot unchanged).
int32_t iptDilateMask(uint8_t* mask, int32_t width, int32_t height, int32_t rx, int32_t ry, uint8_t plane,
                      uint8_t** ppOut);
int32_t iptErodeMask(uint8_t* mask, int32_t width, int32_t height, int32_t rx, int32_t ry, uint8_t plane,
                     uint8_t** ppOut);

// The builders OR plane into the mask byte of every marked pixel, all bounds inclusive. A slot
// holding null receives a new mask cleared to 0 (-4001 when it cannot be had); a slot holding a
// mask is added to. The colour builders refuse a null slot (-4003): the marks would land in the
// colour image itself.
//
// Marks the pixels of 24-bit R, G, B image whose three bytes lie in [low0, high0], [low1, high1]
// and [low2, high2].
int32_t iptMarkRGBBox(const uint8_t* image, int32_t width, int32_t height, uint8_t low0, uint8_t high0,
                      uint8_t low1, uint8_t high1, uint8_t low2, uint8_t high2, uint8_t plane,
                      uint8_t** ppOut);
// Marks the pixels of a 24-bit image whose gray value (10 R + 19 G + 3 B) >> 5 lies in [low, high].
int32_t iptMarkRGBGrayRange(const uint8_t* image, int32_t width, int32_t height, uint8_t low, uint8_t high,
                            uint8_t plane, uint8_t** ppOut);
// Marks the pixels of a gray image whose value lies in [low, high]; without a slot the plane is
// ORed into the gray values themselves.
int32_t iptMarkGrayRange(uint8_t* image, int32_t width, int32_t height, uint8_t low, uint8_t high,
                         uint8_t plane, uint8_t** ppOut);

// Replaces every pixel of image whose mask byte is non-zero by the weighted mean of the nearest
// unmasked pixels to its left and right in its row and above and below in its column: a
// direction at distance d weighs D - d, D being the sum of the distances found, so the nearer
// side weighs more; the mean is truncated. A pixel that reaches an unmasked pixel in one
// direction only takes its value, one that reaches none keeps its own. Modes: 2 fills the gray
// byte, 4 the bytes R, G, B, 8 bytes 0-2 and 16 bytes 1-3 of four (the pad byte is kept).
// Returns 0, -4003 for any other mode, -4001 when the distance tables cannot be had (the image
// unchanged).
int32_t iptFillMaskedPixels(uint8_t* image, const uint8_t* mask, int32_t width, int32_t height, int32_t mode);
