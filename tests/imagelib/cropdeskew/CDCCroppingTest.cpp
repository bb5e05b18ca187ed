// The side sweeps and the analysis on crafted edge maps: an empty map, a document running off the
// left border, a right side too close to the left one, the rotated-border counts below 0.1 degree,
// the switches all off, a document too small, the shrink beside the left border, and the request
// lines by the intersection formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CDCCropDeskew.h"
#include "CDCCropping.h"
#include "CdcTestUtil.h"

namespace {

using cdc_test::LogOf;

class CroppingTest : public cdc_test::EngineTest {};

// A crafted sample of w x h pixels at 100 dpi, scale 1: its edge map (16-pixel border), a flat
// luminance sample, the whole map as the first position, shadows kept.
struct CraftedMap {
  CDC_INFO info{};
  std::vector<uint8_t> edge, lum;
  CraftedMap(int w, int h)
      : edge(static_cast<size_t>(w + 32) * (h + 32), 0), lum(static_cast<size_t>(w) * h, 200) {
    info.SampleWidth = w, info.SampleHeight = h, info.SampleResolution = 100;
    info.nEdgeWidthStep = w + 32, info.nEdgeSize = static_cast<int32_t>(edge.size());
    info.pEdge = edge.data(), info.pEdgeOrigin = edge.data() + 16 * (w + 32) + 16;
    info.pSmpImageLum = lum.data(), info.nSmpWidthStep = w;
    info.fSmpScaleX = info.fSmpScaleY = 1;
    info.nDocPos_Top = 1, info.nDocPos_Left = 1, info.nDocPos_Right = w - 1, info.nDocPos_Bottom = h - 1;
    info.DoCrop = info.DoDeskew = 1, info.DoKeepShadow = 1;
  }
  void Mark(int x, int y) { info.pEdgeOrigin[y * info.nEdgeWidthStep + x] = 0xC0; }
  // An upright rectangle's outline, two pixels thick, from (x0, y0) to (x1, y1) inclusive.
  void Rect(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (x <= x0 + 1 || x >= x1 - 1 || y <= y0 + 1 || y >= y1 - 1) Mark(x, y);
  }
  CdcCropSweeps Sweeps(double angle = 0) const {
    return cdcCropSweeps(&info, 1, 200, 0, 0, 0, 1, 0, 0, 0.08, angle, nullptr);
  }
  int32_t Analyse(int32_t* request) {
    return cdcCropDeskew(1, 200, 0, 0, 0, 1, 0, 0, 0, nullptr, &info, request, info.SampleWidth,
                         info.SampleHeight, 0.08);
  }
};

TEST_F(CroppingTest, AnEmptyMapLeavesEverySideAtItsFirstPosition) {
  CraftedMap m(400, 500);
  m.info.nDocPos_Top = 7, m.info.nDocPos_Left = 11, m.info.nDocPos_Right = 380, m.info.nDocPos_Bottom = 470;
  const CdcCropSweeps p = m.Sweeps();
  CdcSides sides{};
  for (int& f : sides.found) f = 9;
  EXPECT_EQ(1, cdcCroppingLeft(p.left, &m.info, &sides.found[kCdcLeft], &sides.shadow[kCdcLeft]));
  EXPECT_EQ(1, cdcCroppingRight(p.right, &m.info, &sides.found[kCdcRight], &sides.shadow[kCdcRight]));
  EXPECT_EQ(1, cdcCroppingTop(p.top, &m.info, &sides));
  EXPECT_EQ(1, cdcCroppingBottom(p.bottom, &m.info, &sides));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(0, sides.found[k]) << k;
  EXPECT_EQ(11, m.info.nBorderPos_L_X);
  EXPECT_EQ(238, m.info.nBorderPos_L_Y);
  EXPECT_EQ(380, m.info.nBorderPos_R_X);
  EXPECT_EQ(238, m.info.nBorderPos_R_Y);
  EXPECT_EQ(195, m.info.nBorderPos_T_X);
  EXPECT_EQ(7, m.info.nBorderPos_T_Y);
  EXPECT_EQ(195, m.info.nBorderPos_B_X);
  EXPECT_EQ(470, m.info.nBorderPos_B_Y);
}

TEST_F(CroppingTest, ADocumentRunningOffTheLeftBorderAndARightSideTooClose) {
  // Edge points in the first four columns of every row: the document runs off the border.
  CraftedMap border(400, 500);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 4; ++x) border.Mark(x, y);
  border.Rect(0, 50, 300, 450);
  int32_t found = 0, shadow = 7;
  EXPECT_EQ(1, cdcCroppingLeft(border.Sweeps().left, &border.info, &found, &shadow));
  EXPECT_EQ(1, found);
  EXPECT_EQ(0, border.info.nBorderPos_L_X);
  EXPECT_EQ(0, shadow);
  // Two upright sides half an inch apart: the right one is refused for the first position.
  CraftedMap narrow(400, 500);
  narrow.info.nDocPos_Right = 390;
  for (int y = 40; y < 460; ++y)
    narrow.Mark(100, y), narrow.Mark(101, y), narrow.Mark(150, y), narrow.Mark(151, y);
  const CdcCropSweeps p = narrow.Sweeps();
  int32_t leftFound = 0, rightFound = 9;
  ASSERT_EQ(1, cdcCroppingLeft(p.left, &narrow.info, &leftFound, &shadow));
  EXPECT_EQ(1, leftFound);
  EXPECT_NEAR(101, narrow.info.nBorderPos_L_X, 1);
  EXPECT_EQ(1, cdcCroppingRight(p.right, &narrow.info, &rightFound, &shadow));
  EXPECT_EQ(0, rightFound);
  EXPECT_EQ(390, narrow.info.nBorderPos_R_X);
  EXPECT_EQ(250, narrow.info.nBorderPos_R_Y);
  // At 0.9 inch it stands.
  CraftedMap wide(400, 500);
  for (int y = 40; y < 460; ++y) wide.Mark(100, y), wide.Mark(101, y), wide.Mark(190, y), wide.Mark(191, y);
  ASSERT_EQ(1, cdcCroppingLeft(wide.Sweeps().left, &wide.info, &leftFound, &shadow));
  EXPECT_EQ(1, cdcCroppingRight(wide.Sweeps().right, &wide.info, &rightFound, &shadow));
  EXPECT_EQ(1, rightFound);
  EXPECT_NEAR(190, wide.info.nBorderPos_R_X, 1);
}

TEST_F(CroppingTest, TheRotatedBorderCounts) {
  CraftedMap m(300, 200);
  for (int x = 20; x < 200; ++x) m.Mark(x, 0), m.Mark(x, 1);  // a run along the top border
  std::vector<int32_t> c(1000, 7);
  int32_t* top = c.data();
  int32_t* left = top + 300;
  int32_t* right = left + 200;
  int32_t* bottom = right + 200;
  // Below 0.1 degree every count is 0.
  EXPECT_EQ(1, cdcCompensateRotatedBorder(m.info.pEdgeOrigin, 300, 200, m.info.nEdgeWidthStep, 0.09, top,
                                          left, right, bottom, 3, 10, 60));
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(0, c[k]) << k;
  // At 2 degrees the run's points are counted at its start; at -2 at its end.
  EXPECT_EQ(1, cdcCompensateRotatedBorder(m.info.pEdgeOrigin, 300, 200, m.info.nEdgeWidthStep, 2, top, left,
                                          right, bottom, 3, 10, 60));
  EXPECT_EQ(360, top[20]);
  EXPECT_EQ(1, cdcCompensateRotatedBorder(m.info.pEdgeOrigin, 300, 200, m.info.nEdgeWidthStep, -2, top, left,
                                          right, bottom, 3, 10, 60));
  EXPECT_EQ(0, top[20]);
  EXPECT_EQ(360, top[199]);
  EXPECT_EQ(-2, cdcCompensateRotatedBorder(m.info.pEdgeOrigin, 30, 200, m.info.nEdgeWidthStep, 2, top, left,
                                           right, bottom, 3, 10, 60))
      << "narrower than the minimum run";
}

TEST_F(CroppingTest, SwitchesOffTooSmallAndTheShrinkBesideTheLeftBorder) {
  {
    CraftedMap m(400, 500);
    m.info.fSmpScaleX = 3, m.info.fSmpScaleY = 3;
    m.info.nDocPos_Top = 10, m.info.nDocPos_Left = 20, m.info.nDocPos_Right = 300,
    m.info.nDocPos_Bottom = 400;
    m.info.DoCrop = m.info.DoDeskew = m.info.DoSwitchBackground = 0;
    m.info.dAngleLast[0] = 5;
    m.Rect(50, 50, 300, 450);
    int32_t request = 9;
    EXPECT_EQ(1, cdcCropDeskew(1, 200, 0, 0, 0, 1, 0, 0, 0, nullptr, &m.info, &request, 1200, 1500, 0.08));
    EXPECT_EQ(0, request);
    EXPECT_EQ(0, m.info.dAngleLast[0]);
    EXPECT_EQ(600, m.info.nBorderPos_T_X);
    EXPECT_EQ(30, m.info.nBorderPos_T_Y);
    EXPECT_EQ(60, m.info.nBorderPos_L_X);
    EXPECT_EQ(750, m.info.nBorderPos_L_Y);
    EXPECT_EQ(900, m.info.nBorderPos_R_X);
    EXPECT_EQ(1200, m.info.nBorderPos_B_Y);
  }
  {
    CraftedMap m(400, 500);
    m.Rect(100, 100, 160, 170);  // 0.6 x 0.7 inch, where the first position found it
    m.info.nDocPos_Top = 98, m.info.nDocPos_Left = 98, m.info.nDocPos_Right = 163,
    m.info.nDocPos_Bottom = 173;
    int32_t request = 9;
    cdc_test::CallLog log = LogOf([&] { EXPECT_EQ(2, m.Analyse(&request)); });
    EXPECT_EQ(1, log.Count("Warning!! Too small document.\n"));
    EXPECT_EQ(1, m.info.nLastDocFailed[0]);
    EXPECT_EQ(0, request);
  }
  // The shrink of 0.02 inch moves a left side 0.15 inch or more from the border, not one closer.
  for (const int x0 : {10, 30}) {
    SCOPED_TRACE(x0);
    CraftedMap m(400, 500);
    m.Rect(x0, 50, 300, 450);
    const CdcCropSweeps p = m.Sweeps();
    int32_t found = 0, shadow = 0;
    ASSERT_EQ(1, cdcCroppingLeft(p.left, &m.info, &found, &shadow));
    ASSERT_EQ(1, cdcCroppingRight(p.right, &m.info, &found, &shadow));
    const int32_t left = m.info.nBorderPos_L_X, right = m.info.nBorderPos_R_X;
    int32_t request = 0;
    ASSERT_EQ(1, m.Analyse(&request));
    EXPECT_EQ(x0 < 15 ? left : left + 2, m.info.nBorderPos_L_X);
    EXPECT_EQ(right - 2, m.info.nBorderPos_R_X);
  }
}

TEST_F(CroppingTest, TheRequestLinesByTheIntersectionFormula) {
  CDC_INFO info{};
  info.nBorderPos_L_X = 100, info.nBorderPos_L_Y = 500;
  info.nBorderPos_R_X = 1500, info.nBorderPos_R_Y = 400;
  info.nBorderPos_B_X = 600, info.nBorderPos_B_Y = 880;
  int32_t lines = -1;
  EXPECT_EQ(0, cdcFindBottomCorner(&info, 1.49, &lines, 2000, 900));
  EXPECT_EQ(0, lines);
  // At 5 degrees: g = tan(-5 x 0.01745329) = -0.0874887, r = -1/g = 11.4300540; the side point
  // (90, 500), the bottom anchor (625, 899): y = (g (500 - 90 r) - r (899 - 625 g)) / (g - r)
  // = 942.42, so 942 - 900 + 2 = 44 lines.
  EXPECT_EQ(44, cdcFindBottomCorner(&info, 5, &lines, 2000, 900));
  EXPECT_EQ(44, lines);
  // At -5 degrees the right side: (1510, 400) and (575, 899): y = 976.39, 78 lines.
  EXPECT_EQ(78, cdcFindBottomCorner(&info, -5, &lines, 2000, 900));
}

}  // namespace
