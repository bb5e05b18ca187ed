// The crop engine's 100-dpi sample images: the sample grid, the three samplers that reduce a page
// (luminance, compensated luminance and chroma magnitude, the carried lines joined above the page)
// and the detector of bad sensor columns with its column map. Every sampler reads source columns
// through a column map, so a bad column never reaches the analysis.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// The fixed-point grid of a pair of scales (source pixels per sample pixel): whole scales step
// in whole pixels (unit 1, shift 0), any other in Q12 (unit 4096, shift 12). Sample i across lies
// on source column (i x stepX) >> shift, sample j down on row (j x stepY) >> shift.
struct CdcSampleGrid {
  int32_t unit;
  int32_t shift;
  int32_t stepX;
  int32_t stepY;
};
CdcSampleGrid cdcSampleGrid(float scaleX, float scaleY);

// The sample width and height of a width x height source, and the extra sample rows that reach
// past `extra` lines (pExtraRows may be null). Returns 1; -2 for a scale below 0.01 (nothing
// written); -7 when the grid has no sample across or down.
int32_t cdcGetResizeInfo(int32_t width, int32_t height, int32_t extra, int32_t* pSampleWidth,
                         int32_t* pSampleHeight, int32_t* pExtraRows, float scaleX, float scaleY);

// The page's sample images from the carried lines (pSrc1, lines1 rows, may be null: then lines1
// copies of the page's first row) joined above the page (pSrc2, lines2 rows), both of bytesPerLine:
// Org the plain luminance, Lum with the per-column compensation (null: none), Chr the chroma
// magnitude (with doChroma on a 3- or 4-channel source). A line-pair background samples pairs of
// rows in one column (else 2 x 2 blocks) and resamples both background lines to the sample columns.
// The column map (null: identity) names for each source column the column read in its place.
// Returns 1, -2, -3, or the failure of cdcGetRGBChannelSequence.
int32_t cdcResizeFromTwoInputs(int32_t doChroma, const uint8_t* pSrc1, const uint8_t* pSrc2,
                               const uint16_t* pPOICount, uint8_t* pOrg, uint8_t* pLum, uint8_t* pChr,
                               const int32_t* pPixelComp, int32_t IsLinePair, const int32_t* pBgLine1,
                               int32_t* pSmpBgLine1, const int32_t* pBgLine2, int32_t* pSmpBgLine2,
                               int32_t CbStep, int32_t CrStep, int32_t bitsPerChannel, int32_t nChannels,
                               int32_t channelSeq, int32_t width, int32_t lines1, int32_t lines2,
                               int32_t bytesPerLine, int32_t sampleWidth, int32_t sampleHeight,
                               int32_t dstStep, int32_t sampleResolution, float scaleX, float scaleY);

// The luminance of 2 x 2 blocks of one source (a background strip).
int32_t cdcResize(const uint8_t* pSrc, const uint16_t* pPOICount, uint8_t* pDst, int32_t bitsPerChannel,
                  int32_t nChannels, int32_t channelSeq, int32_t width, int32_t height, int32_t bytesPerLine,
                  int32_t sampleWidth, int32_t sampleHeight, int32_t dstStep, int32_t sampleResolution,
                  float scaleX, float scaleY);

// The chroma magnitude of single source pixels, shifted by the white-balance steps; a source other
// than 8 bits of 3 or 4 channels leaves the destination as it is.
int32_t cdcResizeChrominance(const uint8_t* pSrc, const uint16_t* pPOICount, uint8_t* pDst, int32_t CbStep,
                             int32_t CrStep, int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                             int32_t width, int32_t height, int32_t bytesPerLine, int32_t sampleWidth,
                             int32_t sampleHeight, int32_t dstStep, int32_t sampleResolution, float scaleX,
                             float scaleY);

// Finds the source columns that a defective sensor element spoiled (a constant column, or a
// streak apart from the columns a tenth of an inch away, all down the page) and maps each to the
// nearest good column, the right one first, less than R columns away (else to a neighbour's
// entry, column 0 standing before the image and the last column after it). pFlags (0xFF good,
// 0 bad) and pMap cover the width columns. With IsBgUniform 0 the outer nSide columns always stay
// good. Never fails: on any obstacle the map stays the identity.
void cdcGetBadPixels_8u(int32_t IsPageMode, int32_t IsBgUniform, int32_t nSide, const uint8_t* pSrc,
                        uint8_t* pFlags, uint16_t* pMap, int32_t bitsPerChannel, int32_t nChannels,
                        int32_t channelSeq, int32_t width, int32_t height, int32_t bytesPerLine,
                        int32_t XResolution, int32_t YResolution, int32_t thr, int32_t R);

// The colour formulas of the samples (10 fraction bits, floor): white gives luminance 254.
int32_t CdcLuminance(int32_t r, int32_t g, int32_t b);
int32_t CdcChromaB(int32_t r, int32_t g, int32_t b);
int32_t CdcChromaR(int32_t r, int32_t g, int32_t b);
// The chroma magnitude of (cb, cr) from the square-root table: 0-182.
int32_t CdcChromaMagnitude(int32_t cb, int32_t cr);
