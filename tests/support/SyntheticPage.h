// A synthetic scanned page from a fixed seed: paper-tone gradient, lines of text strokes, a photo
// block with colour gradients, and sensor noise. Used by the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "PageRandom.h"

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

// A demo page: white paper with the page number in large seven-segment digits at the top left,
// a band of eight colour bars (white, yellow, cyan, green, magenta, red, blue, black) and
// paragraphs of text-like blocks (dark word rectangles of varied widths). The same bytes in every
// build; the page number also seeds the word widths, so every page differs.
namespace demo_page_detail {

// Segments a to g of the digits 0 to 9, bit 0 = a (top), clockwise, g = middle.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct Canvas {
  std::vector<uint8_t>& px;
  int width, height, channels;
  void Fill(int x0, int y0, int x1, int y1, int r, int g, int b) const {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > width) x1 = width;
    if (y1 > height) y1 = height;
    const uint8_t gray = static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * channels];
        if (channels == 1) {
          p[0] = gray;
        } else {
          p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
        }
      }
  }
  // One digit in a cell of h high and h / 2 wide, strokes t thick.
  void Digit(int digit, int x, int y, int h, int t) const {
    const int w = h / 2, mid = y + (h - t) / 2;
    const uint8_t s = kSegments[digit % 10];
    if (s & 0x01) Fill(x, y, x + w, y + t, 0, 0, 0);
    if (s & 0x02) Fill(x + w - t, y, x + w, y + h / 2, 0, 0, 0);
    if (s & 0x04) Fill(x + w - t, y + h / 2, x + w, y + h, 0, 0, 0);
    if (s & 0x08) Fill(x, y + h - t, x + w, y + h, 0, 0, 0);
    if (s & 0x10) Fill(x, y + h / 2, x + t, y + h, 0, 0, 0);
    if (s & 0x20) Fill(x, y, x + t, y + h / 2, 0, 0, 0);
    if (s & 0x40) Fill(x, mid, x + w, mid + t, 0, 0, 0);
  }
};

}  // namespace demo_page_detail

inline std::vector<uint8_t> MakeDemoPage(int width, int height, int channels, uint32_t pageNumber) {
  using demo_page_detail::Canvas;
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * channels, 0xFF);
  const Canvas c{px, width, height, channels};
  const int margin = width / 12 + 1, unit = height / 40 + 1;
  // The page number, up to four digits.
  char digits[12];
  int n = 0;
  for (uint32_t v = pageNumber % 10000; n == 0 || v; v /= 10) digits[n++] = static_cast<char>(v % 10);
  const int digitH = unit * 3, stroke = digitH / 8 + 1;
  for (int i = 0; i < n; ++i) c.Digit(digits[n - 1 - i], margin + i * (digitH * 2 / 3), unit, digitH, stroke);
  // Colour bars under the number.
  static const int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                  {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  const int barTop = unit * 5, barBottom = unit * 8, barWidth = (width - 2 * margin) / 8;
  for (int i = 0; i < 8; ++i)
    c.Fill(margin + i * barWidth, barTop, margin + (i + 1) * barWidth, barBottom, kBars[i][0], kBars[i][1],
           kBars[i][2]);
  // Paragraphs of words: lines of dark blocks, a blank line every fifth line.
  PageRandom rnd(pageNumber * 2654435761u + 1);
  const int lineH = unit, wordH = unit * 2 / 3 + 1;
  for (int line = 0, y = unit * 10; y + wordH < height - unit; ++line, y += lineH) {
    if (line % 5 == 4) continue;
    for (int x = margin; x < width - margin;) {
      const int w = unit + rnd.Below(unit * 4);
      if (x + w > width - margin) break;
      c.Fill(x, y, x + w, y + wordH, 30, 30, 40);
      x += w + unit / 2 + 1;
    }
  }
  return px;
}
