// The test area: the scaled page without the margins given in millimetres.
#include <cstring>

#include "MCDCommon.h"
#include "MCDPreparation.h"

namespace {

constexpr char kSource[] = "MCDReduceTestArea";

// The truncated margins of one axis fit when neither is negative and together they leave at least
// one of the axis's n pixels (their sum compared as an unsigned number, as the width is).
bool MarginsFit(double a, double b, int32_t n, int32_t* ta, int32_t* tb) {
  if (!McdTruncToInt(a, ta) || !McdTruncToInt(b, tb) || *ta < 0 || *tb < 0) return false;
  return static_cast<uint32_t>(*ta) + static_cast<uint32_t>(*tb) <= static_cast<uint32_t>(n - 1);
}

// The truncated value, plus 1 when the fraction is 0.5 or more.
int32_t Rounded(double v, int32_t truncated) { return truncated + (v - truncated >= 0.5 ? 1 : 0); }

}  // namespace

int32_t MCDReduceTestArea(const uint8_t* scale_image, int32_t scale_Width, int32_t scale_Height,
                          uint8_t** Reduce_image, int32_t* Reduce_width, int32_t* Reduce_height, double top,
                          double bottom, double left, double right, uint16_t resolution_X,
                          uint16_t resolution_Y, double* left_reduce_px, double* up_reduce_px,
                          double* right_reduce_px, double* down_reduce_px) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDReduce", kSource, __LINE__);
  const double up = top / 25.4 * resolution_Y, down = bottom / 25.4 * resolution_Y;
  const double lft = left / 25.4 * resolution_X, rgt = right / 25.4 * resolution_X;
  int32_t tUp, tDown, tLeft, tRight;
  // The vertical test first.
  if (!MarginsFit(up, down, scale_Height, &tUp, &tDown) || !MarginsFit(lft, rgt, scale_Width, &tLeft, &tRight))
    return kMcdMarginsDoNotFit;
  const int32_t rUp = Rounded(up, tUp), rDown = Rounded(down, tDown);
  const int32_t rLeft = Rounded(lft, tLeft), rRight = Rounded(rgt, tRight);
  *up_reduce_px = rUp, *down_reduce_px = rDown, *left_reduce_px = rLeft, *right_reduce_px = rRight;
  // The rounded margins may leave 0 or -1 pixels of an axis: then nothing is copied.
  const int32_t w = scale_Width - rLeft - rRight, h = scale_Height - rUp - rDown;
  *Reduce_width = w, *Reduce_height = h;
  if (!*Reduce_image) {
    *Reduce_image = static_cast<uint8_t*>(McdAllocZero(McdImageBytes(w, h, 1)));
    if (!*Reduce_image) return kMcdNoMemory;
  }
  for (int32_t r = 0; w > 0 && r < h; ++r)
    memcpy(*Reduce_image + static_cast<int64_t>(r) * w,
           scale_image + static_cast<int64_t>(rUp + r) * scale_Width + rLeft, static_cast<size_t>(w));
  trace.Out(__LINE__);
  return 0;
}
