// The scanner background of a side: the test for a line-pair background, the cut of a clean
// background strip from the top of a page, the background value with its left and right values,
// the luminance and chroma differences that separate paper from background, the white-balance
// point, the black-background check; and the per-column background lines (the profile of a
// line-pair background, its second profile measured above each document, the compensation line of
// an ordinary background). Supported pixels: 8 bits, 1, 3 or 4 channels, channel code 0-5.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// ---- Background detection ----

// Whether the image's first `lines` rows show a line-pair background: nearly constant down each
// column, changing strongly between columns. *IsLinePair 0 or 1 (0 on every failure). Returns 1,
// 103 with too few lines, -2, -3, -4.
int32_t cdcIsLinePairsBGImage(const uint8_t* image, int32_t bitsPerChannel, int32_t nChannels,
                              int32_t channelSeq, int32_t width, int32_t lines, int32_t bytesPerLine,
                              int32_t YResolution, int32_t* IsLinePair);

// Cuts the background strip, the rows above the paper's leading edge, into pBackground (at least
// max(wantedLines, round(YResolution x 0.04)) rows of dstBytesPerLine): columns that change much
// earlier than their neighbours (dust, streaks) are spots, filled from the left neighbour; a strip
// shorter than the minimum is completed by mirrored rows. Returns 1 with the rows written in
// *pLines, or 103 (no background, *pLines 0) on every other path.
int32_t cdcGetBackground(const uint8_t* page, uint8_t* pBackground, int32_t width, int32_t height,
                         int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq, int32_t bytesPerLine,
                         int32_t XResolution, int32_t YResolution, int32_t wantedLines,
                         int32_t dstBytesPerLine, int32_t noiseThreshold, int32_t* pLines);

// Measures the background image (bgLines rows at the top of the page) and stores the side's
// background through cdcSetBackgroundInfo. pPadding holds R, G, B. Returns 1 (stored), 103 (none
// stored), -2, -3, -4.
int32_t cdcFindBackgroundColor(CDC_BG* pBg, CDC_IN* pIn, int32_t IsRearSide, int32_t DoUseBackgroundLum,
                               int32_t DoUseBackgroundChr, int32_t DoDetectSide, int32_t IsLinePair,
                               const uint8_t* page, const uint8_t* pBackground, int32_t bitsPerChannel,
                               int32_t nChannels, int32_t channelSeq, int32_t pageWidth,
                               int32_t pageBytesPerLine, int32_t bgWidth, int32_t bgBytesPerLine,
                               int32_t bgLines, int32_t XResolution, int32_t YResolution, int32_t DoPadColor,
                               const int32_t* pPadding);

// The white-balance steps that move the peak chroma of the page rows (outside the central half
// inch) to neutral. Gray or other depths give steps 0 and 1. Returns 1, -2, -3.
int32_t cdcGetWBPoint(const uint8_t* page, int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                      int32_t width, int32_t lines, int32_t bytesPerLine, int32_t XResolution,
                      int32_t YResolution, int32_t* pCbStep, int32_t* pCrStep);

// The background value (with the left and right values of the side columns when DoDetectSide),
// the luminance differences from a search over the edge counts of the background's 100-dpi
// sample, and with DoUseBackgroundChr on a colour page the chroma difference. The outputs start at
// the working values. Returns 1, 103 (no background, or a difference search failed), -2, -3, -7.
int32_t cdcGetBackgroundValue(int32_t DoUseBackgroundLum, int32_t DoUseBackgroundChr, int32_t DoDetectSide,
                              int32_t CbStep, int32_t CrStep, const uint8_t* page, const uint8_t* pBackground,
                              const uint16_t* pPOICount, int32_t bitsPerChannel, int32_t nChannels,
                              int32_t channelSeq, int32_t pageWidth, int32_t pageBytesPerLine,
                              int32_t bgWidth, int32_t bgBytesPerLine, int32_t lines, int32_t XResolution,
                              int32_t YResolution, int32_t* pDoDetectHorizontal, int32_t* pDoGetBackground,
                              int32_t* pBackgroundVal, int32_t* pBackgroundValL, int32_t* pBackgroundValR,
                              int32_t* pBackgroundLumDiff, int32_t* pBackgroundLumVDiff,
                              int32_t* pBackgroundChrDiff, float* pSideFraction);

// A black background shows as a dark frame (borderFraction inch wide) around the page rows: more
// than 2 x share of the frame's pixels at most level + tolerance, with a mean at most level. Sets
// *pDoGetBackground to the verdict and, when black, the three values to the frame's mean.
// Returns 1 (also when not black), or -2.
int32_t cdcCheckBlackBackground(const uint8_t* page, int32_t bitsPerChannel, int32_t nChannels,
                                int32_t channelSeq, int32_t width, int32_t lines, int32_t bytesPerLine,
                                int32_t XResolution, int32_t YResolution, int32_t* pDoGetBackground,
                                int32_t* pBackgroundVal, int32_t* pBackgroundValL, int32_t* pBackgroundValR,
                                int32_t level, int32_t tolerance, double borderFraction, double share);

// ---- Background lines ----

// Adds each column's luminance over rows firstRow .. min(lines, firstRow + mostRows) - 1 to the
// profile (which arrives cleared) and turns the sums into means. Returns 1, 103 (fewer rows than
// round(YResolution x 0.04)), -2, -4.
int32_t cdcGetLinePairsBackground(int32_t* pProfile, int32_t width, const uint8_t* image,
                                  int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                                  int32_t lines, int32_t bytesPerLine, int32_t YResolution, int32_t firstRow,
                                  int32_t mostRows);

// Per-column values that flatten the background to backgroundVal in three bands (0.7 inch at
// each side, half an inch in the middle), fading out over 63 columns towards the middle; 0
// between the bands. Returns 1, -2, -4.
int32_t cdcGetBgCompensatedLine(int32_t* pLine, int32_t width, const uint8_t* page, int32_t bitsPerChannel,
                                int32_t nChannels, int32_t channelSeq, int32_t lines, int32_t bytesPerLine,
                                int32_t XResolution, int32_t YResolution, int32_t backgroundVal);

// The second profile of a line-pair background: a copy of the first, or the mean of the rows above
// the document that are steady but differ from the first profile by thr or more, when enough of
// them come before the document. Returns 1, 103, -2, -3, or the result of the measurement.
int32_t cdcCompensateLinePairsBg(const int32_t* pProfile, int32_t* pProfile2, const uint8_t* page,
                                 int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq, int32_t width,
                                 int32_t lines, int32_t bytesPerLine, int32_t XResolution,
                                 int32_t YResolution, int32_t mostRows, int32_t thr);

// The background steps' pixel check: 8 bits, 1, 3 or 4 channels, code 0-5, else -4 with
// "Unsopported mode." for fn; then the format (-2 for channels beyond the pixel).
int32_t cdcBackgroundFormat(const char* fn, int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                            CdcPixelFormat* f);

// The luminance of a background profile: the byte, or (77 R + 150 G + 29 B + 128) >> 8.
inline int32_t CdcProfileLuminance(int32_t r, int32_t g, int32_t b) {
  return (77 * r + 150 * g + 29 * b + 128) >> 8;
}
