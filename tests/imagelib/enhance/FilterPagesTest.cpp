// DoFilter on pages whose truth is known (tests/support/PaperPages.h): text and a colour stamp on
// tinted, grainy paper with a hatch band, in gray and the three colour layouts at 200 and 300 dpi
// and on an A4 page, and a photo-like page with flat colour patches. Blur calms the paper's grain
// and keeps its mean within the kernel's truncation loss; sharpen and unsharp mask steepen the
// strokes' edges and leave clear paper within its grain; the luminance mode changes a flat colour
// patch only as much as a plain YCbCr round trip and the kernel's own flat-area effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FFilter.h"
#include "FInfoSettings.h"
#include "FilterTestUtil.h"
#include "PaperPages.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"

namespace {

constexpr uint8_t kBlur = 1, kSharpen = 2, kUnsharp = 3;

struct Layout {
  const char* name;
  uint8_t scanMode;
  int channels;
  bool fillerFirst;
};
constexpr Layout kGray{"gray", 2, 1, false}, kRgb{"RGB", 4, 3, false}, kRgbx{"RGBX", 8, 4, false},
    kXrgb{"XRGB", 16, 4, true};

// A page in a layout, with row padding, and what DoFilter makes of it.
struct Page {
  int width, height, channels, stride, dpi;
  std::vector<uint8_t> bytes;
};

Page InLayout(const std::vector<uint8_t>& rgb, int width, int height, const Layout& l, int dpi) {
  const std::vector<uint8_t> packed = l.channels == 1   ? PageRgbToGray(rgb)
                                      : l.channels == 3 ? rgb
                                                        : PageRgbTo32(rgb, l.fillerFirst);
  const int row = width * l.channels, padding = 5;
  return {width, height, l.channels, row + padding, dpi, WithRowPadding(packed, row, padding)};
}

std::vector<uint8_t> Filtered(const Page& p, const Layout& l, uint8_t type, uint8_t level) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = l.scanMode;
  ni.InImage.BitsPerPixel = uint8_t(8 * l.channels);
  ni.InImage.Channels = uint8_t(l.channels);
  ni.InImage.Pixel = p.width;
  ni.InImage.Line = p.height;
  ni.InImage.BytesPerLine = p.stride;
  ni.InImage.XRes = ni.InImage.YRes = uint16_t(p.dpi);
  ni.FilterType = type;
  ni.FilterLevel = level;
  uint8_t* out = nullptr;
  int32_t status = 1;
  EXPECT_EQ(0, DoFilter(p.bytes.data(), &out, &ni, nullptr, &status));
  EXPECT_EQ(0, status);
  std::vector<uint8_t> bytes;
  if (out) bytes.assign(out, out + p.bytes.size());
  FreeMemory(out);
  return bytes;
}

// The luminance of a pixel (gray: the value; colour: Y by its formula).
int LumaAt(const std::vector<uint8_t>& bytes, const Page& p, const Layout& l, size_t pixel) {
  const uint8_t* px = &bytes[pixel / p.width * p.stride + pixel % p.width * p.channels];
  if (p.channels == 1) return px[0];
  const int first = l.fillerFirst ? 1 : 0;
  uint8_t y, cb, cr;
  filter_ref::ToYCbCr(px[first], px[first + 1], px[first + 2], &y, &cb, &cr);
  return y;
}

// The mask grown by a square of radius r (prefix counts along rows, then along columns).
std::vector<uint8_t> Grown(const std::vector<uint8_t>& mask, int w, int h, int r) {
  std::vector<uint8_t> across(mask.size()), out(mask.size());
  std::vector<int> count(size_t(std::max(w, h)) + 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) count[x + 1] = count[x] + (mask[size_t(y) * w + x] != 0);
    for (int x = 0; x < w; ++x)
      across[size_t(y) * w + x] = count[std::min(w, x + r + 1)] > count[std::max(0, x - r)];
  }
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) count[y + 1] = count[y] + across[size_t(y) * w + x];
    for (int y = 0; y < h; ++y)
      out[size_t(y) * w + x] = count[std::min(h, y + r + 1)] > count[std::max(0, y - r)];
  }
  return out;
}

// Where a page is measured: clear paper, away from every stroke and the stamp by the kernel's
// reach and more and off the hatch band; and the pixels at a stroke's edge, those of the text mask
// with a neighbour outside it and those outside with one inside (the page's border left out).
struct Places {
  std::vector<size_t> clear, edges;
};
Places PlacesOf(const PaperPage& page) {
  const int w = page.width, h = page.height;
  std::vector<uint8_t> ink(page.truth.text.size());
  for (size_t i = 0; i < ink.size(); ++i)
    ink[i] = page.truth.text[i] | page.truth.stamp[i] | page.truth.hatch[i];
  const std::vector<uint8_t> near = Grown(ink, w, h, 9);
  Places places;
  const std::vector<uint8_t>& text = page.truth.text;
  for (size_t i = 0; i < near.size(); ++i) {
    if (!near[i]) places.clear.push_back(i);
    const int x = int(i % w), y = int(i / w);
    if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) continue;
    const bool in = text[i] != 0;
    if (in != (text[i - 1] != 0) || in != (text[i + 1] != 0) || in != (text[i - w] != 0) ||
        in != (text[i + w] != 0))
      places.edges.push_back(i);
  }
  return places;
}

struct Stats {
  double mean = 0, deviation = 0;
};
Stats Measure(const std::vector<uint8_t>& bytes, const Page& p, const Layout& l,
              const std::vector<size_t>& where) {
  double sum = 0, squares = 0;
  for (size_t i : where) {
    const double v = LumaAt(bytes, p, l, i);
    sum += v, squares += v * v;
  }
  Stats s;
  s.mean = sum / double(where.size());
  s.deviation = std::sqrt(std::max(0.0, squares / double(where.size()) - s.mean * s.mean));
  return s;
}

// The mean absolute gradient (central differences across and down) at the edge pixels.
double EdgeGradient(const std::vector<uint8_t>& bytes, const Page& p, const Layout& l,
                    const std::vector<size_t>& edges) {
  double sum = 0;
  const size_t w = size_t(p.width);
  for (size_t i : edges)
    sum += std::abs(LumaAt(bytes, p, l, i + 1) - LumaAt(bytes, p, l, i - 1)) +
           std::abs(LumaAt(bytes, p, l, i + w) - LumaAt(bytes, p, l, i - w));
  return sum / double(edges.size());
}

// What the engine of a type does to a flat area of value v at this resolution and level: the
// kernel's truncation loss (or, for the sharpeners, its flat-area gain).
int FlatAreaChange(uint8_t type, uint8_t level, int dpi, int v) {
  const int side = 24;
  const std::vector<uint8_t> flat(size_t(side) * side, uint8_t(v));
  uint8_t* out = nullptr;
  int32_t status = 0;
  auto engine = type == kBlur ? fBlur : type == kSharpen ? fSharpen : fUnsharpMask;
  EXPECT_EQ(0, engine(flat.data(), &out, 8, 0, side, side, side, dpi, dpi, level, &status));
  const int changed = out ? out[size_t(side / 2) * side + side / 2] : v;
  FreeMemory(out);
  return changed - v;
}

PaperPageRecipe Recipe(PaperPixels size) {
  PaperPageRecipe r;
  r.width = size.width;
  r.height = size.height;
  r.hatchDepth = 12;
  r.stamp = true;
  return r;
}

// The share of a page's mean that the kernel at a resolution loses to its truncated weights:
// 1 - (sum of the weights) / 4096.
double TruncationShare(int dpi) {
  int32_t k[kFMaxKernelWeights], side = 0, height = 0, count = 0;
  EXPECT_EQ(1, fGetFixedFilter(k, &side, &height, &count, 2, FRadiusOfResolution(dpi, dpi), 12));
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += k[i];
  return 1.0 - sum / 4096.0;
}

// Each layout of one page: blur at levels 8 and 15 (or 15 alone), sharpen and unsharp mask at
// level 8. The factors the grain's deviation at least falls by were set from a first look at the
// output (rounding to whole levels keeps the deviation from falling further at 300 dpi).
void ExpectFilteredPaper(const PaperPage& page, int dpi, const std::vector<Layout>& layouts,
                         bool everyBlur = true) {
  const Places places = PlacesOf(page);
  for (const Layout& l : layouts) {
    SCOPED_TRACE(::testing::Message()
                 << l.name << " " << page.width << " x " << page.height << " at " << dpi);
    const Page p = InLayout(page.rgb, page.width, page.height, l, dpi);
    const Stats paper = Measure(p.bytes, p, l, places.clear);
    ASSERT_GT(paper.deviation, 0.5) << "the paper has grain";
    for (const auto& blur : {std::pair<uint8_t, double>{8, 1.45}, {15, 2.1}}) {
      if (!everyBlur && blur.first != 15) continue;
      SCOPED_TRACE(::testing::Message() << "blur level " << int(blur.first));
      const std::vector<uint8_t> out = Filtered(p, l, kBlur, blur.first);
      const Stats s = Measure(out, p, l, places.clear);
      EXPECT_GE(paper.deviation / s.deviation, blur.second);
      // The smoothed page is the page less the truncation share; blur mixes in 6 L + 10 percent of it.
      const double loss = paper.mean * TruncationShare(dpi) * (6 * blur.first + 10) / 100.0;
      EXPECT_NEAR(paper.mean - loss, s.mean, 0.5) << "within the truncation loss " << loss;
    }
    const double edges = EdgeGradient(p.bytes, p, l, places.edges);
    for (const uint8_t type : {kSharpen, kUnsharp}) {
      SCOPED_TRACE(type == kSharpen ? "sharpen" : "unsharp mask");
      const std::vector<uint8_t> out = Filtered(p, l, type, 8);
      EXPECT_GE(EdgeGradient(out, p, l, places.edges), 1.15 * edges);
      const Stats s = Measure(out, p, l, places.clear);
      // Sharpen adds 200 percent of the truncation share; the unsharp mask's threshold passes
      // nothing of clear paper.
      const double gain = type == kSharpen ? 2.0 * paper.mean * TruncationShare(dpi) : 0.0;
      EXPECT_NEAR(paper.mean + gain, s.mean, paper.deviation) << "clear paper moves within its grain";
      // Sharpen (200 percent at level 8) raises the grain by at most three times; the unsharp
      // mask's threshold (15) is above the grain, which stays as it was.
      EXPECT_LE(s.deviation, (type == kSharpen ? 3.0 : 1.0) * paper.deviation + 0.05);
    }
  }
}

TEST(FilterPages, A5At200DpiInEveryLayout) {
  const PaperPixels a5 = A5At(200);
  ExpectFilteredPaper(MakePaperPage(Recipe(a5)), 200, {kGray, kRgb, kRgbx, kXrgb});
}

TEST(FilterPages, A5At300Dpi) {
  const PaperPixels a5 = A5At(300);
  ExpectFilteredPaper(MakePaperPage(Recipe(a5)), 300, {kGray, kXrgb});
}

TEST(FilterPages, A4GrayAt300Dpi) {
  const PaperPixels a4 = A4At(300);
  ASSERT_EQ(kA4Width300, a4.width);
  ASSERT_EQ(kA4Height300, a4.height);
  ExpectFilteredPaper(MakePaperPage(Recipe(a4)), 300, {kGray}, false);
}

// The luminance mode leaves a flat patch's colour: its pixels move from the patch by at most what
// a plain round trip through YCbCr moves them, plus the kernel's own effect on a flat area.
TEST(FilterPages, FlatColourPatchesKeepTheirColour) {
  const PaperPixels a5 = A5At(200);
  PhotoPageRecipe recipe;
  recipe.width = a5.width;
  recipe.height = a5.height;
  const PhotoPage photo = MakePhotoPage(recipe);
  for (const Layout& l : {kRgb, kXrgb}) {
    const Page p = InLayout(photo.rgb, photo.width, photo.height, l, 200);
    const int first = l.fillerFirst ? 1 : 0, reach = 5;
    for (const uint8_t type : {kBlur, kSharpen, kUnsharp})
      for (const uint8_t level : {uint8_t(8), uint8_t(15)}) {
        const std::vector<uint8_t> out = Filtered(p, l, type, level);
        for (const FlatPatch& f : photo.patches) {
          SCOPED_TRACE(::testing::Message()
                       << l.name << " type " << int(type) << " level " << int(level) << " patch at " << f.x0);
          uint8_t y, cb, cr, back[3];
          filter_ref::ToYCbCr(f.colour[0], f.colour[1], f.colour[2], &y, &cb, &cr);
          filter_ref::ToRgb(y, cb, cr, &back[0], &back[1], &back[2]);
          const int flat = std::abs(FlatAreaChange(type, level, 200, y));
          for (int row = f.y0 + reach; row <= f.y1 - reach; ++row)
            for (int x = f.x0 + reach; x <= f.x1 - reach; ++x)
              for (int c = 0; c < 3; ++c) {
                const int got = out[size_t(row) * p.stride + size_t(x) * p.channels + first + c];
                ASSERT_LE(std::abs(got - f.colour[c]), std::abs(back[c] - f.colour[c]) + flat)
                    << "channel " << c;
              }
        }
      }
  }
}

}  // namespace
