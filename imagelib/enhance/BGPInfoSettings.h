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
