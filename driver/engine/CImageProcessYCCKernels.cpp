// The runs of the contact-image-sensor reorders in the vector kernel's form: the window's table of
// raw offsets cut into runs of 16 output bytes, each with its first raw byte and the shuffle masks
// that pick its bytes from the 64 raw bytes from there.
#include "CImageProcessYCCKernels.h"

void BuildCisPackChunks(CImageProcess_CisPackPrivate* c) {
  const uint32_t* offsets = CisPackOffsets(c) + c->dwFirstByte;
  uint32_t valid = c->dwValidBytes - c->dwFirstByte;
  if (valid > c->dwLineBytes) valid = c->dwLineBytes;
  c->dwChunks = valid / 16;
  uint32_t* bases = CisPackChunkBases(c);
  uint8_t* masks = CisPackChunkMasks(c);
  for (uint32_t k = 0; k < c->dwChunks; ++k) {
    const uint32_t* source = offsets + 16 * uint64_t{k};
    uint32_t low = source[0], high = source[0];
    for (int i = 1; i < 16; ++i) {
      low = source[i] < low ? source[i] : low;
      high = source[i] > high ? source[i] : high;
    }
    // Usable when the 64 bytes from the lowest stay inside the raw line.
    bases[k] = high - low < 64 && uint64_t{low} + 64 <= c->dwRawLineBytes ? low : UINT32_MAX;
    uint8_t* mask = masks + 64 * uint64_t{k};
    for (int part = 0; part < 4; ++part)
      for (int i = 0; i < 16; ++i) {
        uint32_t at = source[i] - low;
        mask[16 * part + i] = at / 16 == static_cast<uint32_t>(part) ? static_cast<uint8_t>(at % 16) : 0x80;
      }
  }
}
