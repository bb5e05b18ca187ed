// Synthetic pages whose truth is known: paper of a chosen colour with a little grain and lines of
// dark text strokes, and 0/255 page masks of text-like blobs. Fixed seeds and integer arithmetic
// only, so that the 64-bit and the 32-bit builds make the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "PageRandom.h"

// A 300-dpi A4 page: 2480 x 3508 pixels.
constexpr int kA4Width300 = 2480;
constexpr int kA4Height300 = 3508;

struct PaperPageRecipe {
  int width = kA4Width300;
  int height = kA4Height300;
  uint8_t paper[3] = {240, 232, 208};  // cream
  uint8_t ink[3] = {35, 30, 40};
  int grain = 3;  // per-pixel grain: each channel moves by up to +-grain levels
  uint32_t seed = 20150707u;
};

// Where the text strokes of a page lie: lines of words, each word a run of letter-sized blocks
// made of vertical and horizontal strokes. Calls mark(x0, y0, x1, y1) for each stroke (inclusive
// rectangle inside the page, away from the margins).
template <typename Mark>
void ForEachTextStroke(int width, int height, uint32_t seed, Mark mark) {
  PageRandom rnd(seed);
  const int margin = width / 12, lineHeight = height / 60 + 4, letter = lineHeight * 2 / 3;
  for (int top = margin; top + lineHeight < height - margin; top += lineHeight * 3 / 2) {
    int x = margin + rnd.Below(letter * 2);
    while (x + letter < width - margin) {
      const int letters = 2 + rnd.Below(7);
      for (int i = 0; i < letters && x + letter < width - margin; ++i, x += letter + letter / 4) {
        const int stroke = letter / 6 + 1;
        if (rnd.Below(2)) mark(x, top, x + stroke - 1, top + letter - 1);
        if (rnd.Below(2)) mark(x + letter - stroke, top, x + letter - 1, top + letter - 1);
        if (rnd.Below(2)) mark(x, top, x + letter - 1, top + stroke - 1);
        mark(x, top + letter - stroke, x + letter - 1, top + letter - 1);
      }
      x += letter;
    }
  }
}

// Packed 24-bit rows (3 x width bytes): paper with grain, and text in the ink colour.
inline std::vector<uint8_t> MakePaperPageRgb(const PaperPageRecipe& recipe) {
  std::vector<uint8_t> page(static_cast<size_t>(recipe.width) * recipe.height * 3);
  PageRandom rnd(recipe.seed);
  for (size_t i = 0; i < page.size(); i += 3)
    for (int c = 0; c < 3; ++c) {
      // The sum of two uniform values: grain that is densest at the paper colour.
      const int g = rnd.Below(recipe.grain + 1) + rnd.Below(recipe.grain + 1) - recipe.grain;
      const int v = recipe.paper[c] + g;
      page[i + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  ForEachTextStroke(recipe.width, recipe.height, recipe.seed ^ 0x5A5A5A5Au,
                    [&](int x0, int y0, int x1, int y1) {
                      for (int y = y0; y <= y1; ++y)
                        for (int x = x0; x <= x1; ++x)
                          for (int c = 0; c < 3; ++c)
                            page[(static_cast<size_t>(y) * recipe.width + x) * 3 + c] = recipe.ink[c];
                    });
  return page;
}

// 4-byte pixels from packed 24-bit rows; filler is the byte put first (fillerFirst) or last.
inline std::vector<uint8_t> PageRgbTo32(const std::vector<uint8_t>& rgb, bool fillerFirst,
                                        uint8_t filler = 0xA5) {
  std::vector<uint8_t> out(rgb.size() / 3 * 4);
  for (size_t i = 0, o = 0; i < rgb.size(); i += 3, o += 4) {
    const size_t colour = fillerFirst ? o + 1 : o;
    out[fillerFirst ? o : o + 3] = filler;
    out[colour] = rgb[i];
    out[colour + 1] = rgb[i + 1];
    out[colour + 2] = rgb[i + 2];
  }
  return out;
}

// One gray byte per pixel: the mean of the three channels.
inline std::vector<uint8_t> PageRgbToGray(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(rgb.size() / 3);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3);
  return out;
}

// A page mask (one byte a pixel, 255 = foreground) of the text strokes of a page.
inline std::vector<uint8_t> MakeTextMask(int width, int height, uint32_t seed) {
  std::vector<uint8_t> mask(static_cast<size_t>(width) * height, 0);
  ForEachTextStroke(width, height, seed ^ 0x5A5A5A5Au, [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) mask[static_cast<size_t>(y) * width + x] = 255;
  });
  return mask;
}
