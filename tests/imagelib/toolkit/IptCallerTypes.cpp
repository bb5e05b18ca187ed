// Compile-time check that the general toolkit's declarations are those its callers in document
// clean-up use: each function is assigned to a pointer of the caller's type, and the line record
// has the caller's layout.
#include <cstddef>
#include <cstdint>

#include "IptConvert.h"
#include "IptGeometry.h"
#include "IptHistogram.h"
#include "IptMask.h"
#include "IptResize.h"
#include "ToviRecords.h"

namespace {

// Resampling: source, its width, height and mode, the target's width, height and mode, and the
// address of the target pointer.
using ResizeCall = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               uint8_t**);
[[maybe_unused]] constexpr ResizeCall kResizeNearest = &iptResizeNearest;
[[maybe_unused]] constexpr ResizeCall kResizeBilinear = &iptResizeBilinear;

// Converters: pixels, width, height and the address of the output pointer.
using ConvertCall = int32_t (*)(uint8_t*, int32_t, int32_t, uint8_t**);
[[maybe_unused]] constexpr ConvertCall kConverters[] = {&iptRGB2Gray,  &iptRGBX2Gray, &iptXRGB2Gray,
                                                        &iptRGB2XRGB,  &iptRGB2RGBX,  &iptXRGB2RGB,
                                                        &iptXRGB2RGBX, &iptRGBX2RGB,  &iptRGBX2XRGB};

// Morphology: the mask, width, height, radii, the bit value, and an output pointer or null.
using MorphologyCall = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, uint8_t, uint8_t**);
[[maybe_unused]] constexpr MorphologyCall kDilate = &iptDilateMask;
[[maybe_unused]] constexpr MorphologyCall kErode = &iptErodeMask;

// Histograms: 256 counts, and the passes; the peak list, its count and the highest peak or null.
using SmoothCall = void (*)(int32_t*, int32_t);
using PeaksCall = void (*)(const int32_t*, int32_t*, int32_t*, int32_t*);
[[maybe_unused]] constexpr SmoothCall kSmooth = &iptSmoothHistogram;
[[maybe_unused]] constexpr PeaksCall kPeaks = &iptFindHistogramPeaks;

// Lines: two points and the line record; neighbour offsets: the stride and eight offsets.
using LineCall = void (*)(int32_t, int32_t, int32_t, int32_t, IptLine*);
using OffsetsCall = void (*)(int32_t, int32_t*);
[[maybe_unused]] constexpr LineCall kLine = &iptLineFromPoints;
[[maybe_unused]] constexpr OffsetsCall kOffsets = &iptNeighbourOffsets;

static_assert(sizeof(kConverters) / sizeof(kConverters[0]) == 9, "the nine colour converters");
static_assert(offsetof(IptLine, a) == 0 && offsetof(IptLine, b) == 4 && offsetof(IptLine, c) == 8 &&
                  offsetof(IptLine, steep) == 12 && sizeof(IptLine::steep) == 1,
              "a, b, c as 32-bit integers, then the byte steep");

// The point lists of the toolkit's contours and components are the pairs of 32-bit x and y that
// the callers read from contour stores and pass on as ToviPoint lists.
static_assert(sizeof(iptPoint) == 8 && offsetof(iptPoint, x) == 0 && offsetof(iptPoint, y) == 4,
              "x, then y, as 32-bit integers");
static_assert(sizeof(iptPoint) == sizeof(ToviPoint) && offsetof(ToviPoint, iX) == offsetof(iptPoint, x) &&
                  offsetof(ToviPoint, iY) == offsetof(iptPoint, y),
              "a point list reads the same as a ToviPoint list");

}  // namespace
