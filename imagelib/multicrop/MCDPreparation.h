// Page preparation of the multi-document crop and deskew: the gray page, the page at the working
// resolution of at most 100 dpi and the test area without the margins; and the hand-out of one
// entry of the result lists.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// What the preparation steps return beside 0.
constexpr int32_t kMcdMarginsDoNotFit = -1;
constexpr int32_t kMcdNoMemory = -2;

// Writes width x height gray bytes into gray: per pixel the largest of its three colour bytes,
// raised by 20 when it is below 40 and the spread of the three is above 25. The layout comes from
// the low seven bits of pNi->InImage.ScanMode (4 RGB, 8 RGBX, 16 XRGB; any other mode reads the
// page's first three bytes for every pixel). Returns 0.
int32_t MCDRGBToGray(const uint8_t* src, int32_t width, int32_t height, uint8_t* gray, const NIDATA* pNi);

// Brings the gray page (at least 2 x 2 pixels) to at most 100 dpi: ScaleRatio = resolution / 100
// above 100 dpi, else 1.0; the size is the page's divided by the ratio, rounded up. Each working
// pixel is the truncated mean of a 2 x 2 block at the 16.16 position of its column and row (the
// block shifted back at the last column and row); at 1.0 on both axes the page is copied. The
// scaled image is allocated zero-filled when *scale_image is null (its size then added to
// *mem_total), else filled as it is. Returns 0, or kMcdNoMemory when it cannot be allocated.
int32_t MCDScaleImage(const uint8_t* gray, int32_t width, int32_t height, uint16_t resolution_X,
                      uint16_t resolution_Y, uint8_t** scale_image, int32_t* scale_Width, int32_t* scale_Height,
                      double* ScaleRatio_X, double* ScaleRatio_Y, uint32_t* mem_total);

// Cuts the margins (millimetres already divided by the scale ratio of their axis, so they become
// working pixels of a 100-dpi page) off the scaled image into the test area, allocated zero-filled
// when *Reduce_image is null. Returns 0; kMcdMarginsDoNotFit, with every output as it was, when the
// truncated margins of an axis are negative or leave no pixel; kMcdNoMemory when the test area
// cannot be allocated.
int32_t MCDReduceTestArea(const uint8_t* scale_image, int32_t scale_Width, int32_t scale_Height,
                          uint8_t** Reduce_image, int32_t* Reduce_width, int32_t* Reduce_height, double top,
                          double bottom, double left, double right, uint16_t resolution_X,
                          uint16_t resolution_Y, double* left_reduce_px, double* up_reduce_px,
                          double* right_reduce_px, double* down_reduce_px);

// Copies entry index of the image, width and height lists of MCDResultLists to the caller (the
// image stays listed); an index outside the lists, or no lists, gives a null image and sizes 0.
// Null outputs are skipped. Returns 0.
int32_t MCDGetOutputImage(uint8_t** image, int32_t* width, int32_t* height, int32_t index);
