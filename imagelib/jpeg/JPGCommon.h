// The JPEG codec's records, result codes, fixed tables, log macro and allocation wrappers, with the
// channel orders and the forward colour path that the encoder shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Interface.h"
#include "Public.h"

// ---- Codec result codes ----

enum : int32_t {
  JPGMsg_Ok = 1,
  JPGMsg_BadArgument = -2,     // null pointer, value out of range, wrong call order
  JPGMsg_NoMemory = -3,        // allocation failed or the caller's buffer is too small
  JPGMsg_Unsupported = -4,     // not baseline, not 8 bits, component count, sampling
  JPGMsg_NoData = -6,          // no image in the slot, nothing to deliver
  JPGMsg_Busy = -8,            // no free image id
  JPGMsg_DamagedData = -301,   // damaged entropy-coded data
  JPGMsg_DamagedHeader = -302  // damaged header or stream
};

// ---- Log levels of the codec's layers ----

constexpr uint32_t kJPGLogError = 0x80000001u;   // failures
constexpr uint32_t kJPGLogLayer = 0x80000002u;   // the JPEG layer (jpg... entry points)
constexpr uint32_t kJPGLogSlot = 0x80000003u;    // the slot layer (PXJPG... and the id tables)
constexpr uint32_t kJPGLogDetail = 0x80000004u;  // parser, tables, conversion
constexpr uint32_t kJPGLogOrder = 0x80000006u;   // channel orders

// A log line costs one comparison while debugging is off.
#define JPG_LOG(level, ...)                                                              \
  do {                                                                                   \
    if (__builtin_expect(nDebugLevel != 0, 0)) LogMessage((level), "", "", __VA_ARGS__); \
  } while (0)

// ---- Records ----

constexpr int32_t kJPGMaxImageId = 64;  // image ids 1 to 64 name a slot
constexpr int32_t kJPGMaxTables = 4;    // table slots per kind
constexpr int32_t kJPGLookBits = 9;     // decoder lookahead of the Huffman tables
// Zeroed bytes after the data of every segment buffer: the bit reader loads whole 8-byte words up
// to 15 bytes past the last byte it is allowed to start a code in.
constexpr uint32_t kJPGEcsTail = 16;

// A short AC code and its value decoded together by one look-up of the next kJPGLookBits bits;
// the end-of-block code has the run kJPGAcFastEnd.
constexpr uint8_t kJPGAcFastEnd = 64;
struct JPGAcFast {
  int16_t nValue;
  uint8_t byRun;
  uint8_t byLength;  // code + value bits; 0: not in the fast table
};

// One Huffman table: BITS and HUFFVAL as stored by the parser or the encoder set-up, the derived
// canonical codes and the decoder's look-up indexes.
struct JPGHuffTable {
  int32_t nCount;             // number of symbols
  uint8_t byBits[16];         // codes of length 1 to 16
  uint8_t byVal[256];         // symbols in code order
  uint16_t wCode[256];        // code of each position, right-aligned
  uint8_t bySize[256];        // code length of each position
  uint8_t byIndexOfVal[256];  // position of each symbol value (encoder)
  uint8_t byFirstByOnes[17];  // first position whose code begins with exactly k 1-bits
  int32_t nShortCount;        // codes of at most 8 bits
  uint8_t byLookup[256];      // next 8 bits -> position of a code of at most 8 bits, 255 otherwise
  // Decoder look-ups derived from the codes (jpgBuildHuffLookahead).
  int32_t nMaxCode[18];                 // largest code of each length, -1 when none
  int32_t nValOffset[17];               // position of a code of length L = code + offset
  uint16_t wLook[1 << kJPGLookBits];    // (length << 8) | symbol for codes of at most 9 bits
  JPGAcFast acFast[1 << kJPGLookBits];  // AC code with its value, when both fit 9 bits
};

// One quantisation table.
struct JPGQuantTable {
  uint8_t byQuant[64];  // natural (row-major) order
  int32_t lScaled[64];  // decoder multipliers or encoder divisors, natural order
};

// One entropy-coded segment: a restart interval of a loaded stream, or the encoder's output.
struct JPGEcsNode {
  uint8_t* pData;
  uint32_t nLength;  // decoder: bytes of data; encoder: capacity, then bytes written
  int32_t nBytePos;  // byte of the bit cursor
  int32_t nBitPos;   // bits used in that byte, 0-7
  int32_t nMCUCount;
  int32_t lMCUWork[4 * 257];  // encoder: per component four 8x8 blocks and their count
  int32_t lDCPred[4];
  JPGEcsNode* pNext;
};

// Everything the codec knows about one image being decoded or encoded.
struct JPGImageInfo {
  uint8_t* pStream;
  int32_t nStreamSize;
  int32_t nCompactMode;
  JPGEcsNode* pEcsFirst;
  JPGEcsNode* pEcsLast;
  int32_t nEcsCount;
  int32_t nRestartMCUs;
  int32_t nBytesPerPixel;
  int32_t nChannelSeq;
  int32_t nComponents;
  int32_t nBitsPerSample;
  int32_t nWidth;
  int32_t nHeight;
  int32_t nXResolution;
  int32_t nYResolution;
  int32_t nFrameMarker;
  uint8_t byHSampling[4];
  uint8_t byVSampling[4];
  uint8_t byHScale[4];
  uint8_t byVScale[4];
  int32_t nMCUWidth;
  int32_t nMCUHeight;
  uint8_t byQuantId[4];
  JPGQuantTable* pQuantTable[4];
  uint8_t byDCTableId[4];
  JPGHuffTable* pDCTable[4];
  uint8_t byACTableId[4];
  JPGHuffTable* pACTable[4];
  uint8_t* pZeroPosition;
  int32_t nEcsLastIndex;  // decoder: the position of pEcsLast in the list, so strips resume there
};

// ---- Fixed tables ----

// Natural position of the k-th coefficient in zigzag order.
inline constexpr uint8_t kJPGZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// AAN scale factors, 16384 x s(u) x s(v), natural order.
extern const int32_t kJPGAanScale[64];

// ---- Byte readers (stream fields are big-endian whatever the host) ----

inline uint32_t jpgRead16BE(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
inline uint32_t jpgRead32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint32_t jpgRead16LE(const uint8_t* p) { return (static_cast<uint32_t>(p[1]) << 8) | p[0]; }
inline uint32_t jpgRead32LE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// ---- Allocation wrappers ----

// Internal blocks: SysAllocMemory with flags 0 (zero: flag 0x40). Null for sizes beyond 32 bits.
void* jpgSysAlloc(uint64_t size, bool zero = false);
void jpgSysFree(void* p);
// Buffers handed to the caller: AllocMemory with flags 0. Null for sizes beyond 32 bits.
void* jpgAllocOutput(uint64_t size);

// ---- Channel orders ----

// Byte offsets of red, green, blue and the fourth byte for 1, 3 or 4 channels and code 0-5.
// Returns 1, or -2 for other channel counts, a null array or a code above 5.
int32_t jpgGetRGBChannelSequence(int32_t nChannels, int32_t nCode, int32_t* pnOrder);

// ---- Colour tables ----

// Inverse conversion: (k - 128) x K with K = 5743 (Cr->R), -1409 (Cb->G), -2924 (Cr->G), 7258 (Cb->B).
extern const std::array<int32_t, 256> kJPGCrToR;
extern const std::array<int32_t, 256> kJPGCbToG;
extern const std::array<int32_t, 256> kJPGCrToG;
extern const std::array<int32_t, 256> kJPGCbToB;

// Forward conversion: per input colour (red, green, blue) three tables of 256 entries (into Y, Cb,
// Cr), then the built-once flag.
struct JPGForwardTables {
  int32_t lRed[3 * 256];
  int32_t lGreen[3 * 256];
  int32_t lBlue[3 * 256];
  int32_t nBuilt;
};
// Fills the nine tables for the given fraction bits (the encoder uses 12).
void jpgBuildRGBToYCbCrTables(int32_t* pRed, int32_t* pGreen, int32_t* pBlue, int32_t nShift);
// The process-wide forward tables for shift 12, built once.
const JPGForwardTables& jpgForwardColourTables();

// ---- MCU cutters of the encoder ----

// Cuts one MCU of the caller's pixels (pSrc at its top-left corner) into level-shifted 8x8 blocks
// in the segment's work area: component c's blocks at plMCUWork + c x 257, natural order.
typedef void (*JPGGetMCUFn)(const uint8_t* pSrc, int32_t* plMCUWork, int32_t nBytesPerPixel,
                            const int32_t* pnOrder, int32_t nStride, int32_t nComponents, int32_t nMCUWidth,
                            int32_t nMCUHeight, const int32_t* pRed, const int32_t* pGreen,
                            const int32_t* pBlue, int32_t nShift, const uint8_t* pbyHScale,
                            const uint8_t* pbyVScale);
void jpgGetGrayMCU(const uint8_t* pSrc, int32_t* plMCUWork, int32_t nBytesPerPixel, const int32_t* pnOrder,
                   int32_t nStride, int32_t nComponents, int32_t nMCUWidth, int32_t nMCUHeight,
                   const int32_t* pRed, const int32_t* pGreen, const int32_t* pBlue, int32_t nShift,
                   const uint8_t* pbyHScale, const uint8_t* pbyVScale);
void jpgGetColorMCU(const uint8_t* pSrc, int32_t* plMCUWork, int32_t nBytesPerPixel, const int32_t* pnOrder,
                    int32_t nStride, int32_t nComponents, int32_t nMCUWidth, int32_t nMCUHeight,
                    const int32_t* pRed, const int32_t* pGreen, const int32_t* pBlue, int32_t nShift,
                    const uint8_t* pbyHScale, const uint8_t* pbyVScale);

// The plain C colour kernel of the encoder's band loop (JPGKernels.h, pfnRgbToYcc): the cutters'
// arithmetic, one line at a time, samples not level-shifted.
void jpgRgbToYccPlain(const uint8_t* pSrc, int32_t nBytesPerPixel, const int32_t* pnOrder, int32_t nWidth,
                      uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nHScale,
                      const JPGForwardTables* pTables);
