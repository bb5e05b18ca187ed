// The last step of the background processing: background pixels snapped to the detected colour
// they match, or every background pixel replaced by one fill colour.
#pragma once

#include <cstdint>

#include "BGPDetection.h"

// The settings of the snap's matching, derived once per call.
struct BgpSnapRule {
  int32_t q;       // ratio tolerance: toleranceBase + (17 - M) / 3, at least 0
  int32_t qLabel;  // the ratio bound of a labelled pixel, about 0.8 q + 3.2
  int32_t mid;     // (chromaHigh + chromaLow) / 2
  int32_t chromaHigh, chromaLow;
  int32_t distanceLimit;  // the farthest colour a pixel may snap to
  int32_t interior[3];    // L, C1, C2 tolerances inside the page
  int32_t edge[3];        // the same near the page's edges
};

// The rule of a call: q, qLabel and mid from M, toleranceBase and the chroma limits.
BgpSnapRule BgpMakeSnapRule(int32_t chromaHigh, int32_t chromaLow, int32_t M, const int32_t* interior,
                            const int32_t* edge, int32_t distanceLimit, int32_t toleranceBase);

// The columns (or rows) from each edge that are judged with the edge tolerances: resolution x
// edgeZone inches, rounded, the product formed in single precision.
int32_t BgpEdgeZone(int32_t resolution, float edgeZone);

// The class of a colour pixel: 1 chromatic, 2 neutral, 0 other; W is its C1 x 100 / C2 (9999 when
// C2 is 0).
int32_t BgpSnapPixelClass(int32_t C1, int32_t C2, const BgpSnapRule& rule, int32_t* W);

// The colour (1 to count of the 1-based list, which holds positions 0 to 16) that a reduced pixel
// snaps to, or 0: a gray value g (lcc null) or a colour pixel of L, C1, C2, with the 50-dpi label
// (1-16 a colour, anything else none) and the tolerances T of its place on the page.
int32_t BgpSnapMatchGray(int32_t g, int32_t label, int32_t count, const BgpColorRecord* list,
                         const BgpSnapRule& rule, const int32_t* T);
int32_t BgpSnapMatchColor(const int32_t* lcc, int32_t label, int32_t count, const BgpColorRecord* list,
                          const BgpSnapRule& rule, const int32_t* T);

// Writes into dst (which holds a copy of src) the foreground pixels of src (full-mask value 0) and,
// for each background pixel, the colour of the list (1-based, count colours, positions 0 to 16)
// that its reduced pixel matches (labels from the 50-dpi mask), deciding once per reduced pixel;
// a pixel that matches nothing keeps dst's value. Pixels are 8-bit with 1, 3 or 4 channels in
// channel-sequence code 0-5; only R, G and B are read or written. The reduced image has p planes
// (1 gray, 3 colour with sequence code 0 or 1). Masks and images point at their first pixel.
// Returns 1 (also for a count below 1, which does nothing); -2 for wrong parameters; -3 without
// work memory (dst unchanged).
int32_t bgpColorSnap(int32_t count, const BgpColorRecord* list, int32_t bitsPerChannel, int32_t channels,
                     int32_t channelSeq, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                     int32_t srcStride, int32_t dstStride, int32_t xResolution, int32_t yResolution,
                     const uint8_t* reduced, int32_t p, int32_t reducedSeq, int32_t reducedWidth,
                     int32_t reducedHeight, int32_t reducedStride, int32_t reducedResolution,
                     const uint8_t* fullMask, int32_t fullWidth, int32_t fullHeight, int32_t fullStride,
                     int32_t fullResolution, const uint8_t* mask50, int32_t width50, int32_t height50,
                     int32_t stride50, int32_t resolution50, float edgeZone, int32_t chromaHigh,
                     int32_t chromaLow, int32_t M, const int32_t* interior, const int32_t* edge,
                     int32_t distanceLimit, int32_t toleranceBase);

// Replaces every background pixel of dst by fill (R, G, B; a gray page takes the low byte of R):
// row 0 is filled and copied into every row (its fourth bytes too), then the foreground pixels
// (full-mask value 0) get the R, G, B of src back. Returns 1; -2 for wrong parameters; -3 without
// work memory (dst unchanged).
int32_t bgpRemoveAllRegion(const int32_t* fill, int32_t bitsPerChannel, int32_t channels, int32_t channelSeq,
                           const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcStride,
                           int32_t dstStride, int32_t xResolution, int32_t yResolution,
                           const uint8_t* fullMask, int32_t fullWidth, int32_t fullHeight, int32_t fullStride,
                           int32_t fullResolution);
