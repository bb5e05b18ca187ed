// The crop engine's edge maps: one flag byte per sample pixel (0x80 weak and 0x40 strong luminance
// edge, 0x20 off the scanner background, 0x10 chrominance edge; a byte above 15 is an edge point),
// from the 100-dpi luminance and chroma samples of a page or of its background strip, and the
// three erasers that clear edge points beside a side, below a bottom and of the previous
// document's bottom. The detectors only set flags; nothing writes outside the edge map's image.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

constexpr uint8_t kCdcEdgeWeak = 0x80;
constexpr uint8_t kCdcEdgeStrong = 0x40;
constexpr uint8_t kCdcEdgeOffBackground = 0x20;
constexpr uint8_t kCdcEdgeChroma = 0x10;

// The luminance detector: vertical gradients with their thresholds from the luminance step,
// horizontal ones (with DoDetectHorizontal) inside the central band from the vertical-edge step,
// and the pixels off the background (with DoGetBackground and DoUseBackgroundLum) against the
// background level, the side levels or the line-pair background lines (one value per sample
// column). The side margin (sample pixels) is 2 with a uniform side background. Returns 1, -2,
// or -3 without its scratch rows.
int32_t cdcGetDocEdges(int32_t DoUseBackgroundLum, int32_t DoDetectHorizontal, int32_t IsBgUniform,
                       int32_t sideMargin, const uint8_t* pLum, int32_t width, int32_t height, int32_t stride,
                       uint8_t* pEdge, int32_t edgeWidth, int32_t edgeHeight, int32_t edgeStride,
                       int32_t DoGetBackground, int32_t backgroundVal, int32_t BackgroundLumDiff,
                       int32_t BackgroundLumVDiff, int32_t backgroundValL, int32_t backgroundValR,
                       int32_t IsLinePair, const int32_t* pnSmpLineBg, const int32_t* pnSmpLineComBg);
// Vertical gradients only, and the pixels brighter than the background. Returns 1 or -2.
int32_t cdcGetDocEdgesV(const uint8_t* pLum, int32_t width, int32_t height, int32_t stride, uint8_t* pEdge,
                        int32_t edgeWidth, int32_t edgeHeight, int32_t edgeStride, int32_t DoGetBackground,
                        int32_t backgroundVal, int32_t BackgroundLumDiff, int32_t IsLinePair);
// Chroma above the threshold with enough neighbours above it (the pixels above and below count
// as one vote) on pixels that are no edge yet; every row and column. Returns 1 or -2.
int32_t cdcGetDocEdgesChrominance(const uint8_t* pChr, int32_t width, int32_t height, int32_t stride,
                                  uint8_t* pEdge, int32_t edgeWidth, int32_t edgeHeight, int32_t edgeStride,
                                  int32_t threshold);
// The same vote on the interior pixels of the background image.
int32_t cdcGetEdgesChrominance(const uint8_t* pChr, uint8_t* pEdge, int32_t width, int32_t height,
                               int32_t stride, int32_t edgeStride, int32_t threshold);
// The background image's edges (weak flags only) and, with the side flag, its outer columns off
// the left and right background. Returns 1 or -2.
int32_t cdcGetEdges(int32_t DoDetectSide, int32_t DoDetectHorizontal, const uint8_t* pImage, uint8_t* pEdge,
                    int32_t width, int32_t height, int32_t stride, int32_t edgeStride, int32_t step,
                    int32_t backgroundValL, int32_t backgroundValR);

// Clears the side of the slanted line through (x, y) at the angle (degrees) away from the
// document: left of it for a positive angle, right of it otherwise.
void cdcRemoveEdgeSide(uint8_t* pEdge, int32_t width, int32_t height, int32_t stride, double angle, int32_t x,
                       int32_t y);
// Seeks, from the bottom up, the first band of bandHeight rows along the slanted line through the
// pivot column in which every block of blockWidth columns is quiet, and clears everything on and
// below the line through it (or through defaultStart when no band is quiet).
void cdcSeekAndRemoveEdgeBottom(uint8_t* pEdge, int32_t width, int32_t height, int32_t stride, double angle,
                                int32_t pivot, int32_t defaultStart, int32_t depth, int32_t blockWidth,
                                int32_t bandHeight, int32_t quietLimit, int32_t blockMinimum);
// Clears the previous document's bottom at the top of the map: everything on or above the slanted
// line from startRow + margin at column 0, above rowLimit + margin; at 25 degrees and more also
// bounded by the perpendicular through the line's point on that last row.
void cdcRemoveLastEdgeBottom(uint8_t* pEdge, int32_t width, int32_t height, int32_t stride,
                             int32_t resolution, double angle, int32_t startRow, int32_t rowLimit,
                             double margin);
