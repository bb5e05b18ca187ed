// The byte pattern of the simulator's generated pages, shared with the tests that check them.
#pragma once

#include <cstdint>

namespace usbsim {

// Byte `i` of side `side` (0 front, 1 rear) of sheet `sheet` (1 for the first): it changes with
// the position, the line of 512 bytes, the sheet and the side, so that misplaced or swapped
// pieces show.
inline uint8_t SimPageByte(long sheet, int side, uint64_t i) {
  return static_cast<uint8_t>(i * 13 + (i >> 9) * 7 + static_cast<uint64_t>(sheet) * 37 +
                              static_cast<uint64_t>(side) * 101);
}

}  // namespace usbsim
