// The end-of-page padding fill shared by the model-family read path and the job driver's.
#include "EndOfPagePadding.h"

#include <cstring>

namespace {

// Integer division drops a partial group at the end: 20 bytes in groups of 6 give 20 / 6 * 6 = 18
// written, and a length below groupSize writes nothing and returns 0.
uint32_t FillGroups(uint8_t* buffer, uint32_t length, const uint8_t* group, uint32_t groupSize) {
  const uint32_t whole = length / groupSize * groupSize;
  for (uint32_t i = 0; i < whole; i += groupSize) memcpy(buffer + i, group, groupSize);
  return whole;
}

}  // namespace

uint32_t FillEOPPadding(uint8_t* buffer, uint32_t length, const uint8_t* values, uint32_t scanMode,
                        uint32_t bitsPerPixel) {
  uint8_t group[6];
  if (scanMode == 4 && bitsPerPixel == 24) return FillGroups(buffer, length, values, 3);
  if (scanMode == 4 && bitsPerPixel == 48) {
    for (uint32_t c = 0; c < 3; ++c) {
      // The value is widened, not scaled: 255 becomes the sample 0x00FF, not 0xFFFF.
      const uint16_t sample = values[c];
      memcpy(group + 2 * c, &sample, 2);
    }
    return FillGroups(buffer, length, group, 6);
  }
  if (scanMode == 6) {
    memset(group, values[0], 4);
    group[4] = values[1];
    group[5] = values[2];
    return FillGroups(buffer, length, group, 6);
  }
  if (scanMode == 2 && bitsPerPixel == 16) {
    const uint16_t sample = values[0];
    memcpy(group, &sample, 2);
    return FillGroups(buffer, length, group, 2);
  }
  // Modes 2 and 4 also end here at depths not matched above; single bytes leave no remainder, so
  // the whole length is filled.
  memset(buffer, values[0], length);
  return length;
}
