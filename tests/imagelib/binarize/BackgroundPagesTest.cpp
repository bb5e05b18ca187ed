// The background detection on generated scans whose truth is known, at 150 to 600 dpi (sample
// factors 1 to 4) in gray, RGB and XRGB: documents on a dark backing (the box of the document
// or of its only text block, the backing marked in the peeled plane), the backing alone (blank),
// a document on a light backing (the box of its outermost marks); and lthPageBackground's level
// and dark flag against the page generator's colours and text mask, its failures and its memory.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BackgroundTestUtil.h"
#include "PaperPages.h"

namespace {

struct Layout {
  const char* name;
  ScenePixelLayout layout;
  uint8_t mode;
};
const Layout kLayouts[] = {{"gray", kSceneGray, 2}, {"RGB", kSceneRgb, 4}, {"XRGB", kSceneXrgb, 16}};
const int kDpis[] = {150, 200, 300, 600};

SceneBox MmBox(int dpi, int x0, int y0, int x1, int y1) {
  return {MmToPixels(x0, dpi), MmToPixels(y0, dpi), MmToPixels(x1, dpi), MmToPixels(y1, dpi)};
}

// A 40 x 56 mm document 5 mm inside a dark backing; its text fills it, or is one small block
// (16 x 8 mm, two lines of 8 points) in its middle.
PaperSceneRecipe DarkBackingScene(int dpi, bool smallBlock) {
  PaperSceneRecipe r;
  r.dpi = dpi;
  r.width = MmToPixels(50, dpi), r.height = MmToPixels(66, dpi);
  r.seed = 700u + static_cast<uint32_t>(dpi);
  r.document = MmBox(dpi, 5, 5, 45, 61);
  r.shading = 10;
  SceneText text;
  text.area = smallBlock ? MmBox(dpi, 17, 29, 33, 37) : MmBox(dpi, 8, 8, 42, 58);
  text.pointSize = smallBlock ? 8 : 10;
  r.text.push_back(text);
  return r;
}

using Boxes = std::vector<int32_t>;
Boxes BoxOf(const int32_t* box) { return Boxes(box, box + 4); }
Boxes BoxOf(const SceneBox& b) { return {b.x0, b.y0, b.x1, b.y1}; }

// Every side of a within `tolerance` pixels of b's.
void ExpectNear(const Boxes& expected, const Boxes& actual, int32_t tolerance, const char* what) {
  for (int i = 0; i < 4; ++i)
    EXPECT_LE(std::abs(expected[i] - actual[i]), tolerance) << what << ", side " << i;
}

class BackgroundPages : public BackgroundTest {
 protected:
  // The scene's pixels in a layout through the detection with no margin, at the sample factor of
  // lthPageBackground for the scene's resolution.
  DetectionRun DetectScene(const PaperScene& scene, const Layout& layout, uint8_t background) {
    const std::vector<uint8_t> pixels = ScenePixels(scene, layout.layout);
    NIDATA ni = BackgroundNi(layout.mode, scene.width, scene.height, scene.dpi, background);
    return Detect(pixels, ni, lthSampleFactor(scene.dpi));
  }
};

TEST_F(BackgroundPages, DocumentOnADarkBacking) {
  for (int dpi : kDpis) {
    const PaperScene scene = RenderPaperScene(DarkBackingScene(dpi, false));
    const int32_t s = 2 * lthSampleFactor(dpi);
    const SceneBox& doc = scene.document;
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi " + layout.name);
      const DetectionRun run = DetectScene(scene, layout, 0);
      EXPECT_EQ(0, run.result);
      EXPECT_NEAR(30, run.background, 4);
      ExpectNear(BoxOf(doc), BoxOf(run.box), s - 1, "the document");
      // The backing is marked, but for the row between the upward pass (which stops at the row
      // above the document) and the downward one; the document's samples are not.
      const int32_t gapRow = (doc.y0 + s - 1) / s - 2;
      int32_t unmarkedBacking = 0, markedDocument = 0;
      for (int32_t v = 0; v < run.V; ++v)
        for (int32_t u = 0; u < run.U; ++u) {
          const bool onDocument = doc.Contains(u * s, v * s);
          const bool marked = run.PAt(v, u) == kLthMarked && run.TAt(v, u) != kLthMarked;
          if (!onDocument && !marked && v != gapRow) ++unmarkedBacking;
          if (onDocument && marked) ++markedDocument;
        }
      EXPECT_EQ(0, unmarkedBacking);
      EXPECT_EQ(0, markedDocument);
    }
  }
}

// The box in plane units of the rows of grid samples whose ink coverage (16ths) is at least
// `least` and spans a run: its first and last such samples more than two columns apart.
LthPlaneBox SampledRunBox(const std::vector<uint8_t>& coverage, int32_t W, int32_t U, int32_t V, int32_t s,
                          int32_t least) {
  LthPlaneBox box = {U, V, -1, -1};
  for (int32_t v = 0; v < V; ++v) {
    int32_t first = -1, last = -1;
    for (int32_t u = 0; u < U; ++u)
      if (coverage[static_cast<size_t>(v) * s * W + static_cast<size_t>(u) * s] >= least) {
        if (first < 0) first = u;
        last = u;
      }
    if (first < 0 || last <= first + 2) continue;
    box.left = std::min(box.left, first), box.right = std::max(box.right, last);
    box.top = std::min(box.top, v), box.bottom = std::max(box.bottom, v);
  }
  return box;
}

TEST_F(BackgroundPages, OneSmallTextBlockGivesTheBoxOfItsDarkRuns) {
  for (int dpi : kDpis) {
    const PaperScene scene = RenderPaperScene(DarkBackingScene(dpi, true));
    const int32_t s = 2 * lthSampleFactor(dpi);
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi " + layout.name);
      const DetectionRun run = DetectScene(scene, layout, 0);
      EXPECT_EQ(0, run.result);
      // The dark runs lie between the runs of samples that are surely dark (ink covers 10/16 of
      // the pixel: gray about 105 at most) and those of samples that may be (more than 7/16:
      // at least 137 below that), whatever the threshold between 115 and 128.
      const std::vector<uint8_t>& coverage = scene.coverage[kInkText];
      const LthPlaneBox core = SampledRunBox(coverage, scene.width, run.U, run.V, s, 10);
      const LthPlaneBox any = SampledRunBox(coverage, scene.width, run.U, run.V, s, 8);
      ASSERT_LT(core.left + 2, core.right) << "the block's ink spans a run";
      LthDetection d;
      d.s = s, d.U = run.U, d.V = run.V, d.W = scene.width, d.H = scene.height;
      int32_t inner[4], outer[4];
      lthPlaneBoxToPixels(d, core, inner);
      lthPlaneBoxToPixels(d, any, outer);
      EXPECT_GE(run.box[0], outer[0]);
      EXPECT_LE(run.box[0], inner[0]);
      EXPECT_GE(run.box[1], outer[1]);
      EXPECT_LE(run.box[1], inner[1]);
      EXPECT_LE(run.box[2], outer[2]);
      EXPECT_GE(run.box[2], inner[2]);
      EXPECT_LE(run.box[3], outer[3]);
      EXPECT_GE(run.box[3], inner[3]);
      // Only the runs' box is left unmarked in the peeled plane.
      int32_t outsideUnmarked = 0;
      for (int32_t v = 0; v < run.V; ++v)
        for (int32_t u = 0; u < run.U; ++u)
          if (run.PAt(v, u) != kLthMarked && !(u * s >= run.box[0] - s && u * s < run.box[2] + s &&
                                               v * s >= run.box[1] - s && v * s < run.box[3] + s))
            ++outsideUnmarked;
      EXPECT_EQ(0, outsideUnmarked);
    }
  }
}

TEST_F(BackgroundPages, TheBackingAloneIsBlank) {
  for (int dpi : kDpis) {
    PaperSceneRecipe recipe = DarkBackingScene(dpi, false);
    recipe.backingOnly = true;
    recipe.text.clear();
    const PaperScene scene = RenderPaperScene(recipe);
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi " + layout.name);
      const DetectionRun run = DetectScene(scene, layout, 0);
      EXPECT_EQ(SS_BLANKPAGE, run.result);
      EXPECT_NEAR(30, run.background, 4);
    }
  }
}

TEST_F(BackgroundPages, DocumentOnALightBackingGetsTheBoxOfItsOutermostMarks) {
  for (int dpi : kDpis) {
    PaperSceneRecipe r;
    r.dpi = dpi;
    r.width = MmToPixels(50, dpi), r.height = MmToPixels(66, dpi);
    r.seed = 900u + static_cast<uint32_t>(dpi);
    const uint8_t backing[3] = {232, 232, 232}, paper[3] = {236, 232, 228};
    memcpy(r.backing, backing, 3);
    memcpy(r.paper, paper, 3);
    r.document = MmBox(dpi, 5, 5, 45, 61);
    // Solid marks 2 mm inside each side of the document, text between them.
    const SceneBox marks[] = {MmBox(dpi, 7, 28, 10, 38), MmBox(dpi, 40, 26, 43, 36),
                              MmBox(dpi, 20, 7, 30, 10), MmBox(dpi, 18, 56, 28, 59)};
    for (const SceneBox& m : marks) {
      ScenePanel panel;
      panel.area = m;
      memset(panel.colour, 20, 3);
      r.panels.push_back(panel);
    }
    SceneText text;
    text.area = MmBox(dpi, 12, 12, 38, 54);
    r.text.push_back(text);
    const PaperScene scene = RenderPaperScene(r);
    const int32_t s = 2 * lthSampleFactor(dpi);
    const Boxes expected = {marks[0].x0, marks[2].y0, marks[1].x1, marks[3].y1};
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi " + layout.name);
      const DetectionRun run = DetectScene(scene, layout, 255);
      EXPECT_EQ(0, run.result);
      EXPECT_GE(run.background, 128);
      ExpectNear(expected, BoxOf(run.box), s, "the marks");
      EXPECT_EQ(0, memcmp(run.P(), run.T(), static_cast<size_t>(run.U) * run.V));
    }
  }
}

uint32_t Fnv(uint32_t h, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

TEST_F(BackgroundPages, SameResultsInEveryBuild) {
  // Both planes, the box, the lists and the backing range of one scan per backing kind.
  PaperSceneRecipe light = DarkBackingScene(200, false);
  memset(light.backing, 236, 3);
  const PaperScene scenes[] = {RenderPaperScene(DarkBackingScene(200, false)),
                               RenderPaperScene(DarkBackingScene(300, true)), RenderPaperScene(light)};
  uint32_t h = 2166136261u;
  for (const PaperScene& scene : scenes) {
    const DetectionRun run = DetectScene(scene, kLayouts[1], 0);
    h = Fnv(h, run.work.data(), run.work.size());
    h = Fnv(h, run.box, sizeof run.box);
    h = Fnv(h, run.peaks, sizeof run.peaks);
    h = Fnv(h, run.valleys, sizeof run.valleys);
    const int32_t range[] = {bkmin, bkmax, run.result, run.background};
    h = Fnv(h, range, sizeof range);
  }
  EXPECT_EQ(0x272D502Bu, h);
}

// ---- lthPageBackground ----

struct LevelRun {
  int32_t result = 0;
  uint8_t level = 0xEE, noDark = 0xEE;
};

LevelRun PageLevel(const std::vector<uint8_t>& pixels, NIDATA ni) {
  LevelRun r;
  r.result = lthPageBackground(pixels.data(), ni.InImage.Pixel, ni.InImage.Line, ni.InImage.BytesPerLine,
                               &r.level, &r.noDark, &ni);
  return r;
}

// The gray that the detection samples from a colour in a layout.
int32_t SampleGray(const uint8_t* c, const Layout& layout) {
  return layout.layout == kSceneGray ? (c[0] + c[1] + c[2]) / 3 : (c[0] + 2 * c[1] + c[2]) / 4;
}

std::vector<uint8_t> PagePixels(const std::vector<uint8_t>& rgb, const Layout& layout) {
  if (layout.layout == kSceneGray) return PageRgbToGray(rgb);
  if (layout.layout == kSceneRgb) return rgb;
  return PageRgbTo32(rgb, true);
}

TEST_F(BackgroundPages, PageLevelAndDarkFlagOfTextPages) {
  for (int dpi : kDpis) {
    // Near-neutral paper: a cream one would make the border colourful (no backing, the whole
    // page is the content).
    PaperPageRecipe recipe;
    recipe.width = 480, recipe.height = 640;
    recipe.seed = 31u * static_cast<uint32_t>(dpi);
    const uint8_t paper[3] = {236, 234, 230};
    memcpy(recipe.paper, paper, 3);
    const std::vector<uint8_t> rgb = MakePaperPageRgb(recipe);
    const std::vector<uint8_t> mask = MakeTextMask(recipe.width, recipe.height, recipe.seed);
    PaperPageRecipe blankRecipe = recipe;
    memcpy(blankRecipe.ink, recipe.paper, 3);
    const std::vector<uint8_t> blank = MakePaperPageRgb(blankRecipe);
    // The content area is the text's extent; its mean gray is paper and ink weighted by the mask.
    SceneBox area = {recipe.width, recipe.height, 0, 0};
    for (int32_t y = 0; y < recipe.height; ++y)
      for (int32_t x = 0; x < recipe.width; ++x)
        if (mask[static_cast<size_t>(y) * recipe.width + x]) {
          area.x0 = std::min(area.x0, x), area.x1 = std::max(area.x1, x + 1);
          area.y0 = std::min(area.y0, y), area.y1 = std::max(area.y1, y + 1);
        }
    int64_t ink = 0;
    for (int32_t y = area.y0; y < area.y1; ++y)
      for (int32_t x = area.x0; x < area.x1; ++x)
        ink += mask[static_cast<size_t>(y) * recipe.width + x] ? 1 : 0;
    const int64_t pixels = static_cast<int64_t>(area.Width()) * area.Height();
    ASSERT_GT(ink * 100, pixels) << "more than 1 % ink";
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi " + layout.name);
      const int32_t paperGray = SampleGray(recipe.paper, layout), inkGray = SampleGray(recipe.ink, layout);
      const double mean =
          (paperGray * static_cast<double>(pixels - ink) + inkGray * static_cast<double>(ink)) / pixels;
      const NIDATA ni = BackgroundNi(layout.mode, recipe.width, recipe.height, dpi, 255);
      const LevelRun text = PageLevel(PagePixels(rgb, layout), ni);
      EXPECT_EQ(0, text.noDark);
      EXPECT_GE(text.result, 0);
      EXPECT_LT(text.result, 96);
      EXPECT_NEAR(mean, text.level, 3.0);
      const LevelRun none = PageLevel(PagePixels(blank, layout), ni);
      EXPECT_EQ(1, none.noDark);
      EXPECT_EQ(96, none.result);
      EXPECT_NEAR(paperGray, none.level, 2);
    }
  }
}

TEST_F(BackgroundPages, PageLevelOfABoxOfMarksIsZero) {
  // A page of 128: light, nothing outside its range, every sample of the box reads as marked.
  const std::vector<uint8_t> page(200 * 120, 128);
  const NIDATA ni = BackgroundNi(2, 200, 120, 300, 255);
  const LevelRun r = PageLevel(page, ni);
  EXPECT_EQ(0, r.level);
  EXPECT_EQ(1, r.noDark);
  EXPECT_EQ(96, r.result);
}

TEST_F(BackgroundPages, PageLevelReportsWhatKeepsTheDetectionFromRunning) {
  PaperPageRecipe recipe;
  recipe.width = 120, recipe.height = 90;
  const std::vector<uint8_t> rgb = MakePaperPageRgb(recipe);
  const NIDATA ni = BackgroundNi(4, recipe.width, recipe.height, 300, 255);
  {
    // Its own work buffer, zero-filled, of (Line / g + 1) x (Pixel / g + 1) bytes, freed again.
    ScopedAllocHooks hooks;
    EXPECT_GE(PageLevel(rgb, ni).result, 0);
    EXPECT_EQ(1, hooks.counts().allocs);
    EXPECT_EQ(1, hooks.counts().frees);
    EXPECT_EQ((std::vector<size_t>{(90 / 3 + 1) * (120 / 3 + 1)}), hooks.counts().allocSizes);
  }
  {
    ScopedAllocHooks hooks;
    hooks.counts().failOnly = 1;
    const LevelRun r = PageLevel(rgb, ni);
    EXPECT_EQ(ERR_LOWMEMORY, r.result);
    EXPECT_EQ(0xEE, r.level) << "nothing written";
    EXPECT_EQ(0xEE, r.noDark);
  }
  {
    ScopedAllocHooks hooks;
    NIDATA deep = ni;
    deep.InImage.BitsPerPixel = 16;
    const LevelRun r = PageLevel(rgb, deep);
    EXPECT_EQ(ERR_NOTSUPPORT, r.result);
    EXPECT_EQ(0xEE, r.level);
    EXPECT_EQ(0xEE, r.noDark);
    EXPECT_EQ(1, hooks.counts().frees);
  }
  {
    // A work buffer beyond the allocator's 32-bit size is not asked for.
    ScopedAllocHooks hooks;
    NIDATA huge = ni;
    huge.InImage.Pixel = huge.InImage.Line = 0x7FFFFFFF;
    huge.InImage.XRes = 100;
    EXPECT_EQ(ERR_LOWMEMORY, PageLevel(rgb, huge).result);
    EXPECT_EQ(0, hooks.counts().allocs);
  }
}

}  // namespace
