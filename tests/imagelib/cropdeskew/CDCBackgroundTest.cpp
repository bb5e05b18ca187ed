// A side's background: the difference search on uniform strips, the line-pair test, the strip
// cut with its spots and mirrored rows, the white-balance point, the black check, the background
// lines and their ramps, the second line-pair profile; and the background step of the page
// analysis on generated pages with white, gray, black, tinted and line-pair backings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CDCGetBackground.h"
#include "CdcPageUtil.h"
#include "CdcTestUtil.h"

namespace {

using cdc_test::PageRows;
using cdc_test::RowsOf;

// A crafted page's rows.
template <class Colour>
PageRows Crafted(int width, int height, int dpi, ScannedLayout layout, Colour colour) {
  return RowsOf(CraftedScannedPage(width, height, dpi, colour), layout);
}
auto Uniform(int level) {
  return [level](int, int, int* rgb) { rgb[0] = rgb[1] = rgb[2] = level; };
}
// Column pairs alternately lo and hi (period 4), or stripes `wide` columns wide.
auto Stripes(int lo, int hi, int wide = 2) {
  return [=](int x, int, int* rgb) { rgb[0] = rgb[1] = rgb[2] = (x / wide) % 2 ? hi : lo; };
}

struct ValueOut {
  int32_t horizontal = -1, got = -1, val = -1, valL = -1, valR = -1, lumDiff = -1, lumVDiff = -1,
          chrDiff = -1;
  float fraction = -1;
};
int32_t ValueOf(const PageRows& p, int32_t side, ValueOut* o, int32_t useChr = 0) {
  return cdcGetBackgroundValue(1, useChr, side, 0, 0, p.data(), p.data(), nullptr, 8, p.channels, p.seq,
                               p.width, p.bytesPerLine, p.width, p.bytesPerLine, p.height, p.xDpi, p.yDpi,
                               &o->horizontal, &o->got, &o->val, &o->valL, &o->valR, &o->lumDiff,
                               &o->lumVDiff, &o->chrDiff, &o->fraction);
}

class BackgroundTest : public cdc_test::EngineTest {};

// ---- Value and difference searches ----

TEST_F(BackgroundTest, UniformStripsSettleTheDifferenceSearchByLevel) {
  const struct { int level, r; } cases[] = {{20, 16}, {96, 16}, {97, 14}, {160, 14}, {161, 11}, {235, 11}};
  for (const auto& c : cases)
    for (const int32_t side : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "level " << c.level << ", side " << side);
      const PageRows p = Crafted(1200, 36, 300, kScannedGray, Uniform(c.level));
      ValueOut o;
      ASSERT_EQ(1, ValueOf(p, side, &o));
      EXPECT_EQ(1, o.got);
      EXPECT_EQ(1, o.horizontal);
      EXPECT_EQ(c.level, o.val);
      EXPECT_EQ(c.level, o.valL);
      EXPECT_EQ(c.level, o.valR);
      EXPECT_EQ(side ? c.r : std::min(20, c.r + 2), o.lumDiff);
      EXPECT_EQ(c.r + 3, o.lumVDiff);
      EXPECT_FLOAT_EQ(side ? 2.0f * 20 / 400 : 0.0f, o.fraction);
    }
}

TEST_F(BackgroundTest, AStripWithNoSampleNearItsMeanHasNoBackgroundButABlackFrameSavesIt) {
  // Half 10, half 250 inside a black frame of 0.02 inch: no sample lies within 30 of the mean.
  const int w = 1200, h = 90, frame = 6;
  const PageRows p = Crafted(w, h, 300, kScannedRgb, [&](int x, int y, int* rgb) {
    const bool border = x < frame || y < frame || x >= w - frame || y >= h - frame;
    rgb[0] = rgb[1] = rgb[2] = border ? 12 : x < w / 2 ? 10 : 250;
  });
  ValueOut o;
  const cdc_test::CallLog log = cdc_test::LogOf([&] { EXPECT_EQ(103, ValueOf(p, 1, &o)); });
  EXPECT_EQ(1, log.Count("Warning!! No background!\n"));
  EXPECT_EQ(0, o.got);
  EXPECT_EQ(255, o.val) << "the working values stay";
  // The search of the side stores the frame's mean through the black check.
  CDC_CONTEXT& s = gCDCContexts[0];
  const int32_t pad[3] = {1, 2, 3};
  EXPECT_EQ(1, cdcFindBackgroundColor(&s.Bg, &s.In, 0, 1, 1, 1, 0, p.data(), p.data(), 8, 3, 1, w, w * 3, w,
                                      w * 3, h, 300, 300, 0, pad));
  EXPECT_EQ(1, s.Bg.DoGetBackground[0]);
  const int32_t mean = cdc_test::SampleLevel(12);
  EXPECT_EQ(mean, s.Bg.backgroundVal[0]);
  EXPECT_EQ(mean, s.Bg.backgroundValL[0]);
  EXPECT_EQ(mean, s.Bg.backgroundValR[0]);
  EXPECT_EQ(kCdcBgBlack, cdcBackgroundClass(&s.Bg, 0));
  // Without the frame nothing is stored.
  const PageRows bare = Crafted(
      w, h, 300, kScannedRgb, [&](int x, int, int* rgb) { rgb[0] = rgb[1] = rgb[2] = x < w / 2 ? 10 : 250; });
  cdcResetInfo(0, &s.Bg, &s.In, &s.Info, &s.Doc, &s.Out);
  EXPECT_EQ(103, cdcFindBackgroundColor(&s.Bg, &s.In, 0, 1, 1, 1, 0, bare.data(), bare.data(), 8, 3, 1, w,
                                        w * 3, w, w * 3, h, 300, 300, 0, pad));
  EXPECT_EQ(0, s.Bg.DoGetBackground[0]);
}

TEST_F(BackgroundTest, TheBlackCheckCountsTheFrameOnly) {
  const int w = 400, h = 60;
  // A frame 6 wide of level 20 around a bright inside; the frame's mean is the level.
  const PageRows framed = Crafted(w, h, 300, kScannedGray, [&](int x, int y, int* rgb) {
    rgb[0] = rgb[1] = rgb[2] = (x < 6 || y < 6 || x >= w - 6 || y >= h - 6) ? 20 : 200;
  });
  int32_t got = -1, val = -1, l = -1, r = -1;
  EXPECT_EQ(1, cdcCheckBlackBackground(framed.data(), 8, 1, 0, w, h, w, 300, 300, &got, &val, &l, &r, 24, 9,
                                       0.02, 0.6));
  EXPECT_EQ(1, got);
  EXPECT_EQ(20, val);
  // A frame whose mean is above the level, or too few dark pixels: not black, values untouched.
  for (const int level : {30, 200}) {
    const PageRows p = Crafted(w, h, 300, kScannedGray, Uniform(level));
    got = val = -1;
    EXPECT_EQ(1, cdcCheckBlackBackground(p.data(), 8, 1, 0, w, h, w, 300, 300, &got, &val, &l, &r, 24, 9,
                                         0.02, 0.6));
    EXPECT_EQ(0, got);
    EXPECT_EQ(-1, val);
  }
  EXPECT_EQ(-2, cdcCheckBlackBackground(framed.data(), 8, 1, 0, w, h, w, 49, 300, &got, &val, &l, &r, 24, 9,
                                        0.02, 0.6));
  EXPECT_EQ(-2, cdcCheckBlackBackground(framed.data(), 8, 1, 0, w, h, w, 300, 300, nullptr, &val, &l, &r, 24,
                                        9, 0.02, 0.6));
}

// ---- Line pairs ----

TEST_F(BackgroundTest, ColumnPairsAreALinePairBackgroundWiderStripesAreNot) {
  const struct {
    int wide;
    ScannedLayout layout;
    int32_t linePair;
  } cases[] = {{2, kScannedGray, 1}, {2, kScannedBgrx, 1}, {4, kScannedGray, 0}, {4, kScannedRgb, 0}};
  for (const auto& c : cases) {
    const PageRows p = Crafted(600, 90, 300, c.layout, Stripes(70, 170, c.wide));
    int32_t linePair = -1;
    EXPECT_EQ(1, cdcIsLinePairsBGImage(p.data(), 8, p.channels, p.seq, p.width, p.height, p.bytesPerLine, 300,
                                       &linePair));
    EXPECT_EQ(c.linePair, linePair) << c.wide << " " << c.layout;
  }
  int32_t linePair = -1;
  const PageRows p = Crafted(600, 90, 300, kScannedGray, Stripes(70, 170));
  EXPECT_EQ(-4, cdcIsLinePairsBGImage(p.data(), 16, 1, 0, 600, 90, 600, 300, &linePair));
  EXPECT_EQ(0, linePair);
  EXPECT_EQ(-2, cdcIsLinePairsBGImage(p.data(), 8, 1, 0, 600, 90, 599, 300, &linePair));
}

TEST_F(BackgroundTest, A200DpiPageWithFewerThanEightTopLinesHasNoBackground) {
  const PageRows p = Crafted(400, 7, 200, kScannedGray, Uniform(90));
  int32_t linePair = -1, lines = -1;
  EXPECT_EQ(103, cdcIsLinePairsBGImage(p.data(), 8, 1, 0, 400, 7, 400, 200, &linePair));
  std::vector<uint8_t> dst(400 * 16, 0);
  EXPECT_EQ(103, cdcGetBackground(p.data(), dst.data(), 400, 7, 8, 1, 0, 400, 200, 200, 7, 400, 18, &lines));
  EXPECT_EQ(0, lines);
  // Eight lines are enough for both.
  const PageRows eight = Crafted(400, 8, 200, kScannedGray, Uniform(90));
  EXPECT_EQ(1, cdcIsLinePairsBGImage(eight.data(), 8, 1, 0, 400, 8, 400, 200, &linePair));
}

// ---- Strip cut ----

TEST_F(BackgroundTest, TheStripEndsAboveThePaperAndADustColumnIsASpot) {
  // 300 dpi: the paper from row 60, a dust column 100 that changes at row 2.
  const int w = 400, h = 200;
  const PageRows p = Crafted(w, h, 300, kScannedRgb, [](int x, int y, int* rgb) {
    int v = y >= 60 ? 220 : 90 + (x % 7);
    if (x == 100 && y >= 2) v = 30;
    rgb[0] = v, rgb[1] = v + 1, rgb[2] = v + 2;
  });
  std::vector<uint8_t> dst(static_cast<size_t>(w) * 3 * 98, 0xEE);
  int32_t lines = -1;
  const cdc_test::CallLog log = cdc_test::LogOf([&] {
    EXPECT_EQ(1,
              cdcGetBackground(p.data(), dst.data(), w, h, 8, 3, 1, w * 3, 300, 300, 90, w * 3, 18, &lines));
  });
  // The paper's change is seen at row 55 (5 rows ahead), six rows early: 49 lines.
  EXPECT_EQ(49, lines);
  EXPECT_NE(std::string::npos, log.text.find("nSpots=1"));
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int from = x == 100 ? 99 : x;
        ASSERT_EQ(p.bytes[(static_cast<size_t>(y) * w + from) * 3 + ch],
                  dst[(static_cast<size_t>(y) * w + x) * 3 + ch])
            << x << "," << y;
      }
  EXPECT_EQ(0xEE, dst[static_cast<size_t>(lines) * w * 3]) << "no row beyond the strip";
}

TEST_F(BackgroundTest, AShortStripIsCompletedByMirroredRows) {
  // 300 dpi: the paper from row 40 in the left half, from row 17 in the right half, which gives 6
  // rows (17 - 5 - 6); 12 are needed: rows 6..11 mirror rows 5..0.
  const int w = 300, h = 100;
  const PageRows p = Crafted(w, h, 300, kScannedGray, [](int x, int y, int* rgb) {
    rgb[0] = rgb[1] = rgb[2] = y >= (x < 150 ? 40 : 17) ? 230 : 80 + y;
  });
  std::vector<uint8_t> dst(static_cast<size_t>(w) * 98, 0);
  int32_t lines = -1;
  ASSERT_EQ(1, cdcGetBackground(p.data(), dst.data(), w, h, 8, 1, 0, w, 300, 300, 90, w, 18, &lines));
  EXPECT_EQ(12, lines);
  const int expected[12] = {80, 81, 82, 83, 84, 85, 85, 84, 83, 82, 81, 80};
  for (int y = 0; y < 12; ++y) EXPECT_EQ(expected[y], dst[static_cast<size_t>(y) * w + 200]) << y;
  // The paper at row 15 leaves 4 rows, fewer than the 5-row gap; a strip that changes everywhere
  // before the minimum of 12 rows: no background.
  const PageRows early = Crafted(w, h, 300, kScannedGray, [](int x, int y, int* rgb) {
    rgb[0] = rgb[1] = rgb[2] = y >= (x < 150 ? 40 : 15) ? 230 : 80;
  });
  EXPECT_EQ(103, cdcGetBackground(early.data(), dst.data(), w, h, 8, 1, 0, w, 300, 300, 90, w, 18, &lines));
  EXPECT_EQ(0, lines);
  const PageRows everywhere = Crafted(
      w, h, 300, kScannedGray, [](int, int y, int* rgb) { rgb[0] = rgb[1] = rgb[2] = y >= 17 ? 230 : 80; });
  EXPECT_EQ(103,
            cdcGetBackground(everywhere.data(), dst.data(), w, h, 8, 1, 0, w, 300, 300, 90, w, 18, &lines));
  EXPECT_EQ(0, lines);
}

// ---- White balance ----

TEST_F(BackgroundTest, TheWhiteBalancePoint) {
  // A bluish backing with noise: its chroma plus the steps is near neutral.
  const int r = 180, g = 190, b = 230;
  ScannedPageRecipe recipe;
  recipe.width = 600, recipe.height = 30, recipe.xDpi = recipe.yDpi = 200, recipe.backingLevel = 190;
  recipe.tint[0] = r - 190, recipe.tint[2] = b - 190, recipe.noise = 3;
  const PageRows p = RowsOf(RenderScannedPage(recipe), kScannedRgb);
  int32_t cb = 0, cr = 0;
  ASSERT_EQ(1, cdcGetWBPoint(p.data(), 8, 3, 1, 600, 30, 1800, 200, 200, &cb, &cr));
  EXPECT_NEAR(0, CdcChromaB(r, g, b) + cb, 2);
  EXPECT_NEAR(0, CdcChromaR(r, g, b) + cr, 2);
  EXPECT_NE(0, cb);
  // Two colours in equal numbers, gray and (140, 100, 100): Cb bins 121 and 128, Cr bins 128 and
  // 148. A lone bin b is first reached by the window at b - 2, and of two equal peaks the lower
  // wins: Cb 119, Cr 126.
  const PageRows two = Crafted(400, 10, 200, kScannedRgb, [](int x, int, int* rgbOut) {
    rgbOut[0] = x % 2 ? 140 : 100, rgbOut[1] = rgbOut[2] = 100;
  });
  ASSERT_EQ(1, cdcGetWBPoint(two.data(), 8, 3, 1, 400, 10, 1200, 200, 200, &cb, &cr));
  EXPECT_EQ(128 - 119, cb);
  EXPECT_EQ(128 - 126, cr);
  // Gray: steps 0.
  const PageRows gray = Crafted(400, 10, 200, kScannedGray, Uniform(100));
  cb = cr = 7;
  EXPECT_EQ(1, cdcGetWBPoint(gray.data(), 8, 1, 0, 400, 10, 400, 200, 200, &cb, &cr));
  EXPECT_EQ(0, cb);
  EXPECT_EQ(0, cr);
  EXPECT_EQ(-2, cdcGetWBPoint(gray.data(), 8, 1, 0, 400, 10, 400, 200, 200, nullptr, &cr));
}

// ---- Background lines ----

TEST_F(BackgroundTest, ALinePairProfileIsTheMeanOfItsRows) {
  const PageRows p = Crafted(64, 40, 300, kScannedRgbx, Stripes(40, 200));
  std::vector<int32_t> profile(64, 0);
  ASSERT_EQ(1, cdcGetLinePairsBackground(profile.data(), 64, p.data(), 8, 4, 2, 40, 256, 300, 5, 20));
  for (int x = 0; x < 64; ++x) EXPECT_EQ((x / 2) % 2 ? 200 : 40, profile[x]) << x;
  std::vector<int32_t> fewer(64, 0);
  EXPECT_EQ(103, cdcGetLinePairsBackground(fewer.data(), 64, p.data(), 8, 4, 2, 40, 256, 300, 0, 11));
  EXPECT_EQ(103, cdcGetLinePairsBackground(fewer.data(), 64, p.data(), 8, 4, 2, 40, 256, 300, 29, 20))
      << "only 11 rows before the end";
  EXPECT_EQ(std::vector<int32_t>(64, 0), fewer);
  EXPECT_EQ(-4, cdcGetLinePairsBackground(fewer.data(), 64, p.data(), 8, 2, 2, 40, 256, 300, 0, 20));
}

TEST_F(BackgroundTest, TheCompensationLineHasThreeBandsAndTheirRamps) {
  // Every column 64 below the background value: the bands hold 64, a ramp column k of 64 holds k.
  const PageRows p = Crafted(2480, 4, 300, kScannedGray, Uniform(200));
  std::vector<int32_t> line(2480, -1);
  ASSERT_EQ(1, cdcGetBgCompensatedLine(line.data(), 2480, p.data(), 8, 1, 0, 4, 2480, 300, 300, 264));
  for (int x = 0; x < 2480; ++x) {
    int expected = 0;
    if (x < 147 || (x >= 1165 && x < 1315) || x >= 2333) expected = 64;
    if (x >= 147 && x < 210) expected = 210 - x;         // column 209 is 1/64, 147 is 63/64
    if (x >= 2270 && x < 2333) expected = x - 2270 + 1;  // column 2270 is 1/64, 2332 is 63/64
    ASSERT_EQ(expected, line[x]) << x;
  }
  // A page 300 columns wide: the outer bands meet at column 150 and nothing fades.
  const PageRows narrow = Crafted(300, 4, 300, kScannedRgb, Uniform(200));
  std::vector<int32_t> line2(300, -1);
  ASSERT_EQ(1, cdcGetBgCompensatedLine(line2.data(), 300, narrow.data(), 8, 3, 1, 4, 900, 300, 300, 264));
  EXPECT_EQ(std::vector<int32_t>(300, 64), line2);
}

TEST_F(BackgroundTest, TheSecondLinePairProfileFromTheRowsAboveTheDocument) {
  // 300 dpi gray: stripes shifted by half a period above the document (from row 100), rows 24 on
  // brighter by 6; found reaches 60 on row 58, so the profile is the mean of rows 0..23.
  const int w = 600, h = 160;
  const PageRows p = Crafted(w, h, 300, kScannedGray, [](int x, int y, int* rgb) {
    rgb[0] = rgb[1] = rgb[2] = y >= 100 ? 128 : ((x / 2) % 2 ? 40 : 200) + (y >= 24 ? 6 : 0);
  });
  std::vector<int32_t> first(w), second(w, -1);
  for (int x = 0; x < w; ++x) first[x] = (x / 2) % 2 ? 200 : 40;
  ASSERT_EQ(
      1, cdcCompensateLinePairsBg(first.data(), second.data(), p.data(), 8, 1, 0, w, h, w, 300, 300, 24, 22));
  for (int x = 0; x < w; ++x) ASSERT_EQ((x / 2) % 2 ? 40 : 200, second[x]) << x;
  // Rows that show the stored profile keep the copy.
  const PageRows same = Crafted(w, h, 300, kScannedGray, [](int x, int y, int* rgb) {
    rgb[0] = rgb[1] = rgb[2] = y >= 100 ? 128 : (x / 2) % 2 ? 200 : 40;
  });
  ASSERT_EQ(1, cdcCompensateLinePairsBg(first.data(), second.data(), same.data(), 8, 1, 0, w, h, w, 300, 300,
                                        24, 22));
  EXPECT_EQ(first, second);
  // Fewer rows than asked for: 103 and the second profile untouched.
  std::fill(second.begin(), second.end(), -1);
  EXPECT_EQ(103, cdcCompensateLinePairsBg(first.data(), second.data(), p.data(), 8, 1, 0, w, 20, w, 300, 300,
                                          24, 22));
  EXPECT_EQ(std::vector<int32_t>(w, -1), second);
}

// ---- The background step of the page analysis ----

struct StepRun {
  int32_t result = 0;
  int32_t useLum = 1, useChr = 1;
};
StepRun SearchStep(const PageRows& p, int32_t firstDoc = 1) {
  CDC_SETTINGS settings{};
  settings.nIsFirstDoc = firstDoc;
  settings.byFillR = 11, settings.byFillG = 22, settings.byFillB = 33;
  StepRun run;
  CDC_CONTEXT& s = gCDCContexts[0];
  run.result = cdcSearchPageBackground(&settings, 0, 0, &s.Bg, &s.In, &s.Info, &s.Doc, &s.Out, p.data(),
                                       p.channels, p.seq, p.width, p.height, p.bytesPerLine, p.xDpi, p.yDpi,
                                       &run.useLum, &run.useChr);
  return run;
}

// An A6 document 0.6 inch down on a 5.5 x 7 inch page at 150 dpi.
ScannedPageRecipe BackingPage(ScanBacking backing, double noise = 3) {
  ScannedPageRecipe r;
  r.xDpi = r.yDpi = 150, r.width = 825, r.height = 1050, r.backing = backing, r.noise = noise;
  ScannedDocument d;
  d.centreX = 412, d.centreY = 90 + 148 / 25.4 * 150 / 2, d.angle = 1.0;
  r.documents.push_back(d);
  return r;
}

TEST_F(BackgroundTest, TheSideBackgroundOfGeneratedPages) {
  const struct {
    const char* name;
    ScanBacking backing;
    int level;
    CdcBackgroundClass cls;
    int32_t r;
  } cases[] = {{"white", ScanBacking::kWhite, 235, kCdcBgWhite, 11},
               {"gray", ScanBacking::kGray, 90, kCdcBgGray, 16},
               {"black", ScanBacking::kBlack, 15, kCdcBgBlack, 16}};
  for (const auto& c : cases)
    for (const ScannedLayout layout : {kScannedRgb, kScannedGray}) {
      SCOPED_TRACE(testing::Message() << c.name << " backing, layout " << layout);
      const PageRows p = RowsOf(RenderScannedPage(BackingPage(c.backing)), layout);
      ASSERT_EQ(1, SearchStep(p).result);
      const CDC_BG& bg = gCDCContexts[0].Bg;
      const int32_t level = cdc_test::SampleLevel(c.level);
      EXPECT_EQ(1, bg.DoGetBackground[0]);
      EXPECT_EQ(1, bg.DoDetectSide[0]);
      EXPECT_NEAR(level, bg.backgroundVal[0], 2);
      EXPECT_NEAR(level, bg.backgroundValL[0], 2);
      EXPECT_NEAR(level, bg.backgroundValR[0], 2);
      EXPECT_EQ(c.cls, cdcBackgroundClass(&bg, 0));
      EXPECT_EQ(c.r, bg.BackgroundLumDiff[0]);
      EXPECT_EQ(c.r + 3, bg.BackgroundLumVDiff[0]);
      EXPECT_EQ(0, bg.IsLinePair[0]);
      EXPECT_EQ(1, bg.IsBgUniform[0]);
      ASSERT_NE(nullptr, bg.pBgPixelCompA);
      EXPECT_EQ(p.width, bg.nBgPixelCompWidth[0]);
      EXPECT_NEAR(0, bg.pBgPixelCompA[5], 2) << "a flat backing needs no compensation";
      if (layout == kScannedGray) {
        EXPECT_EQ(128, bg.BackgroundChrDiff[0]);
      }
    }
}

TEST_F(BackgroundTest, ABluishBackingGetsItsWhiteBalance) {
  ScannedPageRecipe r = BackingPage(ScanBacking::kGray);
  r.backingLevel = 150, r.tint[0] = -12, r.tint[1] = -4, r.tint[2] = 30;
  const PageRows p = RowsOf(RenderScannedPage(r), kScannedRgb);
  ASSERT_EQ(1, SearchStep(p).result);
  const CDC_BG& bg = gCDCContexts[0].Bg;
  EXPECT_NEAR(0, CdcChromaB(138, 146, 180) + bg.backgroundWBCbStep[0], 2);
  EXPECT_NEAR(0, CdcChromaR(138, 146, 180) + bg.backgroundWBCrStep[0], 2);
  EXPECT_LE(bg.BackgroundChrDiff[0], 16) << "the balanced backing is neutral";
}

TEST_F(BackgroundTest, ALinePairBackingKeepsItsStripesAsTheProfile) {
  for (const ScannedLayout layout : {kScannedRgb, kScannedGray}) {
    const PageRows p = RowsOf(RenderScannedPage(BackingPage(ScanBacking::kLinePair, 0)), layout);
    ASSERT_EQ(1, SearchStep(p).result);
    const CDC_BG& bg = gCDCContexts[0].Bg;
    ASSERT_EQ(1, bg.IsLinePair[0]) << layout;
    EXPECT_EQ(0, bg.DoDetectHorizontal[0]);
    ASSERT_EQ(p.width, bg.nBgLineSize[0]);
    for (int x = 0; x < p.width; ++x) {
      ASSERT_EQ((x / 2) % 2 ? 144 : 96, bg.pBgLineA[x]) << x;
      ASSERT_EQ(bg.pBgLineA[x], bg.pBgLine2A[x]) << x;
    }
  }
}

TEST_F(BackgroundTest, AStripBesideTheCentreWhenTheDocumentTouchesTheTop) {
  // The document covers the page's top rows right of column 420 (the left strip is clean), or
  // columns 200-479 (only the right strip is clean). Strips at 150 dpi: 263-412 and 488-637.
  for (const bool rightOfCentre : {true, false}) {
    SCOPED_TRACE(rightOfCentre ? "document right of the centre" : "document left of the centre");
    const PageRows p = RowsOf(
        CraftedScannedPage(900, 600, 150,
                           [&](int x, int y, int* rgb) {
                             const bool paper = rightOfCentre ? x >= 420 : x >= 200 && x < 480;
                             rgb[0] = rgb[1] = rgb[2] = paper && y < 500 ? 180 + 50 * ((y / 3) % 2) : 90;
                           }),
        kScannedGray);
    const cdc_test::CallLog log = cdc_test::LogOf([&] { ASSERT_EQ(1, SearchStep(p).result); });
    EXPECT_EQ(rightOfCentre ? 2 : 3, log.Count(" cdcGetBackground\n"));
    const CDC_BG& bg = gCDCContexts[0].Bg;
    EXPECT_EQ(1, bg.DoGetBackground[0]);
    EXPECT_EQ(0, bg.DoDetectSide[0]);
    EXPECT_EQ(90, bg.backgroundVal[0]);
    EXPECT_EQ(18, bg.BackgroundLumDiff[0]) << "min(20, 16 + 2) without side detection";
    EXPECT_EQ(19, bg.BackgroundLumVDiff[0]);
  }
}

TEST_F(BackgroundTest, TheStepsAndLimitsOfTheSideAndTheDefaultColour) {
  const PageRows black = RowsOf(RenderScannedPage(BackingPage(ScanBacking::kBlack)), kScannedGray);
  const PageRows gray = RowsOf(RenderScannedPage(BackingPage(ScanBacking::kGray)), kScannedGray);
  CDC_BG& bg = gCDCContexts[0].Bg;
  gCDCEngine.nBlackLumDiffStep[0] = -16, gCDCEngine.nBlackLumVDiffStep[0] = 2;
  gCDCEngine.nLumDiffStep[0] = 3, gCDCEngine.nLumVDiffStep[0] = -16, gCDCEngine.nChrDiffStep[0] = -12;
  cdc_test::CallLog log = cdc_test::LogOf([&] { ASSERT_EQ(1, SearchStep(black).result); });
  EXPECT_EQ(8, bg.BackgroundLumDiff[0]) << "16 - 16 raised to 8";
  EXPECT_EQ(21, bg.BackgroundLumVDiff[0]);
  EXPECT_EQ(1, log.Count("Warning!!BackgroundLumDiff is too small. Set with the default minimum vlaue. "
                         "IsRearSide=0, BackgroundLumDiff=8\n"));
  log = cdc_test::LogOf([&] { ASSERT_EQ(1, SearchStep(gray).result); });
  EXPECT_EQ(19, bg.BackgroundLumDiff[0]) << "16 + 3: a gray side takes the ordinary steps";
  EXPECT_EQ(10, bg.BackgroundLumVDiff[0]) << "19 - 16 raised to 10";
  EXPECT_EQ(116, bg.BackgroundChrDiff[0]) << "128 - 12 on a gray page";
  EXPECT_EQ(1, log.Count("Warning!!BackgroundLumVDiff is too small. Set with the default minimum vlaue. "
                         "IsRearSide=0, BackgroundLumDiff=10\n"));
  // A page that is paper from its first row: no background; the default colour stands in when
  // enabled, and the padding colour is stored.
  const PageRows paper = RowsOf(
      CraftedScannedPage(600, 400, 150,
                         [](int, int y, int* rgb) { rgb[0] = rgb[1] = rgb[2] = (y / 3) % 2 ? 250 : 20; }),
      kScannedGray);
  for (const int32_t enable : {0, 1}) {
    cdcDefaultBackgroundColor(1, 8, enable, 201, nullptr);
    ASSERT_EQ(1, SearchStep(paper).result);
    EXPECT_EQ(enable, bg.DoGetBackground[0]);
    EXPECT_EQ(enable ? 201 : 0, bg.backgroundVal[0]);
  }
  // A later page of the side whose last page went well searches nothing.
  bg.backgroundVal[0] = 77;
  EXPECT_EQ(1, SearchStep(gray, 0).result);
  EXPECT_EQ(77, bg.backgroundVal[0]);
  gCDCContexts[0].Info.nLastDocFailed[0] = 1;
  EXPECT_EQ(1, SearchStep(gray, 0).result);
  EXPECT_NEAR(89, bg.backgroundVal[0], 2) << "after a failed page the side searches again";
}

TEST_F(BackgroundTest, EveryBufferOfTheSearchComesBackAlsoWhenMemoryRunsOut) {
  const PageRows p = RowsOf(RenderScannedPage(BackingPage(ScanBacking::kGray)), kScannedRgb);
  const PageRows lp = RowsOf(RenderScannedPage(BackingPage(ScanBacking::kLinePair, 0)), kScannedRgb);
  for (const PageRows* page : {&p, &lp}) {
    int calls = 0;
    {
      ScopedAllocHooks hooks(false);
      ASSERT_EQ(1, SearchStep(*page).result);
      calls = hooks.counts().sysAllocs;
    }
    cdcResetInfo(0, &gCDCContexts[0].Bg, &gCDCContexts[0].In, &gCDCContexts[0].Info, &gCDCContexts[0].Doc,
                 &gCDCContexts[0].Out);
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(k);
      ScopedAllocHooks hooks(false);
      hooks.counts().sysFailOnly = k;
      const int32_t result = SearchStep(*page).result;
      EXPECT_TRUE(result == 1 || result == -3) << result;
      cdcResetInfo(0, &gCDCContexts[0].Bg, &gCDCContexts[0].In, &gCDCContexts[0].Info, &gCDCContexts[0].Doc,
                   &gCDCContexts[0].Out);
      EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees)
          << "every block but the failed one back";
    }
  }
}

}  // namespace
