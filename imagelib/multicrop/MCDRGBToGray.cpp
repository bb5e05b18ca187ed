// The gray page of a colour page, and the hand-out of one entry of the result lists.
#include <algorithm>

#include "MCDCommon.h"
#include "MCDPreparation.h"
#include "MCDResultLists.h"

namespace {

constexpr char kSource[] = "MCDRGBToGray";

inline uint8_t GrayOf(uint8_t c0, uint8_t c1, uint8_t c2) {
  const int v = std::max(c0, std::max(c1, c2)), m = std::min(c0, std::min(c1, c2));
  // Dark saturated colours are lifted above the black background's level.
  return static_cast<uint8_t>(v - m > 25 && v < 40 ? v + 20 : v);
}

// One loop per pixel size, so that the compiler sees a constant step.
template <int kStep>
void ToGray(const uint8_t* src, size_t pixels, int first, uint8_t* gray) {
  const uint8_t* p = src + first;
  for (size_t i = 0; i < pixels; ++i, p += kStep) gray[i] = GrayOf(p[0], p[1], p[2]);
}

}  // namespace

int32_t MCDRGBToGray(const uint8_t* src, int32_t width, int32_t height, uint8_t* gray, const NIDATA* pNi) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDRGBToGray", kSource, __LINE__);
  const size_t pixels = static_cast<size_t>(McdImageBytes(width, height, 1));
  if (src && gray && pixels > 0) {
    const McdPixelLayout layout = McdLayoutOf(pNi ? pNi->InImage.ScanMode : 0);
    if (layout.bytes == 3)
      ToGray<3>(src, pixels, layout.channel[0], gray);
    else if (layout.bytes == 4)
      ToGray<4>(src, pixels, layout.channel[0], gray);
    else
      std::fill(gray, gray + pixels, GrayOf(src[0], src[1], src[2]));
  }
  trace.Out(__LINE__);
  return 0;
}

int32_t MCDGetOutputImage(uint8_t** image, int32_t* width, int32_t* height, int32_t index) {
  const McdTrace trace(kMcdTierList, __func__, "MCDGetOutputImage", kSource, __LINE__);
  const MCDResultListsRecord& lists = MCDResultLists;
  const bool listed =
      lists.images && lists.widths && lists.heights && index >= 0 && index < lists.count;
  if (image) *image = listed ? lists.images[index] : nullptr;
  if (width) *width = listed ? lists.widths[index] : 0;
  if (height) *height = listed ? lists.heights[index] : 0;
  trace.Exit(__LINE__);
  return 0;
}
