// The page area that an export hands to its engine: where the area starts in the host's page, the
// row stride, and the byte order of its pixels.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

struct PXSourceArea {
  const uint8_t* origin;    // the area's first byte; null when the page is
  int64_t stride;           // the larger of InImage.BytesPerLine and the packed row
  int32_t channelSequence;  // from InImage.ScanMode & 0x7F: 4 (RGB) 1, 8 (RGBX) 2, 16 (XRGB) 5, else 0
};

// The area of page that in describes: the stride is the larger of BytesPerLine and
// (Pixel x BitsPerPixel + 7) / 8, the origin page + YOffset x stride + (XOffset x BitsPerPixel + 7)
// / 8, all in 64 bits (a caller refuses a stride its engine cannot take).
PXSourceArea PXLocateSource(const uint8_t* page, const NIInImage& in);
