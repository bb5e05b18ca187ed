// The colour detection on generated paper pages whose truth is known: textured cream or light-blue
// paper, blocks of black text strokes and a red stamp partly over the text, in gray, RGB, RGBX and
// XRGB at 200 and 300 dpi. The crop engine's whole-page call finds the paper; the foreground calls
// find the ink and the stamp; the colour drop-out's call labels the stamp in its mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BGPBackgroundProcessing.h"
#include "BGPBackgroundProcessingLib.h"
#include "BgpTestUtil.h"

namespace {

const uint8_t kCream[3] = {240, 232, 208};
const uint8_t kLightBlue[3] = {214, 228, 244};

// A page in one of the layouts with its bytes per pixel and channel-sequence code.
struct Layout {
  const char* name;
  int bytes, seq;
};
const Layout kGray{"gray", 1, 0}, kRgb{"RGB", 3, 1}, kRgbx{"RGBX", 4, 2}, kXrgb{"XRGB", 4, 5};

struct TestPage {
  PaperPage page;
  std::vector<uint8_t> bytes;
  Layout layout;
  int dpi;
};

TestPage MakePage(const uint8_t paper[3], PaperPixels size, int dpi, const Layout& layout,
                  bool stamp = true) {
  PaperPageRecipe r;
  r.width = size.width;
  r.height = size.height;
  std::memcpy(r.paper, paper, 3);
  r.stamp = stamp;
  TestPage t{MakePaperPage(r), {}, layout, dpi};
  if (layout.bytes == 1)
    t.bytes = PageRgbToGray(t.page.rgb);
  else if (layout.bytes == 4)
    t.bytes = PageRgbTo32(t.page.rgb, layout.seq == 5);
  else
    t.bytes = t.page.rgb;
  return t;
}

// One bgpColorDetection call's settings and results.
struct Detection {
  int32_t maxColors = 6, detect = 100, mode = 0, fgOnly = 1, perf = 1;
  uint8_t threshold = 128, sensitivity = 10;
  int32_t range = 20, erosion = 0;
  bool withMask = false;
  int32_t result = 0, status = 0, count = 0;
  std::vector<BgpColorInfo> colours = std::vector<BgpColorInfo>(16);
  std::vector<uint8_t> mask;

  void Run(const TestPage& t) {
    const int w = t.page.width, h = t.page.height;
    if (withMask) mask.assign(static_cast<size_t>(w) * h, 0);
    result = bgpColorDetection(&count, maxColors, colours.data(), t.bytes.data(), 8 * t.layout.bytes,
                               t.layout.seq, w, h, w * t.layout.bytes, t.dpi, t.dpi, detect, mode, fgOnly,
                               perf, threshold, sensitivity, range, erosion, withMask ? mask.data() : nullptr,
                               withMask ? w : 0, &status);
  }
};

// The listed colour nearest to rgb (sum of absolute differences), or -1 when none is within bound.
int Nearest(const Detection& d, const uint8_t rgb[3], int bound) {
  int best = -1, bestDistance = bound + 1;
  for (int i = 0; i < d.count; ++i) {
    int distance = 0;
    for (int c = 0; c < 3; ++c) distance += std::abs(d.colours[i].RGB[c] - rgb[c]);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// The stamp over the paper, as the page multiplies it.
void StampOnPaper(const uint8_t paper[3], uint8_t out[3]) {
  const uint8_t ink[3] = {196, 36, 48};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(paper[c] * ink[c] / 255);
}

// Whether a listed colour is a neutral dark ink: L below 110, C1 and C2 within 4 of neutral.
bool ListsDarkNeutral(const Detection& d) {
  for (int i = 0; i < d.count; ++i) {
    const BgpColorInfo& c = d.colours[i];
    if (c.LCC[0] < 110 && std::abs(c.LCC[1] - 128) <= 4 && std::abs(c.LCC[2] - 128) <= 4) return true;
  }
  return false;
}

// Whether truth holds 255 anywhere within radius of (x, y).
bool Near(const std::vector<uint8_t>& truth, int w, int h, int x, int y, int radius) {
  for (int j = y - radius; j <= y + radius; ++j)
    for (int i = x - radius; i <= x + radius; ++i)
      if (i >= 0 && j >= 0 && i < w && j < h && truth[static_cast<size_t>(j) * w + i]) return true;
  return false;
}

// The page sizes; the foreground calls take widths that are a multiple of 8, since the dynamic
// threshold leaves the last partial byte of each row as padding, which the colour detection (dark
// value 255) counts as foreground.
PaperPixels Whole8(PaperPixels p) { return {p.width / 8 * 8, p.height}; }

TEST(BgpColorPages, WholePageFindsThePaper) {
  const struct {
    const uint8_t* paper;
    PaperPixels size;
    int dpi;
    Layout layout;
  } cases[] = {{kCream, A5At(200), 200, kRgb},     {kCream, A5At(200), 200, kRgbx},
               {kCream, A5At(200), 200, kXrgb},    {kCream, A5At(200), 200, kGray},
               {kLightBlue, A5At(300), 300, kRgb}, {kLightBlue, A4At(300), 300, kXrgb}};
  for (const auto& k : cases) {
    const TestPage t = MakePage(k.paper, k.size, k.dpi, k.layout);
    // As the crop engine calls the pipeline: a zero-filled block with mode 3, one colour.
    BgpParamBlock block;
    std::memset(&block, 0, sizeof block);
    block.lBgpMode = 3;
    BgpColorRecord record;
    std::memset(&record, 0, sizeof record);
    int32_t count = 0;
    const int w = t.page.width, h = t.page.height;
    ASSERT_EQ(
        1, PXBGPColorDetection(&block, &count, 1, &record, t.bytes.data(), 8, k.layout.bytes, k.layout.seq, w,
                               h, w * k.layout.bytes, k.dpi, k.dpi, 100, 0, nullptr, 0, 0, nullptr, 0))
        << k.layout.name << " " << k.dpi;
    ASSERT_EQ(1, count);
    const int gray = (k.paper[0] + k.paper[1] + k.paper[2]) / 3;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(k.layout.bytes == 1 ? gray : k.paper[c], record.RGB[c], 3)
          << k.layout.name << " " << k.dpi << " channel " << c;
  }
}

TEST(BgpColorPages, ForegroundListsInkAndStampNotPaper) {
  const struct {
    const uint8_t* paper;
    PaperPixels size;
    int dpi;
    Layout layout;
    int perf;
  } cases[] = {{kCream, Whole8(A5At(200)), 200, kRgb, 0},
               {kCream, Whole8(A5At(200)), 200, kRgb, 1},
               {kCream, Whole8(A5At(200)), 200, kRgb, 2},
               {kLightBlue, Whole8(A5At(300)), 300, kRgbx, 0},
               {kLightBlue, Whole8(A5At(300)), 300, kXrgb, 1}};
  for (const auto& k : cases) {
    const TestPage t = MakePage(k.paper, k.size, k.dpi, k.layout);
    Detection d;
    d.perf = k.perf;
    d.Run(t);
    const std::string what =
        std::string(k.layout.name) + " " + std::to_string(k.dpi) + " mode " + std::to_string(k.perf);
    ASSERT_EQ(0, d.result) << what;
    ASSERT_EQ(0, d.status) << what;
    uint8_t stamp[3];
    StampOnPaper(k.paper, stamp);
    EXPECT_TRUE(ListsDarkNeutral(d)) << what;
    EXPECT_GE(Nearest(d, stamp, 15), 0) << what;
    EXPECT_LT(Nearest(d, k.paper, 30), 0) << what;
  }
}

TEST(BgpColorPages, RedApartListsOnlyTheStamp) {
  for (const Layout& l : {kRgb, kRgbx}) {
    const TestPage t = MakePage(kCream, A5At(200), 200, l);
    Detection d;
    d.mode = 1;
    d.range = 30;
    d.Run(t);
    ASSERT_EQ(0, d.result) << l.name;
    ASSERT_GE(d.count, 1) << l.name;
    uint8_t stamp[3];
    StampOnPaper(kCream, stamp);
    EXPECT_EQ(0, Nearest(d, stamp, 15)) << l.name;
    for (int i = 0; i < d.count; ++i) {
      const uint8_t* rgb = d.colours[i].RGB;
      EXPECT_GT(rgb[0] - std::max(rgb[1], rgb[2]), 60) << l.name << " colour " << i;
    }
  }
}

// The automatic colour drop-out's call: the stamp is listed and labelled in the mask, the clear
// paper stays 0.
TEST(BgpColorPages, DropOutCallLabelsTheStamp) {
  for (const Layout& l : {kRgb, kXrgb}) {
    const TestPage t = MakePage(kCream, Whole8(A5At(200)), 200, l);
    Detection d;
    d.maxColors = 5;
    d.mode = 5;
    d.perf = 0;
    d.withMask = true;
    d.Run(t);
    ASSERT_EQ(0, d.result) << l.name;
    uint8_t stamp[3];
    StampOnPaper(kCream, stamp);
    const int s = Nearest(d, stamp, 15);
    ASSERT_GE(s, 0) << l.name;
    const int w = t.page.width, h = t.page.height;
    const PaperPageTruth& truth = t.page.truth;
    int core = 0, labelled = 0, clear = 0, clearZero = 0;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        const size_t at = static_cast<size_t>(y) * w + x;
        const bool stampCore = truth.stamp[at] && truth.stamp[at - 1] && truth.stamp[at + 1] &&
                               truth.stamp[at - w] && truth.stamp[at + w] && !Near(truth.text, w, h, x, y, 1);
        if (stampCore) {
          ++core;
          labelled += d.mask[at] == d.colours[s].lIndex;
        } else if (!Near(truth.text, w, h, x, y, 2) && !Near(truth.stamp, w, h, x, y, 2)) {
          ++clear;
          clearZero += d.mask[at] == 0;
        }
      }
    ASSERT_GT(core, 1000) << l.name;
    EXPECT_GT(labelled * 100 / core, 50) << l.name;
    EXPECT_EQ(clear, clearZero) << l.name;
    // The same records and mask in both builds.
    uint32_t hash = 2166136261u;
    const auto mix = [&](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
    };
    mix(&d.count, sizeof d.count);
    mix(d.colours.data(), sizeof(BgpColorInfo) * static_cast<size_t>(d.count));
    mix(d.mask.data(), d.mask.size());
    EXPECT_EQ(0x4259def3u, hash) << l.name;
  }
}

TEST(BgpColorPages, GrayPageColoursDifferInLOnly) {
  for (const int dpi : {200, 300}) {
    const TestPage t = MakePage(kCream, Whole8(A5At(dpi)), dpi, kGray);
    Detection d;
    d.perf = dpi == 200 ? 1 : 0;
    d.Run(t);
    ASSERT_EQ(0, d.result);
    ASSERT_GE(d.count, 2) << dpi;
    for (int i = 0; i < d.count; ++i) {
      const BgpColorInfo& c = d.colours[i];
      EXPECT_EQ(128, c.LCC[1]) << dpi << " colour " << i;
      EXPECT_EQ(128, c.LCC[2]) << dpi << " colour " << i;
      EXPECT_EQ(c.RGB[0], c.RGB[1]);
      EXPECT_EQ(c.RGB[1], c.RGB[2]);
    }
    EXPECT_TRUE(ListsDarkNeutral(d)) << dpi;
  }
}

}  // namespace
