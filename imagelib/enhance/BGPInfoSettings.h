// The background module's colour space LCC, its working copies of a page at a lower resolution
// (an interleaved copy; RGB and LCC planes with a reduced mask), and its mask morphology.
#pragma once

#include <cstdint>

// ---- LCC: L = (R + G + B) / 3, C1 = floor((R - B) / 2) + 128, C2 = floor((2G - R - B) / 4) + 128 ----

// One pixel R, G, B to L, C1, C2 (bytes, and signed 32-bit values; the two agree on bytes).
void bgpRGBToLCC(const uint8_t* rgb, uint8_t* lcc);
void bgpRGBToLCC32(const int32_t* rgb, int32_t* lcc);
// The inverse, with C1' = C1 - 128, C2' = C2 - 128 and truncating divisions:
// R = L + C1' - 2 C2' / 3, G = L + 4 C2' / 3, B = L - C1' - 2 C2' / 3. The 32-bit form leaves the
// results unclamped for its callers; the byte form clamps them to 0-255.
void bgpLCCToRGB32(const int32_t* lcc, int32_t* rgb);
void bgpLCCToRGB(const uint8_t* lcc, uint8_t* rgb);

// ---- Working copies ----

// A reduced interleaved copy of an 8-bit page (1, 3 or 4 channels in channel-sequence code 0-5) at
// outResolution (at least 50 dpi): outWidth x outHeight pixels of one byte (a one-channel source)
// or R, G, B (outChannels 3, outSequence 0 or 1), rows outBytesPerLine apart from dst. Each output
// pixel samples the source pixel whose cell holds its centre (nearestOnly nonzero), or takes the
// mean of the nine samples k source pixels around it and on it, k = (srcXRes / outResolution) / 2
// within 1-8, clamped at the page's edges. Returns 1; -2 for wrong parameters (also a colour
// source with one output channel and a source resolution below 1); -3 without work memory.
int32_t bgpScaleRGB(const uint8_t* src, uint8_t* dst, int32_t bitsPerChannel, int32_t srcChannels,
                    int32_t srcSequence, int32_t srcWidth, int32_t srcHeight, int32_t srcBytesPerLine,
                    int32_t srcXResolution, int32_t srcYResolution, int32_t outChannels, int32_t outSequence,
                    int32_t outWidth, int32_t outHeight, int32_t outBytesPerLine, int32_t outResolution,
                    int32_t nearestOnly);

// The detection copies of a page and its mask (255 marks a mask pixel) at outResolution: the R, G,
// B planes and the L, C1, C2 planes (three plane pointers each, rows planeBytesPerLine apart), the
// mask sampled at outResolution into outMask, and *maskCount = its 255s. With fill on, a pixel whose
// mask sample is not 255 takes the colour of the nearest mask pixel found left, right, up, down at
// distances 1 to fillRadius (1-8). A positive blur strength then smooths each plane with
// PXFBlur_8u_C1 (blurType, blurRadius, blurStrength percent). A one-channel source gives G = B = R
// and C1 = C2 = 128. Returns the blur's last result or 1; -2 for wrong parameters (also a source
// resolution below 1); -3 without work memory; the blur's failure. *maskCount is 0 after a failure
// before the sampling and the sampling's count after a failed blur.
int32_t bgpScaleToRGBLCC(const uint8_t* src, const uint8_t* srcMask, uint8_t* const* rgbPlanes,
                         uint8_t* const* lccPlanes, uint8_t* outMask, int32_t* maskCount,
                         int32_t bitsPerChannel, int32_t channels, int32_t sequence, int32_t srcWidth,
                         int32_t srcHeight, int32_t srcBytesPerLine, int32_t srcXResolution,
                         int32_t srcYResolution, int32_t maskWidth, int32_t maskHeight,
                         int32_t maskBytesPerLine, int32_t maskResolution, int32_t outWidth,
                         int32_t outHeight, int32_t planeBytesPerLine, int32_t outMaskBytesPerLine,
                         int32_t outResolution, int32_t fill, int32_t fillRadius, int32_t blurType,
                         int32_t blurRadius, int32_t blurStrength);

// ---- Mask morphology (values are compared and written as their low byte) ----

// 4-neighbour erosion of the regions of foreground, iterations times, from src into dst (which may
// be src): a pixel stays foreground when it is not background and its four neighbours are
// foreground; the outer ring becomes background. Count 0 copies (nothing in place); a negative
// count makes one pass. Returns 1; -2 for null masks or a size or row length below 1; -3 without
// work memory.
int32_t bgpPatternErosion(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                          int32_t srcBytesPerLine, int32_t dstBytesPerLine, int32_t background,
                          int32_t foreground, int32_t iterations);
// One step of 4-neighbour dilation of value in place, from the mask as it was before the call
// (pixels beyond the edges repeat the edge). Returns 1; -2 for a null mask, height below 3, width
// below 1 or a row shorter than the width; -3 without work memory (the mask unchanged).
int32_t bgpMaskDilation(uint8_t* mask, int32_t width, int32_t height, int32_t bytesPerLine, int32_t value);
// Writes replacement into dst wherever src holds find (dst may be src). Returns 1; -2 for null
// masks, a size below 1 or a row shorter than the width.
int32_t bgpMaskFillValue(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                         int32_t srcBytesPerLine, int32_t dstBytesPerLine, int32_t find, int32_t replacement);

// ---- Foreground masks and the document threshold ----

struct NIDATA;
struct BgpColorRecord;

// A page (8 bits per channel in 1, 3 or 4 channels, or 1 bit per pixel with bit 1 bright) into a
// byte mask of maskWidth x maskHeight at maskResolution: bright pixels (8 bit: the byte, or
// R + 2G + B against 4 x threshold, at or above the threshold) take bright, the others dark. Each
// mask pixel samples the page through the module's position tables; a 1-bit page at the mask's
// resolution gives its bits in order, the pixels beyond 8 x bytesPerLine repeating the last.
// Returns 1; -2 for wrong parameters; -3 without work memory.
int32_t bgpThreshold(const uint8_t* src, uint8_t* mask, int32_t bitsPerChannel, int32_t channels,
                     int32_t sequence, int32_t width, int32_t height, int32_t bytesPerLine,
                     int32_t xResolution, int32_t yResolution, int32_t maskWidth, int32_t maskHeight,
                     int32_t maskBytesPerLine, int32_t maskResolution, int32_t bright, int32_t dark,
                     int32_t threshold);

// The same mask made by the library's dynamic threshold at sensitivity (low byte): the page must
// have packed rows (width x channels), equal resolutions and, in colour, channel sequence 1, 2 or
// 5. threshold is handed to bgpThreshold, which ignores it for the 1-bit result. Returns the
// unpacking's result; -2 for wrong parameters; -3 without memory; -4 for unequal resolutions,
// padded rows or another channel sequence; -7 when the dynamic threshold fails.
int32_t bgpExtractForegroundDT(const uint8_t* src, uint8_t* mask, int32_t bitsPerChannel, int32_t channels,
                               int32_t sequence, int32_t width, int32_t height, int32_t bytesPerLine,
                               int32_t xResolution, int32_t yResolution, int32_t maskWidth,
                               int32_t maskHeight, int32_t maskBytesPerLine, int32_t maskResolution,
                               int32_t bright, int32_t dark, int32_t sensitivity, int32_t threshold);

// The dynamic threshold as bgpExtractForegroundDT calls it; tests put a recording double in its
// place (null restores the library's).
using BgpDynamicThresholdFn = int32_t (*)(uint8_t* pDst, const uint8_t* pSrc, NIDATA* pNi, int32_t lines,
                                          int32_t* pStatus, int32_t option);
void BgpSetDynamicThresholdForTest(BgpDynamicThresholdFn fn);

// The document threshold of a page from the gray histogram of a copy sampled at workResolution:
// the lowest left edge among the peaks found one after another until the removed peaks hold 60 %
// of the pixels (a peak bringing them above 89 % counts no more once one was taken), skipping
// peaks below minPeak and left edges below minEdge; defaultThreshold when none is taken. The byte
// is stored only on success. Returns 1; -2 for wrong parameters; -3 without work memory; the
// failure of a table, the smoothing or the peak search.
int32_t bgpDetectDocThreshold(const uint8_t* src, int32_t bitsPerChannel, int32_t channels, int32_t sequence,
                              int32_t width, int32_t height, int32_t bytesPerLine, int32_t xResolution,
                              int32_t yResolution, int32_t workResolution, double areaRatio,
                              uint8_t defaultThreshold, int32_t minPeak, int32_t minEdge, uint8_t* threshold);

// ---- Colour-of-interest filter and the colour list ----

// Sets to reject every mask pixel (not already reject) whose page colour the filter of mode
// rejects with tolerance: 4, 5, 6 the red, green or blue channel within tolerance of another;
// 7 near gray; 8 dark. Mode 3 changes nothing. Without a mask a scratch row stands in. The mask
// pixel (x, y) belongs to page pixel (x, y); a mask larger than the page is used over the page's
// area only. Returns 1; -2 for wrong parameters; -3 without the scratch row (mask unchanged).
int32_t bgpCheckImageCOI(const uint8_t* src, uint8_t* mask, int32_t bitsPerChannel, int32_t channels,
                         int32_t sequence, int32_t width, int32_t height, int32_t bytesPerLine,
                         int32_t maskWidth, int32_t maskHeight, int32_t maskBytesPerLine, int32_t mode,
                         int32_t reject, int32_t fill, int32_t tolerance);

// Copies up to maxCount of the detected records (1-based, up to 17) into out (0-based) by
// decreasing lRegionSizeRatio (ties: the lower position; negative ratios never), RGB recomputed
// from LCC and clamped, and stores their number. Returns 1; -2 for a null pointer (a given count
// is set to 0).
int32_t bgpSetColor(int32_t detectedCount, int32_t* outCount, int32_t maxCount,
                    const BgpColorRecord* detected, BgpColorRecord* out);

// Writes into every nonzero pixel of the region-of-interest mask the nonzero label that the label
// mask holds at its position (position tables between the two resolutions). A count below 1 does
// nothing. Returns 1; -2 for wrong parameters; -3 without work memory.
int32_t bgpMarkROIColor(int32_t colorCount, const uint8_t* label, int32_t labelWidth, int32_t labelHeight,
                        int32_t labelBytesPerLine, int32_t labelResolution, uint8_t* roi, int32_t roiWidth,
                        int32_t roiHeight, int32_t roiBytesPerLine, int32_t roiResolution);

// ---- The colour list of the background processing ----

// Settles the background colours that the detector listed (records 1 to *count of the 1-based
// list, at most 16; lColorIndex 1-16 names a record's class) against the label mask (width x
// height, rows bytesPerLine apart):
// - mode 1 with darkMerge drops dark records (L below 64) whose class has no record of L 64 or more,
//   their labels becoming 255;
// - the dominant class is the first with the largest summed lRegionSizeRatio (mode 2: only a class
//   with a record of L 64 or more, and only with darkMerge);
// - mode 1 with removeAll paints every record with fill, or with padWithBG the first record of the
//   dominant class, and ends there;
// - brightness brightens records above L 168 by 5 % and darkens those below L 80 by 5 %;
// - *sensitivity (may be null) moves by steps[i] for the first areas[i] that the total share of at
//   most maxClasses classes exceeds;
// - mode 1 keeps only the dominant class, relabelled 1, 2, ... in slots and mask with the fill
//   colour (the other labels become 255); mode 2 gives the dominant class the fill colour.
// *count and *sensitivity are written back on every path. Returns 1; -2 for wrong parameters
// (null fill, count or list, a mask missing or under 1 pixel, a count above 16); the failure of a
// label fill.
int32_t bgpSetPaddingColor(int32_t mode, int32_t removeAll, int32_t darkMerge, int32_t brightness,
                           int32_t padWithBG, const int32_t* fill, int32_t* count, BgpColorRecord* list,
                           int32_t* sensitivity, uint8_t* mask, int32_t width, int32_t height,
                           int32_t bytesPerLine, int32_t maxClasses, const int32_t* areas,
                           const int32_t* steps);
