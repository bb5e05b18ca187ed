// The first stages of the background detection on pages and strips made by hand: sampling of
// every bit depth, border strips and their agreement, the backing range with the module's
// sensitivities, the colour border check and the Background decision with its log line.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "BackgroundTestUtil.h"
#include "ChildProcess.h"
#include "Interface.h"
#include "PaperPages.h"

namespace {

// Planes of 20 x 10 samples: strips of four samples, slots 0, 1, 3, 4 on row 0 and 5, 6, 8, 9 on
// row 9; columns 8-11 (slots 2 and 7) and the inside hold paper.
constexpr int32_t kU = 20, kV = 10;
constexpr uint8_t kPaper = 200;

struct SlotLevels {
  int32_t lo[kLthStripSlots];
  int32_t hi[kLthStripSlots];
};

SlotLevels AllSlots(int32_t lo, int32_t hi) {
  SlotLevels s;
  for (int32_t k = 0; k < kLthStripSlots; ++k) s.lo[k] = lo, s.hi[k] = hi;
  return s;
}

// Strips whose smallest and largest samples are the slot's levels.
Plane BorderPlane(const SlotLevels& levels) {
  Plane plane(kU, kV, kPaper);
  const int32_t L = kU / 5;
  for (int32_t slot : kLthStripOrder) {
    const int32_t row = slot < 5 ? 0 : kV - 1, x0 = (slot % 5) * L;
    for (int32_t i = 0; i < L; ++i)
      plane.at(row, x0 + i) = static_cast<uint8_t>(i % 2 ? levels.hi[slot] : levels.lo[slot]);
  }
  return plane;
}

struct ClassCase {
  const char* what;
  uint8_t input;
  int32_t S, S2;
  SlotLevels border;
  int32_t bkmin, bkmax, background;
  bool logged;
};

TEST_F(BackgroundTest, BackingRangeAndDecisionOnHandMadeBorders) {
  SlotLevels scattered;  // no two strips within 4 levels of each other
  for (int32_t k = 0; k < kLthStripSlots; ++k) scattered.lo[k] = 10 + 20 * k, scattered.hi[k] = 12 + 20 * k;
  const ClassCase cases[] = {
      {"dark, uniform border", 40, 20, 10, AllSlots(20, 24), 20, 24, 22, true},
      {"dark, uniform border, no sensitivity yet", 40, 0, 0, AllSlots(20, 24), 20, 20, 20, true},
      {"dark, a low border is raised to 16", 40, 20, 10, AllSlots(10, 12), 10, 26, 16, true},
      {"dark input 0, mixed border, no sensitivity", 0, 0, 0, AllSlots(40, 90), 40, 40, 40, true},
      {"dark input 0, mixed border from black", 0, 0, 0, AllSlots(0, 90), 0, 0, 0, true},
      {"dark input 0, mixed light border: at most 127", 0, 0, 0, AllSlots(150, 200), 127, 127, 127, true},
      {"light 200, mixed border: the range is too wide", 200, 20, 10, AllSlots(150, 230), 195, 240, 200,
       true},
      {"light 255, mixed border: stays 255", 255, 20, 10, AllSlots(150, 230), 210, 240, 255, true},
      {"light 250: bkmax widened to 255", 250, 40, 0, AllSlots(100, 200), 160, 255, 250, true},
      {"light 130: bkmin widened to 125", 130, 40, 0, AllSlots(50, 200), 125, 200, 130, true},
      {"light 200, uniform light border", 200, 20, 10, AllSlots(230, 234), 230, 234, 232, true},
      {"light 200, no strips agree", 200, 20, 10, scattered, 0, 0, 0, false},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(dir.file("DebugLog.Log").c_str());
    lthSensitivity = c.S, lthSensitivityHalf = c.S2;
    const std::vector<uint8_t> page = GrayPageOf(BorderPlane(c.border));
    NIDATA ni = BackgroundNi(2, 2 * kU, 2 * kV, 150, c.input);
    const DetectionRun run = Detect(page, ni, 1);
    EXPECT_EQ(c.bkmin, bkmin);
    EXPECT_EQ(c.bkmax, bkmax);
    EXPECT_EQ(c.background, run.background);
    const std::vector<std::string> expected = {DecisionLine(c.background, c.bkmax, c.bkmin)};
    EXPECT_EQ(c.logged ? expected : std::vector<std::string>{}, DecisionLines());
    EXPECT_EQ(c.S, lthSensitivity) << "the detection only reads the sensitivities";
    EXPECT_EQ(c.S2, lthSensitivityHalf);
  }
}

TEST_F(BackgroundTest, PeelingBoundsFollowTheBackground) {
  struct {
    uint8_t input;
    int32_t S, S2;
    SlotLevels border;
    int32_t loB, hiB;
  } cases[] = {
      {40, 20, 10, AllSlots(20, 24), 12, 32},  // Background 22, bkmin 20: 12 either way
      {40, 20, 10, AllSlots(10, 12), 5, 26},   // Background 16: bkmin - 5 = 5 lies below 16 - 10
      {40, 20, 10, AllSlots(60, 64), 52, 72},  // Background 62: 62 - 10 lies below bkmin - 5 = 55
  };
  for (const auto& c : cases) {
    lthSensitivity = c.S, lthSensitivityHalf = c.S2;
    const Plane plane = BorderPlane(c.border);
    const std::vector<uint8_t> page = GrayPageOf(plane);
    NIDATA ni = BackgroundNi(2, 2 * kU, 2 * kV, 150, c.input);
    std::vector<uint8_t> work(2 * plane.v.size());
    LthDetection d;
    ASSERT_TRUE(lthInitDetection(&ni, work.data(), 1, 0, &d));
    lthClassifyBackground(page.data(), &ni, &d);
    EXPECT_EQ(c.loB, d.loB) << "Background " << +d.Background;
    EXPECT_EQ(c.hiB, d.hiB) << "Background " << +d.Background;
  }
}

TEST_F(BackgroundTest, StripLevelsAndAgreement) {
  Plane plane(kU, kV, kPaper);
  plane.Fill(0, 0, kU, 1, 77);
  plane.Fill(4, 0, 8, 1, 0);  // slot 1: a strip of zeros
  plane.at(kV - 1, 19) = 3;   // slot 9's last sample
  plane.at(kV - 1, 16) = 250;
  HandDetection hand(plane);
  const LthStrips strips = lthReadStrips(hand.d);
  ASSERT_TRUE(strips.present);
  EXPECT_EQ(4, strips.L);
  EXPECT_EQ(0, strips.lo[1]);
  EXPECT_EQ(0, strips.hi[1]);
  EXPECT_EQ(77, strips.lo[0]);
  EXPECT_EQ(3, strips.lo[9]);
  EXPECT_EQ(250, strips.hi[9]);
  EXPECT_EQ(kPaper, strips.lo[5]);

  // Every low level 20; the high levels of slots 0, 1, 3, 4, 5, 6, 8, 9.
  struct {
    const char* what;
    int32_t hi[8];
    int32_t highSlot, hiLevel, highCount;
  } cases[] = {
      {"slot 0 alone apart: slot 1 leads", {50, 24, 24, 24, 24, 24, 24, 24}, 1, 24, 6},
      {"a tie goes to the first slot", {100, 100, 24, 24, 100, 100, 24, 24}, 0, 100, 3},
      {"within 4 agrees, 5 does not", {30, 34, 39, 90, 91, 92, 93, 94}, 4, 90, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LthStrips s;
    s.present = true;
    s.L = 4;
    for (int32_t i = 0; i < 8; ++i) s.hi[kLthStripOrder[i]] = c.hi[i], s.lo[kLthStripOrder[i]] = 20;
    const LthBorderLevels levels = lthStripAgreement(s);
    EXPECT_EQ(c.highSlot, levels.highSlot);
    EXPECT_EQ(c.hiLevel, levels.hiLevel);
    EXPECT_EQ(c.highCount, levels.highCount);
    EXPECT_EQ(0, levels.lowSlot);
    EXPECT_EQ(20, levels.loLevel);
    EXPECT_EQ(7, levels.lowCount);
  }
}

TEST(BackgroundSampleFactor, ByResolution) {
  const std::pair<uint32_t, int32_t> cases[] = {{0, 1},   {199, 1}, {200, 2}, {249, 2}, {250, 3},
                                                {449, 3}, {450, 4}, {600, 4}, {1200, 4}};
  for (const auto& c : cases) EXPECT_EQ(c.second, lthSampleFactor(c.first)) << c.first << " dpi";
}

TEST_F(BackgroundTest, NarrowPagesHaveNoStripsAndNoBacking) {
  // Four sample columns: no strip, no decision line, Background 0 and the whole page.
  Plane plane(4, 6, 30);
  const std::vector<uint8_t> page = GrayPageOf(plane);
  NIDATA ni = BackgroundNi(2, 8, 12, 150, 40);
  const DetectionRun run = Detect(page, ni, 1);
  EXPECT_EQ(0, run.result);
  EXPECT_EQ(0, run.background);
  EXPECT_TRUE(DecisionLines().empty());
  EXPECT_EQ((std::vector<int32_t>{0, 0, 8, 12}), std::vector<int32_t>(run.box, run.box + 4));
  // Smaller than one sample step: no plane at all.
  NIDATA tiny = BackgroundNi(2, 1, 1, 150, 40);
  const uint8_t pixel = 30;
  const DetectionRun none = Detect(&pixel, tiny, 1);
  EXPECT_EQ(0, none.result);
  EXPECT_EQ(0, none.background);
}

TEST_F(BackgroundTest, OtherBitDepthsAreRefusedBeforeAnythingIsWritten) {
  bkmin = 77, bkmax = 88;
  const std::vector<uint8_t> page = GrayPageOf(BorderPlane(AllSlots(20, 24)));
  for (uint8_t bits : {1, 16, 48}) {
    NIDATA ni = BackgroundNi(2, 2 * kU, 2 * kV, 150, 40);
    ni.InImage.BitsPerPixel = bits;
    const DetectionRun run = Detect(page, ni, 1);
    EXPECT_EQ(ERR_NOTSUPPORT, run.result) << +bits;
    EXPECT_EQ(77, bkmin);
    EXPECT_EQ(88, bkmax);
    EXPECT_EQ(40, run.background);
    EXPECT_EQ(-1, run.box[0]);
    EXPECT_EQ(kListCanary, run.peaks[0]);
    EXPECT_EQ(std::vector<uint8_t>(run.work.size(), 0), run.work);
  }
  EXPECT_TRUE(DecisionLines().empty());
}

// The samples of a page with row padding, as the formula gives them from the RGB bytes.
std::vector<uint8_t> ExpectedSamples(const std::vector<uint8_t>& rgb, int32_t W, int32_t H, int32_t s) {
  std::vector<uint8_t> samples;
  for (int32_t y = 0; y + s <= H; y += s)
    for (int32_t x = 0; x + s <= W; x += s) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * W + x) * 3];
      samples.push_back(static_cast<uint8_t>((p[0] + 2 * p[1] + p[2]) / 4));
    }
  return samples;
}

// Rows of width x bytesPerPixel bytes copied into rows of stride bytes.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& packed, int32_t rowBytes, int32_t stride, int32_t H) {
  std::vector<uint8_t> out(static_cast<size_t>(stride) * H, 0xEE);
  for (int32_t y = 0; y < H; ++y)
    memcpy(&out[static_cast<size_t>(y) * stride], &packed[static_cast<size_t>(y) * rowBytes], rowBytes);
  return out;
}

TEST_F(BackgroundTest, ColourSamplesAreTheSameInEveryLayout) {
  constexpr int32_t W = 26, H = 19;
  PageRandom rnd(33);
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
  for (uint8_t& b : rgb) b = static_cast<uint8_t>(rnd.Below(256));
  const std::vector<uint8_t> rgbx = PageRgbTo32(rgb, false), xrgb = PageRgbTo32(rgb, true);
  for (int32_t g : {1, 2}) {
    SCOPED_TRACE(g);
    const std::vector<uint8_t> expected = ExpectedSamples(rgb, W, H, 2 * g);
    struct {
      const char* what;
      uint8_t mode, bits;
      const std::vector<uint8_t>* bytes;
      int32_t bytesPerPixel;
    } layouts[] = {{"RGB", 4, 24, &rgb, 3}, {"RGBX", 8, 32, &rgbx, 4}, {"XRGB", 16, 32, &xrgb, 4}};
    for (const auto& l : layouts) {
      SCOPED_TRACE(l.what);
      const int32_t stride = W * l.bytesPerPixel + 5;
      const std::vector<uint8_t> page = Padded(*l.bytes, W * l.bytesPerPixel, stride, H);
      NIDATA ni = BackgroundNi(l.mode, W, H, 150, 0, stride);
      std::vector<uint8_t> work(2 * expected.size());
      LthDetection d;
      ASSERT_TRUE(lthInitDetection(&ni, work.data(), g, 0, &d));
      lthSamplePlane(page.data(), &ni, &d);
      EXPECT_EQ(expected, std::vector<uint8_t>(work.begin(), work.begin() + expected.size()));
      EXPECT_EQ(expected.size(), d.n);
    }
  }
  // The filler-first bytes read as RGBX: the filler counts as red.
  std::vector<uint8_t> shifted(rgb.size());
  for (size_t i = 0; i < shifted.size(); i += 3)
    shifted[i] = 0xA5, shifted[i + 1] = rgb[i], shifted[i + 2] = rgb[i + 1];
  NIDATA ni = BackgroundNi(8, W, H, 150, 0);
  std::vector<uint8_t> work(2 * static_cast<size_t>(W / 2) * (H / 2));
  LthDetection d;
  ASSERT_TRUE(lthInitDetection(&ni, work.data(), 1, 0, &d));
  lthSamplePlane(xrgb.data(), &ni, &d);
  const std::vector<uint8_t> wrong = ExpectedSamples(shifted, W, H, 2);
  EXPECT_EQ(wrong, std::vector<uint8_t>(work.begin(), work.begin() + wrong.size()));
}

TEST_F(BackgroundTest, GraySamplesAndHistogram) {
  constexpr int32_t W = 13, H = 9;
  std::vector<uint8_t> page(static_cast<size_t>(W + 3) * H);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  NIDATA ni = BackgroundNi(2, W, H, 150, 0, W + 3);
  std::vector<uint8_t> work(2 * 6 * 4);
  LthDetection d;
  ASSERT_TRUE(lthInitDetection(&ni, work.data(), 1, 0, &d));
  EXPECT_EQ(6, d.U);
  EXPECT_EQ(4, d.V);
  lthSamplePlane(page.data(), &ni, &d);
  uint32_t hist[kLthHistBins] = {};
  for (int32_t v = 0; v < 4; ++v)
    for (int32_t u = 0; u < 6; ++u) {
      const uint8_t expected = page[static_cast<size_t>(2 * v) * (W + 3) + 2 * u];
      EXPECT_EQ(expected, work[static_cast<size_t>(v) * 6 + u]);
      ++hist[expected];
    }
  EXPECT_EQ(0, memcmp(hist, d.Hist, sizeof hist));
}

// ---- The colour border check ----

constexpr int32_t kColourW = 240, kColourH = 20;  // 120 x 10 samples: strips of 24, runs of 6
constexpr uint8_t kBackingGray = 30;
const uint8_t kColourful[3] = {50, 20, 30};  // weighted gray 30, like the backing

enum BorderKind { kUniform, kSlot4Wins, kSlot5Wins };

// A colour page of backing gray whose first row's strips (48 pixels each) are made to disagree so
// that slot 4 or slot 5 wins; `colourful` pixels from (row, first) on take a colour.
std::vector<uint8_t> ColourBorderPage(int32_t bytesPerPixel, bool fillerFirst, BorderKind kind, int32_t row,
                                      int32_t first, int32_t colourful) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kColourW) * kColourH * 3, kBackingGray);
  auto set = [&](int32_t y, int32_t x, const uint8_t* c) {
    memcpy(&rgb[(static_cast<size_t>(y) * kColourW + x) * 3], c, 3);
  };
  const uint8_t levels[] = {100, 120, 0, 140, 160};
  for (int32_t slot : {0, 1, 3, 4}) {
    if (kind == kUniform || (slot == 4 && kind == kSlot4Wins)) continue;
    const uint8_t g[3] = {levels[slot], levels[slot], levels[slot]};
    for (int32_t x = slot * 48; x < slot * 48 + 48; ++x) set(0, x, g);
  }
  for (int32_t i = 0; i < colourful; ++i) set(row, first + i, kColourful);
  return bytesPerPixel == 3 ? rgb : PageRgbTo32(rgb, fillerFirst);
}

TEST_F(BackgroundTest, ColourfulRunBesideTheChosenStripMeansNoBacking) {
  // The run of L / 4 = 6 pixels: beside slot 0 it starts a fifth of a line plus L / 2 = 12 bytes
  // in; beside slot 4, five fifths of a line reach the second image row; beside the lower slots
  // it lies on the image's last row.
  struct {
    const char* what;
    BorderKind kind;
    int32_t row, delta, colourful;  // delta: the first colourful pixel's distance from the run
    bool noBacking;
  } cases[] = {
      {"six colourful pixels in the run", kUniform, 0, 0, 6, true},
      {"five are not enough", kUniform, 0, 1, 6, false},
      {"six just before the run", kUniform, 0, -6, 6, false},
      {"slot 4: the run lies on image row 1", kSlot4Wins, 1, 0, 6, true},
      {"slot 4: not on row 0", kSlot4Wins, 0, 0, 6, false},
      {"slot 5: the last image row", kSlot5Wins, kColourH - 1, 0, 6, true},
      {"slot 5: not the last sample row", kSlot5Wins, kColourH - 2, 0, 6, false},
  };
  struct {
    const char* what;
    uint8_t mode;
    int32_t bytesPerPixel;
    bool fillerFirst;
  } layouts[] = {{"RGB", 4, 3, false}, {"RGBX", 8, 4, false}, {"XRGB", 16, 4, true}};
  for (const auto& l : layouts)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(l.what) + ": " + c.what);
      unlink(dir.file("DebugLog.Log").c_str());
      const int32_t bytesPerLine = kColourW * l.bytesPerPixel;
      const int32_t runStart =
          c.kind == kUniform ? (bytesPerLine / 5 + 12) / l.bytesPerPixel : 12 / l.bytesPerPixel;
      // The XRGB filler (0xA5) would make every gray pixel colourful if the run did not skip it.
      const std::vector<uint8_t> page =
          ColourBorderPage(l.bytesPerPixel, l.fillerFirst, c.kind, c.row, runStart + c.delta, c.colourful);
      NIDATA ni = BackgroundNi(l.mode, kColourW, kColourH, 150, 40);
      const DetectionRun run = Detect(page, ni, 1);
      EXPECT_EQ(c.noBacking ? 0 : kBackingGray, run.background);
      EXPECT_EQ(c.noBacking ? 0u : 1u, DecisionLines().size());
      EXPECT_EQ(kBackingGray, bkmin) << "the range stays as the border gave it";
    }
  // The same colourful bytes, not marked as colour input, are never checked.
  const std::vector<uint8_t> rgb = ColourBorderPage(3, false, kUniform, 0, 52, 6);
  NIDATA ni = BackgroundNi(4, kColourW, kColourH, 150, 40);
  ni.InImage.ScanMode = 2;
  EXPECT_EQ(kBackingGray, Detect(rgb, ni, 1).background);
}

TEST_F(BackgroundTest, TheColourRunReadsWholePixels) {
  // 242 pixels: a fifth of a line plus 12 bytes falls inside a pixel (byte 157 of an RGB line,
  // 205 of a 4-byte one). The run starts at that pixel, so a gray border stays gray whatever
  // the filler byte, and colour at that pixel and the five after it is seen.
  constexpr int32_t W = 242;
  struct {
    const char* what;
    uint8_t mode;
    int32_t bytesPerPixel;
    bool fillerFirst;
    int32_t colourFrom;  // -1: none
    bool noBacking;
  } cases[] = {
      {"RGBX gray", 8, 4, false, -1, false},
      {"XRGB gray", 16, 4, true, -1, false},
      {"RGB gray", 4, 3, false, -1, false},
      {"RGB colour from pixel 52", 4, 3, false, 52, true},
      {"XRGB colour from pixel 51", 16, 4, true, 51, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> rgb(static_cast<size_t>(W) * kColourH * 3, kBackingGray);
    for (int32_t i = 0; c.colourFrom >= 0 && i < 6; ++i) memcpy(&rgb[(c.colourFrom + i) * 3], kColourful, 3);
    const std::vector<uint8_t> page = c.bytesPerPixel == 3 ? rgb : PageRgbTo32(rgb, c.fillerFirst);
    NIDATA ni = BackgroundNi(c.mode, W, kColourH, 150, 40);
    EXPECT_EQ(c.noBacking ? 0 : kBackingGray, Detect(page, ni, 1).background);
  }
}

// ---- The module values ----

TEST_F(BackgroundTest, SensitivitiesLeftByTheLastSecondThresholdChangeTheRange) {
  // A border of 20 to 30: mixed without a sensitivity, uniform with the usual one.
  const std::vector<uint8_t> page = GrayPageOf(BorderPlane(AllSlots(20, 30)));
  NIDATA first = BackgroundNi(2, 2 * kU, 2 * kV, 150, 40);
  Detect(page, first, 1);
  EXPECT_EQ(20, bkmin);
  EXPECT_EQ(20, bkmax);
  EXPECT_EQ(20, first.InImage.Background);
  // What the second dynamic threshold leaves after its region pass (sensitivity 20).
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  NIDATA second = BackgroundNi(2, 2 * kU, 2 * kV, 150, 40);
  Detect(page, second, 1);
  EXPECT_EQ(20, bkmin);
  EXPECT_EQ(30, bkmax);
  EXPECT_EQ(25, second.InImage.Background);
  EXPECT_EQ((std::vector<std::string>{DecisionLine(20, 20, 20), DecisionLine(25, 30, 20)}), DecisionLines());
}

TEST(BackgroundModuleValues, InitializeLibLeavesThemAndTheResetClearsThem) {
  EXPECT_IN_CHILD([] {
    TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    bkmin = 1, bkmax = 2, lthSensitivity = 3, lthSensitivity2 = 6, lthSensitivityHalf = 1;
    ASSERT_EQ(0, InitializeLib(nullptr));
    TerminateLib();
    EXPECT_EQ(1, bkmin);
    EXPECT_EQ(2, bkmax);
    EXPECT_EQ(3, lthSensitivity);
    EXPECT_EQ(6, lthSensitivity2);
    EXPECT_EQ(1, lthSensitivityHalf);
    lthResetModuleValues();
    EXPECT_EQ(0, bkmin | bkmax | lthSensitivity | lthSensitivity2 | lthSensitivityHalf);
  });
}

}  // namespace
