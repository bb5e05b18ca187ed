// What the single-model driver's conversions make of a colour page (3 bytes a pixel, packed
// lines), worked out pixel by pixel from their definitions, for tests that compare its pages with
// the page the simulated scanner sent. The six halftone matrices are typed here as the driver's
// definition gives them, so the tests check the driver's shared table too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace single_page {

// Pattern 1 to 6, row by row (row = line number mod 8, column = pixel number mod 8).
// clang-format off
inline const uint8_t (&HalftoneMatrices())[6][8][8] {
  static const uint8_t m[6][8][8] = {
      {{127, 201, 174, 147, 120, 46, 73, 100}, {103, 83, 56, 110, 137, 157, 184, 130},
       {53, 19, 26, 90, 194, 228, 221, 151}, {76, 39, 32, 63, 164, 208, 215, 178},
       {117, 46, 70, 97, 124, 201, 171, 144}, {140, 161, 188, 134, 107, 86, 59, 113},
       {194, 228, 221, 154, 53, 19, 26, 93}, {167, 208, 215, 181, 80, 39, 32, 66}},
      {{127, 140, 130, 144, 134, 147, 124, 137}, {154, 167, 157, 171, 161, 174, 151, 164},
       {181, 194, 184, 198, 188, 201, 178, 191}, {208, 221, 211, 225, 215, 228, 205, 218},
       {19, 32, 22, 36, 26, 39, 16, 29}, {46, 59, 49, 63, 53, 66, 43, 56},
       {73, 86, 76, 90, 80, 93, 70, 83}, {100, 113, 103, 117, 107, 120, 97, 110}},
      {{127, 154, 181, 208, 19, 46, 73, 100}, {140, 167, 194, 221, 32, 59, 86, 113},
       {130, 157, 184, 211, 22, 49, 76, 103}, {144, 171, 198, 225, 36, 63, 90, 117},
       {134, 161, 188, 215, 26, 53, 80, 107}, {147, 174, 201, 228, 39, 66, 93, 120},
       {124, 151, 178, 205, 16, 43, 70, 97}, {137, 164, 191, 218, 29, 56, 83, 110}},
      {{127, 46, 154, 26, 134, 53, 161, 19}, {73, 208, 100, 188, 80, 215, 120, 181},
       {167, 32, 140, 66, 174, 39, 147, 59}, {113, 194, 86, 228, 120, 201, 93, 221},
       {134, 53, 161, 19, 127, 46, 154, 26}, {80, 215, 120, 181, 73, 208, 100, 188},
       {174, 39, 147, 59, 167, 32, 140, 66}, {120, 201, 93, 221, 113, 194, 86, 228}},
      {{124, 137, 97, 110, 124, 137, 97, 110}, {29, 151, 83, 16, 29, 151, 83, 16},
       {43, 164, 70, 56, 43, 164, 70, 56}, {191, 178, 218, 205, 191, 178, 218, 205},
       {124, 137, 97, 110, 124, 137, 97, 110}, {29, 151, 83, 16, 29, 151, 83, 16},
       {43, 164, 70, 56, 43, 164, 70, 56}, {191, 178, 218, 205, 191, 178, 218, 205}},
      {{45, 155, 234, 237, 81, 165, 233, 236}, {194, 217, 240, 244, 200, 220, 240, 243},
       {229, 235, 111, 175, 231, 235, 135, 185}, {238, 241, 206, 223, 238, 242, 211, 227},
       {98, 170, 233, 236, 63, 160, 234, 237}, {203, 221, 239, 243, 197, 218, 240, 245},
       {232, 235, 147, 189, 230, 235, 122, 180}, {238, 242, 214, 228, 238, 241, 208, 225}},
  };
  return m;
}
// clang-format on

// Gray (3 R + 6 G + B) / 10 of every pixel.
inline std::vector<uint8_t> Gray(const std::vector<uint8_t>& colour) {
  std::vector<uint8_t> gray(colour.size() / 3);
  for (size_t i = 0; i < gray.size(); ++i)
    gray[i] = static_cast<uint8_t>((3 * colour[3 * i] + 6 * colour[3 * i + 1] + colour[3 * i + 2]) / 10);
  return gray;
}

// The byte of channel 1 (R), 2 (G) or 3 (B) of every pixel; 0 for any other channel.
inline std::vector<uint8_t> Channel(const std::vector<uint8_t>& colour, int channel) {
  std::vector<uint8_t> gray(colour.size() / 3, 0);
  if (channel >= 1 && channel <= 3)
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = colour[3 * i + static_cast<size_t>(channel - 1)];
  return gray;
}

// Gray lines of `width` pixels to bi-level lines of `outBytes` bytes: the bit of pixel x on line
// y is set (most significant first) where gray < threshold(y, x).
template <typename Threshold>
std::vector<uint8_t> Bilevel(const std::vector<uint8_t>& gray, size_t width, size_t outBytes,
                             Threshold threshold) {
  const size_t lines = width ? gray.size() / width : 0;
  std::vector<uint8_t> out(lines * outBytes, 0);
  for (size_t y = 0; y < lines; ++y)
    for (size_t x = 0; x < outBytes * 8 && x < width; ++x)
      if (gray[y * width + x] < threshold(y, x))
        out[y * outBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

inline std::vector<uint8_t> Halftone(const std::vector<uint8_t>& gray, size_t width, size_t outBytes,
                                     int pattern) {
  const auto& m = HalftoneMatrices()[pattern - 1];
  return Bilevel(gray, width, outBytes, [&](size_t y, size_t x) { return m[y % 8][x % 8]; });
}

inline std::vector<uint8_t> Lineart(const std::vector<uint8_t>& gray, size_t width, size_t outBytes) {
  return Bilevel(gray, width, outBytes, [](size_t, size_t) { return 128; });
}

}  // namespace single_page
