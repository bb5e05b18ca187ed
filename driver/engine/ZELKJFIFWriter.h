// The JFIF assembler: builds a complete JFIF file from the entropy-coded blocks (or whole JPEG
// strips) a scanner sends, and computes the quantisation tables sent to the scanner for a JPEG job.
#pragma once

#include <cstdint>

#include "core/JpegAnnexK.h"

// The state of one page being assembled. The caller zero-fills it before the first call of a page
// and releases it with ZELKJFIFFree.
struct _JFIF {
  uint8_t* pJFIF;           // the file being built; after completion its first byte
  int32_t dwLength;         // bytes from pJFIF; while building, the first 1024 are reserved for headers
  int32_t dwAllocSize;      // size of the allocation
  uint32_t dwBitsPerPixel;  // 1, 8 or 24
  uint32_t dwWidth;
  uint32_t dwHeight;       // the page height written into SOF0
  uint32_t dwFrameHeight;  // the height of a SOF0 in the device's stream
  uint16_t wXResolution;   // dots per inch, for APP0
  uint16_t wYResolution;
  uint32_t dwSampling;          // luminance sampling of colour: 0 = 1x1, 1 = 2x1, 2 = 1x2, 3 = 2x2
  int32_t iRestartInterval;     // MCUs per restart interval; 0 none; -1 computed with ZELKJFIFGetDRI
  const uint8_t* pQuantTableY;  // 64 entries in natural order, or null
  const uint8_t* pQuantTableC;
  void* pAllocation;
  uint32_t blHeaderFound;      // the first block began with its own JPEG header
  uint32_t dwChunkCount;       // blocks appended while a restart interval is set
  uint32_t dwSOFHeightOffset;  // offsets from the allocation of a kept SOF0's height field and a
  uint32_t dwDRIOffset;        // kept DRI's value (0 when none)
};

// The reserved area in front of the data, where the headers are written on completion.
constexpr int32_t kJfifReservedBytes = 1024;

// The assembler revisions of the builds: the builds dated 0.9.2015.326 and later, those dated
// 0.9.2015.120, and the older build.
enum JfifAssemblerRevision : uint8_t {
  kJfifRevisionCurrent,
  kJfifRevision2015_120,
  kJfifRevisionOlder,
};
// The revision of the running build.
JfifAssemblerRevision JfifRevisionOfBuild();

// With `final` 0 appends `length` bytes of device data; with `final` 1 completes the file, which is
// then the dwLength bytes at pJFIF. Returns 1, or -1 (bad argument or data), -3, -4 (record not in
// use), -5 (no memory), -8 (restart interval or MCU count out of range).
int ZELKJFIFWrite(_JFIF* jfif, const uint8_t* data, int32_t length, int32_t final);
// Frees the record's allocation and zero-fills it; null is accepted. Returns 0.
int ZELKJFIFFree(_JFIF* jfif);
// The number of MCUs of a width x height image into `out`: 1, or -3 for 1-bit data, -1 for a bad
// argument, -8 for 65536 MCUs or more.
int ZELKJFIFGetDRI(uint32_t sampling, uint32_t bits, int32_t width, int32_t height, uint32_t* out);
// The quantisation tables (natural order) of a level 1 to 8 for an image: 1, or -1.
int ZELKJFIFGetQuantTb(int32_t quality, int32_t components, int32_t sampling, int32_t width, int32_t height,
                       uint8_t* tableY, uint8_t* tableC);
// The older build's form, without components and sampling.
int ZELKJFIFGetQuantTb(int32_t quality, int32_t width, int32_t height, uint8_t* tableY, uint8_t* tableC);
// Stores a 16-bit value big-endian.
void PutWordBuffer(uint16_t value, uint8_t* out);

// The typical Huffman tables of ITU-T T.81 Annex K (K.3 to K.6) as four DHT segments: luminance DC
// and AC, then chrominance DC and AC. Gray images use the first 216 bytes.
extern const uint8_t HuffmanStuff[432];
// Zigzag position to natural (row-major) index, ITU-T T.81.
extern const uint8_t ZzToOrg[64];
// The quantisation tables of ITU-T T.81 Annex K, JfifLuminanceQuantTable (K.1) and
// JfifChrominanceQuantTable (K.2), come from the drivers' one copy.
