// An upright rectangle of the page copied out.
#include <algorithm>
#include <cstring>

#include "MCDCommon.h"
#include "MCDImageMakers.h"

namespace {

constexpr char kSource[] = "MCDCropOnly";

}  // namespace

int32_t MCDCropOnly(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, int32_t, uint8_t* output, int32_t, int32_t bytesPerPixel) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDCropOnly", kSource, __LINE__);
  if (src_image && output && bytesPerPixel > 0 && x1 > x0 && y1 > y0) {
    // Only the part on the page is read; the output keeps its rows of x1 - x0 pixels.
    const int64_t bpp = bytesPerPixel, outRow = (static_cast<int64_t>(x1) - x0) * bpp;
    const int64_t left = std::max(x0, 0), right = std::min(x1, xsize);
    for (int64_t y = std::max(y0, 0); y < std::min(y1, ysize) && left < right; ++y)
      memcpy(output + (y - y0) * outRow + (left - x0) * bpp, src_image + (y * xsize + left) * bpp,
             static_cast<size_t>((right - left) * bpp));
  }
  trace.Out(__LINE__);
  return 0;
}
