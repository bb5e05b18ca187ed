// The packet format of a front pipe: a 36-byte header in native byte order followed by its payload.
// The pipe itself moves bytes only; the stages read and write this header through it.
#pragma once

#include <cstddef>
#include <cstdint>

// Packet types. Types 3 and above 5 are not used.
enum PipePacketType : uint32_t {
  kPacketImage = 0,       // dwSize bytes of line data of one transfer block (0: a status only)
  kPacketEndOfPage = 1,   // no payload; the writer counts a page into the pipe right after it
  kPacketPageStatus = 2,  // no payload; the page's final status, blEndOfJob ends the job
  kPacketJpegInfo = 4,    // kJpegInfoPayloadSize bytes: width, height, size, two 64-byte tables
  kPacketMicrData = 5,    // kMicrPayloadSize bytes: the 12-byte MICR record and 80 characters
};

enum : uint32_t {
  kPipePacketHeaderSize = 36,
  kJpegInfoPayloadSize = 140,
  kMicrPayloadSize = 92,
};

struct PipePacketHeader {
  uint32_t dwType;
  uint8_t bADFStatus;  // feeder status of the page; bit 0 = more paper in the feeder
  uint8_t bReserved1[3];
  uint32_t dwSize;           // payload bytes after the header
  uint32_t dwEffectiveSize;  // valid bytes of an image payload
  uint32_t dwStatus;
  uint32_t dwStatusLong;
  uint32_t dwMessageStatus;
  uint32_t dwMessageStatusLong;
  uint8_t blEndOfJob;         // 1 in the page-status packet that ends the job
  uint8_t blLastImagePacket;  // 1 in the last image packet of a page
  uint8_t bReserved2[2];
};

// The same layout in the i386 and the x86-64 build.
static_assert(sizeof(PipePacketHeader) == kPipePacketHeaderSize, "pipe packet header is 36 bytes");
static_assert(offsetof(PipePacketHeader, dwType) == 0, "");
static_assert(offsetof(PipePacketHeader, bADFStatus) == 4, "");
static_assert(offsetof(PipePacketHeader, dwSize) == 8, "");
static_assert(offsetof(PipePacketHeader, dwEffectiveSize) == 12, "");
static_assert(offsetof(PipePacketHeader, dwStatus) == 16, "");
static_assert(offsetof(PipePacketHeader, dwStatusLong) == 20, "");
static_assert(offsetof(PipePacketHeader, dwMessageStatus) == 24, "");
static_assert(offsetof(PipePacketHeader, dwMessageStatusLong) == 28, "");
static_assert(offsetof(PipePacketHeader, blEndOfJob) == 32, "");
static_assert(offsetof(PipePacketHeader, blLastImagePacket) == 33, "");
