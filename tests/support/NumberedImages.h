// Small images whose pixel values are built from their own coordinates, so that a wrong row,
// column, channel or bit shows in a test's output.
#pragma once

#include <cstdint>
#include <vector>

// The gray value of pixel (x, y): distinct for images of up to 256 pixels.
inline uint8_t NumberedGrayValue(int x, int y, int width) { return static_cast<uint8_t>(y * width + x); }

// The channels of an RGB pixel: R is the row, G the column, B a mix of both.
inline uint8_t NumberedRed(int /*x*/, int y) { return static_cast<uint8_t>(y); }
inline uint8_t NumberedGreen(int x, int /*y*/) { return static_cast<uint8_t>(x); }
inline uint8_t NumberedBlue(int x, int y) { return static_cast<uint8_t>(y * 7 + x * 13 + 100); }

// The bit of a 1-bit pixel: a hash of the coordinates, so that about half of any shifted
// comparison differs.
inline int NumberedBit(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  return static_cast<int>((h >> 13) & 1u);
}

// Rows of stride bytes (0: packed); padding bytes are filled with pad.
inline std::vector<uint8_t> NumberedGray(int width, int height, int stride = 0, uint8_t pad = 0xEE) {
  if (stride == 0) stride = width;
  std::vector<uint8_t> img(static_cast<size_t>(stride) * height, pad);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img[static_cast<size_t>(y) * stride + x] = NumberedGrayValue(x, y, width);
  return img;
}

// Packed RGB rows of 3 x width bytes (or stride), or 4-byte pixels with bytesPerPixel 4 (the
// fourth byte 0xA5).
inline std::vector<uint8_t> NumberedRgb(int width, int height, int stride = 0, int bytesPerPixel = 3) {
  if (stride == 0) stride = width * bytesPerPixel;
  std::vector<uint8_t> img(static_cast<size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &img[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytesPerPixel];
      p[0] = NumberedRed(x, y);
      p[1] = NumberedGreen(x, y);
      p[2] = NumberedBlue(x, y);
      if (bytesPerPixel == 4) p[3] = 0xA5;
    }
  return img;
}

// 1-bit rows of stride bytes (0: (width + 7) / 8), leftmost pixel in the top bit. Bits beyond the
// width follow the same pattern, so that padding is visible too.
inline std::vector<uint8_t> NumberedBits(int width, int height, int stride = 0) {
  if (stride == 0) stride = (width + 7) / 8;
  std::vector<uint8_t> img(static_cast<size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < stride * 8; ++x)
      if (NumberedBit(x, y))
        img[static_cast<size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return img;
}

inline int BitOf(const uint8_t* img, int stride, int x, int y) {
  return (img[static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
}
