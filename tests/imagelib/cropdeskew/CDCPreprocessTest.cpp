// The preprocessing of a page: lines kept for the side's next page, the carried lines put above a
// page by the last angle, pages too small or too large, a page without edges, the first position
// of generated documents, a document whose top arrives in the previous page's last lines, the
// dumps read back with libtiff, the bad-pixel block of a line-pair page, and every allocation
// failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CDCFindBoundary.h"
#include "CdcPageUtil.h"
#include "CdcTestUtil.h"
#include "TiffOracle.h"

namespace {

using cdc_test::PageChain;
using cdc_test::PageRows;
using cdc_test::RowsOf;

class PreprocessTest : public cdc_test::EngineTest {};

// A gray page whose row y holds the value y & 0xFF in every byte.
std::vector<uint8_t> NumberedRows(int32_t bytesPerLine, int32_t lines) {
  std::vector<uint8_t> rows(static_cast<size_t>(bytesPerLine) * lines);
  for (int32_t y = 0; y < lines; ++y)
    memset(&rows[static_cast<size_t>(y) * bytesPerLine], y & 0xFF, bytesPerLine);
  return rows;
}

TEST_F(PreprocessTest, TheLastLinesOfTheScanAreaAreKeptForTheSidesNextPage) {
  CDC_IN& in = gCDCContexts[0].In;
  in.PageGeometry = {2480, 2480, 1};
  const std::vector<uint8_t> rows = NumberedRows(2480, 3500);
  const struct {
    int32_t rear, pageMode, lines, kept;
  } cases[] = {{0, 0, 3500, 620}, {1, 0, 400, 400}, {0, 1, 3500, 0}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    in.IsRearSide = c.rear, in.IsPageMode = c.pageMode;
    cdcSetTopExImageNext(&in, rows.data(), 2480, c.lines, 2480);
    const uint8_t* kept = c.rear ? in.pTopExImageBNext : in.pTopExImageANext;
    EXPECT_EQ(c.kept, c.rear ? in.nTopExImageBNextLines : in.nTopExImageANextLines) << c.lines;
    ASSERT_EQ(c.kept == 0, kept == nullptr);
    if (!kept) continue;
    EXPECT_EQ((c.lines - c.kept) & 0xFF, kept[0]) << "the first kept row";
    EXPECT_EQ((c.lines - 1) & 0xFF, kept[static_cast<size_t>(c.kept - 1) * 2480 + 2479]) << "the last row";
    const CDC_LINES_GEOMETRY& g = in.TopExImageNextGeometry[c.rear];
    EXPECT_EQ(2480, g.nWidth);
    EXPECT_EQ(2480, g.nBytesPerLine);
    EXPECT_EQ(1, g.nBytesPerPixel);
  }
  // The lines read beyond the page: all of them, none in page mode or without a source.
  in.IsRearSide = 0, in.IsPageMode = 0;
  cdcSetTopImageNext(&in, rows.data(), 30, 2480);
  EXPECT_EQ(30, in.nTopImageANextLines);
  EXPECT_EQ(29, in.pTopImageANext[29 * 2480]);
  cdcSetTopImageNext(&in, nullptr, 30, 2480);
  EXPECT_EQ(0, in.nTopImageANextLines);
  EXPECT_EQ(nullptr, in.pTopImageANext);
  in.IsPageMode = 1;
  cdcSetTopImageNext(&in, rows.data(), 30, 2480);
  EXPECT_EQ(nullptr, in.pTopImageANext);
}

TEST_F(PreprocessTest, TheCarriedLinesAboveTheNextPageFollowTheLastAngle) {
  EXPECT_EQ(60, cdcCarriedLinesUsed(100, 0));
  EXPECT_EQ(62, cdcCarriedLinesUsed(100, 3));
  EXPECT_EQ(62, cdcCarriedLinesUsed(100, -3));
  EXPECT_EQ(100, cdcCarriedLinesUsed(100, 45));
  EXPECT_EQ(0, cdcCarriedLinesUsed(0, 10));
  // Through the preprocessing: 100 carried lines of a 300-dpi page.
  const PageRows p =
      RowsOf(CraftedScannedPage(600, 600, 300, [](int, int, int* rgb) { rgb[0] = rgb[1] = rgb[2] = 90; }),
             kScannedGray);
  for (const auto& c : {std::pair<double, int>{0, 60}, {3, 62}, {45, 100}}) {
    PageChain chain;
    ASSERT_EQ(102, chain.Run(p));
    CDC_CONTEXT& s = gCDCContexts[0];
    s.In.pTopExImageA = static_cast<uint8_t*>(cdcAllocMemory(nullptr, 100 * 600));
    memset(s.In.pTopExImageA, 90, 100 * 600);
    s.In.nTopExImageALines = 100;
    s.Info.dAngleLast[0] = c.first;
    EXPECT_EQ(102, cdcPreprocessing(&s.Bg, &s.In, &s.Info, p.data(), 8, 1, 0, 600, 600, 600, 0));
    EXPECT_EQ(c.second, s.In.nTopExLinesUsed) << c.first;
    EXPECT_EQ(static_cast<int32_t>(c.second / 3.0 + 0.5), s.Info.nSmpPageTop);
    EXPECT_EQ(200, s.Info.SampleWidth);
  }
}

TEST_F(PreprocessTest, PagesTooSmallOrTooLarge) {
  CDC_CONTEXT& s = gCDCContexts[0];
  s.In.XResolution = s.In.YResolution = 300;
  const std::vector<uint8_t> page(300 * 16, 200);
  cdc_test::CallLog log = cdc_test::LogOf(
      [&] { EXPECT_EQ(2, cdcPreprocessing(&s.Bg, &s.In, &s.Info, page.data(), 8, 1, 0, 200, 16, 300, 0)); });
  EXPECT_EQ(1, log.Count("Warning!! Too small document.\n"));
  EXPECT_EQ(2, cdcPreprocessing(&s.Bg, &s.In, &s.Info, page.data(), 8, 1, 0, 300, 239, 300, 0));
  EXPECT_EQ(2, cdcPreprocessing(&s.Bg, &s.In, &s.Info, nullptr, 8, 1, 0, 300, 300, 300, 0));
  // Refused before a single row is read.
  EXPECT_EQ(-4, cdcPreprocessing(&s.Bg, &s.In, &s.Info, page.data(), 8, 1, 0, 300, 65536, 300, 0));
  EXPECT_EQ(-4, cdcPreprocessing(&s.Bg, &s.In, &s.Info, page.data(), 8, 1, 0, 65536, 300, 65536, 0));
  EXPECT_EQ(0, s.Info.nLastDocFailed[0]) << "neither 2 nor -4 fails the side";
}

TEST_F(PreprocessTest, APageWithoutEdgesHasNoDocumentPosition) {
  const PageRows p =
      RowsOf(CraftedScannedPage(600, 750, 150, [](int, int, int* rgb) { rgb[0] = rgb[1] = rgb[2] = 90; }),
             kScannedRgb);
  PageChain chain;
  int32_t result = 0;
  const cdc_test::CallLog log = cdc_test::LogOf([&] { result = chain.Run(p); });
  EXPECT_EQ(102, result);
  EXPECT_EQ(1, log.Count("Warning!! No edge.\n"));
  const CDC_INFO& info = gCDCContexts[0].Info;
  EXPECT_EQ(400, info.SampleWidth);
  EXPECT_EQ(500, info.SampleHeight);
  EXPECT_EQ(1, info.nDocPos_Top);
  EXPECT_EQ(1, info.nDocPos_Left);
  EXPECT_EQ(399, info.nDocPos_Right);
  EXPECT_EQ(499, info.nDocPos_Bottom);
  EXPECT_EQ(0, info.nLastDocFailed[0]);
}

// An edge map of its own in pInfo, sample pixels w x h.
struct OwnEdgeMap {
  std::vector<uint8_t> bytes;
  OwnEdgeMap(CDC_INFO* info, int32_t w, int32_t h) : bytes(static_cast<size_t>(w + 32) * (h + 32), 0) {
    info->SampleWidth = w, info->SampleHeight = h, info->SampleResolution = 100;
    info->nEdgeWidthStep = w + 32;
    info->pEdgeOrigin = bytes.data() + 16 * (w + 32) + 16;
  }
};
void Mark(CDC_INFO* info, int x, int y) { info->pEdgeOrigin[y * info->nEdgeWidthStep + x] = 0x80; }

TEST_F(PreprocessTest, TheFirstPositionOfADrawnOutline) {
  // A rectangle from (100, 120) to (300, 402), its sides three pixels thick, in a 400 x 500 edge
  // map; column step 20.
  CDC_INFO info{};
  OwnEdgeMap map(&info, 400, 500);
  for (int k = 0; k < 3; ++k) {
    for (int x = 100; x <= 300; ++x) Mark(&info, x, 120 + k), Mark(&info, x, 400 + k);
    for (int y = 120; y <= 402; ++y) Mark(&info, 100 + k, y), Mark(&info, 298 + k, y);
  }
  ASSERT_EQ(1, cdcFindInitPositions(&info));
  EXPECT_EQ(70, info.nDocPos_Top) << "50 rows above the first edges";
  EXPECT_EQ(80, info.nDocPos_Left) << "the first record (100) less a step";
  EXPECT_EQ(320, info.nDocPos_Right);
  EXPECT_EQ(420, info.nDocPos_Bottom) << "the band 400-410 has the bottom edge, plus 10";
  // Columns with fewer than four edge points beside them are dropped from either end.
  CDC_INFO thin{};
  OwnEdgeMap thinMap(&thin, 400, 500);
  for (int x = 100; x <= 300; ++x) Mark(&thin, x, 120);
  for (int k = 0; k < 3; ++k)
    for (int x = 160; x <= 240; ++x) Mark(&thin, x, 200 + k), Mark(&thin, x, 300 + k);
  ASSERT_EQ(1, cdcFindInitPositions(&thin));
  EXPECT_EQ(140, thin.nDocPos_Left) << "records 100-140 dropped: columns 108-148 have one point";
  EXPECT_EQ(260, thin.nDocPos_Right);
  // A document that fills the top rows keeps the top at 1.
  CDC_INFO full{};
  OwnEdgeMap fullMap(&full, 400, 500);
  for (int x = 0; x < 400; ++x)
    for (int y = 0; y < 10; ++y) Mark(&full, x, y);
  for (int y = 0; y < 400; ++y) Mark(&full, 5, y), Mark(&full, 394, y);
  ASSERT_EQ(1, cdcFindInitPositions(&full));
  EXPECT_EQ(1, full.nDocPos_Top);
  // Two columns with edges are too few.
  CDC_INFO two{};
  OwnEdgeMap twoMap(&two, 400, 500);
  Mark(&two, 40, 200), Mark(&two, 60, 200);
  EXPECT_EQ(102, cdcFindInitPositions(&two));
  EXPECT_EQ(399, two.nDocPos_Right);
}

// ---- Generated pages ----

// An A6 document on a 5.5 x 7 inch page at 150 dpi.
ScannedPageRecipe A6Page(ScanBacking backing, double angle, uint32_t seed) {
  ScannedPageRecipe r;
  r.xDpi = r.yDpi = 150, r.width = 825, r.height = 1050, r.backing = backing, r.noise = 3, r.seed = seed;
  ScannedDocument d;
  d.centreX = 412 + 20, d.centreY = 540, d.angle = angle;
  r.documents.push_back(d);
  return r;
}

struct SampleBox {
  double minX, minY, maxX, maxY;
};
SampleBox BoxInSample(const ScannedDocumentTruth& t, double scale, int32_t pageTop = 0) {
  SampleBox b{1e9, 1e9, -1e9, -1e9};
  for (const ScannedPoint& c : t.corners) {
    const ScannedPoint s = cdc_test::ToSample(c, scale, scale, pageTop);
    b.minX = std::min(b.minX, s.x), b.maxX = std::max(b.maxX, s.x);
    b.minY = std::min(b.minY, s.y), b.maxY = std::max(b.maxY, s.y);
  }
  return b;
}

TEST_F(PreprocessTest, TheFirstPositionEnclosesGeneratedDocuments) {
  uint32_t seed = 1;
  for (const ScanBacking backing : {ScanBacking::kGray, ScanBacking::kBlack})
    for (const double angle : {-7.5, -2.0, 0.0, 4.0, 7.5}) {
      SCOPED_TRACE(testing::Message() << (backing == ScanBacking::kGray ? "gray" : "black") << ", " << angle);
      const ScannedPage page = RenderScannedPage(A6Page(backing, angle, ++seed));
      PageChain chain;
      ASSERT_EQ(1, chain.Run(RowsOf(page, seed % 2 ? kScannedRgb : kScannedGray)));
      const CDC_INFO& info = gCDCContexts[0].Info;
      const SampleBox b = BoxInSample(page.documents[0], 1.5);
      const double step = info.SampleWidth / 20;
      EXPECT_LE(info.nDocPos_Top, b.minY);
      EXPECT_GE(info.nDocPos_Bottom, b.maxY - 1);
      EXPECT_LE(info.nDocPos_Left, b.minX);
      EXPECT_GE(info.nDocPos_Right, b.maxX);
      EXPECT_GE(info.nDocPos_Left, b.minX - step - 1);
      EXPECT_LE(info.nDocPos_Right, b.maxX + step + 1);
    }
}

TEST_F(PreprocessTest, ADocumentThatBeginsInThePreviousPagesLastLines) {
  // Two A6 documents half an inch apart; the second page begins 30 rows below the second
  // document's top.
  for (const double angle : {0.0, 2.0}) {
    SCOPED_TRACE(angle);
    ScannedPageRecipe r;
    r.xDpi = r.yDpi = 150, r.width = 825, r.backing = ScanBacking::kGray, r.noise = 3;
    ScannedDocument d;
    d.angle = angle;
    const ScannedPage strip = RenderScannedPage(FeederStrip(r, {d, d}, 12.7, 15));
    const std::vector<ScannedPage> pages = CutBelowDocumentTop(strip, 1, 30);
    const PageRows first = RowsOf(pages[0]), second = RowsOf(pages[1]);
    PageChain chain;
    ASSERT_EQ(1, chain.Run(first));
    // What the first page's second call leaves: its document's bottom counted from the page's end,
    // and its angle.
    CDC_INFO& info = gCDCContexts[0].Info;
    const ScannedDocumentTruth& previous = pages[0].documents[0];
    const double tangent = std::tan(angle * 3.14159265358979323846 / 180);
    const double bottomAt0 = previous.corners[3].y + previous.corners[3].x * tangent;
    info.nLastImageBottomLeftPos[0] = static_cast<int32_t>(bottomAt0) - first.height;
    info.nLastImageBottomPos[0] = static_cast<int32_t>(ScannedBottomRow(previous)) - first.height;
    info.dAngleLast[0] = angle;
    chain.firstDoc = 0;
    ASSERT_EQ(1, chain.Run(second));
    EXPECT_EQ(cdcCarriedLinesUsed(206, angle), gCDCContexts[0].In.nTopExLinesUsed);
    const int32_t pageTop = info.nSmpPageTop;
    ASSERT_GT(pageTop, 0);
    // The second document's top edge, at its row in the page less the carried lines, in the map:
    // the middle of the first run of gradient rows in a column (a step between sample rows k - 1
    // and k flags both; the pixels off the background below are the document's inside).
    const ScannedDocumentTruth& doc = pages[1].documents[1];
    int checked = 0;
    for (int k = 6; k <= 14; ++k) {
      const double t = k / 20.0;
      const ScannedPoint edge = {doc.corners[0].x + t * (doc.corners[1].x - doc.corners[0].x),
                                 doc.corners[0].y + t * (doc.corners[1].y - doc.corners[0].y)};
      const ScannedPoint s = cdc_test::ToSample(edge, 1.5, 1.5, pageTop);
      ASSERT_LT(s.y, pageTop) << "the top lies in the carried lines";
      const int x = static_cast<int>(s.x);
      int y0 = 0;
      while (y0 < info.SampleHeight && !(cdc_test::EdgeAt(info, x, y0) & 0xC0)) ++y0;
      int y1 = y0;
      while (y1 + 1 < info.SampleHeight && (cdc_test::EdgeAt(info, x, y1 + 1) & 0xC0)) ++y1;
      EXPECT_NEAR(s.y, (y0 + y1 + 1) / 2.0, 1.0) << "column " << x << ": rows " << y0 << "-" << y1;
      ++checked;
    }
    EXPECT_EQ(9, checked);
  }
}

TEST_F(PreprocessTest, TheSamplesAndTheEdgeMapAreDumped) {
  const ScannedPage page = RenderScannedPage(A6Page(ScanBacking::kGray, 3, 5));
  const PageRows p = RowsOf(page, kScannedRgb);
  TempDir dir;
  PageChain chain;
  {
    ScopedDebug debug(kPXDebugImageBit | 5, dir.path());
    ASSERT_EQ(1, chain.Run(p));
  }
  const CDC_INFO& info = gCDCContexts[0].Info;
  const struct {
    const char* name;
    const uint8_t* data;
    int32_t stride;
  } dumps[] = {{"PXCDC_ScaledImage_Org.tif", info.pSmpImageOrg, info.SampleWidth},
               {"PXCDC_ScaledImage_Lum.tif", info.pSmpImageLum, info.SampleWidth},
               {"PXCDC_ScaledImage_Chr.tif", nullptr, 0},
               {"PXCDC_edge.tif", info.pEdgeOrigin, info.nEdgeWidthStep}};
  for (const auto& d : dumps) {
    SCOPED_TRACE(d.name);
    const TiffImage t = ReadTiffWithLibtiff(dir.file(d.name));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(static_cast<uint32_t>(info.SampleWidth), t.width);
    EXPECT_EQ(static_cast<uint32_t>(info.SampleHeight), t.height);
    EXPECT_EQ(8, t.bitsPerSample);
    EXPECT_EQ(1, t.samplesPerPixel);
    if (!d.data) continue;
    for (int y = 0; y < info.SampleHeight; ++y)
      ASSERT_EQ(0, memcmp(t.rows[y].data(), d.data + static_cast<size_t>(y) * d.stride, info.SampleWidth))
          << y;
  }
  // Without the image bit nothing is written.
  TempDir quiet;
  {
    ScopedDebug debug(5, quiet.path());
    ASSERT_EQ(1, chain.Run(p));
  }
  EXPECT_FALSE(FileExists(quiet.file("PXCDC_edge.tif")));
}

TEST_F(PreprocessTest, ALinePairPageKeepsTheIdentityColumnMap) {
  ScannedPageRecipe r = A6Page(ScanBacking::kLinePair, 1, 9);
  r.noise = 0;
  r.badColumns.push_back({60, 130, 0});
  const PageRows p = RowsOf(RenderScannedPage(r), kScannedGray);
  PageChain chain;
  ASSERT_EQ(1, chain.Run(p));
  const CDC_CONTEXT& s = gCDCContexts[0];
  ASSERT_EQ(1, s.Bg.IsLinePair[0]);
  ASSERT_NE(nullptr, s.In.pPOICount);
  for (int x = 0; x < p.width; ++x) ASSERT_EQ(x, s.In.pPOICount[x]) << x;
  EXPECT_EQ(0, s.In.pPOICount[-1]) << "the padding before";
  EXPECT_EQ(p.width - 1, s.In.pPOICount[p.width]) << "the padding after";
  EXPECT_EQ(0xFF, s.In.pPOIMap[60]);
  EXPECT_EQ(0, s.In.pPOIMap[-1]);
  ASSERT_NE(nullptr, s.Info.pnSmpLineBg);
  ASSERT_NE(nullptr, s.Info.pnSmpLineComBg);
  // Without the line pairs the stuck column beside the document is mapped to its neighbour.
  const PageRows gray = RowsOf(RenderScannedPage([] {
                                 ScannedPageRecipe g = A6Page(ScanBacking::kGray, 1, 9);
                                 g.badColumns.push_back({60, 130, 0});
                                 return g;
                               }()),
                               kScannedGray);
  ASSERT_EQ(1, chain.Run(gray));
  EXPECT_EQ(61, gCDCContexts[0].In.pPOICount[60]);
}

TEST_F(PreprocessTest, EveryAllocationFailingInTurn) {
  const PageRows pages[] = {RowsOf(RenderScannedPage(A6Page(ScanBacking::kGray, 2, 3)), kScannedRgb),
                            RowsOf(RenderScannedPage([] {
                                     ScannedPageRecipe r = A6Page(ScanBacking::kLinePair, 2, 4);
                                     r.noise = 0;
                                     return r;
                                   }()),
                                   kScannedRgb)};
  CDC_CONTEXT& s = gCDCContexts[0];
  // What stays in the records (samples, edge map, bad-pixel block) goes with the deletes.
  auto release = [&s] {
    const int32_t disable = s.Info.DisableDetectBadPixels;
    cdcDeleteCDCInfo(&s.Info);
    s.Info.DisableDetectBadPixels = disable;
    CDC_FREE_AS("test", s.In.pPOI, "pIn->pPOI");
  };
  for (const PageRows& p : pages) {
    PageChain chain;
    ASSERT_EQ(1, chain.Run(p));
    release();
    int calls = 0;
    {
      ScopedAllocHooks hooks(false);
      ASSERT_EQ(1, cdcPreprocessing(&s.Bg, &s.In, &s.Info, p.data(), 8, 3, 1, p.width, p.height,
                                    p.bytesPerLine, 0));
      calls = hooks.counts().sysAllocs;
      release();
      EXPECT_EQ(calls, hooks.counts().sysFrees);
    }
    int failures = 0;
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(k);
      ScopedAllocHooks hooks(false);
      hooks.counts().sysFailOnly = k;
      s.Info.nLastDocFailed[0] = 0;
      s.Info.SampleResolution = 100;
      const int32_t result =
          cdcPreprocessing(&s.Bg, &s.In, &s.Info, p.data(), 8, 3, 1, p.width, p.height, p.bytesPerLine, 0);
      ASSERT_TRUE(result == 1 || result == -3) << result;
      if (result == -3) {
        ++failures;
        EXPECT_EQ(1, s.Info.nLastDocFailed[0]);
        EXPECT_EQ(nullptr, s.Info.pEdge);
        EXPECT_EQ(nullptr, s.Info.pEdgeOrigin);
        EXPECT_EQ(nullptr, s.Info.pSmpImageOrg);
        EXPECT_EQ(nullptr, s.Info.pSmpImageLum);
        EXPECT_EQ(nullptr, s.Info.pnSmpLineBg);
        EXPECT_EQ(0, s.Info.SampleWidth);
        EXPECT_EQ(0, s.Info.nSmpPageTop);
        EXPECT_EQ(0, s.Info.nEdgeSize);
        EXPECT_EQ(100, s.Info.SampleResolution) << "kept";
      }
      release();
      EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees)
          << "every block but the failed one back";
    }
    EXPECT_GE(failures, 6);
  }
}

}  // namespace
