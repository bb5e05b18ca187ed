// The background module's entries: the colour list of a page for the automatic colour drop-out,
// its public colour record, and the translation of the pipelines' codes into the library's result
// and status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PixtrelRecords.h"

// One detected colour as the caller receives it (natural alignment, 60 bytes in both builds).
struct BgpColorInfo {
  int32_t lIndex;            // the colour's label in the returned mask
  int32_t lColorIndex;       // colour group
  int32_t lFeatureType;      // 1 chromatic, 2 neutral, 0 other
  int32_t lRegionSizeRatio;  // percent of the analysed pixels
  int32_t lC1C2Ratio;        // C1 x 100 / C2, 9999 when C2 is 0
  uint8_t RGB[3];            // R, G, B
  int32_t LCC[3];            // L, C1, C2
  int32_t lLCCRangeL[3];     // lower bounds of L, C1, C2
  int32_t lLCCRangeH[3];     // upper bounds of L, C1, C2
};
static_assert(sizeof(BgpColorInfo) == 60, "60 bytes in both builds");
static_assert(offsetof(BgpColorInfo, RGB) == 20, "RGB at 20");
static_assert(offsetof(BgpColorInfo, LCC) == 24, "LCC at 24");
static_assert(offsetof(BgpColorInfo, lLCCRangeL) == 36, "lLCCRangeL at 36");
static_assert(offsetof(BgpColorInfo, lLCCRangeH) == 48, "lLCCRangeH at 48");

// A pipeline's code as the entries report it: 2 (page under one inch or over 65535 pixels) 0 with
// SS_NOOUTPUT; 0 or more success; -2 ERR_BADVALUE/SS_ILLEGALDATA; -3 ERR_LOWMEMORY/SS_LOWMEMORY;
// -4 ERR_NOTSUPPORT/SS_NOTSUPPORT; any other negative code ERR_UNKNOWN/SS_ILLEGALDATA.
PXEngineOutcome BgpTranslateCode(int32_t code);

// Lists up to MaxColorCount (1-16) colours of the 8-, 24- or 32-bit page pSrc into pColor, largest
// first, with their number in *plColorCount and the status in *pStatus. lMode 0-5 selects the
// colour-of-interest filter (none, red, green, blue apart, chromatic, not dark) with tolerance
// lColorDetectRange; lDetectForegroundOnly analyses the foreground alone (lPerformanceMode 0
// dynamic threshold, 1 byThreshold, 2 the document threshold) and then writes it, labelled with
// the colours' lIndex, into pMaskROI when given (lROIBytesPerLine a row). Resolutions below 1
// count as 200. MaxColorCount below 1 does nothing (0/0, count 0). Records are copied only when
// the pipeline lists them (success, a page too small, or an unexpected code); the count is stored
// on every path where its pointer is given.
int32_t bgpColorDetection(int32_t* plColorCount, int32_t MaxColorCount, BgpColorInfo* pColor,
                          const uint8_t* pSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                          int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                          int32_t DetectResolution, int32_t lMode, int32_t lDetectForegroundOnly,
                          int32_t lPerformanceMode, uint8_t byThreshold, uint8_t byForegroundSensitivity,
                          int32_t lColorDetectRange, int32_t lErosionIterations, uint8_t* pMaskROI,
                          int32_t lROIBytesPerLine, int32_t* pStatus);

// Writes into *pDst a copy of the 8-, 24- or 32-bit page pSrc (lWidth x lHeight, rows
// lBytesPerLine apart, channel-sequence code 0-5) whose background is cleaned: lMode 0 snaps the
// background to its detected colours, 1 replaces it (lDoRemoveAll 1 or 2 with the fill colour, or
// with lPadWithBG the paper's colour). *pDst == pSrc works in place; another buffer there must
// hold lHeight x lBytesPerLine bytes; null asks for a new block of that size (the host frees it
// with FreeMemory; its row padding is 0). Resolutions below 1 count as 200. On a failure after the
// output was allocated it is freed and *pDst is null again. Result and status as BgpTranslateCode;
// a null pStatus gives -4003.
int32_t bgpBackgroundProcess(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq,
                             int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution,
                             int32_t lYResolution, int32_t lMode, int32_t lDoRemoveAll, int32_t lPadWithBG,
                             int32_t lDisableHatchRemoval, int32_t lPerformanceMode, uint8_t byThreshold,
                             int32_t lRegionSize100In2, uint8_t byForegroundSensitivity,
                             uint8_t byBackgroundSensitivity, uint8_t byFillR, uint8_t byFillG,
                             uint8_t byFillB, int32_t* pStatus);

// The module's busy marker: 1 while a BackgroundProcess call runs. Nothing reads it to decide
// anything; the library's first initialisation and last termination clear it.
void bgpSetRunning();
void bgpReset();
int32_t bgpIsRunning();
