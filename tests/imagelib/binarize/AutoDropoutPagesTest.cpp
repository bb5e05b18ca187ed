// The automatic colour drop-out on generated forms whose truth is known: black text with printed
// form lines and a stamp in red (green, blue) on white and on cream paper, in 24-bit, RGBX and
// XRGB, through AdvColorDrop2 in fast and quality mode, with the automatic and the caller's
// filter, scored on core ink per page with bounds from the table.
#include <algorithm>

#include "ColorTestUtil.h"
#include "PaperPages.h"

namespace {

constexpr int kW = 480, kH = 560, kDpi = 200;

enum Family { kRed, kGreen, kBlue };

// A form: three blocks of text, printed rules across them and, for red and blue, a stamp.
struct Form {
  PaperScene scene;
  std::vector<uint8_t> text, ink, clear;  // core text alone, core form ink alone, clear paper
};

Form MakeForm(Family family, const uint8_t (&paper)[3]) {
  // The blue form prints in the blue stamp's ink, so that one family holds both.
  static const uint8_t kPrint[3][3] = {{214, 62, 66}, {40, 150, 60}, {36, 58, 178}};
  PaperSceneRecipe r;
  r.dpi = kDpi;
  r.width = kW, r.height = kH;
  r.noise = 2;
  memcpy(r.paper, paper, 3);
  memcpy(r.print, kPrint[family], 3);
  for (int b = 0; b < 3; ++b) {
    SceneText t;
    t.area = {34, 34 + b * 173, kW - 34, 34 + b * 173 + 146};
    t.pointSize = 9 + 2 * b;
    r.text.push_back(t);
  }
  r.rules.push_back({SceneBox{26, 20, kW - 26, kH - 20}, 60, 0, 16, true});
  if (family != kGreen) r.stamps.push_back({320, 280, 87, family == kBlue});
  Form f{RenderPaperScene(r), {}, {}, {}};
  f.text = SceneCoreAlone(f.scene, 1u << kInkText);
  f.ink = SceneCoreAlone(f.scene, (1u << kInkPrint) | (1u << kInkStamp));
  f.clear = SceneCoreAlone(f.scene, 0);
  return f;
}

struct PageCase {
  const char* name;
  Family family;
  uint8_t filter, dropMode;
  bool custom;
  bool allLayouts;  // also as RGBX and XRGB pages, which must give the 24-bit page's bytes
  // Least shares of core form ink dropped (gray 245 or lighter; 1-bit white) on white and on cream
  // paper, in gray and in 1-bit output; core text must come out dark (gray 60 or darker; 1-bit
  // black) and clear paper white for 0.99 of their pixels. The gray output keeps a light trace of
  // ink whose hue lies a little off the drop lines (the preset's colours, the caller's colour, a
  // stamp over the print), which the 1-bit output drops.
  double ink[2][2];
};

constexpr uint8_t kWhite[3] = {246, 244, 238};
constexpr uint8_t kCream[3] = {240, 232, 208};

struct PageRun {
  MSGOut result;
  int32_t status;
  NIDATA ni;
  std::vector<uint8_t> out;
};

PageRun RunPage(const Form& f, const PageCase& c, ScenePixelLayout layout, uint16_t outMode) {
  static const uint8_t kCustom[] = {200, 30, 30, 255, 255, 255};
  NIDATA ni = ColorNi(kW, kH, kDpi);
  ni.InImage.ScanMode = uint8_t(layout);
  ni.InImage.BitsPerPixel = layout == kSceneRgb ? 24 : 32;
  ni.InImage.BytesPerLine = kW * (layout == kSceneRgb ? 3 : 4);
  ni.OutImage.OutMode = outMode;
  ni.OutImage.Gray.AdvDrop = ni.OutImage.BW.AdvDrop = c.dropMode;
  ni.OutImage.Gray.ColorFilter = ni.OutImage.BW.ColorFilter = c.filter;
  ni.OutImage.Gray.DropThreshold = ni.OutImage.BW.DropThreshold = 15;
  const std::vector<uint8_t> src = ScenePixels(f.scene, layout);
  PageRun run{0, 0x7777, ni, {}};
  uint8_t* out = nullptr;
  run.result = AdvColorDrop2(src.data(), &out, &run.ni, c.custom ? (void*)kCustom : nullptr, &run.status);
  if (out) run.out.assign(out, out + (outMode == 2 ? size_t(kW) * kH : size_t(kW / 8) * kH));
  FreeMemory(out);
  return run;
}

// FNV-1a over the outputs, which both builds must reproduce.
uint64_t Fnv(uint64_t hash, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

TEST(AutoDropoutPages, FormsThroughTheExport) {
  const PageCase cases[] = {
      {"red, filter 1 fast", kRed, 1, 0x41, false, false, {{0.79, 0.98}, {0.53, 0.96}}},
      {"red, filter 1 quality", kRed, 1, 0x81, false, true, {{0.94, 0.94}, {0.84, 0.93}}},
      {"red, filter 5", kRed, 5, 0x81, false, true, {{0.94, 0.94}, {0.84, 0.93}}},
      {"red, filter 4 (200, 30, 30)", kRed, 4, 0x81, true, false, {{0.82, 0.95}, {0.49, 0.94}}},
      {"green, filter 2", kGreen, 2, 0x81, false, false, {{0.98, 0.98}, {0.98, 0.98}}},
      {"blue, filter 3", kBlue, 3, 0x81, false, false, {{0.51, 0.53}, {0.97, 0.98}}},
  };
  uint64_t hash = 1469598103934665603ull;
  for (const uint8_t* paper : {kWhite, kCream}) {
    for (const PageCase& c : cases) {
      const Form f = MakeForm(c.family, *reinterpret_cast<const uint8_t(*)[3]>(paper));
      for (uint16_t outMode : {2, 1}) {
        SCOPED_TRACE(std::string(c.name) + (paper == kWhite ? ", white" : ", cream") + ", out mode " +
                     std::to_string(outMode));
        const PageRun run = RunPage(f, c, kSceneRgb, outMode);
        ASSERT_EQ(0, run.result);
        ASSERT_EQ(0, run.status);
        hash = Fnv(hash, run.out);
        const uint8_t* out = run.out.data();
        const int32_t bpl = kW / 8;
        auto dropped = [&](size_t i) {
          return outMode == 2 ? out[i] >= 245 : ((out[i / kW * bpl + i % kW / 8] >> (7 - i % 8)) & 1) != 0;
        };
        auto dark = [&](size_t i) {
          return outMode == 2 ? out[i] <= 60 : ((out[i / kW * bpl + i % kW / 8] >> (7 - i % 8)) & 1) == 0;
        };
        const double inkGone = Share(f.ink, dropped), textKept = Share(f.text, dark),
                     clear = Share(f.clear, dropped);
        printf("%s, %s, out mode %d: ink gone %.4f, text kept %.4f, clear %.4f\n", c.name,
               paper == kWhite ? "white" : "cream", outMode, inkGone, textKept, clear);
        EXPECT_GE(inkGone, c.ink[paper == kWhite ? 0 : 1][outMode == 2 ? 0 : 1]);
        EXPECT_GE(textKept, 0.99);
        EXPECT_GE(clear, 0.99);
        if (!c.allLayouts) continue;
        for (ScenePixelLayout layout : {kSceneRgbx, kSceneXrgb}) {
          const PageRun other = RunPage(f, c, layout, outMode);
          EXPECT_EQ(0, other.result) << "layout " << layout;
          EXPECT_TRUE(other.out == run.out) << "layout " << layout;
        }
      }
    }
  }
  EXPECT_EQ(0x802c96cd918cf4a9ull, hash) << std::hex << hash;
}

}  // namespace
