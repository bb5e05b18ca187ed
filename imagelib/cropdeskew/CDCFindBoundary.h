// The lines a side carries from one page to the next, and the preprocessing of a page: the carried
// lines put above it, bad sensor columns, the 100-dpi samples and the edge map, the previous
// document's bottom erased, and a first estimate of where the document lies in the sample.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// Keeps, for the side's next page (by pIn->IsRearSide), the lines the second call read beyond the
// page (pSrc may be null: nothing kept). Nothing is kept in page mode or without memory.
void cdcSetTopImageNext(CDC_IN* pIn, const uint8_t* pSrc, int32_t lines, int32_t bytesPerLine);
// Keeps the last lines of the page's scan area for the side's next page, at most a quarter of the
// page width in number. Nothing is kept in page mode or without memory.
void cdcSetTopExImageNext(CDC_IN* pIn, const uint8_t* pSrc, int32_t width, int32_t lines,
                          int32_t bytesPerLine);

// The carried lines put above a page after one at angleLast degrees: 60 % of them for a straight
// page, more for a skewed one (0.6 + 0.4 |tan|), never more than there are.
int32_t cdcCarriedLinesUsed(int32_t lines, double angleLast);

// Prepares the page (height: the lines of its scan area) for the analysis of its side: the pPOI
// block of pIn, the samples, the edge map and nDocPos_* of pInfo. Returns 1 ready, 2 too small,
// 102 no edge, -3 out of memory (the samples and the edge map of pInfo freed and their fields
// cleared), -4 a page above 65,535 pixels, or the failure of a step. A failure other than 2, -4
// and 102 marks the side's page as failed (nLastDocFailed).
int32_t cdcPreprocessing(CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, const uint8_t* page,
                         int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq, int32_t width,
                         int32_t height, int32_t bytesPerLine, double DetectSideRange);

// The document's first position in the edge map of pInfo (nDocPos_Top, _Left, _Right, _Bottom,
// sample pixels): from the first edge points down 20 columns across an inch, the outer columns
// that have edges beside them, and the lowest band of rows where the edges thicken. Returns 1, 102
// (no edge: the whole sample, 1, 1, W - 1, H - 1), or -3.
int32_t cdcFindInitPositions(CDC_INFO* pInfo);
