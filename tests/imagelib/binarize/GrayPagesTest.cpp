// Generated text pages on white, cream and light gray paper, scanned gray and RGB, through
// GrayQuality's document mode and MultiStream's gray node: the clear background must come out
// white and the core ink black. And a colour page with text and a stamp through MultiStream's
// 1-bit node, scored against the scene's truth.
#include <cstdio>

#include "GrayTestUtil.h"

namespace {

struct PaperCase {
  const char* name;
  uint8_t paper[3];
  uint8_t scanMode;  // 2 gray, 4 RGB
  // At least these shares of clear background at 250 or more, and of core ink at 40 or less.
  double minWhite, minBlack;
};

// Core ink: text pixels whose 3 x 3 neighbourhood is all text. Clear background: no text within
// 3 pixels.
struct TextTruth {
  std::vector<uint8_t> core, clear;
};
TextTruth TruthOf(const std::vector<uint8_t>& text, int W, int H) {
  TextTruth t{std::vector<uint8_t>(text.size(), 0), std::vector<uint8_t>(text.size(), 0)};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool allText = true, anyText = false;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const int u = std::min(std::max(x + dx, 0), W - 1), v = std::min(std::max(y + dy, 0), H - 1);
          const bool on = text[size_t(v) * W + u] != 0;
          anyText = anyText || on;
          if (std::abs(dx) <= 1 && std::abs(dy) <= 1) allText = allText && on;
        }
      t.core[size_t(y) * W + x] = allText;
      t.clear[size_t(y) * W + x] = !anyText;
    }
  return t;
}

struct Shares {
  double white, black;
};
Shares Measure(const std::vector<uint8_t>& out, const TextTruth& t) {
  size_t clear = 0, white = 0, core = 0, black = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    clear += t.clear[i], white += t.clear[i] && out[i] >= 250;
    core += t.core[i], black += t.core[i] && out[i] <= 40;
  }
  return {clear ? double(white) / clear : 0, core ? double(black) / core : 0};
}

TEST(GrayPages, TextOnPaperThroughBothRoutes) {
  // Bounds set from the measured shares (all 1.0 or within a few pixels of it), kept as
  // regression bounds.
  const PaperCase cases[] = {
      {"white gray", {250, 250, 248}, 2, 0.999, 0.999},
      {"white RGB", {250, 250, 248}, 4, 0.999, 0.999},
      {"cream gray", {240, 232, 208}, 2, 0.999, 0.999},
      {"cream RGB", {240, 232, 208}, 4, 0.999, 0.999},
      {"light gray gray", {212, 212, 212}, 2, 0.999, 0.999},
      {"light gray RGB", {212, 212, 212}, 4, 0.999, 0.999},
  };
  // Tall enough for strokes of 4 pixels, so that core ink exists.
  const int W = 500, H = 1400;
  for (const PaperCase& c : cases) {
    SCOPED_TRACE(c.name);
    PaperPageRecipe r;
    r.width = W;
    r.height = H;
    memcpy(r.paper, c.paper, 3);
    const PaperPage page = MakePaperPage(r);
    const TextTruth truth = TruthOf(page.truth.text, W, H);
    const std::vector<uint8_t> pixels = c.scanMode == 2 ? PageRgbToGray(page.rgb) : page.rgb;
    NIDATA ni = GrayNi(c.scanMode, W, H, 0);
    const GrayRun gray = RunGrayQuality(pixels, ni);
    ASSERT_EQ(0, gray.result);
    const Shares s = Measure(gray.out, truth);
    printf("%s: clear background at 250 or more %.5f, core ink at 40 or less %.5f\n", c.name, s.white,
           s.black);
    EXPECT_GE(s.white, c.minWhite);
    EXPECT_GE(s.black, c.minBlack);
    // The gray node of a colour page is the same document mode.
    if (c.scanMode != 4) continue;
    const StreamRun run = RunMultiStream(pixels, ni);
    ASSERT_EQ(0, run.result);
    ASSERT_EQ(1u, run.nodes.size());
    const Shares n = Measure(run.nodes[0].data, truth);
    EXPECT_GE(n.white, c.minWhite);
    EXPECT_GE(n.black, c.minBlack);
  }
}

// A colour page with text and a red stamp: the 1-bit node, thresholded from the enhanced gray
// node, keeps the text and the clear background within the bounds of the dynamic threshold's own
// pages.
TEST(GrayPages, TextAndStampThroughTheBWNode) {
  lthResetModuleValues();
  PaperSceneRecipe r;
  r.dpi = 300;
  r.width = 900, r.height = 1100;
  r.noise = 4;
  r.paper[0] = 246, r.paper[1] = 244, r.paper[2] = 236;
  for (int b = 0; b < 3; ++b) {
    SceneText t;
    t.area = {60, 60 + b * 330, r.width - 60, 60 + b * 330 + 280};
    t.pointSize = 8 + 2 * b;
    r.text.push_back(t);
  }
  r.stamps.push_back({600, 400, 150, false});
  const PaperScene scene = RenderPaperScene(r);
  NIDATA ni = GrayNi(4, scene.width, scene.height, 0, scene.dpi);
  ni.OutImage.OutMode = 3;
  ni.OutImage.BW.ThresholdMode = 1;
  ni.OutImage.BW.ColorFilter = 0;
  ni.OutImage.Gray.ColorFilter = 0;
  const StreamRun run = RunMultiStream(scene.rgb, ni);
  ASSERT_EQ(0, run.result);
  ASSERT_EQ(2u, run.nodes.size());
  BWPage page(run.nodes[1].width, scene.height, run.nodes[1].bytesPerLine);
  page.bits = run.nodes[1].data;
  const std::vector<uint8_t> black = BlackMap(page, scene.width, scene.height);
  SaveView("multistream_stamp", black, scene.width, scene.height);
  const InkScore text = SceneScorer(scene, 3, 1u << kInkText).Score(black);
  const InkScore all = SceneScorer(scene, 3).Score(black);
  printf("text lost %.5f, clear background black %.5f, far black %lld\n", text.lostInk, all.falseBlack,
         static_cast<long long>(all.farBlack));
  EXPECT_LE(text.lostInk, 0.001);
  EXPECT_LE(all.falseBlack, 0.001);
  EXPECT_EQ(0, all.farBlack);
  MultiStreamFreeQueue();
}

}  // namespace
