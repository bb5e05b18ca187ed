// The local-window threshold kernel of the dynamic threshold's edge cells and the cross painters
// of its scale-3 and scale-4 binarisers.
#include <cstdlib>

#include "lThresholdCells.h"

namespace {

constexpr int32_t kWindowPixels = 36;
// Means closer than this are one tone.
constexpr int32_t kMinContrast = 6;
// A midpoint this close to the level it came from is taken.
constexpr int32_t kSettled = 4;
constexpr int32_t kMaxSteps = 3;

// The window's pixels at or below t: their number and their sum.
void CountBelow(const uint8_t* px, int32_t t, uint32_t* count, uint32_t* sum) {
  uint32_t c = 0, s = 0;
  for (int32_t k = 0; k < kWindowPixels; ++k)
    if (px[k] <= t) ++c, s += px[k];
  *count = c, *sum = s;
}

}  // namespace

void lthPaintBlock(const uint8_t* pGray, uint8_t* pOut, int32_t stride, int32_t y0, int32_t y1, int32_t x0,
                   int32_t x1, int32_t level) {
  for (int32_t y = y0; y <= y1; ++y) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* g = pGray + row;
    uint8_t* o = pOut + row;
    for (int32_t x = x0; x <= x1; ++x)
      if (g[x] <= level) o[x] = 0;
  }
}

int32_t lthWindowThreshold(const uint8_t* pGray, const uint8_t* pCell, int32_t thumbStride,
                           int32_t grayStride, LthLevels* levels) {
  levels->Level = lthCrossMean(pCell, thumbStride);
  uint8_t px[kWindowPixels];
  uint32_t total = 0;
  const uint8_t* row = pGray - 2 * static_cast<ptrdiff_t>(grayStride) - 2;
  for (int32_t r = 0; r < 6; ++r, row += grayStride)
    for (int32_t c = 0; c < 6; ++c) total += px[r * 6 + c] = row[c];

  int32_t t = levels->Level;
  uint32_t count = 0, sum = 0;
  CountBelow(px, t, &count, &sum);
  if (count == 0 || count == kWindowPixels) return 0;
  for (int32_t step = 1;; ++step) {
    // The two means keep every later level strictly between them, so count stays inside 1..35.
    if (step > 1) CountBelow(px, t, &count, &sum);
    const int32_t lo = static_cast<int32_t>(sum / count);
    const int32_t hi = static_cast<int32_t>((total - sum) / (kWindowPixels - count));
    levels->LowMean = static_cast<uint8_t>(lo);
    levels->HighMean = static_cast<uint8_t>(hi);
    if (hi - lo < kMinContrast || lo == 0) return 0;
    const int32_t mid = (lo + hi) / 2;
    levels->MidLevel = static_cast<uint8_t>(mid);
    if (abs(t - mid) <= kSettled || step == kMaxSteps) {
      levels->SetAll(static_cast<uint8_t>(mid));
      return 1;
    }
    levels->Level = static_cast<uint8_t>(mid);
    t = mid;
  }
}

void lthPaintCross3(const uint8_t* pGray, uint8_t* pOut, int32_t stride, const LthLevels& levels) {
  lthPaintBlock(pGray, pOut, stride, 0, 2, 0, 2, levels.Level);
  lthPaintBlock(pGray, pOut, stride, 0, 2, -3, -1, levels.LowMean);
  lthPaintBlock(pGray, pOut, stride, 0, 2, 3, 5, levels.HighMean);
  lthPaintBlock(pGray, pOut, stride, -3, -1, 0, 2, levels.MidLevel);
  lthPaintBlock(pGray, pOut, stride, 3, 5, 0, 2, levels.FinalLevel);
}

void lthPaintCross4(const uint8_t* pGray, uint8_t* pOut, int32_t stride, const LthLevels& levels) {
  lthPaintBlock(pGray, pOut, stride, 0, 3, -4, 7, levels.LowMean);
  lthPaintBlock(pGray, pOut, stride, -4, -1, 0, 3, levels.MidLevel);
  lthPaintBlock(pGray, pOut, stride, 4, 7, 0, 3, levels.FinalLevel);
}
