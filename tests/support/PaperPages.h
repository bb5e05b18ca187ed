// Synthetic pages whose truth is known: paper of a chosen colour with a little grain, a fine hatch
// texture and lines of dark text strokes, a colour stamp over part of the text, photo-like pages of
// smooth gradients and soft shapes with sensor noise and flat colour patches, and 0/255 page masks
// of text-like blobs. Fixed seeds and integer arithmetic only, so that the 64-bit and the 32-bit
// builds make the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "PageRandom.h"

// A 300-dpi A4 page: 2480 x 3508 pixels.
constexpr int kA4Width300 = 2480;
constexpr int kA4Height300 = 3508;

// A paper size in pixels at a resolution: millimetres x dpi / 25.4, rounded.
struct PaperSize {
  int width, height;
};
inline PaperSize PaperAt(int widthMm, int heightMm, int dpi) {
  return {(widthMm * dpi * 10 + 127) / 254, (heightMm * dpi * 10 + 127) / 254};
}
inline PaperSize A4At(int dpi) { return PaperAt(210, 297, dpi); }
inline PaperSize A5At(int dpi) { return PaperAt(148, 210, dpi); }
inline PaperSize A6At(int dpi) { return PaperAt(105, 148, dpi); }

struct PaperPageRecipe {
  int width = kA4Width300;
  int height = kA4Height300;
  uint8_t paper[3] = {240, 232, 208};  // cream
  uint8_t ink[3] = {35, 30, 40};
  int grain = 3;  // per-pixel grain: each channel moves by up to +-grain levels
  uint32_t seed = 20150707u;
  // A fine hatch texture over a band of the page (HatchBand): diagonal lines hatchDepth levels
  // darker than the paper, one every hatchPeriod pixels; 0 makes none.
  int hatchDepth = 0;
  int hatchPeriod = 5;
  // A stamp over part of the text (MakePaperPage only): a ring with two bars of letters inside,
  // its ink multiplying what lies under it.
  bool stamp = false;
  uint8_t stampInk[3] = {196, 36, 48};  // red; {40, 64, 186} is blue
};

// The rows [top, bottom) of a page that the hatch texture covers.
struct RowBand {
  int top, bottom;
};
inline RowBand HatchBand(int height) { return {height / 2, height / 2 + height / 8}; }
inline bool OnHatchLine(int x, int y, int period) { return (x + y) % period == 0; }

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

// Packed 24-bit rows (3 x width bytes): paper with grain (and the hatch texture when the recipe
// asks for it), and text in the ink colour.
inline std::vector<uint8_t> MakePaperPageRgb(const PaperPageRecipe& recipe) {
  std::vector<uint8_t> page(static_cast<size_t>(recipe.width) * recipe.height * 3);
  PageRandom rnd(recipe.seed);
  const RowBand band = HatchBand(recipe.height);
  for (size_t i = 0; i < page.size(); i += 3) {
    const int y = static_cast<int>(i / 3 / recipe.width), x = static_cast<int>(i / 3 % recipe.width);
    const bool hatch =
        recipe.hatchDepth > 0 && y >= band.top && y < band.bottom && OnHatchLine(x, y, recipe.hatchPeriod);
    for (int c = 0; c < 3; ++c) {
      // The sum of two uniform values: grain that is densest at the paper colour.
      const int g = rnd.Below(recipe.grain + 1) + rnd.Below(recipe.grain + 1) - recipe.grain;
      const int v = recipe.paper[c] + g - (hatch ? recipe.hatchDepth : 0);
      page[i + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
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

// ---- Pages with their truth ----

// One byte a pixel, 255 where a kind of ink or texture lies.
struct PaperPageTruth {
  uint8_t paper[3];
  std::vector<uint8_t> text, stamp, hatch;
};

struct PaperPage {
  int width, height;
  std::vector<uint8_t> rgb;  // packed 24-bit rows
  PaperPageTruth truth;
};

// Where the stamp lies: a ring around (cx, cy) from inner to outer radius, and two bars of
// letter strokes inside it. Calls mark(x, y) for each of its pixels.
template <typename Mark>
void ForEachStampPixel(int width, int height, Mark mark) {
  const int cx = width * 2 / 3, cy = height / 4;
  const int outer = (width < height ? width : height) / 9 + 4, inner = outer - outer / 8 - 2;
  for (int y = cy - outer; y <= cy + outer; ++y)
    for (int x = cx - outer; x <= cx + outer; ++x) {
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      const bool ring = d2 <= outer * outer && d2 >= inner * inner;
      // Letters: C-shaped blocks (a left, a top and a bottom stroke) on two bars across the middle.
      const int letter = inner / 4 + 1, stroke = letter / 5 + 1, pitch = letter + letter / 3;
      const int u = x - (cx - inner * 2 / 3);
      bool onLetter = false;
      for (const int top : {cy - letter - letter / 3, cy + letter / 3}) {
        const int lx = u % pitch, ly = y - top;
        if (u >= 0 && u < inner * 4 / 3 && lx < letter && ly >= 0 && ly < letter)
          onLetter = onLetter || lx < stroke || ly < stroke || ly >= letter - stroke;
      }
      if (ring || onLetter) mark(x, y);
    }
}

// A page with its truth: MakePaperPageRgb's page, and the stamp over it when the recipe asks.
inline PaperPage MakePaperPage(const PaperPageRecipe& recipe) {
  PaperPage p{recipe.width, recipe.height, MakePaperPageRgb(recipe), {}};
  const size_t pixels = static_cast<size_t>(recipe.width) * recipe.height;
  for (int c = 0; c < 3; ++c) p.truth.paper[c] = recipe.paper[c];
  p.truth.text = MakeTextMask(recipe.width, recipe.height, recipe.seed);
  p.truth.stamp.assign(pixels, 0);
  p.truth.hatch.assign(pixels, 0);
  if (recipe.hatchDepth > 0) {
    const RowBand band = HatchBand(recipe.height);
    for (int y = band.top; y < band.bottom; ++y)
      for (int x = 0; x < recipe.width; ++x)
        if (OnHatchLine(x, y, recipe.hatchPeriod))
          p.truth.hatch[static_cast<size_t>(y) * recipe.width + x] = 255;
  }
  if (recipe.stamp)
    ForEachStampPixel(recipe.width, recipe.height, [&](int x, int y) {
      const size_t at = static_cast<size_t>(y) * recipe.width + x;
      p.truth.stamp[at] = 255;
      for (int c = 0; c < 3; ++c)
        p.rgb[at * 3 + c] = static_cast<uint8_t>(p.rgb[at * 3 + c] * recipe.stampInk[c] / 255);
    });
  return p;
}

// ---- Photo-like pages ----

struct PhotoPageRecipe {
  int width = kA4Width300;
  int height = kA4Height300;
  uint8_t darkest = 16, lightest = 240;  // the tonal range every pixel keeps to
  int noise = 4;                         // sensor noise: each channel moves by up to +-noise levels
  int shapes = 9;                        // soft-edged ellipses over the gradients
  uint32_t seed = 20150423u;
};

// A flat colour patch (a colour chart on the page), without noise: an inclusive box.
struct FlatPatch {
  int x0, y0, x1, y1;
  uint8_t colour[3];
};

struct PhotoPage {
  int width, height;
  std::vector<uint8_t> rgb;  // packed 24-bit rows
  std::vector<FlatPatch> patches;
};

// Smooth colour gradients across the page, soft-edged ellipses of other colours blended over
// them, the whole mapped into the tonal range with sensor noise; then a row of flat colour patches
// near the bottom.
inline PhotoPage MakePhotoPage(const PhotoPageRecipe& recipe) {
  const int w = recipe.width, h = recipe.height;
  PhotoPage p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3), {}};
  PageRandom rnd(recipe.seed);
  // The gradients: red across, green down, blue along the diagonal (0-255 each).
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<uint8_t>(40 + x * 180 / w);
      px[1] = static_cast<uint8_t>(220 - y * 160 / h);
      px[2] = static_cast<uint8_t>(60 + (x + y) * 150 / (w + h));
    }
  // Soft shapes: full colour inside 3/4 of the radius, fading out linearly to the edge.
  for (int s = 0; s < recipe.shapes; ++s) {
    const int cx = rnd.Below(w), cy = rnd.Below(h), rx = w / 16 + rnd.Below(w / 6 + 1) + 2,
              ry = h / 16 + rnd.Below(h / 6 + 1) + 2;
    const int colour[3] = {rnd.Below(256), rnd.Below(256), rnd.Below(256)};
    constexpr int kOne = 1 << 12;
    for (int y = cy - ry < 0 ? 0 : cy - ry; y < h && y <= cy + ry; ++y)
      for (int x = cx - rx < 0 ? 0 : cx - rx; x < w && x <= cx + rx; ++x) {
        const int64_t dx = x - cx, dy = y - cy;
        const int64_t d =
            dx * dx * kOne / (int64_t{rx} * rx) + dy * dy * kOne / (int64_t{ry} * ry);  // < kOne inside
        if (d >= kOne) continue;
        const int64_t alpha = d <= kOne * 9 / 16 ? 256 : (kOne - d) * 256 / (kOne * 7 / 16);
        uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
        for (int c = 0; c < 3; ++c)
          px[c] = static_cast<uint8_t>((colour[c] * alpha + px[c] * (256 - alpha)) / 256);
      }
  }
  // The tonal range and the noise.
  const int low = recipe.darkest, span = recipe.lightest - recipe.darkest;
  for (uint8_t& v : p.rgb) {
    const int n = rnd.Below(recipe.noise + 1) + rnd.Below(recipe.noise + 1) - recipe.noise;
    const int t = low + v * span / 255 + n;
    v = static_cast<uint8_t>(t < recipe.darkest ? recipe.darkest : t > recipe.lightest ? recipe.lightest : t);
  }
  // The colour chart: six patches along the bottom, inside the tonal range.
  static const uint8_t kChart[6][3] = {{194, 150, 130}, {98, 122, 157},  {87, 108, 67},
                                       {175, 54, 60},   {128, 128, 128}, {231, 199, 31}};
  const int side = w / 10, gap = w / 40, top = h - side - h / 20;
  for (int k = 0; k < 6; ++k) {
    FlatPatch f{gap + k * (side + gap), top, gap + k * (side + gap) + side - 1, top + side - 1, {}};
    for (int c = 0; c < 3; ++c) {
      const int t = low + kChart[k][c] * span / 255;
      f.colour[c] = static_cast<uint8_t>(t);
    }
    for (int y = f.y0; y <= f.y1; ++y)
      for (int x = f.x0; x <= f.x1 && x < w; ++x)
        for (int c = 0; c < 3; ++c) p.rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = f.colour[c];
    p.patches.push_back(f);
  }
  return p;
}

// Rows of rowBytes each followed by padding bytes of fill.
inline std::vector<uint8_t> WithRowPadding(const std::vector<uint8_t>& packed, int rowBytes, int padding,
                                           uint8_t fill = 0x5C) {
  const size_t rows = rowBytes ? packed.size() / static_cast<size_t>(rowBytes) : 0;
  std::vector<uint8_t> out(rows * static_cast<size_t>(rowBytes + padding), fill);
  for (size_t y = 0; y < rows; ++y)
    std::copy_n(&packed[y * rowBytes], rowBytes, &out[y * static_cast<size_t>(rowBytes + padding)]);
  return out;
}
