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

using cdc_test::PageChain;
using cdc_test::PageRows;
using cdc_test::RowsOf;

class CropDeskewTest : public cdc_test::EngineTest {};

// An A5 document on a 7.2 x 9.8 inch page at 150 dpi, or an A4 one on 9.6 x 13 inches at 300: wide
// enough that the document stays on the page at 7.5 degrees.
ScannedPageRecipe PageOf(ScanBacking backing, double angle, int dpi, uint32_t seed) {
  ScannedPageRecipe r;
  const bool a4 = dpi >= 300;
  r.xDpi = r.yDpi = dpi, r.backing = backing, r.noise = 3, r.seed = seed, r.faceSeed = 1;
  r.width = static_cast<int>(dpi * (a4 ? 9.6 : 7.2)), r.height = static_cast<int>(dpi * (a4 ? 13.0 : 9.8));
  ScannedDocument d;
  d.widthMm = a4 ? 210 : 148, d.heightMm = a4 ? 297 : 210;
  d.centreX = r.width / 2.0 + dpi * 0.1, d.centreY = r.height / 2.0 + dpi * 0.05, d.angle = angle;
  r.documents.push_back(d);
  return r;
}

// The signed distance of (x, y) from the side through corners a and b of a document, positive
// towards the document's centre.
double Inward(const ScannedDocumentTruth& t, int a, int b, double x, double y) {
  const ScannedPoint& p = t.corners[a];
  const ScannedPoint& q = t.corners[b];
  const double cx = (t.corners[0].x + t.corners[2].x) / 2, cy = (t.corners[0].y + t.corners[2].y) / 2;
  const double nx = q.y - p.y, ny = p.x - q.x, len = std::hypot(nx, ny);
  const double d = ((x - p.x) * nx + (y - p.y) * ny) / len;
  const double dc = ((cx - p.x) * nx + (cy - p.y) * ny) / len;
  return dc >= 0 ? d : -d;
}

// The corners of each side: top, left, right, bottom.
constexpr int kSideCorners[4][2] = {{0, 1}, {3, 0}, {1, 2}, {2, 3}};

// The analysis of the chain's page as the page analysis runs it.
int32_t Analyse(PageChain& chain, const PageRows& rows, int32_t* request, int32_t cs = 0) {
  CDC_CONTEXT& s = chain.Set();
  const int side = chain.Side();
  return cdcCropDeskew(s.Bg.DoGetBackground[side], s.Bg.backgroundVal[side], cs, chain.DoDetectCornerTop,
                       chain.DoDetectCornerBottom, chain.firstDoc, chain.rear, chain.IsPageMode,
                       s.Bg.DoDetectHorizontal[side], &s.Doc, &s.Info, request, rows.width, rows.height,
                       s.In.SzEOPGap);
}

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
  const CdcCropSweeps p = cdcCropSweeps(&info, s.Bg.DoGetBackground[side], s.Bg.backgroundVal[side], 0,
                                        chain.DoDetectCornerTop, chain.DoDetectCornerBottom, chain.firstDoc,
                                        chain.IsPageMode, s.Bg.DoDetectHorizontal[side], s.In.SzEOPGap, angle,
                                        comp.data());
  SideRun r;
  r.result[kCdcLeft] = cdcCroppingLeft(p.left, &info, &r.sides.found[kCdcLeft], &r.sides.shadow[kCdcLeft]);
  r.result[kCdcRight] = cdcCroppingRight(p.right, &info, &r.sides.found[kCdcRight], &r.sides.shadow[kCdcRight]);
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
  } backings[] = {{"white", ScanBacking::kWhite}, {"gray", ScanBacking::kGray}, {"black", ScanBacking::kBlack}};
  uint32_t seed = 300;
  for (const auto& b : backings)
    for (const double truthAngle : angles) {
      SCOPED_TRACE(testing::Message() << b.name << " backing, " << truthAngle << " degrees");
      const ScannedPage page = RenderScannedPage(PageOf(b.backing, truthAngle, 150, ++seed));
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
        EXPECT_LE(std::fabs(d), 2 * sx) << "side " << k << " at " << sidePoint[k][0] << ", " << sidePoint[k][1];
      }
      // The whole analysis in source pixels.
      int32_t request = -1;
      ASSERT_EQ(1, Analyse(chain, rows, &request));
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

}  // namespace
