// Generated scans through lThreshold with threshold mode 10 at 150, 200, 300, 400 and 600 dpi (the
// five geometries, both band rules): black text on white paper, text on tinted paper with a flat
// colour panel, a pink form with red printed rules and black handwriting, a document on a dark
// backing, and the backing alone (the blank path). Each page is scored on core ink and clear
// background against the generator's truth, and against two simple references.
#include <algorithm>
#include <string>
#include <vector>

#include "Public.h"
#include "ThresholdTestUtil.h"

namespace {

enum Scene { kText, kPanel, kForm, kBacking, kBlank };

struct PageCase {
  const char* name;
  Scene scene;
  int dpi;
  ScenePixelLayout layout;
  // Bounds on the shares of core ink lost and of clear background turned black.
  double maxLost, maxFalse;
};

// A page of about 2.2 x 2.6 inches; the width a multiple of 24 (whole output bytes), the height
// not a multiple of any reduction.
PaperSceneRecipe Recipe(const PageCase& c) {
  PaperSceneRecipe r;
  r.dpi = c.dpi;
  r.width = 11 * c.dpi / 5 / 24 * 24;
  r.height = 13 * c.dpi / 5 / 24 * 24 + 7;
  r.noise = 4;
  r.grain = 3;
  r.seed = 3500u + static_cast<uint32_t>(c.dpi) * 11u + static_cast<uint32_t>(c.scene);
  const int W = r.width, H = r.height, margin = c.dpi / 6;
  r.paper[0] = 246, r.paper[1] = 245, r.paper[2] = 240;
  auto text = [&](int y0, int y1, int points) {
    SceneText t;
    t.area = {margin, y0, W - margin, y1};
    t.pointSize = points;
    r.text.push_back(t);
  };
  switch (c.scene) {
    case kText:
      text(margin, H / 3, 8);
      text(H / 3, H * 2 / 3, 11);
      r.rules.push_back(
          {SceneBox{margin, H * 2 / 3 + margin / 2, W - margin, H - margin}, c.dpi / 5, c.dpi, 12});
      break;
    case kPanel:
      r.paper[0] = 236, r.paper[1] = 224, r.paper[2] = 190;
      r.shading = 30;
      r.panels.push_back({SceneBox{margin / 2, H / 3, W - margin / 2, H * 2 / 3}, {170, 196, 228}});
      text(margin, H - margin, 10);
      break;
    case kForm: {
      r.paper[0] = 250, r.paper[1] = 212, r.paper[2] = 214;
      // A drop-out red: nearly the paper's own level in R, dark in G and B.
      r.print[0] = 238, r.print[1] = 70, r.print[2] = 74;
      SceneRules rules{SceneBox{margin / 2, margin, W - margin / 2, H - margin}, c.dpi / 3, c.dpi, 10};
      rules.printed = true;
      r.rules.push_back(rules);
      for (int k = 0; k < 3; ++k)
        r.signatures.push_back({SceneBox{margin + k * W / 8, margin + (2 * k + 1) * H / 8, W / 2 + k * W / 8,
                                         margin + (2 * k + 2) * H / 8},
                                c.dpi / 25 + 8});
      break;
    }
    case kBacking:
      r.document = {W / 10, H / 12, W - W / 12, H - H / 10};
      r.shadowBand = c.dpi / 30;
      text(H / 12 + margin, H - H / 10 - margin, 10);
      r.text.back().area.x0 = W / 10 + margin;
      r.text.back().area.x1 = W - W / 12 - margin;
      break;
    case kBlank:
      r.backingOnly = true;
      break;
  }
  return r;
}

// lThreshold in threshold mode 10 on a scene in a layout; the run and, when it succeeded, the
// result as one byte a pixel (1 black).
struct NelaxRun {
  ThresholdRun run;
  std::vector<uint8_t> black;
};
NelaxRun BinariseScene(const PaperScene& scene, ScenePixelLayout layout) {
  const std::vector<uint8_t> pixels = ScenePixels(scene, layout);
  NIDATA ni = ThresholdNi(static_cast<uint8_t>(layout), scene.width, scene.height, scene.dpi);
  ni.OutImage.BW.ThresholdMode = kLthSecondThreshold;
  NelaxRun r;
  r.run = RunLThreshold(pixels, ni);
  EXPECT_EQ(0, r.run.result);
  EXPECT_EQ(0, r.run.status);
  EXPECT_EQ(scene.width, r.run.ni.InImage.Pixel);
  EXPECT_EQ(scene.height, r.run.ni.InImage.Line);
  EXPECT_EQ(scene.height, int32_t{r.run.ni.OutImage.ImageHeight});
  r.black = BlackMap(r.run.page, scene.width, scene.height);
  return r;
}

// The backing around a document is not scored: black there is cleared.
std::vector<uint8_t> InsideDocument(const PaperScene& scene, std::vector<uint8_t> black) {
  for (int32_t y = 0; y < scene.height; ++y)
    for (int32_t x = 0; x < scene.width; ++x)
      if (!scene.document.Contains(x, y)) black[size_t(y) * scene.width + x] = 0;
  return black;
}

constexpr double kReferenceMargin = 0.03;
constexpr int32_t kFarDistance = 3;
// The ink of each scene: the printed rules of the form are to come out white.
constexpr unsigned kAllInk = (1u << kInkKinds) - 1;
constexpr unsigned kFormInk = (1u << kInkText) | (1u << kInkLines);
constexpr unsigned kPanelInk = (1u << kInkText) | (1u << kInkLines);

// Bounds set from a look at each output (ZELK_THRESHOLD_VIEW), kept as regression bounds. Where
// the content box reaches the page's top and bottom, the rows of the flat map's first and last
// cell rows keep their sampled gray (the level map starts one row in), so a few rows at the page
// edges of a tinted, shaded page come out partly black.
const PageCase kPages[] = {
    {"text150", kText, 150, kSceneGray, 0.001, 0.001},
    {"text200", kText, 200, kSceneRgb, 0.001, 0.001},
    {"text300", kText, 300, kSceneGray, 0.001, 0.001},
    {"text400", kText, 400, kSceneXrgb, 0.001, 0.001},
    {"text600", kText, 600, kSceneGray, 0.001, 0.001},
    {"panel150", kPanel, 150, kSceneRgb, 0.001, 0.015},
    {"panel200", kPanel, 200, kSceneGray, 0.001, 0.001},
    {"panel300", kPanel, 300, kSceneRgbx, 0.001, 0.015},
    {"panel400", kPanel, 400, kSceneGray, 0.001, 0.001},
    {"panel600", kPanel, 600, kSceneRgb, 0.001, 0.015},
    {"form150", kForm, 150, kSceneRgb, 0.001, 0.001},
    {"form200", kForm, 200, kSceneRgb, 0.001, 0.001},
    {"form300", kForm, 300, kSceneRgb, 0.001, 0.001},
    {"form400", kForm, 400, kSceneRgb, 0.001, 0.001},
    {"form600", kForm, 600, kSceneRgb, 0.001, 0.001},
    {"backing150", kBacking, 150, kSceneGray, 0.001, 0.001},
    {"backing200", kBacking, 200, kSceneGray, 0.001, 0.001},
    {"backing300", kBacking, 300, kSceneRgb, 0.001, 0.001},
    {"backing400", kBacking, 400, kSceneGray, 0.001, 0.001},
    {"backing600", kBacking, 600, kSceneGray, 0.001, 0.001},
};

// FNV-1a over the pages' bits: both builds make the same bits.
uint64_t Fnv(uint64_t hash, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

class NelaxPages : public ::testing::Test {
 protected:
  void SetUp() override { lthResetModuleValues(); }
  void TearDown() override { lthResetModuleValues(); }
};

TEST_F(NelaxPages, ScenesAtEveryGeometry) {
  uint64_t hash = 1469598103934665603ull;
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.name);
    lthResetModuleValues();
    const PaperScene scene = RenderPaperScene(Recipe(c));
    const NelaxRun r = BinariseScene(scene, c.layout);
    hash = Fnv(hash, r.black);
    SaveView(c.name, r.black, scene.width, scene.height);
    const unsigned kinds = c.scene == kForm ? kFormInk : c.scene == kPanel ? kPanelInk : kAllInk;
    const SceneScorer scorer(scene, kFarDistance, kinds);
    const InkScore ours = scorer.Score(InsideDocument(scene, r.black));
    const std::vector<uint8_t> gray = ScenePixels(scene, kSceneGray);
    const InkScore otsu = scorer.Score(InsideDocument(scene, OtsuReference(gray)));
    const InkScore sauvola =
        scorer.Score(InsideDocument(scene, SauvolaReference(gray, scene.width, scene.height, c.dpi / 20)));
    EXPECT_LE(ours.lostInk, c.maxLost);
    EXPECT_LE(ours.falseBlack, c.maxFalse);
    EXPECT_LE(ours.Error(), std::min(otsu.Error(), sauvola.Error()) + kReferenceMargin)
        << "Otsu " << otsu.Error() << ", Sauvola " << sauvola.Error();
    // The form is read from R, which raises the sensitivity by 5; gray pages never change it.
    if (c.scene == kForm) {
      EXPECT_EQ(25, lthSensitivity);
    }
    if (c.layout == kSceneGray) {
      EXPECT_EQ(20, lthSensitivity);
    }
  }
  EXPECT_EQ(0x4e41908fa0bcd36cull, hash) << std::hex << hash;
}

// The backing alone is a blank page: gray rows are thresholded at 128 as Gray2BW does, with the
// background the detection found (left in the record on this path) as fill.
TEST_F(NelaxPages, BlankPageTakesThePlainThreshold) {
  PageCase c{"blank", kBlank, 300, kSceneGray, 0, 0};
  const PaperScene scene = RenderPaperScene(Recipe(c));
  const std::vector<uint8_t> pixels = ScenePixels(scene, kSceneGray);
  NIDATA ni = ThresholdNi(kSceneGray, scene.width, scene.height, scene.dpi);
  ni.OutImage.BW.ThresholdMode = kLthSecondThreshold;
  ni.InImage.Background = 90;
  const ThresholdRun run = RunLThreshold(pixels, ni);
  ASSERT_EQ(0, run.result);
  const uint8_t found = run.ni.InImage.Background;
  EXPECT_NE(90, found);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(scene.height, int32_t{run.ni.OutImage.ImageHeight});
  const int32_t bpl = ni.OutImage.BW.BytesPerLine;
  std::vector<uint8_t> expected(static_cast<size_t>(bpl) * scene.height, 0);
  Gray2BW(expected.data(), pixels.data(), scene.height, scene.width, bpl, 128, found);
  EXPECT_EQ(expected, run.page.bits);
}

}  // namespace
