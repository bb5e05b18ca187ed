// The crop-and-deskew engine behind the entry points: the page analysis of the first call, the
// output read of the second, the edge clean, the reset of a context set and the caller's
// default background.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// The engine functions that the entry points call, reached through one table so that the entry
// points stay the same while the engine grows (and tests can put a fake engine behind them).
// Each returns a module code; a null entry answers -4 (not supported).
struct CDCEngineEntries {
  // The first call's analysis of one page (data: its first line; depth 8; 1, 3 or 4 channels).
  // The out pointers may be null except the last two.
  int32_t (*PXCropDeskewCont)(CDC_SETTINGS* pSettings, CDC_SIDE* pSide, uint8_t* data, int32_t depth,
                              int32_t nChannels, int32_t channelSeq, int32_t width, int32_t height,
                              int32_t bytesPerLine, int32_t xResolution, int32_t yResolution, float* pAngle,
                              int32_t* pRequestLines, int32_t* pOriginX, int32_t* pOriginY,
                              int32_t* pOutWidth, int32_t* pOutHeight);
  // The second call: the output image from the analysed page, and the requested lines kept.
  int32_t (*PXReadCDCImage)(uint8_t* pSrc, uint8_t* pSrcReq, uint8_t* pDst, int32_t depth, int32_t nChannels,
                            int32_t srcChannelSeq, int32_t dstChannelSeq, int32_t width, int32_t height,
                            int32_t heightReq, int32_t bytesPerLine, int32_t dstBytesPerLine);
  // The edge clean of a finished image, in place; fills in inches.
  int32_t (*PXEdgeClean)(uint8_t* data, int32_t depth, int32_t nChannels, int32_t channelSeq, int32_t width,
                         int32_t height, int32_t bytesPerLine, int32_t xResolution, int32_t yResolution,
                         double fillTop, double fillLeft, double fillRight, double fillBottom);
};

extern CDCEngineEntries gCDCEngineEntries;

// The background step of the page analysis, for a side's first page (pSettings->nIsFirstDoc) or
// after its last page failed; otherwise it returns 1 at once. It settles the page's background
// tests for the model, resets the side, and searches its background in the page's first 0.3 inch:
// a line-pair background as it is, else the strip above the paper across the width or, failing
// that, left and then right of the centre; a side without a background keeps only the padding
// colour. Then the side's luminance and chroma differences take their steps and lower limits and
// the model's adjustment, and the caller's default colour stands in for a background not found.
// Returns 1, or the failing step's code (below 1) with which the page ends.
int32_t cdcSearchPageBackground(const CDC_SETTINGS* pSettings, int32_t IsRearSide, int32_t series,
                                CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, CDC_DOC* pDoc, CDC_OUT* pOut,
                                const uint8_t* data, int32_t nChannels, int32_t channelSeq, int32_t width,
                                int32_t height, int32_t bytesPerLine, int32_t xResolution,
                                int32_t yResolution, int32_t* DoUseBackgroundLum,
                                int32_t* DoUseBackgroundChr);

// Resets both sides (B, then A) of the context set selected on entry, turns both background
// tests on, restores the gap and page mode, and selects the ordinary set. Returns 1.
int32_t PXResetCDC();
// Stores the caller's default background value and whether to use it (set through
// cdcDefaultBackgroundColor).
void PXCDCSetDefaultBackgroundColor(int32_t nDepth, int32_t nEnableBGColor, int32_t nBGColor);
