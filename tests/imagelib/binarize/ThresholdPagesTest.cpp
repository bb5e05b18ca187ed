// Generated scans through lThreshold at the four scales (200, 300, 600 and 1200 dpi): text-like
// glyph blocks of 8 to 12 points and ruled lines on white paper, on tinted paper with a slow
// gradient and on a dark gray page, as gray, RGB, RGBX and XRGB rows, with widths and heights
// that are not multiples of the scale. Each page is scored on core ink and clear background
// against the generator's truth, and against two simple references.
#include <cstdio>
#include <string>
#include <vector>

#include "ThresholdTestUtil.h"

namespace {

enum Paper { kWhitePaper, kTintedPaper, kDarkPage };

struct PageCase {
  const char* name;
  Paper paper;
  int dpi;
  // Size in hundredths of an inch; the pixel counts get an odd remainder.
  int widthHundredths, heightHundredths;
  ScenePixelLayout layout;
  // Bounds on the shares of core ink lost and of clear background turned black.
  double maxLost, maxFalse;
};

int32_t InchesToPixels(int hundredths, int dpi) { return hundredths * dpi / 100; }

PaperSceneRecipe TextScene(const PageCase& c) {
  PaperSceneRecipe r;
  r.dpi = c.dpi;
  // Not multiples of any scale: one pixel more than a multiple of 8 and of 3 (x 24 + 1).
  r.width = InchesToPixels(c.widthHundredths, c.dpi) / 24 * 24 + 1;
  r.height = InchesToPixels(c.heightHundredths, c.dpi) / 24 * 24 + 7;
  r.noise = 5;
  r.grain = 4;
  r.seed = 3400u + static_cast<uint32_t>(c.dpi) * 7u + static_cast<uint32_t>(c.paper);
  switch (c.paper) {
    case kWhitePaper:
      r.paper[0] = 246, r.paper[1] = 245, r.paper[2] = 240;
      break;
    case kTintedPaper:
      r.paper[0] = 238, r.paper[1] = 224, r.paper[2] = 186;
      r.shading = 70;
      break;
    case kDarkPage:
      r.paper[0] = 112, r.paper[1] = 112, r.paper[2] = 116;
      r.ink[0] = 16, r.ink[1] = 14, r.ink[2] = 20;
      break;
  }
  const int W = r.width, H = r.height, margin = c.dpi / 8;
  // Three text blocks of 8, 10 and 12 points over the upper three quarters, ruled lines below.
  const int pts[3] = {8, 10, 12};
  const int blockHeight = (H * 3 / 4 - margin) / 3;
  for (int b = 0; b < 3; ++b) {
    SceneText t;
    t.area = {margin, margin + b * blockHeight, W - margin, margin + (b + 1) * blockHeight - margin / 2};
    t.pointSize = pts[b];
    r.text.push_back(t);
  }
  SceneRules rules;
  rules.area = {margin, H * 3 / 4 + margin / 2, W - margin, H - margin};
  rules.spacing = std::max(c.dpi / 6, 8);
  rules.columnSpacing = std::max(c.dpi / 2, 16);
  rules.thickness8 = std::max(c.dpi / 25, 10);
  r.rules.push_back(rules);
  return r;
}

// The result of lThreshold on a scene in a layout, as one byte a pixel (1 black).
std::vector<uint8_t> BinariseScene(const PaperScene& scene, ScenePixelLayout layout) {
  const std::vector<uint8_t> pixels = ScenePixels(scene, layout);
  const ThresholdRun run =
      RunLThreshold(pixels, ThresholdNi(static_cast<uint8_t>(layout), scene.width, scene.height, scene.dpi));
  EXPECT_EQ(0, run.result);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(scene.height, int32_t{run.ni.OutImage.ImageHeight});
  return BlackMap(run.page, scene.width, scene.height);
}

// The reference error plus this margin bounds ours: a sanity bound, not what the threshold is for.
constexpr double kReferenceMargin = 0.03;
// Black pixels further than this from any ink are noise turned black.
constexpr int32_t kFarDistance = 3;

// Bounds set from a look at each output (ZELK_THRESHOLD_VIEW), kept as regression bounds.
const PageCase kPages[] = {
    {"white200", kWhitePaper, 200, 400, 500, kSceneGray, 0.001, 0.001},
    {"white300", kWhitePaper, 300, 300, 400, kSceneRgb, 0.001, 0.001},
    {"white600", kWhitePaper, 600, 200, 250, kSceneRgbx, 0.001, 0.001},
    {"white1200", kWhitePaper, 1200, 120, 160, kSceneXrgb, 0.001, 0.001},
    {"tinted200", kTintedPaper, 200, 400, 500, kSceneRgb, 0.001, 0.001},
    {"tinted300", kTintedPaper, 300, 300, 400, kSceneGray, 0.001, 0.001},
    {"tinted600", kTintedPaper, 600, 200, 250, kSceneXrgb, 0.001, 0.001},
    {"tinted1200", kTintedPaper, 1200, 120, 160, kSceneRgbx, 0.003, 0.001},
    {"dark200", kDarkPage, 200, 400, 500, kSceneRgbx, 0.001, 0.001},
    {"dark300", kDarkPage, 300, 300, 400, kSceneXrgb, 0.001, 0.001},
    {"dark600", kDarkPage, 600, 200, 250, kSceneGray, 0.001, 0.001},
    // Strokes of 4 pixels that straddle two 8-pixel cells on a page of little contrast make weak
    // edge cells with no strong one near: parts of the middle of long stems stay white.
    {"dark1200", kDarkPage, 1200, 120, 160, kSceneRgb, 0.04, 0.001},
};

// FNV-1a over the pages' bits: both builds make the same bits.
uint64_t Fnv(uint64_t hash, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

TEST(ThresholdPages, TextAndRulesAtEveryScale) {
  uint64_t hash = 1469598103934665603ull;
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.name);
    const PaperScene scene = RenderPaperScene(TextScene(c));
    const std::vector<uint8_t> black = BinariseScene(scene, c.layout);
    hash = Fnv(hash, black);
    SaveView(c.name, black, scene.width, scene.height);
    const SceneScorer scorer(scene, kFarDistance);
    const InkScore ours = scorer.Score(black);
    EXPECT_LE(ours.lostInk, c.maxLost);
    EXPECT_LE(ours.falseBlack, c.maxFalse);
    EXPECT_EQ(0, ours.farBlack);
    const std::vector<uint8_t> gray = ScenePixels(scene, kSceneGray);
    const InkScore otsu = scorer.Score(OtsuReference(gray));
    const InkScore sauvola = scorer.Score(SauvolaReference(gray, scene.width, scene.height, c.dpi / 20));
    EXPECT_LE(ours.Error(), std::min(otsu.Error(), sauvola.Error()) + kReferenceMargin)
        << "Otsu " << otsu.Error() << ", Sauvola " << sauvola.Error();
  }
  EXPECT_EQ(0xcacdd6d11b0049dcull, hash) << std::hex << hash;
}

// RGB, RGBX and XRGB rows carry the same colour bytes: the same bits at every scale.
TEST(ThresholdPages, ColourLayoutsAgree) {
  for (int dpi : {200, 300, 600, 1200}) {
    SCOPED_TRACE(dpi);
    const PageCase c = {"layouts", kTintedPaper, dpi, 60, 50, kSceneRgb, 0, 0};
    const PaperScene scene = RenderPaperScene(TextScene(c));
    const std::vector<uint8_t> rgb = BinariseScene(scene, kSceneRgb);
    EXPECT_EQ(rgb, BinariseScene(scene, kSceneRgbx));
    EXPECT_EQ(rgb, BinariseScene(scene, kSceneXrgb));
  }
}

// One A4 page at 300 dpi, where the size is the point: text, rules, a signature and a stamp.
TEST(ThresholdPages, A4At300Dpi) {
  PaperSceneRecipe r;
  r.dpi = 300;
  r.width = MmToPixels(kPaperA4.widthMm, 300), r.height = MmToPixels(kPaperA4.heightMm, 300);
  r.noise = 4;
  r.shading = 30;
  for (int b = 0; b < 4; ++b) {
    SceneText t;
    t.area = {150, 150 + b * 700, r.width - 150, 150 + b * 700 + 600};
    t.pointSize = 8 + 2 * (b % 3);
    r.text.push_back(t);
  }
  r.rules.push_back({SceneBox{150, 3000, r.width - 150, 3350}, 70, 400, 12});
  r.signatures.push_back({SceneBox{1500, 2850, 2200, 3000}, 20});
  const PaperScene scene = RenderPaperScene(r);
  const std::vector<uint8_t> black = BinariseScene(scene, kSceneRgb);
  SaveView("a4", black, scene.width, scene.height);
  const InkScore ours = SceneScorer(scene, kFarDistance).Score(black);
  EXPECT_LE(ours.lostInk, 0.001);
  EXPECT_LE(ours.falseBlack, 0.001);
  EXPECT_EQ(0, ours.farBlack);
}

}  // namespace
