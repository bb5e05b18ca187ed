// Automatic colour drop-out: a whole colour family (red, green or blue ink at any strength, the
// caller's colours or the page's dominant colour) removed from a 24- or 32-bit page by distances
// from the drop colours' lines through the paper colour, as gray or 1-bit output; the pixel kernel
// DoDropColor and the merge of two of its gray results.
#pragma once

#include <cstdint>

#include "BGPBackgroundProcessing.h"
#include "PixtrelRecords.h"

// One colour to drop. DoDropColor reads R, G, B; the rest is filled for the caller's colours.
struct DropColorEntry {
  uint8_t R, G, B;
  uint8_t C1, C2;
  int32_t ratio;
  int32_t cls;
};

// Removes the colours of pEntries (count 1-6; entries equal to the background are compacted out
// of the list in place) from the page pSrc (width x height pixels, rows packed: 3 bytes for
// ScanMode 4, 4 for 8 and 16 with the colour from byte 0 or 1) into a gray map of each pixel's
// distance from the lines through the background and each drop colour, toward the keep colour:
// ink on a line turns white, the keep colour black. OutMode 2: width x height gray bytes into
// *ppOut, darkened by 2 x darken + 1 unless Gray.DropThreshold is 10. Otherwise the gray map is
// binarised into *ppOut by DynamicThreshold, after the record has been made to describe it (8-bit
// gray, width bytes a row; these fields stay). Mode 5 with pPlane: the plane's pixels equal to
// planeValue are black in 1-bit output; with any plane, they take their G in gray output.
// Returns 0; 1 when no usable line is left (every colour equal to the background, or its line
// undefined) with *ppOut untouched; -4002 for a count of 0 or above 6 or an unknown pixel layout
// (nothing allocated); -4001 when memory runs out; or DynamicThreshold's failure.
int32_t DoDropColor(const uint8_t* pSrc, int32_t width, int32_t height, uint16_t xres, int32_t mode,
                    const uint8_t* pPlane, int32_t planeValue, DropColorEntry* pEntries, int32_t count,
                    int32_t bgR, int32_t bgG, int32_t bgB, int32_t keepR, int32_t keepG, int32_t keepB,
                    int32_t darken, uint8_t** ppOut, int32_t* pOutWidth, int32_t* pOutHeight, NIDATA* pNi,
                    int32_t* pStatus);

// Byte by byte: 255 where either of pA and pB is above 244, else the larger. *ppOut may be pA or
// pB. Returns 0.
int32_t MergeDropImages(const uint8_t* pA, int32_t width, int32_t height, const uint8_t* pB, uint8_t** ppOut);

// The drop-out engine of AdvColorDrop2's automatic modes: filter 1-3 a family (red, green, blue),
// 4 the caller's colours (pCustom: R, G, B triples ended by 255, 255, 255), 5 the page's dominant
// family; performance nonzero the fast mode (fixed presets for filters 1-3). OutMode 2 gives
// width x height gray bytes, OutMode 1 (width / 8) x height 1-bit bytes in *ppOut, allocated here
// when null (and then released again on a failure; a buffer the caller passed in stays). Writes
// *pOutWidth, *pOutHeight and the record fields of the drop-out (the DropThreshold cap,
// Sensitivity, BW.Threshold, and after 1-bit output the 8-bit gray input description). Returns 0,
// -4002 (filter or output mode), -4007 (zero size or resolution), -4001 (memory, or sizes beyond
// 32 bits), -4005 (no paper colour), -4003 (the caller's list), or the failing callee's result.
// pStatus receives what the detection and the dynamic threshold write; the engine itself never
// writes it.
int32_t DoAutoColorDropout(const uint8_t* pSrc, int32_t width, int32_t height, uint16_t xres, int32_t filter,
                           int32_t performance, const uint8_t* pCustom, uint8_t** ppOut, int32_t* pOutWidth,
                           int32_t* pOutHeight, NIDATA* pNi, int32_t* pStatus);

// The colour detection the engine calls: bgpColorDetection, or the stand-in a test installs with
// SetAutoDropoutDetectionSeam (null restores bgpColorDetection).
typedef int32_t (*AutoDropoutDetectFn)(int32_t* plColorCount, int32_t MaxColorCount, BgpColorInfo* pColor,
                                       const uint8_t* pSrc, int32_t lBitsPerPixel, int32_t lChannelSeq,
                                       int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                                       int32_t lXResolution, int32_t lYResolution, int32_t DetectResolution,
                                       int32_t lMode, int32_t lDetectForegroundOnly, int32_t lPerformanceMode,
                                       uint8_t byThreshold, uint8_t byForegroundSensitivity,
                                       int32_t lColorDetectRange, int32_t lErosionIterations,
                                       uint8_t* pMaskROI, int32_t lROIBytesPerLine, int32_t* pStatus);
void SetAutoDropoutDetectionSeam(AutoDropoutDetectFn fn);

// ---- Pieces of the engine, open to the tests ----

// The record made to describe a width x height 8-bit gray plane for the dynamic threshold:
// BitsPerPixel 8, ScanMode 2, Channels 1, BW.ThresholdMode 1, BytesPerLine width, BW.BytesPerLine
// width / 8.
void DropDescribeGrayIntermediate(NIDATA* pNi, int32_t width);

// The normal of the line through the background with direction d toward k (both relative to the
// background), in extended precision, each component of 1024 x n truncated. False when d or the
// part of k across the line is the zero vector (tested exactly in integers): no normal.
bool DropLineNormal(const int32_t d[3], const int32_t k[3], int32_t N[3]);
// Chroma of a colour: C1 = floor((R - B) / 2) + 128, C2 = floor((2G - R - B) / 4) + 128.
int32_t DropChroma1(int32_t r, int32_t g, int32_t b);
int32_t DropChroma2(int32_t r, int32_t g, int32_t b);
// The distance of black from the line through the background and colour p, in levels (0 when the
// line is undefined).
int32_t DropBlackLineDistance(const int32_t p[3], const int32_t bg[3]);
// The drop threshold written back and the sensitivity for a DropThreshold dt, and the foreground
// sensitivity F derived from it.
struct DropSensitivity {
  int32_t dropThreshold, sensitivity, foreground;
};
DropSensitivity DropSensitivityOf(int32_t dt);
// A caller's colour as an entry: C1, C2 and the ratio floor(C1 x 100 / C2) (9999 when C2 is 0).
DropColorEntry DropCustomColour(int32_t R, int32_t G, int32_t B);
// The class of a caller's colour (2 gray, 3 red, 4 green, 5 blue, 6 other); a near-neutral colour
// with one channel ahead is classed by it and that channel raised by 20 (at most 255).
int32_t DropClassifyCustom(DropColorEntry& e);
