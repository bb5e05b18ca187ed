// The SET WINDOW descriptor: a 72-byte record of which the first 71 bytes are sent, numbers
// big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// Use this as the transfer length, since sizeof the record is one byte more.
enum : uint32_t { kWindowDescriptorSentBytes = 71 };

#pragma pack(push, 1)
// Each member is a byte or a byte array, so numbers have to be stored byte by byte, high byte
// first; copying in a native integer would reverse them on a little-endian machine.
struct ZELK_WindowDescription {
  uint8_t bWindowIdentifier;     // 0
  uint8_t bReserved1;            // 1
  // A value of 300 is stored as 0x01, 0x2C.
  uint8_t bXResolution[2];       // 2
  uint8_t bYResolution[2];       // 4
  // One inch is 1200, bytes 00 00 04 B0, or 150, bytes 00 00 00 96, in the coarser unit.
  uint8_t bLeft[4];              // 6: 1/1200 inch (1/150 inch with ExtScanParam bit 0x0040)
  uint8_t bTop[4];               // 10
  uint8_t bWidth[4];             // 14
  uint8_t bLength[4];            // 18
  uint8_t bBrightness;           // 22
  uint8_t bThreshold;            // 23
  uint8_t bContrast;             // 24
  uint8_t bImageComposition;     // 25
  // A 24-bit colour pixel therefore counts as 8 here.
  uint8_t bBitsPerPixel;         // 26: per channel for colour
  uint8_t bHalftonePattern[2];   // 27
  uint8_t bPaddingType;          // 29: bit 7 inverts the image
  uint8_t bBitOrdering[2];       // 30
  uint8_t bCompressionType;      // 32
  uint8_t bCompressionVariant;   // 33
  uint8_t bPaperLength[2];       // 34
  uint8_t bReserved36[2];        // 36
  uint8_t bOption38;             // 38
  uint8_t bOption39;             // 39
  uint8_t bVendor40;             // 40
  uint8_t bVendor41;             // 41
  // Feeder together with a filter field of 2 gives 0x80 | 2 << 3 = 0x90.
  uint8_t bSourceAndFilter;      // 42: bit 7 feeder, bits 3-5 colour filter
  uint8_t bVendor43;             // 43
  uint8_t bReserved44;           // 44
  // Must be written together with bBytesPerLineHigh: 70000 is 0x011170, so 0x11, 0x70 go here and
  // 0x01 goes to byte 59.
  uint8_t bBytesPerLine[2];      // 45: low 16 bits
  // Split the same way with bLineCountHigh: 100000 lines are 0x86, 0xA0 here and 0x01 in byte 60.
  uint8_t bLineCount[2];         // 47: low 16 bits
  uint8_t bScanFlags;            // 49: bit 7 methods 2 and 3, bit 4 speed
  uint8_t bReserved50;           // 50
  uint8_t bValue51[2];           // 51
  uint8_t bValue53[2];           // 53
  uint8_t bValue55[2];           // 55
  uint8_t bFeederFlags;          // 57
  uint8_t bReserved58;           // 58
  uint8_t bBytesPerLineHigh;     // 59: bits 16-23
  uint8_t bLineCountHigh;        // 60: bits 16-23
  uint8_t bBackgroundLines;      // 61
  uint8_t bPages;                // 62
  uint8_t bOptionFlags;          // 63
  uint8_t bUltraSonicIntension;  // 64
  uint8_t bCompressionQuality;   // 65
  uint8_t bReserved66[4];        // 66
  uint8_t bMultiFeedFlags;       // 70
  uint8_t bNotSent;              // 71: neither written nor sent
};
#pragma pack(pop)

// The size alone would miss a field added in one place and removed in another; the offsets below
// pin the positions in between.
static_assert(sizeof(ZELK_WindowDescription) == 72, "window record is 72 bytes");
static_assert(offsetof(ZELK_WindowDescription, bLength) == 18, "");
static_assert(offsetof(ZELK_WindowDescription, bImageComposition) == 25, "");
static_assert(offsetof(ZELK_WindowDescription, bCompressionType) == 32, "");
static_assert(offsetof(ZELK_WindowDescription, bOption38) == 38, "");
static_assert(offsetof(ZELK_WindowDescription, bSourceAndFilter) == 42, "");
static_assert(offsetof(ZELK_WindowDescription, bBytesPerLine) == 45, "");
static_assert(offsetof(ZELK_WindowDescription, bScanFlags) == 49, "");
static_assert(offsetof(ZELK_WindowDescription, bFeederFlags) == 57, "");
static_assert(offsetof(ZELK_WindowDescription, bBackgroundLines) == 61, "");
static_assert(offsetof(ZELK_WindowDescription, bCompressionQuality) == 65, "");
// The last byte sent: offset 70 makes 71 bytes, which agrees with kWindowDescriptorSentBytes.
static_assert(offsetof(ZELK_WindowDescription, bMultiFeedFlags) == 70, "");
