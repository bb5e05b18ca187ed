// The driver's JPEG tables that the general read and send expose (tags 0x4001 to 0x400A): the
// Huffman tables, which start as the example tables of ITU-T T.81 Annex K (K.3 to K.6), and the
// quantisation tables of the job engine, which start as K.1 and K.2.
#include <cstring>

#include "IOThread.h"
#include "JpegAnnexK.h"
#include "ZELKJFIFWriter.h"
#include "zelkapi_GeneralOperation.h"

// The Huffman tables the host may replace; they start as Annex K's when the library is loaded.
uint8_t bDHT_Y_DC_L[kHuffmanLengthsSize];
uint8_t bDHT_Y_DC_V[kHuffmanValuesSize];
uint8_t bDHT_C_DC_L[kHuffmanLengthsSize];
uint8_t bDHT_C_DC_V[kHuffmanValuesSize];
uint8_t bDHT_Y_AC_L[kHuffmanLengthsSize];
uint8_t bDHT_Y_AC_V[kHuffmanValuesSize];
uint8_t bDHT_C_AC_L[kHuffmanLengthsSize];
uint8_t bDHT_C_AC_V[kHuffmanValuesSize];

namespace {

bool LoadStandardHuffmanTables() {
  memcpy(bDHT_Y_DC_L, kAnnexKLuminanceDcLengths, kHuffmanLengthsSize);
  memcpy(bDHT_Y_DC_V, kAnnexKLuminanceDcValues, kHuffmanValuesSize);
  memcpy(bDHT_C_DC_L, kAnnexKChrominanceDcLengths, kHuffmanLengthsSize);
  memcpy(bDHT_C_DC_V, kAnnexKChrominanceDcValues, kHuffmanValuesSize);
  memcpy(bDHT_Y_AC_L, kAnnexKLuminanceAcLengths, kHuffmanLengthsSize);
  memcpy(bDHT_Y_AC_V, kAnnexKLuminanceAcValues, kHuffmanValuesSize);
  memcpy(bDHT_C_AC_L, kAnnexKChrominanceAcLengths, kHuffmanLengthsSize);
  memcpy(bDHT_C_AC_V, kAnnexKChrominanceAcValues, kHuffmanValuesSize);
  return true;
}

// The quantisation and Huffman tables hold Annex K's until the host or a job start replaces them.
[[maybe_unused]] const bool kStandardQuantTablesLoaded = (LoadStandardQuantTables(), true);
[[maybe_unused]] const bool kStandardHuffmanTablesLoaded = LoadStandardHuffmanTables();

}  // namespace

void LoadStandardQuantTables() {
  memcpy(bDQT_Y, JfifLuminanceQuantTable, kJpegQuantTableSize);
  memcpy(bDQT_C, JfifChrominanceQuantTable, kJpegQuantTableSize);
}

// clang-format off
bool FindJpegTable(uint16_t tag, JpegTableSlot* slot) {
  switch (tag) {
    case 0x4001: *slot = {bDQT_Y, kJpegQuantTableSize, nullptr}; return true;
    case 0x4002: *slot = {bDQT_C, kJpegQuantTableSize, nullptr}; return true;
    case 0x4003: *slot = {bDHT_Y_AC_L, kHuffmanLengthsSize, nullptr}; return true;
    case 0x4004: *slot = {bDHT_Y_AC_V, kHuffmanValuesSize, bDHT_Y_AC_L}; return true;
    case 0x4005: *slot = {bDHT_Y_DC_L, kHuffmanLengthsSize, nullptr}; return true;
    case 0x4006: *slot = {bDHT_Y_DC_V, kHuffmanValuesSize, bDHT_Y_DC_L}; return true;
    case 0x4007: *slot = {bDHT_C_AC_L, kHuffmanLengthsSize, nullptr}; return true;
    case 0x4008: *slot = {bDHT_C_AC_V, kHuffmanValuesSize, bDHT_C_AC_L}; return true;
    case 0x4009: *slot = {bDHT_C_DC_L, kHuffmanLengthsSize, nullptr}; return true;
    case 0x400A: *slot = {bDHT_C_DC_V, kHuffmanValuesSize, bDHT_C_DC_L}; return true;
    default: return false;
  }
}
// clang-format on

uint32_t JpegTableLength(const JpegTableSlot& slot) {
  if (!slot.lengths) return slot.capacity;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kHuffmanLengthsSize; ++i) sum += slot.lengths[i];
  return sum < slot.capacity ? sum : slot.capacity;
}
