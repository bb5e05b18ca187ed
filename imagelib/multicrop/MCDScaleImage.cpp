// The gray page at the working resolution: 2 x 2 block means at 16.16 fixed-point positions.
#include <cmath>
#include <cstring>

#include "MCDCommon.h"
#include "MCDPreparation.h"

namespace {

constexpr char kSource[] = "MCDScaleImage";

double RatioOf(uint16_t resolution) { return resolution > 100 ? resolution / 100.0 : 1.0; }

// The truncated mean of two truncated means, as the scaler forms every block.
inline uint8_t BlockMean(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint8_t>(((a + b) / 2 + (c + d) / 2) / 2);
}

// The first of the two rows or columns a block takes at source index s of n (n >= 2): s and s + 1,
// or s - 1 and s at the last one.
inline int64_t BlockStart(int64_t s, int64_t n) { return s > n - 2 ? s - 1 : s; }

void ScaleBlocks(const uint8_t* src, int32_t width, int32_t height, int32_t sw, int32_t sh, int64_t stepX,
                 int64_t stepY, uint8_t* dst) {
  // Positions are 16.16 values accumulated from 0; 64 bits keep pages wider than 32767 pixels exact.
  int64_t posY = 0;
  for (int32_t i = 0; i < sh; ++i, posY += stepY) {
    const int64_t sy = posY >> 16;
    const bool lastRow = sy > height - 2;
    const uint8_t* r0 = src + BlockStart(sy, height) * width;
    const uint8_t* r1 = r0 + width;
    uint8_t* out = dst + static_cast<int64_t>(i) * sw;
    int64_t posX = 0;
    for (int32_t j = 0; j < sw; ++j, posX += stepX) {
      const int64_t sx = posX >> 16;
      const int64_t c0 = BlockStart(sx, width);
      // At the last row and column together the pixel stands alone.
      out[j] = lastRow && sx > width - 2 ? src[sy * width + sx] : BlockMean(r0[c0], r0[c0 + 1], r1[c0], r1[c0 + 1]);
    }
  }
}

}  // namespace

int32_t MCDScaleImage(const uint8_t* gray, int32_t width, int32_t height, uint16_t resolution_X,
                      uint16_t resolution_Y, uint8_t** scale_image, int32_t* scale_Width, int32_t* scale_Height,
                      double* ScaleRatio_X, double* ScaleRatio_Y, uint32_t* mem_total) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDScale", kSource, __LINE__);
  const double ratioX = RatioOf(resolution_X), ratioY = RatioOf(resolution_Y);
  const int32_t sw = static_cast<int32_t>(std::ceil(width / ratioX));
  const int32_t sh = static_cast<int32_t>(std::ceil(height / ratioY));
  *ScaleRatio_X = ratioX, *ScaleRatio_Y = ratioY;
  *scale_Width = sw, *scale_Height = sh;
  const uint64_t bytes = McdImageBytes(sw, sh, 1);
  if (!*scale_image) {
    *scale_image = static_cast<uint8_t*>(McdAllocZero(bytes));
    if (!*scale_image) return kMcdNoMemory;
    *mem_total += static_cast<uint32_t>(bytes);
  }
  if (ratioX == 1.0 && ratioY == 1.0) {
    memcpy(*scale_image, gray, static_cast<size_t>(bytes));
  } else {
    const int64_t stepX = static_cast<int64_t>(ratioX * 65536), stepY = static_cast<int64_t>(ratioY * 65536);
    ScaleBlocks(gray, width, height, sw, sh, stepX, stepY, *scale_image);
  }
  trace.Out(__LINE__);
  return 0;
}
