// The simulator's generated pages for tests: a SET WINDOW block of a chosen page size and the
// bytes the feeder sends for a sheet (tests that include this link the simulator, `usbsim`).
#pragma once

#include <cstdint>
#include <vector>

#include "SimPagePattern.h"

// The 79 bytes of a SET WINDOW whose descriptor gives `bytesPerLine` and `lines` (the fields the
// simulator's feeder sizes its pages by); everything else is 0.
inline std::vector<uint8_t> SimWindowBlock(uint32_t bytesPerLine, uint32_t lines) {
  std::vector<uint8_t> w(79, 0);
  w[7] = 0x47;
  const size_t h = 8;
  w[h + 45] = static_cast<uint8_t>(bytesPerLine >> 8);
  w[h + 46] = static_cast<uint8_t>(bytesPerLine);
  w[h + 59] = static_cast<uint8_t>(bytesPerLine >> 16);
  w[h + 47] = static_cast<uint8_t>(lines >> 8);
  w[h + 48] = static_cast<uint8_t>(lines);
  w[h + 60] = static_cast<uint8_t>(lines >> 16);
  return w;
}

// Bytes [from, from + length) of side `side` (0 front, 1 rear) of sheet `sheet` (1 for the first)
// as the feeder generates them (pattern pages; JPEG pages: read the item "page.K.front").
inline std::vector<uint8_t> SimPageBytes(long sheet, int side, uint64_t from, uint64_t length) {
  std::vector<uint8_t> out(length);
  for (uint64_t i = 0; i < length; ++i) out[i] = usbsim::SimPageByte(sheet, side, from + i);
  return out;
}
