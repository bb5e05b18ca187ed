// A synthetic scanned page from a fixed seed: paper-tone gradient, lines of text strokes, a photo
// block with colour gradients, and sensor noise. Used by the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

// A small xorshift generator: the same numbers in every build.
class PageRandom {
 public:
  explicit PageRandom(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int32_t Below(int32_t n) { return n > 0 ? static_cast<int32_t>(Next() % static_cast<uint32_t>(n)) : 0; }

 private:
  uint32_t state_;
};

// Pixels of channels (1 or 3) bytes, rows packed (width x channels bytes).
inline std::vector<uint8_t> MakeSyntheticPage(int width, int height, int channels, uint32_t seed = 1) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * channels);
  PageRandom rnd(seed);
  auto put = [&](int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * channels];
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    if (channels == 1) {
      p[0] = clamp((r * 77 + g * 150 + b * 29) >> 8);
    } else {
      p[0] = clamp(r), p[1] = clamp(g), p[2] = clamp(b);
    }
  };
  // Paper: a slow gradient with noise.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int n = rnd.Below(9) - 4;
      put(x, y, 236 + n - y * 12 / (height + 1), 232 + n - x * 10 / (width + 1), 222 + n);
    }
  // A photo block: colour gradients over the right third of the upper half.
  const int px0 = width * 2 / 3, py1 = height / 2;
  for (int y = height / 8; y < py1; ++y)
    for (int x = px0; x < width - width / 20; ++x) {
      const int n = rnd.Below(17) - 8;
      put(x, y, (x - px0) * 255 / (width - px0 + 1) + n, (y * 255) / (py1 + 1) + n, 255 - (x + y) % 256 + n);
    }
  // Text: lines of glyphs made of short strokes.
  const int lineStep = height < 64 ? 8 : 40;
  const int glyph = lineStep / 2;
  for (int base = lineStep; base + glyph < height; base += lineStep)
    for (int x = width / 12; x + glyph < px0 || (base > py1 && x + glyph < width - width / 12);) {
      const int strokes = 1 + rnd.Below(3);
      for (int s = 0; s < strokes; ++s) {
        const int vertical = rnd.Below(2), len = 2 + rnd.Below(glyph), ox = rnd.Below(glyph),
                  oy = rnd.Below(glyph);
        const int ink = 20 + rnd.Below(40);
        for (int i = 0; i < len; ++i)
          for (int t = 0; t < 2; ++t)
            put(x + ox + (vertical ? t : i), base - oy + (vertical ? i : t) - glyph / 2, ink, ink, ink + 30);
      }
      x += glyph + rnd.Below(glyph / 2 + 1) + (rnd.Below(6) == 0 ? glyph : 0);
    }
  return px;
}
