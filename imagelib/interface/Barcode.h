// The bridge of BarcodeDetection to an outside barcode engine: the engine hook and its setter.
#pragma once

#include <cstdint>

// The barcode engine: the bottom-up bitmap and its size, 0, the search rectangle (left, top,
// right, bottom), the barcode type, the address of a word holding the bitmap size, 240 and two
// empty texts. It returns a result block of this library's allocator (freed by the bridge with
// FreeMemory), or null: a 32-bit count, then per record a 32-bit type, a 32-bit text length n, n
// text bytes, a 32-bit point count k and k points as pairs of 32-bit floats (x, y).
typedef void* (*PXBarcodeEngine)(const uint8_t* pBitmap, uint32_t ulBitmapSize, int32_t lReserved,
                                 int32_t lLeft, int32_t lTop, int32_t lRight, int32_t lBottom, int32_t lType,
                                 uint32_t* pulBitmapSize, int32_t lOption, const char* pText1,
                                 const char* pText2);

// Binds (or, with null, unbinds) the engine. No deliverable binds one; tests do. Not exported.
void PXSetBarcodeEngine(PXBarcodeEngine engine);
