// The skew angle: the real chain (background search, preprocessing, angle) on generated A5 pages
// at 150 dpi for every angle from -7.5 to 7.5 degrees in half degrees and a few off the grid, on
// white, gray and black backings with noise, and on A4 pages at 300 dpi; the same page twice;
// fine steps; crafted point lists against the slope table, the tie rules of the peak, and a
// document too narrow to sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CDCGetSkewedAngle.h"
#include "CdcPageUtil.h"
#include "CdcTestUtil.h"
#include "TiffOracle.h"

namespace {

using cdc_test::PageChain;
using cdc_test::RowsOf;

class SkewAngleTest : public cdc_test::EngineTest {};

// The angle search as the analysis runs it on the chain's page (sample resolution 100).
int32_t AngleOf(const PageChain& chain, double* angle, double step = 0.1) {
  const CDC_CONTEXT& s = chain.Set();
  const int32_t dpi = s.Info.SampleResolution;
  const bool tall = static_cast<double>(s.Info.nDocPos_Bottom - s.Info.nDocPos_Top) / dpi > 7;
  const int32_t minVotes = static_cast<int32_t>(1.2 * (tall ? 0.9 : 0.6) * dpi);
  const uint8_t mask = s.Bg.DoDetectHorizontal[chain.Side()] ? 0xF0 : 0xC0;
  return cdcGetSkewedAngle(mask, &s.Info, static_cast<int32_t>(0.05 * dpi), angle, step, 2, 3, minVotes);
}

void WriteFailedPage(const std::string& base, const ScannedPage& page, const CDC_INFO& info) {
  const std::vector<uint8_t> gray = ScannedPixels(page, kScannedGray);
  WriteTiffWithLibtiff(base + "_page.tif", gray, page.pixels.width, page.pixels.height, 8, 1, 1, "l");
  std::vector<uint8_t> edge(static_cast<size_t>(info.SampleWidth) * info.SampleHeight);
  for (int y = 0; y < info.SampleHeight; ++y)
    memcpy(&edge[static_cast<size_t>(y) * info.SampleWidth], info.pEdgeOrigin + y * info.nEdgeWidthStep,
           info.SampleWidth);
  WriteTiffWithLibtiff(base + "_edge.tif", edge, info.SampleWidth, info.SampleHeight, 8, 1, 1, "l");
}

TEST_F(SkewAngleTest, TheAngleOfGeneratedPagesOnEveryBacking) {
  std::vector<double> angles;
  for (int k = -15; k <= 15; ++k) angles.push_back(k * 0.5);
  for (const double a : {0.05, 0.12, 1.37, -3.33}) angles.push_back(a);
  const struct {
    const char* name;
    ScanBacking backing;
  } backings[] = {
      {"white", ScanBacking::kWhite}, {"gray", ScanBacking::kGray}, {"black", ScanBacking::kBlack}};
  uint32_t seed = 100;
  for (const auto& b : backings) {
    double total = 0;
    int pages = 0;
    for (const double truth : angles) {
      SCOPED_TRACE(testing::Message() << b.name << " backing, " << truth << " degrees");
      const ScannedPage page = RenderScannedPage(cdc_test::CropPageOf(b.backing, truth, 150, ++seed));
      PageChain chain;
      ASSERT_EQ(1, chain.Run(RowsOf(page, seed % 3 ? kScannedGray : kScannedRgb)));
      double angle = 99;
      ASSERT_EQ(1, AngleOf(chain, &angle));
      EXPECT_NEAR(truth, angle, 0.2);
      EXPECT_NEAR(0, std::remainder(angle, 0.1), 1e-9) << "a multiple of the step";
      if (std::fabs(truth - angle) > 0.2)
        WriteFailedPage(std::string("cdc_angle_") + b.name + "_" + std::to_string(truth), page,
                        chain.Set().Info);
      total += std::fabs(truth - angle), ++pages;
    }
    EXPECT_LE(total / pages, 0.1) << b.name << " backing: mean error";
  }
}

TEST_F(SkewAngleTest, TheAngleOfA4PagesAt300Dpi) {
  const struct {
    ScanBacking backing;
    double angle;
  } cases[] = {{ScanBacking::kWhite, 2.3}, {ScanBacking::kBlack, -6.1}};
  uint32_t seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    PageChain chain;
    ASSERT_EQ(1, chain.Run(RowsOf(RenderScannedPage(cdc_test::CropPageOf(c.backing, c.angle, 300, ++seed)),
                                  kScannedRgb)));
    double angle = 99;
    ASSERT_EQ(1, AngleOf(chain, &angle));
    EXPECT_NEAR(c.angle, angle, 0.2);
  }
}

TEST_F(SkewAngleTest, TheSamePageGivesTheSameAngleAndFineStepsWorkAsAFiftieth) {
  const ScannedPage page = RenderScannedPage(cdc_test::CropPageOf(ScanBacking::kGray, 2.37, 150, 3));
  PageChain chain;
  ASSERT_EQ(1, chain.Run(RowsOf(page, kScannedGray)));
  double first = 99, second = 99;
  ASSERT_EQ(1, AngleOf(chain, &first));
  for (int k = 0; k < 5; ++k) rand();
  ASSERT_EQ(1, AngleOf(chain, &second));
  EXPECT_EQ(first, second);
  double fine = 99;
  ASSERT_EQ(1, AngleOf(chain, &fine, 0.01));
  EXPECT_NEAR(0, std::remainder(fine, 0.05), 1e-9) << fine;
  EXPECT_NEAR(2.37, fine, 0.2);
  double coarse = 99;
  EXPECT_EQ(0, AngleOf(chain, &coarse, 45)) << "a step of 45 degrees finds nothing";
  EXPECT_EQ(99, coarse);
}

// ---- Slope table and votes ----

TEST_F(SkewAngleTest, SlopesOnATableEntryLandInItsBinAndTheOuterEntriesAreDropped) {
  const int32_t n = 450;
  std::vector<int32_t> table(2 * n + 3), hist(2 * n + 3);
  int32_t* t = table.data() + n + 1;
  int32_t* h = hist.data() + n + 1;
  cdcBuildSlopeTable(t, n, 0.1);
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(16384, t[n]) << "tan 45";
  EXPECT_EQ(static_cast<int32_t>(std::tan(45.1f * 0.01745329f) * 16384.0f + 0.5f), t[n + 1]);
  EXPECT_EQ(-t[n + 1], t[-(n + 1)]);
  // Two points 16384 apart in primary: the slope is the secondary difference itself.
  const struct {
    int32_t slope;
    int bin;  // 99: dropped
  } cases[] = {{t[7], 7},      {t[-7], -7},    {t[7] - 1, 6},     {t[-7] + 1, -6},   {t[1] - 1, 0},
               {t[-1] + 1, 0}, {t[n + 1], 99}, {t[-(n + 1)], 99}, {t[n + 1] - 1, n}, {t[n], n}};
  for (const auto& c : cases) {
    std::fill(hist.begin(), hist.end(), 0);
    const int32_t primary[2] = {0, 16384}, secondary[2] = {100, 100 + c.slope};
    cdcGetTanMtx(primary, secondary, 2, h, t, n, 1, 0, 0);
    int votes = 0;
    for (const int32_t v : hist) votes += v;
    if (c.bin == 99) {
      EXPECT_EQ(0, votes) << c.slope;
    } else {
      EXPECT_EQ(1, votes) << c.slope;
      EXPECT_EQ(1, h[c.bin]) << c.slope;
    }
  }
  // Points closer than the minimum distance never vote; pairs on the border band count a quarter.
  std::fill(hist.begin(), hist.end(), 0);
  const int32_t xs[4] = {0, 8, 16, 24}, rows[4] = {0, 0, 0, 0};
  cdcGetTanMtx(xs, rows, 4, h, t, n, 9, 0, 2);
  EXPECT_EQ(1, h[0]) << "three pairs 16 or more apart, round(3 / 4)";
  std::fill(hist.begin(), hist.end(), 0);
  const int32_t inner[4] = {-10, -10, -10, -10};
  cdcGetTanMtx(xs, inner, 4, h, t, n, 8, 0, 2);
  EXPECT_EQ(6, h[0]) << "off the band every pair counts";
}

TEST_F(SkewAngleTest, ThePeaksTieRulesAndItsThreshold) {
  const int32_t n = 450;
  std::vector<int32_t> hist(2 * n + 3, 0);
  int32_t* h = hist.data() + n + 1;
  double angle = 99;
  // Equal windows at +20 and -20: the negative one.
  h[20] = h[-20] = 10;
  ASSERT_EQ(1, cdcChooseSkewPeak(h, n, 3, 5, 0.1, &angle));
  EXPECT_DOUBLE_EQ(-2.0, angle);
  // Equal windows at -5 and +30: the nearer one.
  std::fill(hist.begin(), hist.end(), 0);
  h[-5] = h[30] = 10;
  ASSERT_EQ(1, cdcChooseSkewPeak(h, n, 3, 5, 0.1, &angle));
  EXPECT_DOUBLE_EQ(-0.5, angle);
  // A window sum equal to the threshold is not accepted; one more vote is.
  std::fill(hist.begin(), hist.end(), 0);
  h[40] = 6, h[41] = 4;
  angle = 99;
  EXPECT_EQ(0, cdcChooseSkewPeak(h, n, 3, 10, 0.1, &angle));
  EXPECT_EQ(99, angle);
  h[42] = 1;
  ASSERT_EQ(1, cdcChooseSkewPeak(h, n, 3, 10, 0.1, &angle));
  // The weighted centre (40 x 6 + 41 x 4 + 42) / 11 = 40.55 bins, 4.055 degrees: 4.1.
  EXPECT_NEAR(4.1, angle, 1e-12);
  // A centre window below the threshold loses to nothing.
  std::fill(hist.begin(), hist.end(), 0);
  h[0] = 3;
  EXPECT_EQ(0, cdcChooseSkewPeak(h, n, 3, 3, 0.1, &angle));
}

TEST_F(SkewAngleTest, ADocumentTooNarrowToSampleHasNoAngle) {
  // 11 columns wide (below 1.5 steps of 8) and 4 rows high: no column, no row to scan.
  std::vector<uint8_t> edge(static_cast<size_t>(232) * 232, 0xF0);
  CDC_INFO info{};
  info.SampleWidth = info.SampleHeight = 200, info.SampleResolution = 100;
  info.nEdgeWidthStep = 232;
  info.pEdgeOrigin = edge.data() + 16 * 232 + 16;
  info.nDocPos_Left = 50, info.nDocPos_Right = 61, info.nDocPos_Top = 40, info.nDocPos_Bottom = 44;
  double angle = 12.5;
  EXPECT_EQ(0, cdcGetSkewedAngle(0xF0, &info, 5, &angle, 0.1, 2, 3, 8));
  EXPECT_EQ(12.5, angle);
  // Every buffer back, also on a first call that finds an angle.
  ScopedAllocHooks hooks(false);
  info.nDocPos_Right = 150, info.nDocPos_Bottom = 190;
  cdcGetSkewedAngle(0xF0, &info, 5, &angle, 0.05, 2, 3, 72);
  EXPECT_EQ(hooks.counts().sysAllocs, hooks.counts().sysFrees);
  EXPECT_EQ(3, hooks.counts().sysAllocs) << "slope table, points, and the histogram of a fine step";
}

}  // namespace
