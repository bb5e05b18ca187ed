// One-pass erosion of the document mask.
#include "MCDCommon.h"
#include "MCDMask.h"

namespace {

constexpr char kSource[] = "MCDErosion";

}  // namespace

int32_t MCDErosion(const uint8_t* in, int32_t width, int32_t height, uint8_t* out) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDEro", kSource, __LINE__);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = in + static_cast<int64_t>(r) * width;
    uint8_t* dst = out + static_cast<int64_t>(r) * width;
    const bool rowInside = r >= 2 && r <= height - 3;
    for (int32_t c = 0; c < width; ++c) {
      // The last pixel of a run of 255 outside the two-pixel border band goes.
      const bool inside = rowInside && c >= 2 && c <= width - 3;
      dst[c] = inside && row[c] == 255 && row[c + 1] == 0 ? 0 : row[c];
    }
  }
  trace.Out(__LINE__);
  return 0;
}
