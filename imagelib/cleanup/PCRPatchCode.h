// The patch-code module: reading the four-bar patch code of a page and drawing patch-code sheets,
// with the patch-type tables and the module's busy marker.
#pragma once

#include <cstdint>

// ---- Patch types ----

// The bar pattern of a patch type (bit 3 the first bar, set = wide), indexed by status + 1034.
extern const int32_t kPCRCreatorPatterns[10];
// The status of a bar pattern, indexed by pattern - 3 (patterns 3..14); 0 for patterns 4 and 8.
extern const int32_t kPCRReaderTypes[12];
// The valid patterns as a bit mask over the pattern value: 3, 5, 6, 7, 9, 10, 11, 12, 13 and 14.
constexpr uint32_t kPCRValidPatterns = 0x7EE8u;

// 1 when pattern names a patch type.
inline bool pcrIsValidPattern(uint32_t pattern) {
  return pattern <= 14 && ((kPCRValidPatterns >> pattern) & 1u) != 0;
}
// The status of a valid pattern, else 0.
int32_t pcrTypeOfPattern(uint32_t pattern);
// The bar pattern of a patch-type status (-1034..-1025), else 0.
uint32_t pcrPatternOfType(int32_t type);

// ---- Engine codes ----

constexpr int32_t kPCRDone = 1;
constexpr int32_t kPCRNoResult = 2;
constexpr int32_t kPCRBadArgument = -2;
constexpr int32_t kPCRNoMemory = -3;
constexpr int32_t kPCRNotSupported = -4;
// The projection's code for a gray or colour column without an edge.
constexpr int32_t kPCRNoEdge = 601;

// ---- The reader's constants ----

constexpr int32_t kPCRSampleResolution = 200;  // samples per inch along a column
constexpr int32_t kPCRSamples = 920;           // samples per column (4.6 inches)
constexpr int32_t kPCRBackOff = 120;           // the window starts this far above the first edge
constexpr int32_t kPCREdgeThreshold = 24;
constexpr int32_t kPCRDarkThreshold = 112;
constexpr int32_t kPCRMinNarrow = 10;
constexpr int32_t kPCRMaxNarrow = 15;
constexpr int32_t kPCRMinWide = 20;
constexpr int32_t kPCRTolerance = 6;
constexpr int32_t kPCRQuietZone = 10;

// ---- Busy marker ----

// 1 while a PatchCode call runs. Nothing reads it to decide anything; the library's first
// initialisation and last termination clear it.
void pcrSetRunning();
void pcrReset();
int32_t pcrIsRunning();

// ---- Library-level entries (results are MSGOut, the status goes through pStatus) ----

// Looks for a patch code on the page at pSrc (1, 8, 24 or 32 bits; channel sequence 0-5; rows
// lBytesPerLine bytes apart, at least the packed row). Status: the patch type found, 0 for none,
// -1024 for a page under one inch or too narrow for one column. Resolutions of 0 or less count as
// 200. Three channels with sequence 2, 4 or 5 are refused (-4002/-1006): such a pixel has a byte in
// the next one.
int32_t pcrPatchCodeReader(const uint8_t* pSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                           int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                           int32_t* pStatus);

// Draws the sheet of patch type lType (-1034..-1025) into *pDst (rows of (lWidth x lBitsPerPixel +
// 7) / 8 bytes, written to *plBytesPerLine), or into a new zero-filled block when *pDst is null.
// A sheet under 3.45 inches either way gives status -1024 with nothing drawn; a block the creator
// allocated is then released and *pDst is null again, as on every failure. A caller's buffer is
// never released.
int32_t pcrPatchCodeCreator(int32_t lType, uint8_t** pDst, int32_t* plBytesPerLine, int32_t lBitsPerPixel,
                            int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lXResolution,
                            int32_t lYResolution, int32_t* pStatus);

// ---- Engines (engine codes above) ----

// Samples columns 0.4 inch apart in blocks of four and decides a pattern by two like valid reads in
// a row or four reads of one pattern; *pPattern gets it (0 for none) when the scan finishes.
int32_t PXPCRPatchCodeReader(uint32_t* pPattern, const uint8_t* pImage, int32_t lDepth, int32_t lChannels,
                             int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                             int32_t lXResolution, int32_t lYResolution);

// Paints the sheet of bar pattern ulPattern into pImage (lHeight rows of lBytesPerLine bytes).
int32_t PXPCRPatchCodeCreator(uint32_t ulPattern, uint8_t* pImage, int32_t lDepth, int32_t lChannels,
                              int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                              int32_t lXResolution, int32_t lYResolution);

// ---- The reader's column steps ----

// The run list of column x: samples 1/lSampleResolution inch apart (dark +1, light -1) rewritten in
// place as signed run lengths ended by 0. 1-bit images are sampled from the top row at pixel x + 7
// of its byte; gray and colour ones from lBackOff samples above the column's first edge. Never
// stores more than lLength samples nor reads a row outside the image. Returns 1, 601 (no edge; the
// buffer is left as it was), -2 bad arguments, -4 an unsupported pixel format.
int32_t pcrGetLineProjectData(int32_t x, int32_t* pSamples, int32_t lLength, int32_t lBackOff,
                              const uint8_t* pImage, int32_t lDepth, int32_t lChannels, int32_t lChannelSeq,
                              int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lYResolution,
                              int32_t lSampleResolution, int32_t lEdgeThreshold, int32_t lDarkThreshold);

// The bar pattern of the first four-bar group in the run list (0 for none). Returns 1, 2 when the
// list is missing or empty (pattern 0 written when pPattern is given), -2 without pPattern.
int32_t pcrCheckPatchCode(uint32_t* pPattern, const int32_t* pRuns, int32_t lLength, int32_t lResolution,
                          int32_t lMinNarrow, int32_t lMaxNarrow, int32_t lTolerance);
