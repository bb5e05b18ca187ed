// The example tables of ITU-T T.81 Annex K, held once for every driver: the quantisation tables
// K.1 and K.2 (natural order) and the Huffman tables K.3 to K.6 (code counts per length 1 to 16,
// and the code values padded with zeros to 256 bytes). Drivers copy them into their own tables,
// which the host or a job may then replace.
#pragma once

#include <cstdint>

enum : uint32_t {
  kAnnexKQuantTableSize = 64,
  kAnnexKHuffmanLengthsSize = 16,
  kAnnexKHuffmanValuesSize = 256,
};

// K.1 (luminance) and K.2 (chrominance).
extern const uint8_t JfifLuminanceQuantTable[kAnnexKQuantTableSize];
extern const uint8_t JfifChrominanceQuantTable[kAnnexKQuantTableSize];

// K.3 to K.6: luminance DC, chrominance DC, luminance AC, chrominance AC.
extern const uint8_t kAnnexKLuminanceDcLengths[kAnnexKHuffmanLengthsSize];
extern const uint8_t kAnnexKLuminanceDcValues[kAnnexKHuffmanValuesSize];
extern const uint8_t kAnnexKChrominanceDcLengths[kAnnexKHuffmanLengthsSize];
extern const uint8_t kAnnexKChrominanceDcValues[kAnnexKHuffmanValuesSize];
extern const uint8_t kAnnexKLuminanceAcLengths[kAnnexKHuffmanLengthsSize];
extern const uint8_t kAnnexKLuminanceAcValues[kAnnexKHuffmanValuesSize];
extern const uint8_t kAnnexKChrominanceAcLengths[kAnnexKHuffmanLengthsSize];
extern const uint8_t kAnnexKChrominanceAcValues[kAnnexKHuffmanValuesSize];
