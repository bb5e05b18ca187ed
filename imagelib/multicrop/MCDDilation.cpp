// One-pass dilation of the document mask.
#include "MCDCommon.h"
#include "MCDMask.h"

namespace {

constexpr char kSource[] = "MCDDilation";

}  // namespace

int32_t MCDDilation(const uint8_t* in, int32_t width, int32_t height, uint8_t* out) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDDil", kSource, __LINE__);
  // Interior: rows and columns 2 to n - 3. An interior pixel of 255 writes 255 at its own place
  // and at its four neighbours; in one pass in row order the writes of its left and upper
  // neighbour are replaced by a pixel's own, so what stays is this.
  const auto interior = [](int32_t i, int32_t n) { return i >= 2 && i <= n - 3; };
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = in + static_cast<int64_t>(r) * width;
    const uint8_t* below = row + width;
    uint8_t* dst = out + static_cast<int64_t>(r) * width;
    const bool rowInside = interior(r, height), belowInside = interior(r + 1, height);
    for (int32_t c = 0; c < width; ++c) {
      const bool colInside = interior(c, width);
      if ((rowInside && interior(c + 1, width) && row[c + 1] == 255) || (belowInside && colInside && below[c] == 255))
        dst[c] = 255;
      else if (rowInside && colInside)
        dst[c] = row[c] == 255 ? 255 : 0;
      else
        dst[c] = row[c];
    }
  }
  trace.Out(__LINE__);
  return 0;
}
