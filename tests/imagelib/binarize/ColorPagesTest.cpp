// Colour detection, drop-out and keep on generated scenes whose truth is known: which pages hold
// colour, and a form of black text, red printed rules, a red stamp and blue handwriting through
// AdvColorDrop and AdvColorKeep, scored on core ink and clear background with per-page bounds.
#include "ColorTestUtil.h"
#include "PaperPages.h"

namespace {

constexpr int kW = 900, kH = 1100, kDpi = 300;

// Lays out three text blocks of 8, 10 and 12 points at y = 60, 390 and 720, each 280 rows high, so
// 50 rows stay free between them and the last ends at row 1000. Taking the paper as a reference to
// an array of three makes the compiler refuse any other length, which the 3-byte memcpy relies on.
PaperSceneRecipe TextRecipe(const uint8_t (&paper)[3]) {
  PaperSceneRecipe r;
  r.dpi = kDpi;
  r.width = kW, r.height = kH;
  r.noise = 2;
  memcpy(r.paper, paper, 3);
  for (int b = 0; b < 3; ++b) {
    SceneText t;
    t.area = {60, 60 + b * 330, kW - 60, 60 + b * 330 + 280};
    t.pointSize = 8 + 2 * b;
    r.text.push_back(t);
  }
  return r;
}

constexpr uint8_t kWhitePaper[3] = {246, 244, 238};

int32_t DetectColour(const std::vector<uint8_t>& rgb, uint16_t outMode = 1) {
  NIDATA ni = ColorNi(kW, kH, kDpi);
  ni.OutImage.OutMode = outMode;
  ni.OutImage.ACThreshold = 0;
  int32_t status = 0;
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value. On failure the caller still compares whatever status holds.
  EXPECT_EQ(0, AutoColorDetection(rgb.data(), nullptr, &ni, nullptr, &status));
  return status;
}

// One-pixel red fringes left of the glyphs and blue ones right of them.
std::vector<uint8_t> WithFringes(const PaperScene& s) {
  std::vector<uint8_t> rgb = s.rgb;
  const std::vector<uint8_t>& text = s.coverage[kInkText];
  // Coverage is read from the scene and colour is written to the copy, so a fringe never seeds
  // another one. Leaving out the first and last column keeps i - 1 and i + 1 within the same row.
  for (int y = 0; y < kH; ++y)
    for (int x = 1; x + 1 < kW; ++x) {
      const size_t i = size_t(y) * kW + x;
      // Only fully covered pixels (16 sixteenths) start a fringe, and only towards a neighbour
      // with no ink at all. A glyph edge that fades through partial coverage therefore gets none.
      if (text[i] < 16) continue;
      const uint8_t red[3] = {200, 40, 40}, blue[3] = {40, 40, 200};
      if (text[i - 1] == 0) memcpy(&rgb[(i - 1) * 3], red, 3);
      if (text[i + 1] == 0) memcpy(&rgb[(i + 1) * 3], blue, 3);
    }
  return rgb;
}

TEST(ColorPages, WhichPagesHoldColour) {
  const PaperScene text = RenderPaperScene(TextRecipe(kWhitePaper));
  EXPECT_EQ(SS_NOTCOLOR, DetectColour(text.rgb)) << "black text on white";
  std::vector<uint8_t> gray(text.rgb);
  for (size_t i = 0; i < gray.size(); i += 3)
    gray[i] = gray[i + 1] = gray[i + 2] = uint8_t((gray[i] + gray[i + 1] + gray[i + 2]) / 3);
  EXPECT_EQ(SS_NOTCOLOR, DetectColour(gray)) << "gray page";
  EXPECT_EQ(SS_NOTCOLOR, DetectColour(WithFringes(text))) << "colour fringes";
  PaperSceneRecipe stamped = TextRecipe(kWhitePaper);
  stamped.stamps.push_back({600, 700, 150, false});  // an inch across at 300 dpi
  EXPECT_EQ(SS_COLOR, DetectColour(RenderPaperScene(stamped).rgb)) << "red stamp";
  PhotoPageRecipe pr;
  pr.width = 360, pr.height = 240;
  const PhotoPage photo = MakePhotoPage(pr);
  std::vector<uint8_t> withPhoto(text.rgb);
  // Pastes the photo row by row over columns 300 to 659 and rows 400 to 639 of the text page.
  // Source rows are 360 * 3 bytes and target rows 900 * 3, so one copy of the whole block would
  // shear it.
  for (int y = 0; y < pr.height; ++y)
    memcpy(&withPhoto[(size_t(y + 400) * kW + 300) * 3], &photo.rgb[size_t(y) * pr.width * 3],
           size_t(pr.width) * 3);
  EXPECT_EQ(SS_COLOR, DetectColour(withPhoto)) << "photo block";
  const uint8_t cream[3] = {240, 232, 208};
  EXPECT_EQ(SS_NOTCOLOR, DetectColour(RenderPaperScene(TextRecipe(cream)).rgb, 1 | 0x4000))
      << "cream, adaptive";
}

// The form: text, red printed rules, a red stamp and blue handwriting, on paper of a bluish white
// (a hue far from red, so that the custom red's band does not reach the paper's noise).
struct Form {
  PaperScene scene;
  // One entry per pixel, nonzero where marked, indexed by y * kW + x like the gray output and
  // WhiteBit.
  std::vector<uint8_t> text, red, blue, clear;  // core truth of each ink alone, and clear background
};

Form MakeForm() {
  const uint8_t paper[3] = {236, 242, 250};
  PaperSceneRecipe r = TextRecipe(paper);
  r.rules.push_back({SceneBox{60, 40, kW - 60, kH - 40}, 110, 0, 16, true});
  r.stamps.push_back({600, 520, 150, false});
  r.signatures.push_back({SceneBox{200, 960, 700, 1060}, 24});
  Form f{RenderPaperScene(r), {}, {}, {}, {}};
  // The handwriting in blue ink.
  const uint8_t blue[3] = {36, 58, 178};
  const std::vector<uint8_t>& lines = f.scene.coverage[kInkLines];
  for (size_t i = 0; i < lines.size(); ++i)
    for (int c = 0; c < 3 && lines[i]; ++c) {
      // Shifts the rendered pixel by the ink difference in proportion to coverage, which keeps its
      // noise and soft edges. If the ink's blue channel were 30, the target 178 would add 148 at
      // coverage 16 and 74 at coverage 8. Noise can push the sum out of range, hence the clamp.
      const int v = f.scene.rgb[i * 3 + c] + (blue[c] - r.ink[c]) * lines[i] / 16;
      f.scene.rgb[i * 3 + c] = uint8_t(std::clamp(v, 0, 255));
    }
  // Each ink alone: core of its kind where no other kind lies.
  f.text = SceneCoreAlone(f.scene, 1u << kInkText);
  // Rules and stamp count as one kind because both are red, so pixels where they cross each other
  // still qualify.
  f.red = SceneCoreAlone(f.scene, (1u << kInkPrint) | (1u << kInkStamp));
  f.blue = SceneCoreAlone(f.scene, 1u << kInkLines);
  f.clear = SceneCoreAlone(f.scene, 0);
  return f;
}

struct ExportRun {
  MSGOut result;
  int32_t status;
  NIDATA ni;
  std::vector<uint8_t> out;
};

// The record is copied into the result, so the caller's stays as it was and a test can read what
// the call wrote back. outSize has to match the output mode, since that many bytes are copied out
// before the library buffer goes away.
ExportRun RunExport(bool keep, const std::vector<uint8_t>& rgb, const NIDATA& record, size_t outSize) {
  ExportRun r{0, 0x7777, record, {}};
  LibraryBuffer out(outSize);
  r.result = (keep ? AdvColorKeep : AdvColorDrop)(rgb.data(), &out.p, &r.ni, nullptr, &r.status);
  r.out.assign(out.p, out.p + outSize);
  return r;
}

// FNV-1a over the outputs, which both builds must reproduce.
uint64_t Fnv(uint64_t hash, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// Pixels are packed with the leftmost in the high bit, and a set bit is white. For i = 1810 and
// bpl = 113, x is 10 and y is 2, so the result is bit 5 of byte 227.
bool WhiteBit(const std::vector<uint8_t>& bits, int32_t bpl, size_t i) {
  const size_t x = i % kW, y = i / kW;
  return (bits[y * bpl + x / 8] >> (7 - x % 8)) & 1;
}

TEST(ColorPages, DropRedFromAForm) {
  lthResetModuleValues();
  const Form f = MakeForm();
  struct Case {
    const char* name;
    uint16_t outMode;
    uint8_t thresholdMode;
  };
  uint64_t hash = 1469598103934665603ull;
  // The order of the cases is part of the expected hash, as each output continues the hash of the
  // one before.
  for (const Case& c : {Case{"gray", 2, 0}, Case{"fixed BW", 1, 0}, Case{"dynamic BW", 1, 1}}) {
    SCOPED_TRACE(c.name);
    NIDATA ni = ColorNi(kW, kH, kDpi);
    ni.OutImage.OutMode = c.outMode;
    ni.OutImage.Gray.Method = 0;
    // Gray and BW settings are filled alike so that one setup serves all three cases, whichever
    // half OutMode selects.
    ni.OutImage.Gray.AdvDrop = ni.OutImage.BW.AdvDrop = 1;
    ni.OutImage.Gray.ColorFilter = ni.OutImage.BW.ColorFilter = 1;
    ni.OutImage.Gray.DropThreshold = ni.OutImage.BW.DropThreshold = 60;
    ni.OutImage.BW.ThresholdMode = c.thresholdMode;
    ni.OutImage.BW.Threshold = 128;
    // 900 pixels take 113 bytes, leaving 4 padding bits at the end of each row. WhiteBit never
    // looks at them, but the hash covers them.
    const int32_t bpl = (kW + 7) / 8;
    const ExportRun r =
        RunExport(false, f.scene.rgb, ni, c.outMode == 2 ? size_t(kW) * kH : size_t(bpl) * kH);
    ASSERT_EQ(0, r.result);
    hash = Fnv(hash, r.out);
    double redGone, textKept, clear;
    if (c.outMode == 2) {
      redGone = Share(f.red, [&](size_t i) { return r.out[i] >= 230; });
      textKept = Share(f.text, [&](size_t i) { return r.out[i] <= 60; });
      clear = Share(f.clear, [&](size_t i) { return r.out[i] >= 230; });
    } else {
      redGone = Share(f.red, [&](size_t i) { return WhiteBit(r.out, bpl, i); });
      textKept = Share(f.text, [&](size_t i) { return !WhiteBit(r.out, bpl, i); });
      clear = Share(f.clear, [&](size_t i) { return WhiteBit(r.out, bpl, i); });
    }
    printf("%s: red gone %.4f, text kept %.4f, clear %.4f\n", c.name, redGone, textKept, clear);
    EXPECT_GE(redGone, 0.99);
    EXPECT_GE(textKept, 0.99);
    EXPECT_GE(clear, 0.995);
  }
  // Pins the exact bytes of all three outputs, so a change that stays within the share bounds
  // still shows up here. On a mismatch the new value is printed in hex.
  EXPECT_EQ(0x23126beaabd1967bull, hash) << std::hex << hash;
}

TEST(ColorPages, KeepRedOnAForm) {
  const Form f = MakeForm();
  NIDATA ni = ColorNi(kW, kH, kDpi);
  ni.OutImage.OutMode = 1;
  ni.OutImage.BW.ThresholdMode = 0;
  ni.OutImage.BW.ColorFilter = 1;  // becomes the custom red
  ni.OutImage.BW.Threshold = 128;
  const int32_t bpl = (kW + 7) / 8;
  const ExportRun r = RunExport(true, f.scene.rgb, ni, size_t(bpl) * kH);
  ASSERT_EQ(0, r.result);
  // The call rewrites the filter in its own copy of the record, so the check reads r.ni; ni still
  // holds 1.
  EXPECT_EQ(4, r.ni.OutImage.BW.ColorFilter);
  const double redKept = Share(f.red, [&](size_t i) { return !WhiteBit(r.out, bpl, i); });
  // Keeping red must not cost the black text: both have to come out black, while the blue
  // handwriting turns white.
  const double textKept = Share(f.text, [&](size_t i) { return !WhiteBit(r.out, bpl, i); });
  const double blueGone = Share(f.blue, [&](size_t i) { return WhiteBit(r.out, bpl, i); });
  const double clear = Share(f.clear, [&](size_t i) { return WhiteBit(r.out, bpl, i); });
  printf("keep red: red kept %.4f, text kept %.4f, blue gone %.4f, clear %.4f\n", redKept, textKept, blueGone,
         clear);
  EXPECT_GE(redKept, 0.99);
  EXPECT_GE(textKept, 0.99);
  EXPECT_GE(blueGone, 0.99);
  EXPECT_GE(clear, 0.995);
  EXPECT_EQ(0x951838044b854eb8ull, Fnv(1469598103934665603ull, r.out))
      << std::hex << Fnv(1469598103934665603ull, r.out);
}

}  // namespace
