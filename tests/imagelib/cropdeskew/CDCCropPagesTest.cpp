// The crop analysis' page-level rules on generated pages: the end-of-page gap's clean-up, the
// further lines a rotated document's lowest corner needs, a rear page taking its front's borders
// and angle, the carrier-sheet pass (the edge map untouched, the working copies the side widening
// reads), the bottom corners, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CDCCropDeskew.h"
#include "CDCCropping.h"
#include "CdcPageUtil.h"
#include "CdcTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

using cdc_test::AnalysePage;
using cdc_test::CropPageOf;
using cdc_test::Inward;
using cdc_test::LogOf;
using cdc_test::PageChain;
using cdc_test::PageRows;
using cdc_test::RowsOf;

class CropPagesTest : public cdc_test::EngineTest {};

// The edge map of the chain's page, its whole block.
std::vector<uint8_t> EdgeBytes(const CDC_INFO& info) {
  return std::vector<uint8_t>(info.pEdge, info.pEdge + info.nEdgeSize);
}

TEST_F(CropPagesTest, TheEndOfPageGapsCleanUp) {
  const PageRows rows = RowsOf(RenderScannedPage(CropPageOf(ScanBacking::kGray, 3, 150, 41)), kScannedGray);
  const struct {
    double gap;
    int32_t pageMode;
    int side, seek;
  } cases[] = {{0.3, 0, 1, 0}, {0.5, 0, 1, 1}, {0.5, 1, 0, 0}, {0.1, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gap << " inch, page mode " << c.pageMode);
    PageChain chain;
    ASSERT_EQ(1, chain.Run(rows));
    CDC_CONTEXT& s = chain.Set();
    int32_t result = 0, request = 0;
    const cdc_test::CallLog log = LogOf([&] {
      result = cdcCropDeskew(s.Bg.DoGetBackground[0], s.Bg.backgroundVal[0], 0, chain.DoDetectCornerTop,
                             chain.DoDetectCornerBottom, 1, 0, c.pageMode, s.Bg.DoDetectHorizontal[0], &s.Doc,
                             &s.Info, &request, rows.width, rows.height, c.gap);
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(c.side, log.Count("cdcCropDeskew cdcRemoveEdgeSide\n"));
    EXPECT_EQ(c.seek, log.Count("cdcCropDeskew cdcSeekAndRemoveEdgeBottom\n"));
  }
}

TEST_F(CropPagesTest, TheLinesALowCornerNeedsBelowThePage) {
  uint32_t seed = 60;
  for (const double angle : {3.0, 5.0, -6.0, 7.5}) {
    SCOPED_TRACE(angle);
    const ScannedPage whole = RenderScannedPage(CropPageOf(ScanBacking::kGray, angle, 150, ++seed));
    const ScannedDocumentTruth& t = whole.documents[0];
    const double lowest = ScannedBottomRow(t);
    // The page ends a quarter inch above the lowest corner: the bottom side still shows.
    const int cut = static_cast<int>(lowest - 0.25 * 150);
    const ScannedPage page = CutScannedRows(whole, 0, cut);
    const PageRows rows = RowsOf(page, kScannedGray);
    PageChain chain;
    ASSERT_EQ(1, chain.Run(rows));
    int32_t request = -1;
    ASSERT_EQ(1, AnalysePage(chain, rows, &request));
    EXPECT_GE(cut + request, lowest);
    EXPECT_LT(cut + request, lowest + 0.2 * 150);
  }
  // Below 1.5 degrees nothing more is needed.
  const ScannedPage whole = RenderScannedPage(CropPageOf(ScanBacking::kGray, 1.2, 150, 70));
  const ScannedPage page =
      CutScannedRows(whole, 0, static_cast<int>(ScannedBottomRow(whole.documents[0]) - 20));
  const PageRows rows = RowsOf(page, kScannedGray);
  PageChain chain;
  ASSERT_EQ(1, chain.Run(rows));
  int32_t request = -1;
  ASSERT_EQ(1, AnalysePage(chain, rows, &request));
  EXPECT_EQ(0, request);
}

// The sheet's rear: the front's page mirrored left to right.
ScannedPageRecipe RearOf(ScannedPageRecipe r, uint32_t seed) {
  for (ScannedDocument& d : r.documents) d.centreX = r.width - d.centreX, d.angle = -d.angle;
  r.seed = seed;
  return r;
}

TEST_F(CropPagesTest, ARearPageTakesItsFrontsBordersAndAngle) {
  const ScannedPageRecipe front = CropPageOf(ScanBacking::kGray, 2.5, 150, 81);
  const PageRows frontRows = RowsOf(RenderScannedPage(front), kScannedGray);
  const PageRows rearRows = RowsOf(RenderScannedPage(RearOf(front, 82)), kScannedGray);
  {
    SCOPED_TRACE("borders");
    PageChain chain;
    chain.flags |= kCdcFlagCropReferFront;
    ASSERT_EQ(1, chain.Run(frontRows));
    int32_t request = 0;
    ASSERT_EQ(1, AnalysePage(chain, frontRows, &request));
    CDC_INFO& info = chain.Set().Info;
    const int32_t W = frontRows.width;
    const int32_t f[8] = {info.nBorderPos_T_X, info.nBorderPos_T_Y, info.nBorderPos_L_X, info.nBorderPos_L_Y,
                          info.nBorderPos_R_X, info.nBorderPos_R_Y, info.nBorderPos_B_X, info.nBorderPos_B_Y};
    EXPECT_EQ(f[0], info.nFrontBorderPos_T_X);
    EXPECT_EQ(f[7], info.nFrontBorderPos_B_Y);
    PageChain rear;
    rear.flags = chain.flags, rear.rear = 1;
    ASSERT_EQ(1, rear.Run(rearRows));
    ASSERT_EQ(1, AnalysePage(rear, rearRows, &request));
    // Mirrored: T and B columns, L from the front's R, R from its L, moved by at most 0.4 inch.
    const int32_t limit = static_cast<int32_t>(0.4 * 150 + 0.5);
    const int32_t dx = info.nBorderPos_T_X - (W - f[0]), dy = info.nBorderPos_T_Y - f[1];
    EXPECT_LE(std::abs(dx), limit);
    EXPECT_LE(std::abs(dy), limit);
    EXPECT_EQ(W - f[4] + dx, info.nBorderPos_L_X);
    EXPECT_EQ(f[5] + dy, info.nBorderPos_L_Y);
    EXPECT_EQ(W - f[2] + dx, info.nBorderPos_R_X);
    EXPECT_EQ(f[3] + dy, info.nBorderPos_R_Y);
    EXPECT_EQ(W - f[6] + dx, info.nBorderPos_B_X);
    EXPECT_EQ(f[7] + dy, info.nBorderPos_B_Y);
  }
  {
    SCOPED_TRACE("angle");
    PageChain chain;
    chain.flags |= kCdcFlagDeskewReferFront;
    ASSERT_EQ(1, chain.Run(frontRows));
    int32_t request = 0;
    ASSERT_EQ(1, AnalysePage(chain, frontRows, &request));
    CDC_INFO& info = chain.Set().Info;
    const double frontAngle = info.dAngleLast[0];
    EXPECT_NEAR(2.5, frontAngle, 0.2);
    info.IsLastRearSide = 0;  // what the page analysis leaves after each page
    // The rear page right after its front (a page of another angle) takes minus the front's.
    const PageRows other =
        RowsOf(RenderScannedPage(CropPageOf(ScanBacking::kGray, 4.5, 150, 83)), kScannedGray);
    PageChain rear;
    rear.flags = chain.flags, rear.rear = 1;
    ASSERT_EQ(1, rear.Run(other));
    ASSERT_EQ(1, AnalysePage(rear, other, &request));
    EXPECT_EQ(-frontAngle, info.dAngleLast[1]);
    info.IsLastRearSide = 1;
    // A second rear page in a row measures its own.
    rear.firstDoc = 0;
    ASSERT_EQ(1, rear.Run(other));
    ASSERT_EQ(1, AnalysePage(rear, other, &request));
    EXPECT_NEAR(4.5, info.dAngleLast[1], 0.2);
  }
}

// The side line's column at row y through a point (x0, y0), with t the tangent of minus the angle.
double ColumnAt(double x0, double y0, double y, double t) { return x0 - (y - y0) * t; }

TEST_F(CropPagesTest, TheCarrierSheetPassKeepsTheMapAndFillsTheCopies) {
  uint32_t seed = 200;
  for (const ScanBacking backing : {ScanBacking::kGray, ScanBacking::kBlack})
    for (const double angle : {-7.5, -2.5, 0.0, 4.0, 7.5}) {
      SCOPED_TRACE(testing::Message() << (backing == ScanBacking::kGray ? "gray " : "black ") << angle);
      const PageRows rows = RowsOf(RenderScannedPage(CropPageOf(backing, angle, 150, ++seed)), kScannedGray);
      PageChain chain;
      ASSERT_EQ(1, chain.Run(rows));
      CDC_INFO& info = chain.Set().Info;
      const std::vector<uint8_t> before = EdgeBytes(info);
      int32_t request = -1;
      ASSERT_EQ(1, AnalysePage(chain, rows, &request, 1));
      EXPECT_TRUE(before == EdgeBytes(info)) << "the edge map as it was";
      EXPECT_EQ(0, request);
      const double t = std::tan(-info.dAngleLast[0] * 0.01745329);
      // A rectangular document: the corner copies are the swept sides.
      EXPECT_NEAR(
          info.nBorderPosKeep_L_X,
          ColumnAt(info.nBorderPosCorner_L_X, info.nBorderPosCorner_L_Y, info.nBorderPosShadow_L_Y, t), 2);
      EXPECT_NEAR(
          info.nBorderPosKeep_R_X,
          ColumnAt(info.nBorderPosCorner_R_X, info.nBorderPosCorner_R_Y, info.nBorderPosShadow_R_Y, t), 2);
      // The final sides (sample pixels) lie inside the corner copies by the shrink of 2.
      EXPECT_NEAR(2,
                  ColumnAt(info.nBorderPos_L_X, info.nBorderPos_L_Y, info.nBorderPosCorner_L_Y, t) -
                      info.nBorderPosCorner_L_X,
                  1);
      EXPECT_NEAR(2,
                  info.nBorderPosCorner_R_X -
                      ColumnAt(info.nBorderPos_R_X, info.nBorderPos_R_Y, info.nBorderPosCorner_R_Y, t),
                  1);
    }
}

TEST_F(CropPagesTest, WithASideShadowTheCopiesLieOutsideTheFinalSidesByShrinkAndShadow) {
  // A flat band of 0.05 inch outside the left and right sides, on a gray backing without noise,
  // no corners (which on this backing re-measure the side shadows): cropped as 4 pixels.
  uint32_t seed = 250;
  for (const double angle : {-4.0, 0.0, 3.0}) {
    SCOPED_TRACE(angle);
    ScannedPageRecipe r = CropPageOf(ScanBacking::kGray, angle, 150, ++seed);
    r.noise = 0;
    r.documents[0].shadowSides = kScanLeft | kScanRight;
    r.documents[0].shadowMm = 0.05 * 25.4, r.documents[0].shadowRamp = 0;
    const PageRows rows = RowsOf(RenderScannedPage(r), kScannedGray);
    PageChain chain;
    chain.flags |= kCdcFlagNoTopCorner | kCdcFlagNoBottomCorner;
    ASSERT_EQ(1, chain.Run(rows));
    CDC_INFO& info = chain.Set().Info;
    int32_t request = -1;
    ASSERT_EQ(1, AnalysePage(chain, rows, &request, 1));
    const double t = std::tan(-info.dAngleLast[0] * 0.01745329);
    EXPECT_NEAR(info.nBorderPosKeep_L_X,
                ColumnAt(info.nBorderPosCorner_L_X, info.nBorderPosCorner_L_Y, info.nBorderPosShadow_L_Y, t),
                2);
    EXPECT_NEAR(2 + 4,
                ColumnAt(info.nBorderPos_L_X, info.nBorderPos_L_Y, info.nBorderPosCorner_L_Y, t) -
                    info.nBorderPosCorner_L_X,
                1);
    EXPECT_NEAR(2 + 4,
                info.nBorderPosCorner_R_X -
                    ColumnAt(info.nBorderPos_R_X, info.nBorderPos_R_Y, info.nBorderPosCorner_R_Y, t),
                1);
  }
}

TEST_F(CropPagesTest, ABottomEdgeRunningOnPastTheLeftSideWidensTheCornerCopy) {
  const PageRows rows = RowsOf(RenderScannedPage(CropPageOf(ScanBacking::kGray, 0, 150, 300)), kScannedGray);
  PageChain chain;
  ASSERT_EQ(1, chain.Run(rows));
  CDC_INFO& info = chain.Set().Info;
  // The bottom edge of the map's document, drawn on 25 columns past its left side.
  const int32_t w = info.SampleWidth;
  int bottomRow = -1, leftColumn = w;
  for (int y = info.SampleHeight - 1; y > 0 && bottomRow < 0; --y) {
    int n = 0;
    for (int x = 0; x < w; ++x) n += (cdc_test::EdgeAt(info, x, y) & 0xC0) != 0;
    if (n > w / 3) bottomRow = y;
  }
  ASSERT_GT(bottomRow, 0);
  for (int x = 0; x < w; ++x)
    if (cdc_test::EdgeAt(info, x, bottomRow) & 0xC0) {
      leftColumn = x;
      break;
    }
  for (int x = leftColumn - 25; x < leftColumn; ++x)
    for (int y = bottomRow - 1; y <= bottomRow; ++y) info.pEdgeOrigin[y * info.nEdgeWidthStep + x] = 0xC0;
  int32_t request = 0;
  ASSERT_EQ(1, AnalysePage(chain, rows, &request, 1));
  EXPECT_NEAR(info.nBorderPosKeep_L_X - 25, info.nBorderPosCorner_L_X, 2);
}

TEST_F(CropPagesTest, TheBottomCornersWidenTheSides) {
  for (const double angle : {-5.0, -2.0, 0.0, 3.0, 6.0}) {
    SCOPED_TRACE(angle);
    const ScannedPage page = RenderScannedPage(CropPageOf(ScanBacking::kGray, angle, 150, 400));
    PageChain chain;
    ASSERT_EQ(1, chain.Run(RowsOf(page, kScannedGray)));
    CDC_INFO& info = chain.Set().Info;
    const ScannedDocumentTruth& t = page.documents[0];
    const double sx = info.fSmpScaleX;
    // The bottom point on the bottom side's middle; the side points well inside.
    auto sample = [&](const ScannedPoint& p) { return cdc_test::ToSample(p, sx, sx); };
    const ScannedPoint bl = sample(t.corners[3]), br = sample(t.corners[2]);
    info.nBorderPos_B_X = static_cast<int32_t>((bl.x + br.x) / 2),
    info.nBorderPos_B_Y = static_cast<int32_t>((bl.y + br.y) / 2);
    info.nBorderPos_L_X = static_cast<int32_t>(bl.x + 40),
    info.nBorderPos_L_Y = static_cast<int32_t>(bl.y - 200);
    info.nBorderPos_R_X = static_cast<int32_t>(br.x - 40),
    info.nBorderPos_R_Y = static_cast<int32_t>(br.y - 200);
    int32_t flags[2] = {0, 0};
    const double slope = std::tan(-angle * 0.01745329);
    ASSERT_EQ(1, cdcDetectBottomCorner(0xC0, &info, flags, info.pEdgeOrigin, info.SampleWidth,
                                       info.SampleHeight, info.nEdgeWidthStep, slope, 12, 3, 20));
    EXPECT_EQ(1, flags[0]);
    EXPECT_EQ(1, flags[1]);
    // A corner is the outermost column of the edge map's rim, which reaches up to two sample
    // pixels outside the paper (more beside a corner that stands out at the angle).
    EXPECT_NEAR(-1.5 * sx, Inward(t, 3, 0, info.nBorderPos_L_X * sx, info.nBorderPos_L_Y * sx), 2 * sx);
    EXPECT_NEAR(-1.5 * sx, Inward(t, 1, 2, info.nBorderPos_R_X * sx, info.nBorderPos_R_Y * sx), 2 * sx);
  }
}

TEST_F(CropPagesTest, NoBufferOutlivesTheAnalysisAlsoWhenMemoryRunsOut) {
  const PageRows rows = RowsOf(RenderScannedPage(CropPageOf(ScanBacking::kGray, 3, 150, 500)), kScannedGray);
  for (const int32_t cs : {0, 1}) {
    SCOPED_TRACE(cs);
    PageChain chain;
    ASSERT_EQ(1, chain.Run(rows));
    CDC_INFO& info = chain.Set().Info;
    const std::vector<uint8_t> edge = EdgeBytes(info);
    const CDC_INFO saved = info;
    auto restore = [&] {
      info = saved;
      memcpy(info.pEdge, edge.data(), edge.size());
    };
    int calls = 0;
    {
      ScopedAllocHooks hooks(false);
      int32_t request = 0;
      ASSERT_EQ(1, AnalysePage(chain, rows, &request, cs));
      calls = hooks.counts().sysAllocs;
      EXPECT_EQ(calls, hooks.counts().sysFrees);
    }
    int failures = 0;
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(k);
      restore();
      ScopedAllocHooks hooks(false);
      hooks.counts().sysFailOnly = k;
      int32_t request = 0;
      const int32_t result = AnalysePage(chain, rows, &request, cs);
      EXPECT_TRUE(result == 1 || result == -3) << result;
      if (result == -3) {
        ++failures;
        EXPECT_EQ(1, info.nLastDocFailed[0]);
        EXPECT_EQ(0, info.dAngleLast[0]);
      }
      EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees)
          << "every block but the failed one back";
      if (cs) {
        EXPECT_TRUE(edge == EdgeBytes(info));
      }
    }
    EXPECT_GE(failures, 3);
  }
}

}  // namespace
