// The page area that an export hands to its engine.
#include "PixtrelArea.h"

#include <algorithm>

PXSourceArea PXLocateSource(const uint8_t* page, const NIInImage& in) {
  PXSourceArea area{nullptr, 0, 0};
  switch (in.ScanMode & 0x7F) {
    case 4:
      area.channelSequence = 1;
      break;
    case 8:
      area.channelSequence = 2;
      break;
    case 16:
      area.channelSequence = 5;
      break;
    default:
      break;
  }
  const int64_t bits = in.BitsPerPixel;
  area.stride = std::max<int64_t>(in.BytesPerLine, (int64_t{in.Pixel} * bits + 7) / 8);
  if (page) {
    // Summed as addresses: an offset that a faulty record puts off the page is then no undefined
    // pointer sum (the caller refuses what its engine cannot take).
    const int64_t offset = int64_t{in.YOffset} * area.stride + (int64_t{in.XOffset} * bits + 7) / 8;
    area.origin =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(page) + static_cast<uintptr_t>(offset));
  }
  return area;
}
