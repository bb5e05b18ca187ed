// Bilinear resizing of 8-, 24- and 32-bit images in 11-bit fixed point, and the estimate of a
// page's background colour from its channel histograms.
#pragma once

#include <cstdint>

// The one resizing method: bilinear.
constexpr int32_t kResizeBilinear = 3;

// Layouts of 32-bit pixels (the library's scan-mode values).
constexpr int32_t kPixelMode3Byte = 4;         // three colour bytes
constexpr int32_t kPixelModeColourFirst = 8;   // colour bytes, then a filler byte
constexpr int32_t kPixelModeFillerFirst = 16;  // a filler byte, then the colour bytes

// Resizes source (sourceWidth x sourceHeight, rows sourceStride bytes apart) to width x height
// into *destination (rows destinationStride bytes apart). A null *destination gets a cleared
// buffer of height x destinationStride bytes from AllocMemory, which the caller frees with
// FreeMemory. At 32 bits the output pixels are 3 bytes when destinationMode is 4 and sourceMode
// 8 or 16 (the colour bytes of the source), else 4. Returns 0, -1006 (bits per pixel other than
// 8, 24 or 32), -1007 (32-bit modes that cannot be matched, a method other than 3, or sizes and
// strides that do not describe an image) or -1012 (memory; a buffer allocated here is then freed
// and *destination set to null).
int32_t ResizeImage(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                    int32_t sourceMode, uint8_t** destination, int32_t width, int32_t height,
                    int32_t destinationStride, int32_t destinationMode, int32_t bitsPerPixel, int32_t method);

// The background level of each byte of the pixels of a 24-bit image (rows of exactly 3 x width
// bytes). A level is -10000 when its channel offers nothing to choose. Returns 0.
int32_t GetBackgroundRGB(const uint8_t* image, int32_t width, int32_t height, int32_t* level0,
                         int32_t* level1, int32_t* level2);
