// Demo pages for the simulated feeder, drawn by the shared demo page generator.
#include "SimDemoPages.h"

#include <algorithm>

#include "SyntheticPage.h"

namespace usbsim {

// A refused form returns before out is touched, so the caller's buffer keeps its contents.
bool DemoPageSide(uint8_t composition, uint8_t bits, uint32_t bytesPerLine, uint32_t lines, long pageNumber,
                  std::vector<uint8_t>* out) {
  if (bytesPerLine == 0 || lines == 0) return false;
  const int channels = composition == 5 ? 3 : 1;
  const bool lineart = (composition == 0 || composition == 1) && bits == 1;
  if (!lineart && bits != 8) return false;
  // Line art uses all eight bits of each byte as pixels, while colour rounds down: 100 bytes a
  // line give 33 pixels, and the last byte is padding.
  const uint32_t width = lineart ? bytesPerLine * 8 : bytesPerLine / static_cast<uint32_t>(channels);
  if (width == 0) return false;
  const std::vector<uint8_t> page = MakeDemoPage(static_cast<int>(width), static_cast<int>(lines),
                                                 lineart ? 1 : channels, static_cast<uint32_t>(pageNumber));
  // The zeros matter: copied rows can be shorter than bytesPerLine, and the line art loop only
  // sets bits.
  out->assign(static_cast<size_t>(bytesPerLine) * lines, 0);
  const size_t rowBytes = static_cast<size_t>(width) * (lineart ? 1 : channels);
  for (uint32_t y = 0; y < lines; ++y) {
    const uint8_t* from = &page[y * rowBytes];
    uint8_t* to = &(*out)[static_cast<size_t>(y) * bytesPerLine];
    if (!lineart) {
      std::copy(from, from + rowBytes, to);
      continue;
    }
    // Samples below 128 become black; a dark pixel at x = 10 sets 0x20 in byte 1.
    for (uint32_t x = 0; x < width; ++x)
      if (from[x] < 128) to[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return true;
}

}  // namespace usbsim
