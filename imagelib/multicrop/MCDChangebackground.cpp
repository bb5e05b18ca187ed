// A document's tilted rectangle copied from the page onto a page-size canvas at the same places.
#include <cmath>
#include <cstring>

#include "MCDCommon.h"
#include "MCDImageMakers.h"

namespace {

constexpr char kSource[] = "MCDChangebackground";

}  // namespace

int32_t MCDChangeBackground(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t x0, int32_t y0,
                            int32_t x1, int32_t y1, int32_t, double angle, uint8_t* canvas, int32_t,
                            int32_t bytesPerPixel) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDChangBack", kSource, __LINE__);
  if (src_image && canvas && bytesPerPixel > 0) {
    const double c = std::cos(angle), s = std::sin(angle);
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    const auto copy = [&](int64_t m, int64_t n) {
      if (m < xsize && n < ysize) {
        const size_t at = (static_cast<size_t>(n) * static_cast<size_t>(xsize) + static_cast<size_t>(m)) * bpp;
        memcpy(canvas + at, src_image + at, bpp);
      }
    };
    // The last column and row of the rectangle are not sampled: the 2 x 2 blocks reach them.
    for (int64_t j = y0; j < static_cast<int64_t>(y1) - 1; ++j)
      for (int64_t i = x0; i < static_cast<int64_t>(x1) - 1; ++i) {
        // Each sample point in double precision, from its own coordinates.
        const double x = angle == 0 ? static_cast<double>(i) : i * c - j * s;
        const double y = angle == 0 ? static_cast<double>(j) : i * s + j * c;
        if (!(x >= 0 && x <= xsize - 1.0 && y >= 0 && y <= ysize - 1.0)) continue;
        const int64_t m = static_cast<int64_t>(x), n = static_cast<int64_t>(y);
        copy(m, n), copy(m + 1, n), copy(m, n + 1), copy(m + 1, n + 1);
      }
  }
  trace.Out(__LINE__);
  return 0;
}
