// The scanned scenes of PaperPages.h: backing and document box, the pixel layouts and 1-bit form,
// the truth per kind against the rendered pixels, and the same bytes in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PaperPages.h"

namespace {

// The tests of this first group all start from this scene, some after clearing or changing parts
// of it. They repeat its numbers as literals, such as the document's corner at 24, 18, so a change
// here must be carried into them and into the two expected hashes.
PaperSceneRecipe FullRecipe() {
  PaperSceneRecipe r;
  r.width = 320, r.height = 240, r.dpi = 100, r.seed = 77;
  r.document = {24, 18, 300, 228};
  r.shadowBand = 4, r.shading = 6, r.specks = 5, r.holes = 2;
  r.backing[0] = r.backing[1] = r.backing[2] = 210;  // a light backing: the shadow band shows
  r.text.push_back({{60, 30, 290, 120}, 36, 0});     // strokes of 4 pixels: a core inside
  r.rules.push_back({{60, 130, 290, 220}, 20, 60, 28});
  r.signatures.push_back({{150, 160, 280, 210}, 28});
  r.stamps.push_back({230, 80, 36, false});
  r.panels.push_back({{40, 150, 56, 200}, {20, 20, 20}});
  return r;
}

// 32-bit FNV-1a: xor the byte in, then multiply, with the unsigned product wrapping modulo 2^32.
// The order of the bytes counts, and an empty vector gives the start value.
uint32_t Fnv(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// The weights add up to 65536, so white stays exactly 255 after the shift, which rounds down. The
// layout test compares this with the rendered gray for equality, so the rounding matters.
int Gray(const PaperScene& s, int x, int y) {
  const uint8_t* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
  return (19595 * p[0] + 38470 * p[1] + 7471 * p[2]) >> 16;
}

TEST(PaperScenes, SameBytesInEveryBuild) {
  const PaperScene s = RenderPaperScene(FullRecipe());
  EXPECT_EQ(0x5E5455EBu, Fnv(s.rgb));
  EXPECT_EQ(0x155AE473u, Fnv(SceneTruth(s)));
}

TEST(PaperScenes, BackingShadowAndDocument) {
  PaperSceneRecipe r = FullRecipe();
  // What remains is flat paper, backing and shadow, so each pixel's level can be told from its
  // position alone.
  r.text.clear(), r.rules.clear(), r.signatures.clear(), r.stamps.clear(), r.panels.clear(), r.specks = 0;
  r.holes = 0, r.shading = 0;
  const PaperScene s = RenderPaperScene(r);
  EXPECT_EQ(24, s.document.x0);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
      const bool inDoc = s.document.Contains(x, y);
      // The band of 4 pixels lies left of and above the document, from 24 - 4 = 20 and 18 - 4 =
      // 14, and stops at the document's far edges. So (22, 100) and (100, 15) are shadow, while
      // (302, 100) is plain backing.
      const bool shadow =
          !inDoc && ((x < 24 && x >= 20 && y >= 14 && y < 228) || (y < 18 && y >= 14 && x >= 20 && x < 300));
      // -1 marks the shadow, which has no single level and is only checked to be darker.
      const int expected = inDoc ? 232 : shadow ? -1 : 210;  // green of cream paper, backing
      if (expected >= 0) {
        ASSERT_LE(std::abs(p[1] - expected), r.grain + r.noise + r.backingNoise) << x << "," << y;
      } else {
        ASSERT_LT(p[1], 210 - 2) << "the shadow is darker than the backing: " << x << "," << y;
      }
    }
}

TEST(PaperScenes, BackingOnly) {
  // No document: the backing everywhere, whatever the recipe's document, holes and specks say.
  PaperSceneRecipe r = FullRecipe();
  // Holes, specks and the document box stay set on purpose, to show that backingOnly overrides
  // them.
  r.text.clear(), r.rules.clear(), r.signatures.clear(), r.stamps.clear(), r.panels.clear();
  r.backingOnly = true;
  const PaperScene s = RenderPaperScene(r);
  EXPECT_TRUE(s.document.Empty());
  // The backing is 210 in all three channels, so every byte can be checked without regard to its
  // channel.
  for (size_t i = 0; i < s.rgb.size(); ++i)
    ASSERT_LE(std::abs(s.rgb[i] - 210), r.noise + r.backingNoise) << "byte " << i;
}

TEST(PaperScenes, LayoutsAndOneBitForm) {
  const PaperScene s = RenderPaperScene(FullRecipe());
  // Rows of 330 bytes for 320 pixels leave 10 bytes of padding, filled with 0x11; column 325 below
  // falls in them.
  const std::vector<uint8_t> gray = ScenePixels(s, kSceneGray, 330, 0x11);
  const std::vector<uint8_t> rgbx = ScenePixels(s, kSceneRgbx);
  const std::vector<uint8_t> xrgb = ScenePixels(s, kSceneXrgb);
  const std::vector<uint8_t> rgb = ScenePixels(s, kSceneRgb);
  EXPECT_EQ(s.rgb, rgb);
  // 320 pixels take 40 bytes at one bit each, so a stride of 45 checks that rows are found by
  // stride and not by width.
  const BWPage bw = SceneBW(s, 128, 45);
  // The steps thin out the checks, yet a step of 3 still reaches all eight bit positions of a
  // byte.
  for (int y = 0; y < s.height; y += 7)
    for (int x = 0; x < s.width; x += 3) {
      const size_t i = static_cast<size_t>(y) * s.width + x;
      ASSERT_EQ(Gray(s, x, y), gray[static_cast<size_t>(y) * 330 + x]);
      ASSERT_EQ(0x11, gray[static_cast<size_t>(y) * 330 + 325]) << "padding";
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(s.rgb[i * 3 + c], rgbx[i * 4 + c]);
        ASSERT_EQ(s.rgb[i * 3 + c], xrgb[i * 4 + 1 + c]);
      }
      ASSERT_EQ(0xA5, rgbx[i * 4 + 3]);
      ASSERT_EQ(0xA5, xrgb[i * 4]);
      // The threshold itself counts as white: gray 128 is white, 127 is black.
      ASSERT_EQ(Gray(s, x, y) >= 128, bw.White(x, y));
    }
  EXPECT_EQ(45, bw.stride);
}

TEST(PaperScenes, TruthAgreesWithThePixels) {
  const PaperScene s = RenderPaperScene(FullRecipe());
  struct Kind {
    int kind;
    int darkerThan;  // every core ink pixel's gray is below it
  };
  for (const Kind& k : {Kind{kInkText, 90}, Kind{kInkLines, 90}, Kind{kInkStamp, 150}, Kind{kInkPanel, 60}}) {
    SCOPED_TRACE(k.kind);
    const std::vector<uint8_t> truth = SceneTruth(s, k.kind);
    int core = 0, edge = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const uint8_t t = truth[static_cast<size_t>(y) * s.width + x];
        ASSERT_TRUE(t == kTruthInk || t == kTruthClear || t == kTruthEdge);
        // Only core ink has to be dark; edge pixels are merely counted.
        if (t == kTruthInk) {
          ++core;
          ASSERT_LT(Gray(s, x, y), k.darkerThan) << x << "," << y;
        }
        if (t == kTruthEdge) ++edge;
      }
    // Without these two checks, a truth map that is clear throughout would pass the loop above.
    EXPECT_GT(core, 10);
    EXPECT_GT(edge, 0);
  }
  // Clear background of all kinds in the document is paper, or dirt (specks are not content).
  const std::vector<uint8_t> all = SceneTruth(s);
  int dark = 0;
  for (int y = s.document.y0; y < s.document.y1; ++y)
    for (int x = s.document.x0; x < s.document.x1; ++x)
      if (all[static_cast<size_t>(y) * s.width + x] == kTruthClear && Gray(s, x, y) < 150) ++dark;
  // Five specks in the recipe, at up to 9 pixels each, allow 45 dark pixels. The holes add none,
  // as they show a backing of 210.
  EXPECT_LE(dark, 5 * 9) << "at most the specks";
  PaperSceneRecipe plain = FullRecipe();
  plain.panels.clear();
  const PaperScene noPanel = RenderPaperScene(plain);
  const std::vector<uint8_t> panelTruth = SceneTruth(noPanel, kInkPanel);
  // With its only panel removed, the panel truth must be clear at every pixel.
  EXPECT_EQ(panelTruth.size(),
            static_cast<size_t>(std::count(panelTruth.begin(), panelTruth.end(), kTruthClear)));
}

TEST(PaperScenes, HolesShowTheBacking) {
  PaperSceneRecipe r = FullRecipe();
  // A dark backing sets the holes apart from the paper, which the recipe's light 210 would hardly
  // do.
  r.backing[0] = r.backing[1] = r.backing[2] = 20;
  const PaperScene s = RenderPaperScene(r);
  // Two holes of radius 3 mm (12 pixels at 100 dpi), 12 mm (47 pixels) from the left edge.
  for (int cy : {18 + 210 / 3, 18 + 2 * 210 / 3}) EXPECT_LT(Gray(s, 24 + 47, cy), 40) << cy;
  // y = 123 is 35 pixels from both centres, well outside the radius of 12, and lies between the
  // text box, which ends at 120, and the rules, which start at 130.
  EXPECT_GT(Gray(s, 24 + 47, 18 + 105), 150) << "between the holes";
}

}  // namespace

namespace {

// Printed rules take the recipe's print colour and a truth kind of their own, which the truth of
// chosen kinds leaves out.
TEST(PaperScenes, PrintedRules) {
  PaperSceneRecipe r;
  // Noise and grain are off so that the print colour can be compared exactly below.
  r.width = 200, r.height = 120, r.dpi = 100, r.seed = 5, r.noise = 0, r.grain = 0;
  r.print[0] = 238, r.print[1] = 70, r.print[2] = 74;
  SceneRules rules{{20, 20, 180, 100}, 20, 60, 28};
  rules.printed = true;
  r.rules.push_back(rules);
  // The text lies inside the rules' box, so the two kinds can meet on the same pixels.
  r.text.push_back({{30, 30, 170, 50}, 30, 0});
  const PaperScene s = RenderPaperScene(r);
  const std::vector<uint8_t> printed = SceneTruth(s, kInkPrint);
  // The kinds are passed as a bit mask, one bit per kind.
  const std::vector<uint8_t> text = SceneTruthOfKinds(s, 1u << kInkText);
  int core = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const size_t i = static_cast<size_t>(y) * s.width + x;
      // Pixels touched by text, core or edge, are skipped, since their colour need not be the
      // print colour.
      if (printed[i] != kTruthInk || text[i] != kTruthClear) continue;
      ++core;
      const uint8_t* p = &s.rgb[i * 3];
      ASSERT_EQ(238, p[0]) << x << "," << y;
      ASSERT_EQ(70, p[1]);
      ASSERT_EQ(74, p[2]);
    }
  EXPECT_GT(core, 100);
  // The recipe's only rules are printed, so nothing may be reported as ordinary lines.
  EXPECT_TRUE(SceneTruth(s, kInkLines) == std::vector<uint8_t>(printed.size(), kTruthClear));
  // All kinds together hold the printed rules too.
  const std::vector<uint8_t> all = SceneTruth(s);
  for (size_t i = 0; i < all.size(); ++i) {
    // Checked one way only, as the text adds ink of its own to the combined truth. Where a text
    // edge crosses a printed core, ink must win.
    if (printed[i] == kTruthInk) {
      ASSERT_EQ(kTruthInk, all[i]) << i;
    }
  }
}

}  // namespace
