// Synthetic pages whose truth is known: paper of a chosen colour with a little grain, a fine hatch
// texture and lines of dark text strokes, a colour stamp over part of the text, photo-like pages of
// smooth gradients and soft shapes with sensor noise and flat colour patches, and 0/255 page masks
// of text-like blobs; and scanned scenes: a document on a light or dark backing with paper tint,
// sensor noise, shading, specks and punched holes, and anti-aliased content (glyph blocks, ruled
// lines, a signature, colour stamps, flat panels, real text from TextLayer.h) with its truth per kind and the document box, as
// 1-bit, gray, RGB, RGBX or XRGB rows; and pages of flat colour regions (boxes and ellipses with a
// little noise) with the region of every pixel. Fixed seeds and integer arithmetic only, so that
// the 64-bit and the 32-bit builds make the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "BWPages.h"
#include "PageRandom.h"

// A 300-dpi A4 page: 2480 x 3508 pixels.
constexpr int kA4Width300 = 2480;
constexpr int kA4Height300 = 3508;

// A paper size in pixels at a resolution: millimetres x dpi / 25.4, rounded.
struct PaperPixels {
  int width, height;
};
inline PaperPixels PaperAt(int widthMm, int heightMm, int dpi) {
  return {(widthMm * dpi * 10 + 127) / 254, (heightMm * dpi * 10 + 127) / 254};
}
inline PaperPixels A4At(int dpi) { return PaperAt(210, 297, dpi); }
inline PaperPixels A5At(int dpi) { return PaperAt(148, 210, dpi); }
inline PaperPixels A6At(int dpi) { return PaperAt(105, 148, dpi); }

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

// One gray byte per pixel: channel c (0-2) of each pixel alone.
inline std::vector<uint8_t> PageRgbChannel(const std::vector<uint8_t>& rgb, int c) {
  std::vector<uint8_t> out(rgb.size() / 3);
  for (size_t i = 0; i < out.size(); ++i) out[i] = rgb[3 * i + c];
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

// ---- Flat colour regions ----

// A region of one flat colour: an inclusive box, or the ellipse inscribed in it; each channel of
// each pixel moves by a uniform -noise .. +noise levels (clamped to 0-255). A hole shows the
// page's background instead (region 0).
struct FlatRegion {
  enum Shape { kBox, kEllipse };
  Shape shape;
  int x0, y0, x1, y1;
  uint8_t rgb[3];
  int noise = 3;
  bool hole = false;
};

struct FlatRegionRecipe {
  int width, height;
  std::vector<FlatRegion> regions;  // later regions lie over earlier ones
  uint8_t background[3] = {255, 255, 255};
  uint32_t seed = 20151027u;
};

// A page of flat colour regions and its truth: the region of each pixel (k + 1 for regions[k], 0
// for the background) and each region's visible pixel count.
struct FlatRegionPage {
  int width, height;
  std::vector<uint8_t> rgb;  // packed 24-bit rows
  std::vector<uint8_t> region;
  std::vector<int> pixels;
  int Region(int x, int y) const { return region[static_cast<size_t>(y) * width + x]; }
};

inline bool InFlatRegion(const FlatRegion& r, int x, int y) {
  if (x < r.x0 || x > r.x1 || y < r.y0 || y > r.y1) return false;
  if (r.shape == FlatRegion::kBox) return true;
  // Inside the ellipse, in doubled coordinates so that the centre may fall between pixels.
  const int64_t rx = r.x1 - r.x0 + 1, ry = r.y1 - r.y0 + 1;
  const int64_t dx = 2 * x + 1 - (r.x0 + r.x1 + 1), dy = 2 * y + 1 - (r.y0 + r.y1 + 1);
  return dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry;
}

inline FlatRegionPage MakeFlatRegionPage(const FlatRegionRecipe& recipe) {
  const int w = recipe.width, h = recipe.height;
  FlatRegionPage p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3),
                   std::vector<uint8_t>(static_cast<size_t>(w) * h, 0),
                   std::vector<int>(recipe.regions.size(), 0)};
  PageRandom rnd(recipe.seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      int k = static_cast<int>(recipe.regions.size()) - 1;
      while (k >= 0 && !InFlatRegion(recipe.regions[k], x, y)) --k;
      if (k >= 0 && recipe.regions[k].hole) k = -1;
      p.region[at] = static_cast<uint8_t>(k + 1);
      if (k < 0) {
        for (int c = 0; c < 3; ++c) p.rgb[at * 3 + c] = recipe.background[c];
        continue;
      }
      const FlatRegion& r = recipe.regions[k];
      ++p.pixels[k];
      for (int c = 0; c < 3; ++c) {
        const int v = r.rgb[c] + rnd.Below(2 * r.noise + 1) - r.noise;
        p.rgb[at * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

// ---- Gray patch pages ----

// A patch of a gray patch page: `pixels` pixels of `level`; with a nonzero `second`, the patch is
// a checkerboard of the two levels (fine detail), each taking every other pixel.
struct GrayPatch {
  uint8_t level;
  int pixels;
  uint8_t second = 0;
};

// A gray page (one byte a pixel, rows packed) built from a target histogram: large flat patches of
// chosen levels on a surround. The patches fill the area inside `margin` pixels of the border row
// by row in the order given, each a run of its pixels (so large patches are bands of whole rows);
// the surround fills the rest. `corner`, when nonzero, is the level of the bottom-left pixel alone,
// so that the last row is not uniform. Avoid levels 0 and 255 in patches that should be counted.
// A page whose sides are under 1000 pixels reaches a photo-gray working copy by whole-pixel
// repetition, so the copy's histogram is the page's, times the square of the factor.
struct GrayPatchRecipe {
  int width = 200, height = 150;
  uint8_t surround = 128;
  int margin = 2;
  std::vector<GrayPatch> patches;
  uint8_t corner = 0;
};

inline std::vector<uint8_t> MakeGrayPatchPage(const GrayPatchRecipe& r) {
  std::vector<uint8_t> page(static_cast<size_t>(r.width) * r.height, r.surround);
  const int innerW = r.width - 2 * r.margin;
  size_t at = 0;  // pixels of the inner area used so far
  const size_t inner = static_cast<size_t>(innerW) * (r.height - 2 * r.margin);
  for (const GrayPatch& p : r.patches)
    for (int k = 0; k < p.pixels && at < inner; ++k, ++at) {  // patches beyond the inner area are cut
      const int x = r.margin + static_cast<int>(at % innerW), y = r.margin + static_cast<int>(at / innerW);
      page[static_cast<size_t>(y) * r.width + x] = p.second && (x + y) % 2 ? p.second : p.level;
    }
  if (r.corner) page[static_cast<size_t>(r.height - 1) * r.width] = r.corner;
  return page;
}

// The counts of the 256 levels of an 8-bit gray page.
inline std::vector<uint32_t> GrayHistogram(const std::vector<uint8_t>& gray) {
  std::vector<uint32_t> counts(256, 0);
  for (uint8_t v : gray) ++counts[v];
  return counts;
}

// ======================================================================================
// Scanned scenes
// ======================================================================================

// Paper sizes in millimetres and their size in pixels at a resolution.
struct PaperSize {
  int widthMm, heightMm;
};
constexpr PaperSize kPaperA6{105, 148};
constexpr PaperSize kPaperA5{148, 210};
constexpr PaperSize kPaperA4{210, 297};
inline int MmToPixels(int mm, int dpi) { return (mm * dpi * 10 + 127) / 254; }

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct SceneBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The kinds of content whose truth a scene keeps.
// kInkPrint: rules printed in the recipe's print colour (a form's drop-out colour).
enum SceneInk { kInkText = 0, kInkLines = 1, kInkStamp = 2, kInkPanel = 3, kInkPrint = 4, kInkKinds = 5 };

// Lines of words of glyph boxes at a point size, filling the area (or the first `lines` lines).
struct SceneText {
  SceneBox area;
  int pointSize = 10;
  int lines = 0;  // 0: as many as fit
};
// Horizontal rules every `spacing` pixels across the area, and vertical ones every
// `columnSpacing` (0: none), `thickness8` eighths of a pixel thick.
struct SceneRules {
  SceneBox area;
  int spacing = 0, columnSpacing = 0, thickness8 = 16;
  bool printed = false;  // in the print colour (kInkPrint) instead of the ink
};
// A looping handwritten curve across the area, `thickness8` eighths of a pixel thick.
struct SceneSignature {
  SceneBox area;
  int thickness8 = 20;
};
// A round stamp: a double ring and a few glyphs inside, red or blue, laid over what is there.
struct SceneStamp {
  int cx = 0, cy = 0, radius = 0;
  bool blue = false;
};
// A flat colour rectangle.
struct ScenePanel {
  SceneBox area;
  uint8_t colour[3] = {0, 0, 0};
};

struct PaperSceneRecipe {
  int width = 0, height = 0, dpi = 300;
  uint32_t seed = 20150707u;
  // The backing around the document (seen where the document box leaves room, and through
  // punched holes), its noise, and a soft shadow band outside the document's top and left edges.
  uint8_t backing[3] = {30, 30, 32};
  int backingNoise = 2;
  SceneBox document;  // empty: the document fills the scan
  // No document at all: the backing fills the scan (no holes, no specks).
  bool backingOnly = false;
  int shadowBand = 0;
  // Paper: colour, grain (texture, before the ink), shading (levels lost from the document's
  // top-left corner to its bottom-right one).
  uint8_t paper[3] = {240, 232, 208};
  int grain = 2;
  int shading = 0;
  // Sensor noise on every pixel, ink included: each channel moves by up to +-noise levels.
  int noise = 2;
  uint8_t ink[3] = {28, 26, 34};
  uint8_t print[3] = {214, 62, 66};  // printed rules (SceneRules::printed)
  std::vector<SceneText> text;
  // Text ink set before rendering (coverage in 16ths, width x height; empty: none): real lines of
  // text from the text layer (TextLayer.h), drawn as kInkText beside the glyph blocks of `text`.
  std::vector<uint8_t> setText;
  std::vector<SceneRules> rules;
  std::vector<SceneSignature> signatures;
  std::vector<SceneStamp> stamps;
  std::vector<ScenePanel> panels;
  int specks = 0;  // dark dots of 1 to 3 pixels (dirt: not in the truth)
  int holes = 0;   // punched holes near the document's left edge, 0 to 3
};

// A rendered scene: packed RGB rows and, per kind, the coverage of each pixel by that kind's ink
// in 16ths (empty for a kind the scene lacks).
struct PaperScene {
  int width = 0, height = 0, dpi = 0;
  std::vector<uint8_t> rgb;
  SceneBox document;
  std::vector<uint8_t> coverage[kInkKinds];
};

// Truth values: core ink (every pixel of the 3 x 3 neighbourhood inked), clear background (no
// ink within it), and the edge pixels in between, which are not scored.
constexpr uint8_t kTruthInk = 255;
constexpr uint8_t kTruthClear = 0;
constexpr uint8_t kTruthEdge = 128;

namespace scene_detail {

// Shapes are given in eighths of a pixel; each pixel is sampled at 4 x 4 points, at eighths
// 1, 3, 5 and 7 of it, so that edges come out anti-aliased.
constexpr int kSub = 8;

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// sin and cos of angle a (256 steps a turn), times 1024: a parabola per half turn, exact at the
// quarter turns, the same in every build.
inline int Sin1024(int a) {
  a &= 255;
  const int half = a & 127, v = half * (128 - half) / 4;
  return a < 128 ? v : -v;
}
inline int Cos1024(int a) { return Sin1024(a + 64); }

struct Canvas {
  int width, height;
  std::vector<uint8_t>* cover;  // 16ths, width x height

  // Adds the samples of pixel (px, py) that inside(sx, sy) accepts (sample coordinates in
  // eighths); the pixel keeps the larger coverage.
  template <typename Inside>
  void Shade(int px, int py, Inside inside) {
    int n = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) n += inside(px * kSub + 2 * i + 1, py * kSub + 2 * j + 1) ? 1 : 0;
    uint8_t& c = (*cover)[static_cast<size_t>(py) * width + px];
    if (n > c) c = static_cast<uint8_t>(n);
  }
  // Every pixel of the box (in eighths, clipped to the canvas) through Shade.
  template <typename Inside>
  void ShadeBox(int x0, int y0, int x1, int y1, Inside inside) {
    const int px0 = x0 / kSub > 0 ? x0 / kSub : 0, py0 = y0 / kSub > 0 ? y0 / kSub : 0;
    const int px1 = x1 / kSub + 1 < width ? x1 / kSub + 1 : width;
    const int py1 = y1 / kSub + 1 < height ? y1 / kSub + 1 : height;
    for (int py = py0; py < py1; ++py)
      for (int px = px0; px < px1; ++px) Shade(px, py, inside);
  }
  void Rect(int x0, int y0, int x1, int y1) {
    ShadeBox(x0, y0, x1, y1, [=](int sx, int sy) { return sx >= x0 && sx < x1 && sy >= y0 && sy < y1; });
  }
  // A stroke from (ax, ay) to (bx, by) with round ends, r eighths from its axis.
  void Segment(int ax, int ay, int bx, int by, int r) {
    const int64_t dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy, r2 = int64_t{r} * r;
    const int x0 = (ax < bx ? ax : bx) - r, x1 = (ax > bx ? ax : bx) + r;
    const int y0 = (ay < by ? ay : by) - r, y1 = (ay > by ? ay : by) + r;
    ShadeBox(x0, y0, x1, y1, [=](int sx, int sy) {
      const int64_t qx = sx - ax, qy = sy - ay;
      const int64_t t = len2 > 0 ? qx * dx + qy * dy : 0;
      if (t <= 0) return qx * qx + qy * qy <= r2;
      if (t >= len2) return (sx - bx) * int64_t{sx - bx} + (sy - by) * int64_t{sy - by} <= r2;
      const int64_t cross = qx * dy - qy * dx;  // the distance is |cross| / sqrt(len2)
      return cross * cross <= r2 * len2;
    });
  }
  // The ring of sample points whose distance from the centre lies in [inner, outer] (eighths).
  void Ring(int cx, int cy, int inner, int outer) {
    const int64_t i2 = int64_t{inner} * inner, o2 = int64_t{outer} * outer;
    ShadeBox(cx - outer, cy - outer, cx + outer, cy + outer, [=](int sx, int sy) {
      const int64_t d2 = int64_t{sx - cx} * (sx - cx) + int64_t{sy - cy} * (sy - cy);
      return d2 >= i2 && d2 <= o2;
    });
  }
};

// One glyph in the box at (x, y) (eighths), width w and height h, strokes t eighths thick:
// a stem and a choice of bars, a second stem or a diagonal.
inline void Glyph(Canvas& c, PageRandom& rnd, int x, int y, int w, int h, int t) {
  c.Rect(x, y, x + t, y + h);  // stem
  const int shape = rnd.Below(6);
  if (shape != 1) c.Rect(x, y + h - t, x + w, y + h);                      // base
  if (shape == 0 || shape == 2 || shape == 5) c.Rect(x, y, x + w, y + t);  // top
  if (shape == 2 || shape == 3) c.Rect(x, y + (h - t) / 2, x + w, y + (h + t) / 2);
  if (shape == 1 || shape == 3 || shape == 4) c.Rect(x + w - t, y, x + w, y + h);
  if (shape == 4 || shape == 5) c.Segment(x + t / 2, y + t / 2, x + w - t / 2, y + h - t / 2, t / 2);
}

// Lines of words of glyphs in the area; each line's end and each word's length vary.
inline void TextBlock(Canvas& c, PageRandom& rnd, const SceneText& t, int dpi) {
  const int em = t.pointSize * dpi * kSub / 72;  // the point size in eighths
  const int cap = em * 7 / 10, lineStep = em * 3 / 2;
  int stroke = em / 12;
  stroke = stroke < kSub ? kSub : stroke > 4 * kSub ? 4 * kSub : stroke;
  const int left = t.area.x0 * kSub + 3, right = t.area.x1 * kSub, bottom = t.area.y1 * kSub;
  int lineNo = 0;
  for (int top = t.area.y0 * kSub + 5; top + cap <= bottom; top += lineStep, ++lineNo) {
    if (t.lines > 0 && lineNo >= t.lines) break;
    const int end = right - rnd.Below((right - left) / 4 + 1);
    int x = left;
    while (true) {
      const int letters = 1 + rnd.Below(8);
      const int wordWidth = letters * (em * 6 / 10);
      if (x + wordWidth > end) break;
      for (int i = 0; i < letters; ++i) {
        const int w = em * (4 + rnd.Below(3)) / 10, h = rnd.Below(3) == 0 ? cap : cap * 3 / 4;
        Glyph(c, rnd, x, top + cap - h, w, h, stroke);
        x += w + stroke + em / 10;
      }
      x += em / 3;
    }
  }
}

inline void Rules(Canvas& c, const SceneRules& r) {
  const int half = r.thickness8 / 2;
  if (r.spacing > 0)
    for (int y = r.area.y0; y < r.area.y1; y += r.spacing)
      c.Rect(r.area.x0 * kSub, y * kSub + 4 - half, r.area.x1 * kSub, y * kSub + 4 - half + r.thickness8);
  if (r.columnSpacing > 0)
    for (int x = r.area.x0; x < r.area.x1; x += r.columnSpacing)
      c.Rect(x * kSub + 4 - half, r.area.y0 * kSub, x * kSub + 4 - half + r.thickness8, r.area.y1 * kSub);
}

// A prolate trochoid (loops like joined handwriting) across the area, drifting up and down.
inline void Signature(Canvas& c, PageRandom& rnd, const SceneSignature& s) {
  const int h = s.area.Height() * kSub, w = s.area.Width() * kSub;
  const int amplitude = h / 3, loop = h / 4, advance = h / 7;
  const int midY = s.area.y0 * kSub + h / 2, phase0 = rnd.Below(256);
  int px = s.area.x0 * kSub + loop, py = midY;
  for (int i = 1;; ++i) {
    const int a = phase0 + i * 8;  // 32 steps a loop
    const int x = s.area.x0 * kSub + loop + i * advance * 201 / 1024 - loop * Sin1024(a) / 1024;
    const int y = midY - amplitude * Cos1024(a) / 1024 + (h / 8) * Sin1024(i * 3) / 1024;
    if (x > s.area.x0 * kSub + w - loop) break;
    c.Segment(px, py, x, y, s.thickness8 / 2);
    px = x, py = y;
  }
}

inline void Stamp(Canvas& c, PageRandom& rnd, const SceneStamp& s, int dpi) {
  const int cx = s.cx * kSub + 3, cy = s.cy * kSub + 5, r = s.radius * kSub;
  const int ring = r / 12 > kSub ? r / 12 : kSub;
  c.Ring(cx, cy, r - ring, r);
  c.Ring(cx, cy, r * 3 / 4 - ring / 2, r * 3 / 4);
  SceneText inner;
  inner.area = {s.cx - s.radius / 2, s.cy - s.radius / 4, s.cx + s.radius / 2, s.cy + s.radius / 4};
  inner.pointSize = s.radius * 72 * 2 / 5 / (dpi > 0 ? dpi : 1);
  if (inner.pointSize < 4) inner.pointSize = 4;
  inner.lines = 1;
  TextBlock(c, rnd, inner, dpi);
}

inline uint8_t Mix(int base, int ink, int cover) {
  return static_cast<uint8_t>((base * (16 - cover) + ink * cover) / 16);
}
// Translucent ink (a stamp) multiplies what lies under it.
inline uint8_t Multiply(int base, int ink, int cover) {
  return static_cast<uint8_t>(base * (255 * 16 - cover * (255 - ink)) / (255 * 16));
}

// Moves of up to +-amount, densest at no change (the sum of two uniform values): four from each
// number of the generator, through a table of the 256 byte values.
class Jitter {
 public:
  Jitter(PageRandom& rnd, int amount) : rnd_(rnd) {
    const int n = amount > 0 ? amount + 1 : 1;
    for (int b = 0; b < 256; ++b)
      table_[b] = static_cast<int8_t>(((b & 15) * n >> 4) + ((b >> 4) * n >> 4) - (n - 1));
  }
  int operator()() {
    if (left_ == 0) bits_ = rnd_.Next(), left_ = 4;
    const int v = table_[bits_ & 0xFFu];
    bits_ >>= 8, --left_;
    return v;
  }

 private:
  PageRandom& rnd_;
  int8_t table_[256];
  uint32_t bits_ = 0;
  int left_ = 0;
};

}  // namespace scene_detail

namespace scene_detail {

// The value of a pixel before ink and sensor noise: paper (with grain and shading) inside the
// document, backing (with its noise, darkened in the shadow band) outside.
struct Ground {
  const PaperSceneRecipe& r;
  const SceneBox& doc;
  Jitter& grain;
  Jitter& backingNoise;
  int span;
  __attribute__((always_inline)) void At(int x, int y, int* v) {
    if (doc.Contains(x, y)) {
      const int shade = r.shading ? r.shading * ((x - doc.x0) + (y - doc.y0)) / span : 0;
      for (int ch = 0; ch < 3; ++ch) v[ch] = r.paper[ch] - shade + grain();
      return;
    }
    int percent = 100;
    const int band = r.shadowBand;
    const bool besideLeft = x < doc.x0 && doc.x0 - x <= band && y >= doc.y0 - band && y < doc.y1;
    const bool aboveTop = y < doc.y0 && doc.y0 - y <= band && x >= doc.x0 - band && x < doc.x1;
    if (besideLeft || aboveTop) percent = 60 + 40 * ((besideLeft ? doc.x0 - x : doc.y0 - y) - 1) / band;
    for (int ch = 0; ch < 3; ++ch) v[ch] = r.backing[ch] * percent / 100 + backingNoise();
  }
};

}  // namespace scene_detail

inline PaperScene RenderPaperScene(const PaperSceneRecipe& r) {
  using namespace scene_detail;
  PaperScene scene;
  scene.width = r.width, scene.height = r.height, scene.dpi = r.dpi;
  scene.document = r.backingOnly        ? SceneBox{}
                   : r.document.Empty() ? SceneBox{0, 0, r.width, r.height}
                                        : r.document;
  const SceneBox& doc = scene.document;
  const size_t pixels = static_cast<size_t>(r.width) * r.height;
  scene.rgb.assign(pixels * 3, 0);
  PageRandom rnd(r.seed), shapes(r.seed ^ 0x0BADF00Du);
  Jitter grain(rnd, r.grain), backingNoise(rnd, r.backingNoise), noise(rnd, r.noise);

  // Content, kind by kind, as coverage.
  auto canvas = [&](SceneInk kind) {
    std::vector<uint8_t>& cover = scene.coverage[kind];
    if (cover.empty()) cover.assign(pixels, 0);
    return Canvas{r.width, r.height, &cover};
  };
  for (const ScenePanel& panel : r.panels) {
    Canvas c = canvas(kInkPanel);
    c.Rect(panel.area.x0 * kSub, panel.area.y0 * kSub, panel.area.x1 * kSub, panel.area.y1 * kSub);
  }
  for (const SceneRules& rules : r.rules) {
    Canvas c = canvas(rules.printed ? kInkPrint : kInkLines);
    Rules(c, rules);
  }
  for (const SceneSignature& s : r.signatures) {
    Canvas c = canvas(kInkLines);
    Signature(c, shapes, s);
  }
  for (const SceneText& t : r.text) {
    Canvas c = canvas(kInkText);
    TextBlock(c, shapes, t, r.dpi);
  }
  if (!r.setText.empty()) {
    // A plane set for another page size would leave the scene and its truth without the text.
    if (r.setText.size() != pixels) throw std::invalid_argument("scene: set text of another page size");
    Canvas c = canvas(kInkText);
    std::vector<uint8_t>& cover = *c.cover;
    for (size_t i = 0; i < pixels; ++i) cover[i] = std::max(cover[i], r.setText[i]);
  }
  for (const SceneStamp& s : r.stamps) {
    Canvas c = canvas(kInkStamp);
    Stamp(c, shapes, s, r.dpi);
  }

  // Each pixel: the ground, then the inks (panels in their colour, the last panel's where they
  // overlap; lines and text in the ink colour; stamps over all of it), then sensor noise.
  std::vector<uint8_t> panelColour;
  if (!r.panels.empty()) {
    panelColour.assign(pixels * 3, 0);
    for (const ScenePanel& panel : r.panels)
      for (int y = panel.area.y0 - 1; y <= panel.area.y1; ++y)
        for (int x = panel.area.x0 - 1; x <= panel.area.x1; ++x)
          if (x >= 0 && y >= 0 && x < r.width && y < r.height)
            memcpy(&panelColour[(static_cast<size_t>(y) * r.width + x) * 3], panel.colour, 3);
  }
  const uint8_t red[3] = {196, 36, 42}, blue[3] = {36, 58, 178};
  const uint8_t* stampInk = (!r.stamps.empty() && r.stamps[0].blue) ? blue : red;
  const uint8_t* cover[kInkKinds];
  for (int k = 0; k < kInkKinds; ++k)
    cover[k] = scene.coverage[k].empty() ? nullptr : scene.coverage[k].data();
  Ground ground{r, doc, grain, backingNoise, doc.Width() + doc.Height() > 0 ? doc.Width() + doc.Height() : 1};
  uint8_t* out = scene.rgb.data();
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x, out += 3) {
      const size_t i = static_cast<size_t>(y) * r.width + x;
      int v[3];
      ground.At(x, y, v);
      const int panel = cover[kInkPanel] ? cover[kInkPanel][i] : 0,
                lines = cover[kInkLines] ? cover[kInkLines][i] : 0;
      const int printed = cover[kInkPrint] ? cover[kInkPrint][i] : 0;
      const int text = cover[kInkText] ? cover[kInkText][i] : 0,
                stamp = cover[kInkStamp] ? cover[kInkStamp][i] : 0;
      for (int ch = 0; ch < 3; ++ch) {
        int c = Clamp255(v[ch]);
        if (panel) c = Mix(c, panelColour[i * 3 + ch], panel);
        if (printed) c = Mix(c, r.print[ch], printed);
        if (lines) c = Mix(c, r.ink[ch], lines);
        if (text) c = Mix(c, r.ink[ch], text);
        if (stamp) c = Multiply(c, stampInk[ch], stamp);
        out[ch] = static_cast<uint8_t>(Clamp255(c + noise()));
      }
    }

  // Punched holes show the backing, 6 mm wide, 12 mm from the left edge; what was printed there
  // is gone.
  const int holeRadius = MmToPixels(3, r.dpi);
  for (int h = 0; h < r.holes && h < 3 && !doc.Empty(); ++h) {
    const int cx = doc.x0 + MmToPixels(12, r.dpi), cy = doc.y0 + doc.Height() * (h + 1) / (r.holes + 1);
    for (int y = cy - holeRadius; y <= cy + holeRadius; ++y)
      for (int x = cx - holeRadius; x <= cx + holeRadius; ++x) {
        if (x < 0 || y < 0 || x >= r.width || y >= r.height ||
            (x - cx) * (x - cx) + (y - cy) * (y - cy) > holeRadius * holeRadius)
          continue;
        const size_t i = static_cast<size_t>(y) * r.width + x;
        for (int ch = 0; ch < 3; ++ch)
          scene.rgb[i * 3 + ch] = static_cast<uint8_t>(Clamp255(r.backing[ch] + backingNoise() + noise()));
        for (std::vector<uint8_t>& c : scene.coverage)
          if (!c.empty()) c[i] = 0;
      }
  }

  // Specks of dirt, 1 to 3 pixels, inside the document away from its edges.
  for (int k = 0; k < r.specks && !doc.Empty(); ++k) {
    const int size = 1 + rnd.Below(3);
    const int x = doc.x0 + doc.Width() / 10 + rnd.Below(doc.Width() * 8 / 10 + 1);
    const int y = doc.y0 + doc.Height() / 10 + rnd.Below(doc.Height() * 8 / 10 + 1);
    const int level = 40 + rnd.Below(60);
    for (int dy = 0; dy < size; ++dy)
      for (int dx = 0; dx < size; ++dx)
        if (x + dx < r.width && y + dy < r.height)
          for (int ch = 0; ch < 3; ++ch)
            scene.rgb[(static_cast<size_t>(y + dy) * r.width + x + dx) * 3 + ch] =
                static_cast<uint8_t>(Clamp255(level + noise()));
  }
  return scene;
}

// The truth of the kinds whose bits (1 << kind) are set in kinds: kTruthInk, kTruthClear or
// kTruthEdge per pixel. Core ink is a fully covered pixel whose eight neighbours are at least
// half covered; clear background has no coverage of those kinds in its 3 x 3 neighbourhood.
inline std::vector<uint8_t> SceneTruthOfKinds(const PaperScene& scene, unsigned kinds) {
  const int W = scene.width, H = scene.height;
  std::vector<uint8_t> cover(static_cast<size_t>(W) * H, 0);
  for (int k = 0; k < kInkKinds; ++k) {
    if (!(kinds & (1u << k)) || scene.coverage[k].empty()) continue;
    for (size_t i = 0; i < cover.size(); ++i) cover[i] = std::max(cover[i], scene.coverage[k][i]);
  }
  std::vector<uint8_t> truth(cover.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool any = false, inked = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int u = x + dx, v = y + dy;
          const int c = (u < 0 || v < 0 || u >= W || v >= H) ? 0 : cover[static_cast<size_t>(v) * W + u];
          any = any || c > 0;
          inked = inked && c >= 8;
        }
      const size_t i = static_cast<size_t>(y) * W + x;
      truth[i] = (inked && cover[i] == 16) ? kTruthInk : any ? kTruthEdge : kTruthClear;
    }
  return truth;
}
// The truth of one kind, or with kInkKinds of all kinds together.
inline std::vector<uint8_t> SceneTruth(const PaperScene& scene, int kind = kInkKinds) {
  return SceneTruthOfKinds(scene, kind == kInkKinds ? (1u << kInkKinds) - 1 : 1u << kind);
}

// 1 where a pixel is core ink of the kinds whose bits are set and no other kind lies within its
// 3 x 3 neighbourhood (each ink alone), else 0; with kinds 0, 1 where the pixel is clear of every
// kind.
inline std::vector<uint8_t> SceneCoreAlone(const PaperScene& scene, unsigned kinds) {
  const unsigned all = (1u << kInkKinds) - 1;
  const std::vector<uint8_t> mine = SceneTruthOfKinds(scene, kinds ? kinds : all);
  const std::vector<uint8_t> others = kinds ? SceneTruthOfKinds(scene, ~kinds & all) : mine;
  std::vector<uint8_t> alone(mine.size());
  for (size_t i = 0; i < mine.size(); ++i)
    alone[i] = kinds ? mine[i] == kTruthInk && others[i] == kTruthClear : mine[i] == kTruthClear;
  return alone;
}

// Row layouts of a scene's pixels (the scan modes' values).
enum ScenePixelLayout { kSceneGray = 2, kSceneRgb = 4, kSceneRgbx = 8, kSceneXrgb = 16 };

inline int SceneBytesPerPixel(ScenePixelLayout layout) {
  return layout == kSceneGray ? 1 : layout == kSceneRgb ? 3 : 4;
}

// The scene's pixels in a layout, rows `stride` bytes apart (0: packed); gray is the luma
// (19595 R + 38470 G + 7471 B) >> 16, the filler byte of 32-bit pixels 0xA5, padding bytes pad.
inline std::vector<uint8_t> ScenePixels(const PaperScene& scene, ScenePixelLayout layout, int stride = 0,
                                        uint8_t pad = 0x5A) {
  const int bpp = SceneBytesPerPixel(layout), rowBytes = scene.width * bpp;
  if (stride < rowBytes) stride = rowBytes;
  std::vector<uint8_t> out(static_cast<size_t>(stride) * scene.height, pad);
  for (int y = 0; y < scene.height; ++y) {
    const uint8_t* p = &scene.rgb[static_cast<size_t>(y) * scene.width * 3];
    uint8_t* o = &out[static_cast<size_t>(y) * stride];
    const uint8_t* end = p + static_cast<size_t>(scene.width) * 3;
    switch (layout) {
      case kSceneGray:
        for (; p < end; p += 3)
          *o++ = static_cast<uint8_t>((19595u * p[0] + 38470u * p[1] + 7471u * p[2]) >> 16);
        break;
      case kSceneRgb:
        memcpy(o, p, static_cast<size_t>(scene.width) * 3);
        break;
      case kSceneRgbx:
        for (; p < end; p += 3, o += 4) o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 0xA5;
        break;
      case kSceneXrgb:
        for (; p < end; p += 3, o += 4) o[0] = 0xA5, o[1] = p[0], o[2] = p[1], o[3] = p[2];
        break;
    }
  }
  return out;
}

// The scene as a 1-bit page: white (a set bit) where its gray is at least threshold; rows of
// stride bytes (0: (width + 7) / 8) whose padding is garbage.
inline BWPage SceneBW(const PaperScene& scene, int threshold = 128, int stride = 0) {
  const std::vector<uint8_t> gray = ScenePixels(scene, kSceneGray);
  BWPage page(scene.width, scene.height);
  for (int y = 0; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x)
      page.Set(x, y, gray[static_cast<size_t>(y) * scene.width + x] >= threshold);
  return stride > page.stride ? WithGarbagePadding(page, stride, 0xC0FFEEu) : page;
}
