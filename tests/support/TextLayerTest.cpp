// The text layer: glyph boxes of the font's own proportions, wrapping and line ends inside the
// area, 1-bit glyphs, every font the tests name, and the text as ink of a rendered scene.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TextLayer.h"

namespace {

constexpr int kW = 600, kH = 400, kDpi = 300;

// The default area leaves a margin of 10 pixels on each side of the page.
TextRun RunOf(const std::string& text, SceneBox area = {10, 10, kW - 10, kH - 10}) {
  TextRun run;
  run.area = area;
  run.text = text;
  run.pointTenths = 120;  // 12 pt at 300 dpi: an em of 50 pixels
  return run;
}

TEST(TextLayer, GlyphBoxesHaveTheFontsProportions) {
  std::vector<uint8_t> cover;
  const TextTruth t = SetText(cover, kW, kH, kDpi, RunOf("Hxg"));
  ASSERT_EQ(3u, t.glyphs.size());
  const SceneBox &h = t.glyphs[0].box, &x = t.glyphs[1].box, &g = t.glyphs[2].box;
  EXPECT_EQ(U'H', t.glyphs[0].code);
  EXPECT_NEAR(36, h.Height(), 2);  // cap height 0.73 em
  EXPECT_NEAR(26, x.Height(), 2);  // x-height 0.52 em
  EXPECT_EQ(h.y1, x.y1);           // one baseline
  // The g must reach clearly below the baseline that H and x share, which also shows that the
  // boxes follow the ink and not the line's height.
  EXPECT_GT(g.y1, h.y1 + 8);       // the descender
  EXPECT_LE(h.x1, x.x0);
  EXPECT_LE(x.x1, g.x0);
  ASSERT_EQ(1u, t.lines.size());
  EXPECT_EQ(h.y0, t.lines[0].y0);
  EXPECT_EQ(g.y1, t.lines[0].y1);
  EXPECT_TRUE(t.complete);
}

TEST(TextLayer, InkLiesInTheGlyphBoxesAndStrokesHaveCores) {
  std::vector<uint8_t> cover;
  const TextTruth t = SetText(cover, kW, kH, kDpi, RunOf("Hello, world"));
  EXPECT_EQ(11u, t.glyphs.size());  // the space leaves no ink
  std::vector<uint8_t> inBox(cover.size(), 0);
  for (const TextGlyphTruth& g : t.glyphs) {
    int full = 0;
    for (int y = g.box.y0; y < g.box.y1; ++y)
      for (int x = g.box.x0; x < g.box.x1; ++x) {
        inBox[static_cast<size_t>(y) * kW + x] = 1;
        // 16 is full coverage. Each letter needs at least one such pixel, so a glyph drawn only in
        // pale edge values would fail.
        full += cover[static_cast<size_t>(y) * kW + x] == 16;
      }
    EXPECT_GT(full, 0) << static_cast<char>(g.code);
  }
  // The converse check: no pixel outside the recorded boxes may carry ink.
  for (size_t i = 0; i < cover.size(); ++i) ASSERT_TRUE(cover[i] == 0 || inBox[i]) << i;
}

TEST(TextLayer, MonoGlyphsAreWhollyCoveredOrNot) {
  std::vector<uint8_t> cover;
  TextRun run = RunOf("Mono text, 1 bit");
  run.mono = true;
  const TextTruth t = SetText(cover, kW, kH, kDpi, run);
  // 4 + 4 + 1 + 1 + 3 characters; the comma counts and the spaces do not.
  EXPECT_EQ(13u, t.glyphs.size());
  int inked = 0;
  for (uint8_t c : cover) {
    ASSERT_TRUE(c == 0 || c == 16);
    inked += c == 16;
  }
  EXPECT_GT(inked, 500);
}

TEST(TextLayer, WordsWrapInsideTheAreaAndLineEndsBreak) {
  const SceneBox area{20, 20, 320, 380};
  std::vector<uint8_t> cover;
  TextRun run = RunOf("the quick brown fox jumps over the lazy dog\nnew line", area);
  const TextTruth t = SetText(cover, kW, kH, kDpi, run);
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(60, t.baselineStep);  // 120 % of 50 pixels
  ASSERT_GE(t.lines.size(), 3u);
  for (const TextGlyphTruth& g : t.glyphs) {  // ink may overhang by a side bearing
    EXPECT_GE(g.box.x0, area.x0 - 3);
    EXPECT_LE(g.box.x1, area.x1 + 3);
    EXPECT_GE(g.box.y0, area.y0);
    EXPECT_LE(g.box.y1, area.y1);
  }
  // Ink boxes of neighbouring lines may come close or overlap a little, so up to 12 rows of
  // overlap are allowed.
  for (size_t l = 1; l < t.lines.size(); ++l) EXPECT_GE(t.lines[l].y0, t.lines[l - 1].y1 - 12);
  // "new line" has seven inked letters, so the seventh glyph from the end is its first n.
  EXPECT_EQ(U'n', t.glyphs[t.glyphs.size() - 7].code);  // "new" opens the last line
  EXPECT_EQ(static_cast<int>(t.lines.size()) - 1, t.glyphs[t.glyphs.size() - 7].line);
}

// The first line needs the ascender plus the descender, and each further one another 60 pixels. A
// height of 120 thus holds two lines as long as the font's own height is at most 60, and 300 holds
// five. With 10 pixels not even the first line fits, so nothing is drawn and the line list stays
// empty.
TEST(TextLayer, AShortAreaCutsTheTextAndFillRepeatsIt) {
  struct Case {
    const char* name;
    bool fill;
    int bottom;
    bool complete;
    size_t lines;
  } cases[] = {
      {"two lines' room", false, 20 + 2 * 60, false, 2},
      {"no room", false, 30, false, 0},
      {"filled", true, 20 + 5 * 60, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cover;
    TextRun run = RunOf("words of a sentence that will not fit in here at all", {20, 20, 300, c.bottom});
    run.fill = c.fill;
    const TextTruth t = SetText(cover, kW, kH, kDpi, run);
    // The filled case reports true although its last pass was cut off, while both single passes
    // report false.
    EXPECT_EQ(c.complete, t.complete);
    EXPECT_EQ(c.lines, t.lines.size());
    for (const TextGlyphTruth& g : t.glyphs) EXPECT_LE(g.box.y1, c.bottom);
  }
}

TEST(TextLayer, EveryFontSetsTextAndTheSameRunTheSameBytes) {
  for (TextFont f : {TextFont::kLiberationSans, TextFont::kLiberationSerif, TextFont::kLiberationMono,
                     TextFont::kDejaVuSans, TextFont::kDejaVuSerif, TextFont::kDejaVuSansMono}) {
    SCOPED_TRACE(TextFontFile(f));
    TextRun run = RunOf("Ag 10");
    run.font = f;
    std::vector<uint8_t> a, b;
    EXPECT_EQ(4u, SetText(a, kW, kH, kDpi, run).glyphs.size());
    // The second run starts from a fresh plane and opens the font anew, so equal bytes cannot come
    // from state left by the first.
    SetText(b, kW, kH, kDpi, run);
    EXPECT_EQ(a, b);
  }
}

TEST(TextLayer, Utf8AndItsFaults) {
  std::vector<uint8_t> cover;
  TextRun run = RunOf("\xC3\xA9\xE2\x82\xAC\xFF");  // é, €, then a byte that starts nothing
  run.font = TextFont::kDejaVuSans;
  const TextTruth t = SetText(cover, kW, kH, kDpi, run);
  ASSERT_EQ(3u, t.glyphs.size());
  EXPECT_EQ(U'\u00E9', t.glyphs[0].code);
  EXPECT_EQ(U'\u20AC', t.glyphs[1].code);
  // 0xFF matches no lead byte pattern, so it is kept as the code point of the same value.
  EXPECT_EQ(U'\u00FF', t.glyphs[2].code);
}

TEST(TextLayer, RefusesAMissingFontAndAnEmptyPage) {
  std::vector<uint8_t> cover;
  TextRun run = RunOf("x");
  // A set fontFile takes the place of the font enum, so the path reaches FreeType, whose failure
  // becomes the runtime_error.
  run.fontFile = "/nonexistent/font.ttf";
  EXPECT_THROW(SetText(cover, kW, kH, kDpi, run), std::runtime_error);
  // The page size is checked before a font is opened, hence the different exception type.
  EXPECT_THROW(SetText(cover, 0, kH, kDpi, RunOf("x")), std::invalid_argument);
}

TEST(TextLayer, TextIsInkOfTheRenderedScene) {
  PaperSceneRecipe r;
  r.width = kW, r.height = kH, r.dpi = kDpi, r.seed = 5;
  TextRun run = RunOf("Invoice 2026", {40, 40, 560, 200});
  // 20 pt at 300 dpi is an em of about 83 pixels, which gives strokes wide enough for many core
  // pixels.
  run.pointTenths = 200;
  const TextTruth t = SetSceneText(r, run);
  const PaperScene s = RenderPaperScene(r);
  const std::vector<uint8_t> truth = SceneTruth(s, kInkText);
  const BWPage bw = SceneBW(s);
  int core = 0, clearBlack = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t v = truth[static_cast<size_t>(y) * kW + x];
      // Only the two definite truth values are judged: core ink must come out black and clear
      // paper white. Pixels with another value may go either way.
      if (v == kTruthInk) {
        ++core;
        EXPECT_FALSE(bw.White(x, y)) << x << "," << y;
      }
      if (v == kTruthClear) clearBlack += !bw.White(x, y);
    }
  // Guards against a pass by default: with no core pixels the check inside the loop would never
  // run.
  EXPECT_GT(core, 2000);
  EXPECT_EQ(0, clearBlack);
  // Seven letters and four digits; the space leaves no box.
  EXPECT_EQ(11u, t.glyphs.size());

  // setText still holds 600 x 400 values while the recipe now asks for 599 x 400.
  r.width -= 1;  // the text plane no longer fits the page
  EXPECT_THROW(RenderPaperScene(r), std::invalid_argument);
}

}  // namespace
