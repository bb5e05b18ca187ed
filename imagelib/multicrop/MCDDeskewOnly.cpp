// A turned canvas resampled from the page where the page reaches; the rest of it stays.
#include "MCDCommon.h"
#include "MCDImageMakers.h"

namespace {

constexpr char kSource[] = "MCDDeskewOnly";

}  // namespace

int32_t MCDDeskewOnly(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1, double angle, uint8_t* output, int32_t channels, int32_t offX, int32_t offY,
                      NIDATA* pNi) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDDesOnly", kSource, __LINE__);
  // These zeros never reach the canvas: with fillOutside false McdResampleRect skips FillSpan, but
  // McdPrepareResampling still copies from the array.
  const uint8_t noFill[4] = {0, 0, 0, 0};
  McdResampling r;
  // Widened before subtracting, since the difference can exceed 32 bits: -2000000000 to 2000000000
  // gives 4000000000, which the INT32_MAX test below rejects.
  const int64_t w = static_cast<int64_t>(x1) - x0, h = static_cast<int64_t>(y1) - y0;
  // The preparation runs first, so an OutMode of 0 becomes ScanMode even when output is null.
  if (McdPrepareResampling(&r, src_image, xsize, ysize, angle, channels, noFill, false, pNi) && output &&
      w <= INT32_MAX && h <= INT32_MAX)
    McdResampleRect(r, static_cast<int64_t>(x0) + offX, static_cast<int64_t>(y0) + offY, static_cast<int32_t>(w),
                    static_cast<int32_t>(h), output);
  trace.Out(__LINE__);
  return 0;
}
