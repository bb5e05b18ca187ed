// The background module's parameter block, its results and log levels, and the helpers that every
// step of the module uses: the byte positions of a pixel's channels, the position tables that map
// one grid onto another, and the two allocators (the host's output and the module's work memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interface.h"
#include "Public.h"

// ---- Results below the module's entries ----

constexpr int32_t kBgpDone = 1;
constexpr int32_t kBgpNothingToDo = 2;  // a page under one inch or over 65535 pixels
constexpr int32_t kBgpBadArgument = -2;
constexpr int32_t kBgpNoMemory = -3;
constexpr int32_t kBgpUnsupported = -4;

// ---- Log levels: the deeper the step, the higher the level ----

constexpr uint32_t kBgpLogError = 0x80000001u;
constexpr uint32_t kBgpLogEntry = 0x80000002u;     // the entries' arguments and results
constexpr uint32_t kBgpLogPipeline = 0x80000003u;  // the pipelines
constexpr uint32_t kBgpLogStep = 0x80000004u;      // scaling, erosion
constexpr uint32_t kBgpLogDetector = 0x80000005u;  // histograms, peak search, marking
constexpr uint32_t kBgpLogTable = 0x80000006u;     // table builders, dilation, value fill

// A log line costs one comparison while debugging is off.
#define BGP_LOG(level, ...)                                                              \
  do {                                                                                   \
    if (__builtin_expect(nDebugLevel != 0, 0)) LogMessage((level), "", "", __VA_ARGS__); \
  } while (0)

// The function's "In" line, and its "MSGOut" line with the result it then returns.
#define BGP_IN(level) BGP_LOG(level, "[%s:%d] %s In\n", PX_WHERE)
#define BGP_RETURN(level, result) return BgpLogOut((level), PX_WHERE, (result))
// The refusal line (the caller returns kBgpBadArgument).
#define BGP_WRONG_PARAMETERS() BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Wrong parameters.\n", PX_WHERE)
// A block of work memory of size bytes from bgpSysAllocMemory, or null after the memory line.
#define BGP_WORK_BLOCK(size) BgpWorkBlock((size), PX_WHERE)

int32_t BgpLogOut(uint32_t level, const char* file, int line, const char* function, int32_t result);
void* BgpWorkBlock(uint64_t size, const char* file, int line, const char* function);

// ---- The parameter block of the two pipelines ----

// Its creator zero-fills the whole block (the further fields too) and sets the fields it uses.
// The crop and deskew engine passes the same 33 words, lBgpMode first.
struct BgpParamBlock {
  int32_t lBgpMode;                 // colour detection: 3-8, the colour-of-interest filter + 3;
                                    // background processing: 0 keep, 1 remove, 2 recolour
  int32_t lDoRemoveAll;             // 0-2 with lBgpMode 1: every colour takes one paint colour
  int32_t lDisableHatchRemoval;     // 1: nearest sampling; 0: the 9-sample mean
  int32_t lPerformanceMode;         // 0 dynamic threshold, 1 fixed, 2 from the histogram
  uint8_t byThreshold;              // the fixed threshold
  int32_t lPadWithBG;               // 1: paint with the dominant colour rather than lFillRGB
  int32_t lFillRGB[3];              // fill colour R, G, B, 0-255 each
  int32_t lRegionSize100In2;        // smallest region, hundredths of a square inch
  uint8_t byForegroundSensitivity;  // 0-20
  uint8_t byBackgroundSensitivity;  // 0-20
  int32_t lColorDetectRange;        // tolerance of the colour-of-interest filter, 0-255
  int32_t lErosionIterations;       // erosion passes of the mask
  int32_t lReserved[20];            // zero; nothing reads them
};
static_assert(sizeof(BgpParamBlock) == 132, "33 words in both builds");
static_assert(offsetof(BgpParamBlock, byThreshold) == 16, "byThreshold");
static_assert(offsetof(BgpParamBlock, lPadWithBG) == 20, "lPadWithBG");
static_assert(offsetof(BgpParamBlock, lFillRGB) == 24, "lFillRGB");
static_assert(offsetof(BgpParamBlock, lRegionSize100In2) == 36, "lRegionSize100In2");
static_assert(offsetof(BgpParamBlock, byForegroundSensitivity) == 40, "byForegroundSensitivity");
static_assert(offsetof(BgpParamBlock, byBackgroundSensitivity) == 41, "byBackgroundSensitivity");
static_assert(offsetof(BgpParamBlock, lColorDetectRange) == 44, "lColorDetectRange");
static_assert(offsetof(BgpParamBlock, lErosionIterations) == 48, "lErosionIterations");

// ---- Masks, planes and position tables ----

// Every mask and label plane of the module has this many spare pixels on each side: rows of
// width + 16 bytes, the first pixel at row 8, column 8.
constexpr int32_t kBgpMaskMargin = 8;
// Position tables carry this many repeated entries before the first and after the last entry,
// and positions have this many fraction bits.
constexpr int32_t kBgpTableBorder = 8;
constexpr int32_t kBgpPositionShift = 12;

// The byte offsets of R, G, B and of the fourth byte (0 where the code has none) of a pixel of
// channels bytes (1, 3 or 4) in channel-sequence code 0-5, into positions[0..3]. One channel sets
// positions[0] = 0 only. Returns 1; -2 for other channels, another code or a null pointer.
int32_t bgpGetRGBChannelSequence(int32_t channels, int32_t code, int32_t* positions);

// Fills table[0 .. count - 1] (table points at the first regular entry) with the index, in a grid
// of limit cells at toResolution, of the cell that holds the centre of each of count cells at
// fromResolution, in fixed point of shift fraction bits (0-30), clamped at limit - 1; the border
// entries before and after repeat the first and the last. Equal resolutions and counts give the
// identity. Returns 1; -2 for a resolution, count or limit below 1, a negative border, a shift
// outside 0-30 or a null table.
int32_t bgpGetPosition(int32_t* table, int32_t fromResolution, int32_t toResolution, int32_t count,
                       int32_t limit, int32_t border, int32_t shift);
// The same without checks or log lines, for the module's own tables.
void BgpFillPositions(int32_t* table, int32_t fromResolution, int32_t toResolution, int32_t count,
                      int32_t limit, int32_t border, int32_t shift);

// A block from the library allocator (the host's hooks when installed), for output the host
// frees with FreeMemory; and a block of work memory from the plain heap, released with
// SysFreeMemory. Contents as they come; null when memory is exhausted or size is beyond the
// allocators' 32 bits.
void* bgpAllocMemory(void* block, uint64_t size);
void* bgpSysAllocMemory(void* block, uint64_t size);
