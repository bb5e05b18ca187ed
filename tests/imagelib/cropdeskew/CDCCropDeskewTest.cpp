// The crop analysis of a page: the four side sweeps and the whole analysis on generated pages at
// every angle from -7.5 to 7.5 degrees (white, gray and black backings, gray and RGB rows), the
// margins it applies, measured against the generator's truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CDCCropDeskew.h"
#include "CDCCropping.h"
#include "CDCGetSkewedAngle.h"
#include "CdcPageUtil.h"
#include "CdcTestUtil.h"

namespace {

using cdc_test::AnalysePage;
using cdc_test::CropPageOf;
using cdc_test::Inward;
using cdc_test::kSideCorners;
using cdc_test::PageChain;
using cdc_test::PageRows;
using cdc_test::RowsOf;

class CropDeskewTest : public cdc_test::EngineTest {};

// The sweeps of the chain's page at the angle (sample pixels): results in info's points.
struct SideRun {
  int32_t result[4] = {};
  CdcSides sides{};
};
SideRun SweepSides(PageChain& chain, double angle) {
  CDC_CONTEXT& s = chain.Set();
  CDC_INFO& info = s.Info;
  const int side = chain.Side();
  const int32_t w = info.SampleWidth, h = info.SampleHeight;
  std::vector<int32_t> comp(2 * (static_cast<size_t>(w) + h));
  cdcCompensateRotatedBorder(info.pEdgeOrigin, w, h, info.nEdgeWidthStep, angle, comp.data(), comp.data() + w,
                             comp.data() + w + h, comp.data() + w + 2 * h, 3, 10, 60);
  const CdcCropSweeps p =
      cdcCropSweeps(&info, s.Bg.DoGetBackground[side], s.Bg.backgroundVal[side], 0, chain.DoDetectCornerTop,
                    chain.DoDetectCornerBottom, chain.firstDoc, chain.IsPageMode,
                    s.Bg.DoDetectHorizontal[side], s.In.SzEOPGap, angle, comp.data());
  SideRun r;
  r.result[kCdcLeft] = cdcCroppingLeft(p.left, &info, &r.sides.found[kCdcLeft], &r.sides.shadow[kCdcLeft]);
  r.result[kCdcRight] =
      cdcCroppingRight(p.right, &info, &r.sides.found[kCdcRight], &r.sides.shadow[kCdcRight]);
  r.result[kCdcTop] = cdcCroppingTop(p.top, &info, &r.sides);
  r.result[kCdcBottom] = cdcCroppingBottom(p.bottom, &info, &r.sides);
  return r;
}

double AngleOfChain(PageChain& chain) {
  const CDC_CONTEXT& s = chain.Set();
  const int32_t dpi = s.Info.SampleResolution;
  const bool tall = static_cast<double>(s.Info.nDocPos_Bottom - s.Info.nDocPos_Top) / dpi > 7;
  double angle = 0;
  cdcGetSkewedAngle(s.Bg.DoDetectHorizontal[chain.Side()] ? 0xF0 : 0xC0, &s.Info, 5, &angle, 0.1, 2, 3,
                    static_cast<int32_t>(1.2 * (tall ? 0.9 : 0.6) * dpi));
  return angle;
}

TEST_F(CropDeskewTest, TheSidesAndTheMarginsOfGeneratedPages) {
  std::vector<double> angles;
  for (int k = -15; k <= 15; ++k) angles.push_back(k * 0.5);
  const struct {
    const char* name;
    ScanBacking backing;
  } backings[] = {
      {"white", ScanBacking::kWhite}, {"gray", ScanBacking::kGray}, {"black", ScanBacking::kBlack}};
  uint32_t seed = 300;
  for (const auto& b : backings)
    for (const double truthAngle : angles) {
      SCOPED_TRACE(testing::Message() << b.name << " backing, " << truthAngle << " degrees");
      const ScannedPage page = RenderScannedPage(CropPageOf(b.backing, truthAngle, 150, ++seed));
      const PageRows rows = RowsOf(page, seed % 2 ? kScannedGray : kScannedRgb);
      PageChain chain;
      ASSERT_EQ(1, chain.Run(rows));
      CDC_INFO& info = chain.Set().Info;
      const ScannedDocumentTruth& t = page.documents[0];
      const double sx = info.fSmpScaleX, sy = info.fSmpScaleY;
      // The sides in sample pixels.
      const SideRun run = SweepSides(chain, AngleOfChain(chain));
      const int32_t sidePoint[4][2] = {{info.nBorderPos_T_X, info.nBorderPos_T_Y},
                                       {info.nBorderPos_L_X, info.nBorderPos_L_Y},
                                       {info.nBorderPos_R_X, info.nBorderPos_R_Y},
                                       {info.nBorderPos_B_X, info.nBorderPos_B_Y}};
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(1, run.result[k]) << "side " << k;
        EXPECT_EQ(1, run.sides.found[k]) << "side " << k;
        EXPECT_EQ(0, run.sides.shadow[k]) << "side " << k << " has no shadow";
        const double d = Inward(t, kSideCorners[k][0], kSideCorners[k][1], sidePoint[k][0] * sx,
                                (sidePoint[k][1] - info.nSmpPageTop) * sy);
        EXPECT_LE(std::fabs(d), 2 * sx)
            << "side " << k << " at " << sidePoint[k][0] << ", " << sidePoint[k][1];
      }
      // The whole analysis in source pixels.
      int32_t request = -1;
      ASSERT_EQ(1, AnalysePage(chain, rows, &request));
      const int32_t final[4][2] = {{info.nBorderPos_T_X, info.nBorderPos_T_Y},
                                   {info.nBorderPos_L_X, info.nBorderPos_L_Y},
                                   {info.nBorderPos_R_X, info.nBorderPos_R_Y},
                                   {info.nBorderPos_B_X, info.nBorderPos_B_Y}};
      const double shrink = 2 * sx;  // 0.02 inch
      const double kept[4] = {info.ShadowT, info.ShadowL, info.ShadowR, info.ShadowB};
      for (int k = 0; k < 4; ++k) {
        const double margin = shrink - (info.DoKeepShadow ? std::floor(kept[k] * 100 + 0.5) * sx : 0);
        const double d = Inward(t, kSideCorners[k][0], kSideCorners[k][1], final[k][0], final[k][1]);
        EXPECT_NEAR(margin, d, 2 * sx) << "side " << k << " at " << final[k][0] << ", " << final[k][1];
      }
    }
}

// ---- Shadows ----

// A crafted luminance sample: backing 90 left of column 10, a band of shadow 54 `band` columns
// wide, then paper 240 (mirrored for a right side); rows 40.
std::vector<uint8_t> CraftedSide(int band, bool right, int dip = 0) {
  const int W = 60, H = 40;
  std::vector<uint8_t> lum(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int c = right ? W - 1 - x : x;
      int v = c < 10 ? 90 : c < 10 + band ? 54 : 240;
      if (c == 11 && dip) v -= dip;
      lum[y * W + x] = static_cast<uint8_t>(v);
    }
  return lum;
}

TEST_F(CropDeskewTest, TheShadowProfileOfACraftedSide) {
  // The band ends one offset before the paper's rise; a dip of one level inside the band (noise)
  // leaves that end where it is.
  const CdcShadowShape shape = {8, 24, 12, 2, 3, 0, 2, 0, 18, 0, 16, 40, 0};
  std::vector<int32_t> rows(30), offsets(30, 0);
  for (int i = 0; i < 30; ++i) rows[i] = 5 + i;
  for (const int band : {3, 5, 8})
    for (const int dip : {0, 1})
      for (const bool right : {false, true}) {
        SCOPED_TRACE(testing::Message() << band << " wide, dip " << dip << (right ? ", right" : ", left"));
        const std::vector<uint8_t> lum = CraftedSide(band, right, dip);
        int32_t shadow = 99;
        EXPECT_EQ(1, cdcDetectShadowLR(right ? -1 : 1, 0, &shadow, lum.data(), 60, 40, 60, 30,
                                       right ? 49 : 10, rows.data(), offsets.data(), shape));
        EXPECT_EQ(-(band - 1), shadow);
      }
  // Fewer listed rows than the profile's 24: no shadow.
  const std::vector<uint8_t> lum = CraftedSide(5, false);
  int32_t shadow = 99;
  EXPECT_EQ(105, cdcDetectShadowLR(1, 0, &shadow, lum.data(), 60, 40, 60, 23, 10, rows.data(), offsets.data(),
                                   shape));
  EXPECT_EQ(0, shadow);
  shadow = 99;
  EXPECT_EQ(105, cdcDetectShadowTB(1, &shadow, lum.data(), 60, 40, 60, 7, 10, rows.data(), offsets.data(),
                                   {8, 8, 12, 5, 3, 5, 0, 2, 10, 18, 16, 40, 3}));
  EXPECT_EQ(0, shadow);
}

// A document with a flat shadow band (a sharp outer side) outside its left, right and top sides on a gray
// backing.
ScannedPageRecipe ShadowPage(double inches, double angle, uint32_t seed) {
  ScannedPageRecipe r = CropPageOf(ScanBacking::kGray, angle, 150, seed);
  r.documents[0].shadowSides = kScanLeft | kScanRight | kScanTop;
  r.documents[0].shadowMm = inches * 25.4;
  r.documents[0].shadowRamp = 0;
  r.noise = 0;  // the top's profile ends at the first rise outside the band, one level of noise too
  return r;
}

TEST_F(CropDeskewTest, ShadowBandsAreMeasuredAndCroppedOrKept) {
  uint32_t seed = 900;
  for (const double inches : {0.03, 0.05, 0.08})
    for (const double angle : {0.0, 2.5, -4.0}) {
      SCOPED_TRACE(testing::Message() << inches << " inch at " << angle << " degrees");
      const ScannedPage page = RenderScannedPage(ShadowPage(inches, angle, ++seed));
      const PageRows rows = RowsOf(page, kScannedGray);
      for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "cropped");
        PageChain chain;
        // No corners: on this backing a corner re-measures the side shadows beside it.
        chain.flags |= kCdcFlagNoTopCorner | kCdcFlagNoBottomCorner;
        if (keep) chain.flags |= kCdcFlagKeepShadow;
        ASSERT_EQ(1, chain.Run(rows));
        CDC_INFO& info = chain.Set().Info;
        ASSERT_LE(chain.Set().Bg.backgroundVal[0], 96);
        const SideRun run = SweepSides(chain, AngleOfChain(chain));
        const int32_t width = static_cast<int32_t>(inches * 100 + 0.5);
        for (const int k : {kCdcTop, kCdcLeft, kCdcRight})
          if (!keep) {
            EXPECT_NEAR(-width, run.sides.shadow[k], 2) << "side " << k;
          }
        const ScannedDocumentTruth& t = page.documents[0];
        int32_t request = 0;
        ASSERT_EQ(1, AnalysePage(chain, rows, &request));
        const int32_t final[4][2] = {{info.nBorderPos_T_X, info.nBorderPos_T_Y},
                                     {info.nBorderPos_L_X, info.nBorderPos_L_Y},
                                     {info.nBorderPos_R_X, info.nBorderPos_R_Y},
                                     {info.nBorderPos_B_X, info.nBorderPos_B_Y}};
        const double sx = info.fSmpScaleX;
        for (const int k : {kCdcTop, kCdcLeft, kCdcRight}) {
          const double d = Inward(t, kSideCorners[k][0], kSideCorners[k][1], final[k][0], final[k][1]);
          // Cropped: the paper's side less the shrink; kept: the shadow's outer side less it. A
          // cropped band ends one offset before the paper's rise: one sample pixel more.
          const double expected = keep ? 2 * sx - width * sx : 2 * sx;
          EXPECT_NEAR(expected, d, (keep ? 2 : 3) * sx) << "side " << k;
        }
      }
    }
}

}  // namespace
