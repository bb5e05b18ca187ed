// The toolkit's image routines: point offset and rotation, 1-bit/8-bit/RGB conversions, the
// 8-connected component fills and the bounds of the pixels of one value.
#pragma once

#include <cstdint>

#include "ToviRecords.h"

// ---- Geometry ----

// The point distanceMm millimetres from *pSource along angle (1/1000 degree) at resolution dots
// per inch; the minor-axis offset follows the line's slope in integer steps. -4 for a null point.
int32_t toviOffsetPoint(const ToviPoint* pSource, ToviPoint* pDest, int32_t distanceMm, int32_t angle,
                        int32_t resolution);
// Rotates count points by angle degrees into double points: into the caller's array in *ppOut,
// or, when *ppOut is null, into a new zero-filled array from the pool under tag. Returns 0, -2
// without memory, -4 for a null output address, null points or a negative count, -5 for count 0.
int32_t toviRotatePoints(int32_t pool, const ToviPoint* points, int32_t count, double angle,
                         ToviDPoint** ppOut, ToviTag tag);

// ---- Pixel conversion ----

// Memory modes of the output argument of toviGrayToBits and toviRGBToGray.
constexpr int32_t kToviOutAllocate = 1;   // the argument is the address of a buffer pointer
constexpr int32_t kToviOutBuffer = 2;     // the argument is the buffer itself, with its capacity
constexpr int32_t kToviOutBufferToo = 4;  // the same as 2

// Unpacks a 1-bit image into an 8-bit one (bit 1 -> 128, bit 0 -> 0) with dstBytesPerLine bytes a
// row, the rest of each row 0. The destination's buffer follows its iMemMode (1 pool under its
// pMemTag, 2 library heap, else the caller's ucpData of dstBytesPerLine x height bytes).
// keepPolarity 0 first inverts the source rows in place. Returns 0, -2 without memory, -4 for a
// missing or wrong image or a row length too short.
int32_t toviBitsToGray(int32_t pool, ToviImage* pSource, ToviImage* pDest, int32_t dstBytesPerLine,
                       int32_t keepPolarity);
// Packs 8-bit pixels into bits: a pixel inside low..high becomes 0, every other pixel and the
// padding 1. Mode 1: output is the address of a buffer pointer; a buffer already there is used
// as it is (it must hold dstBytesPerLine x height bytes), else one is allocated (heap for tag 2,
// else the pool under tag). Modes 2 and 4: output is the buffer and capacity its size. Returns
// 0, -2 without memory, -13 for a capacity below dstBytesPerLine x height, -4 for another mode,
// missing buffers or row lengths too short.
int32_t toviGrayToBits(int32_t pool, const uint8_t* source, int32_t width, int32_t height,
                       uint16_t srcBytesPerLine, uint16_t dstBytesPerLine, uint8_t low, uint8_t high,
                       void* output, int32_t capacity, int32_t mode, ToviTag tag);
// Weighted gray of packed RGB pixels, rounded to the nearest value (halves up). Mode 1: output is
// the address of a buffer pointer, grown to width x height zero-filled bytes (heap for tag 2,
// else the pool under tag), *pSize (when given) receives the size. Modes 2 and 4: output is the
// buffer and *pSize its size (required). Returns 0, -2 without memory, -13 for a buffer too
// small, -4 for negative sizes or weights, all weights 0, null pointers or another mode.
int32_t toviRGBToGray(int32_t pool, const uint8_t* rgb, void* output, int32_t* pSize, int32_t mode,
                      int32_t width, int32_t height, int32_t weightR, int32_t weightG, int32_t weightB,
                      ToviTag tag);

// ---- Component fill and value bounds ----

// Recolours with newValue the 8-connected component of the pixels equal to the seed pixel's
// value, and reports its bounds and pixel count. The seed lists are scratch buffers of ToviPoint
// (mode 1 pool, 2 heap) that grow as needed and are left with count 0. Returns 0, -2 without
// memory, -11 for a list of another memory mode, -24 when newValue equals the seed's value, -4
// for a missing record, a depth other than 8 or a seed outside the image.
int32_t toviFillComponent(int32_t pool, ToviImage* image, int32_t x, int32_t y, uint8_t newValue,
                          ToviComponent* component, ToviBuf* seedsA, ToviBuf* seedsB);
// The same for the pixels that share a bit with mask; -11 when newValue shares a bit with mask,
// -24 when the seed pixel does not.
int32_t toviFillComponentBits(int32_t pool, ToviImage* image, int32_t x, int32_t y, uint8_t mask,
                              uint8_t newValue, ToviComponent* component, ToviBuf* seedsA, ToviBuf* seedsB);

// Match types of toviFindValueBounds.
constexpr int32_t kToviMatchEqual = 1;
constexpr int32_t kToviMatchDifferent = 2;

// The bounds of the pixels equal to value (type 1) or different from it (type 2) inside the
// inclusive search rectangle. The bottom row counts only up to its first match. Returns 0, -5
// when there is none, -4 for a depth other than 8, another type, a missing record or a
// rectangle outside the image.
int32_t toviFindValueBounds(const ToviImage* image, const ToviRect* search, ToviRect* result, uint8_t value,
                            int32_t type);
