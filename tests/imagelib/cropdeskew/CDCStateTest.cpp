// The crop-and-deskew engine's records: the per-page settings with the carry-over join (also
// for lines kept from a page of another geometry), a side's new background, deletes and resets
// that may run twice, the whole reset of a context set, the background steps, the remembered
// defaults, channel positions and the allocators, with every buffer back after a reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CdcTestUtil.h"

namespace {

using cdc_test::CallLog;
using cdc_test::EngineTest;
using cdc_test::LogOf;

// Many tests here plant state through this reference and read the results back through it. It
// names the engine's global record itself, so whatever is written here is what the next engine
// call on set 0 works with.
CDC_CONTEXT& Set0() { return gCDCContexts[0]; }

// A block of lines rows of stride bytes from the engine's allocator, row r holding first + r.
uint8_t* Lines(int32_t lines, int32_t stride, int first) {
  // The cast comes before the multiplication, so the size is formed in 64 bits, the width the
  // allocator takes.
  auto* block = static_cast<uint8_t*>(cdcAllocMemory(nullptr, static_cast<uint64_t>(lines) * stride));
  // The whole stride gets the value, padding included, so any one byte of a row tells which row it
  // is.
  for (int32_t r = 0; r < lines; ++r) memset(block + static_cast<size_t>(r) * stride, first + r, stride);
  return block;
}

// Keeps lines for side A's next page, as the first and second call leave them.
void KeepForNextPage(int32_t scanAreaLines, int32_t requestedLines, CDC_LINES_GEOMETRY g) {
  // The two kinds of lines start at 10 and at 100, so after a join each row shows its source. A
  // count of 0 leaves pointer, count and geometry as they were. The blocks belong to the record
  // from here on, and the engine hands them over or frees them.
  CDC_IN& in = Set0().In;
  if (scanAreaLines > 0) {
    in.pTopExImageANext = Lines(scanAreaLines, g.nBytesPerLine, 10);
    in.nTopExImageANextLines = scanAreaLines;
    // The geometry is stored next to the lines because the next page compares it with its own
    // before it reads them; lines without a matching geometry would be dropped.
    in.TopExImageNextGeometry[0] = g;
  }
  if (requestedLines > 0) {
    in.pTopImageANext = Lines(requestedLines, g.nBytesPerLine, 100);
    in.nTopImageANextLines = requestedLines;
    in.TopImageNextGeometry[0] = g;
  }
}

// The page settings with the usual switches; the geometry and margins as given.
struct ScanInfo {
  // The defaults ask for crop and deskew together, the combination in which the engine overrides
  // some of the other switches. A test changes only the fields it is about.
  int32_t side = 0, crop = 1, within = 0, deskew = 1, switchBg = 1, pageMode = 0, useLum = 1, useChr = 1;
  int32_t disableBad = 0, fillBad = 1;
  // 16 pixels of 3 bytes make the 48-byte row without padding; the three values have to agree with
  // the geometry given to KeepForNextPage, or the kept lines are not joined.
  int32_t width = 16, widthStep = 48, bytesPerPixel = 3;
  double gap = 0.04;
  int32_t shadows[4] = {1, 0, 1, 0};

  int32_t Run() {
    CDC_CONTEXT& c = Set0();
    // The eight margins from 0.1 to 0.8 and the four fills from 0.02 to 0.05 all differ, and so do
    // the resolutions 300 and 200, so a value stored in the wrong field shows up in the checks.
    return cdcSetScanInfo(side, crop, within, deskew, switchBg, 0, pageMode, useLum, useChr, 0, 0, 0,
                          disableBad, fillBad, 3, shadows, &c.Bg, &c.In, &c.Info, width, widthStep,
                          bytesPerPixel, 300, 200, gap, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.02, 0.03,
                          0.04, 0.05);
  }
};

class StateTest : public EngineTest {};

TEST_F(StateTest, JoinsTheCarriedLinesOfTheSideForItsNextPage) {
  const CDC_LINES_GEOMETRY g = {16, 48, 3};
  const struct {
    // The four cases cover a join of both kinds, each kind alone, and a page with nothing carried
    // over.
    int32_t k, j;  // lines kept from the scan area, lines read beyond the page
  } cases[] = {{3, 2}, {0, 4}, {5, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "K " << c.k << " J " << c.j);
    cdcResetCDC();
    KeepForNextPage(c.k, c.j, g);
    // The pointer is noted before the run, which clears the field; it is needed below to tell a
    // handover from a copy.
    uint8_t* requested = Set0().In.pTopImageANext;
    // The hooks start after the lines were kept, so the blocks made by KeepForNextPage are not
    // counted, only those of the run itself.
    ScopedAllocHooks hooks(false);
    ScanInfo page;
    ASSERT_EQ(1, page.Run());
    const CDC_IN& in = Set0().In;
    EXPECT_EQ(c.k + c.j, in.nTopExImageALines);
    // The joined count does not tell where the scan area's lines end, so the number of requested
    // lines is kept beside it: with K 3 and J 2 the block has 5 rows, of which the last 2 were
    // requested.
    EXPECT_EQ(c.j, in.nTopNextLines);
    EXPECT_EQ(nullptr, in.pTopImageANext);
    EXPECT_EQ(0, in.nTopImageANextLines);
    EXPECT_EQ(nullptr, in.pTopExImageANext);
    EXPECT_EQ(0, in.nTopExImageANextLines);
    if (c.k + c.j == 0) {
      EXPECT_EQ(nullptr, in.pTopExImageA);
      continue;
    }
    // For K 3 and J 2 the rows hold 10, 11, 12, 100 and 101. The loop reads byte 47, the last of
    // each 48-byte row, so a copy that stops short of the full stride is noticed too.
    ASSERT_NE(nullptr, in.pTopExImageA);
    // From the top: the scan area's last lines, then the requested lines.
    for (int32_t r = 0; r < c.k + c.j; ++r)
      EXPECT_EQ(r < c.k ? 10 + r : 100 + r - c.k, in.pTopExImageA[static_cast<size_t>(r) * 48 + 47]) << r;
    if (c.k == 0) {
      EXPECT_EQ(requested, in.pTopExImageA) << "handed over without a copy";
    }
    // The compensation line is the only block a page of only one kind of lines needs.
    EXPECT_EQ(c.k > 0 && c.j > 0 ? 2 : 1, hooks.counts().sysAllocs);
  }
}

TEST_F(StateTest, SettlesThePagesSwitchesAndMargins) {
  ScanInfo page;
  // Both changed switches contradict another one: crop within the image meets the default deskew,
  // and bad pixels are to be filled (the default) but not detected.
  page.within = 1;
  page.disableBad = 1;
  ASSERT_EQ(1, page.Run());
  const CDC_INFO& info = Set0().Info;
  EXPECT_EQ(0, info.nDoCropWithinImage) << "no crop within the image while deskewing";
  EXPECT_EQ(0, info.DoSwitchBackground) << "crop and deskew without a line-pair background";
  EXPECT_EQ(0, info.DoFillBadPixels) << "bad pixels not detected cannot be filled";
  EXPECT_EQ(3, info.DoErodeDarkBorder);
  EXPECT_EQ(1, info.IsNoShadowT);
  EXPECT_EQ(0, info.IsNoShadowL);
  EXPECT_EQ(1, info.IsNoShadowR);
  EXPECT_EQ(0, info.IsNoShadowB);
  EXPECT_EQ(0.1, info.ExtraCropT);
  EXPECT_EQ(0.2, info.ExtraCropB);
  EXPECT_EQ(0.3, info.ExtraCropL);
  EXPECT_EQ(0.4, info.ExtraCropR);
  EXPECT_EQ(0.8, info.ShadowR);
  EXPECT_EQ(0.05, info.EdgeFillR);
  EXPECT_EQ(300, Set0().In.XResolution);
  EXPECT_EQ(200, Set0().In.YResolution);
  // The side's flag is used up by the page: the run moves it to IsFirstDoc and clears IsFirstDocA,
  // so a following page of side A is no longer the first.
  EXPECT_EQ(1, Set0().In.IsFirstDoc) << "taken from IsFirstDocA, which a reset set";
  EXPECT_EQ(0, Set0().In.IsFirstDocA);
  // No background was set for this side, so the run itself has to supply a compensation line;
  // zeros mean no correction, one value for each of the 16 columns.
  ASSERT_NE(nullptr, Set0().Bg.pBgPixelCompA);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(0, Set0().Bg.pBgPixelCompA[x]);
  EXPECT_EQ(16, Set0().Bg.nBgPixelCompWidth[0]);

  // A line-pair background keeps the switch; crop alone keeps it too.
  const int32_t profile[4] = {1, 2, 3, 4};
  // There is no reset between this call and the first run; the line pair is stored in the
  // background record, and the next run finds it there.
  cdcSetBackgroundInfo(0, 1, 1, 1, nullptr, 16, 1, profile, 4, &Set0().Bg, &Set0().In, 200, 18, 18, 0, 0, 20,
                       200, 200, 0, 0, 0, 0);
  ASSERT_EQ(1, page.Run());
  EXPECT_EQ(1, Set0().Info.DoSwitchBackground);
  // The reset removes the line pair, so the switch can survive the next run only because deskew is
  // off. The same change lets the crop within the image stand.
  cdcResetCDC();
  page.deskew = 0;
  ASSERT_EQ(1, page.Run());
  EXPECT_EQ(1, Set0().Info.DoSwitchBackground);
  EXPECT_EQ(1, Set0().Info.nDoCropWithinImage);
}

TEST_F(StateTest, TheEndOfPageGapIsZeroInPageModeAndAtLeast008Otherwise) {
  const struct {
    // Page mode wins over any gap, even 0.3. Otherwise 0.08 is a lower limit: 0.05 and 0.04 are
    // raised to it, 0.12 stays.
    int32_t pageMode;
    double gap, stored;
  } cases[] = {{1, 0.05, 0.0}, {0, 0.05, 0.08}, {0, 0.04, 0.08}, {0, 0.12, 0.12}, {1, 0.3, 0.0}};
  for (const auto& c : cases) {
    ScanInfo page;
    page.pageMode = c.pageMode;
    page.gap = c.gap;
    ASSERT_EQ(1, page.Run());
    // Exact comparison of doubles works here because the stored value is either the argument or a
    // constant, not the result of arithmetic.
    EXPECT_EQ(c.stored, Set0().In.SzEOPGap);
    EXPECT_EQ(c.pageMode, Set0().In.IsPageMode);
  }
}

TEST_F(StateTest, ASideBackgroundFarFromTheMainValueDropsTheLuminanceTest) {
  const struct {
    // The main value is 200 throughout. A distance of 8 on either side keeps the test and 9 drops
    // it, upwards (208, 209) as well as downwards (192, 191). With a line pair even 30 on both
    // sides keeps it.
    int32_t left, right, linePair, useLum;
  } cases[] = {{209, 200, 0, 0}, {208, 200, 0, 1}, {200, 191, 0, 0}, {200, 192, 0, 1}, {230, 170, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " " << c.right);
    cdcResetCDC();
    const int32_t profile[2] = {200, 200};
    ASSERT_EQ(1, cdcSetBackgroundInfo(0, 1, 1, 1, nullptr, 16, c.linePair, profile, 2, &Set0().Bg, &Set0().In,
                                      200, 18, 18, 0, 0, 20, c.left, c.right, 0, 0, 0, 0));
    ScanInfo page;
    ASSERT_EQ(1, page.Run());
    EXPECT_EQ(c.useLum, Set0().Bg.DoUseBackgroundLum);
    // Only the luminance test depends on the side values; the colour test stays on as the page
    // asked.
    EXPECT_EQ(1, Set0().Bg.DoUseBackgroundChr);
  }
}

// Lines kept from a page of another width or stride must not be read with this page's stride:
// the page is the first of its side. Without the geometry check the join copies K rows of the
// new stride out of a smaller block (a heap overflow under ASan).
TEST_F(StateTest, LinesKeptForAnotherGeometryAreDroppedNotReadWithTheWrongStride) {
  const struct {
    const char* what;
    // The page is 20 pixels wide with 80 bytes per row and 3 bytes per pixel. The second entry
    // differs from it only in stride and the third only in pixel size, so width alone is not
    // enough to accept the kept lines.
    CDC_LINES_GEOMETRY kept;
  } cases[] = {
      {"narrower rows", {16, 48, 3}}, {"another stride", {20, 60, 3}}, {"another pixel size", {20, 80, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cdcResetCDC();
    KeepForNextPage(6, 3, c.kept);
    // The reset has set this flag, so it is cleared by hand; otherwise IsFirstDoc would be 1 after
    // the run whether or not the geometry was noticed.
    Set0().In.IsFirstDocA = 0;
    // The question has to be asked before the run, since the run takes or drops the kept lines and
    // leaves nothing to compare.
    EXPECT_EQ(1, cdcIsSideGeometryChanged(0, &Set0().Bg, &Set0().In, 20, 80, 3));
    ScanInfo page;
    page.width = 20, page.widthStep = 80, page.bytesPerPixel = 3;
    ASSERT_EQ(1, page.Run());
    const CDC_IN& in = Set0().In;
    EXPECT_EQ(nullptr, in.pTopExImageA);
    EXPECT_EQ(0, in.nTopExImageALines);
    EXPECT_EQ(nullptr, in.pTopImageANext);
    EXPECT_EQ(0, in.nTopNextLines);
    EXPECT_EQ(1, in.IsFirstDoc) << "handled as the first page of its side";
  }
  // The same geometry is joined as usual.
  cdcResetCDC();
  KeepForNextPage(6, 3, {20, 80, 3});
  Set0().In.IsFirstDocA = 0;
  EXPECT_EQ(0, cdcIsSideGeometryChanged(0, &Set0().Bg, &Set0().In, 20, 80, 3));
  ScanInfo page;
  page.width = 20, page.widthStep = 80, page.bytesPerPixel = 3;
  ASSERT_EQ(1, page.Run());
  // 6 lines from the scan area and 3 requested ones make 9, and the side keeps its state as a
  // following page.
  EXPECT_EQ(9, Set0().In.nTopExImageALines);
  EXPECT_EQ(0, Set0().In.IsFirstDoc);
  // The joined block carries its own geometry, separate from that of the lines kept for the next
  // page.
  const CDC_LINES_GEOMETRY& joined = Set0().In.TopExImageGeometry[0];
  EXPECT_EQ(20, joined.nWidth);
  EXPECT_EQ(80, joined.nBytesPerLine);
  EXPECT_EQ(3, joined.nBytesPerPixel);
}

// The side's compensation line keeps the width of its page; a wider page gets a line of its own
// width (the readers take one value per column), and counts as the first of its side.
TEST_F(StateTest, ACompensationLineOfAnotherWidthIsReplaced) {
  std::vector<int32_t> comp(16, 5);
  ASSERT_EQ(1, cdcSetBackgroundInfo(0, 1, 1, 1, comp.data(), 16, 0, nullptr, 0, &Set0().Bg, &Set0().In, 200,
                                    18, 18, 0, 0, 20, 200, 200, 0, 0, 0, 0));
  ScanInfo page;
  ASSERT_EQ(1, page.Run());
  EXPECT_EQ(5, Set0().Bg.pBgPixelCompA[15]) << "a line of the page's width stays";
  EXPECT_EQ(1, cdcIsSideGeometryChanged(0, &Set0().Bg, &Set0().In, 64, 192, 3));
  page.width = 64, page.widthStep = 192;
  ASSERT_EQ(1, page.Run());
  // The old line has 16 values; a reader going through 64 columns would run 48 values past its
  // end.
  EXPECT_EQ(64, Set0().Bg.nBgPixelCompWidth[0]);
  for (int x = 0; x < 64; ++x) ASSERT_EQ(0, Set0().Bg.pBgPixelCompA[x]) << x;
  // The first run already used up the flag set with the background, so this 1 can come only from
  // the change of width.
  EXPECT_EQ(1, Set0().In.IsFirstDoc);
}

TEST_F(StateTest, WithoutMemoryThePageFailsAndItsSideStartsAgain) {
  // The number is the position of the allocation within the run: the compensation line is asked
  // for first, the joined block second. The lines are kept before the hooks start and do not shift
  // the count.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "compensation line" : "joined block");
    cdcResetCDC();
    KeepForNextPage(3, 2, {16, 48, 3});
    {
      ScopedAllocHooks hooks(false);
      hooks.counts().sysFailOnly = failing;
      ScanInfo page;
      CallLog log = LogOf([&] { EXPECT_EQ(-3, page.Run()); });
      // The sizes identify the request that failed: 16 columns of 4 bytes are 64, and 3 + 2 rows
      // of 48 bytes are 240.
      EXPECT_EQ(1, log.Count(failing == 1 ? "AllocatedSize=64\n" : "AllocatedSize=240\n"));
      EXPECT_EQ(1, log.Count("MSGOut: -3"));
    }
    // The failure is remembered for the side in a field that outlives the page's records, so the
    // next page can see it.
    EXPECT_EQ(1, Set0().Info.nLastDocFailed[0]);
  }
}

TEST_F(StateTest, ABackgroundOfTheSideIsStoredWithItsLinePairsTwice) {
  const int32_t comp[4] = {1, -2, 3, -4};
  const int32_t profile[3] = {7, 8, 9};
  CDC_BG& bg = Set0().Bg;
  ASSERT_EQ(1, cdcSetBackgroundInfo(1, 1, 0, 1, comp, 4, 1, profile, 3, &bg, &Set0().In, 100, 20, 22, 3, -4,
                                    30, 116, 84, 1, 0x1FA, 0x1FB, 0x1FC));
  EXPECT_EQ(1, bg.DoGetBackground[1]);
  EXPECT_EQ(0, bg.DoDetectHorizontal[1]);
  EXPECT_EQ(0, memcmp(comp, bg.pBgPixelCompB, sizeof comp));
  ASSERT_NE(nullptr, bg.pBgLineB);
  // The second copy lies in the same block, right behind the 3 values of the first. It must not be
  // freed on its own, and both pointers have to be cleared together.
  EXPECT_EQ(bg.pBgLineB + 3, bg.pBgLine2B);
  EXPECT_EQ(0, memcmp(profile, bg.pBgLineB, sizeof profile));
  EXPECT_EQ(0, memcmp(profile, bg.pBgLine2B, sizeof profile));
  EXPECT_EQ(1, bg.IsLinePair[1]);
  EXPECT_EQ(1, bg.IsBgUniform[1]) << "|100 - 116| and |100 - 84| are 16 = round(0.8 x 20)";
  EXPECT_EQ(30, bg.BackgroundChrDiff[1]);
  EXPECT_EQ(1, bg.DoPadColor);
  EXPECT_EQ(0xFA, bg.PaddedColorR) << "the low byte";
  EXPECT_EQ(0xFC, bg.PaddedColorB);
  EXPECT_EQ(1, Set0().In.IsFirstDocB);
  EXPECT_EQ(0, bg.DoGetBackground[0]) << "side A untouched";
  // One level further out is not uniform; a side search that was not run never is.
  ASSERT_EQ(1, cdcSetBackgroundInfo(1, 1, 0, 1, comp, 4, 0, nullptr, 0, &bg, &Set0().In, 100, 20, 22, 0, 0,
                                    30, 117, 100, 2, 9, 9, 9));
  // 117 is 17 away from 100, one more than the limit of 16. The right value equals the main value,
  // so one side out of range is enough.
  EXPECT_EQ(0, bg.IsBgUniform[1]);
  EXPECT_EQ(nullptr, bg.pBgLineB);
  EXPECT_EQ(nullptr, bg.pBgLine2B);
  // The three 9s given with mode 2 are ignored, and the colour of the earlier call with mode 1
  // remains.
  EXPECT_EQ(0xFA, bg.PaddedColorR) << "padding mode 2 keeps the colour";
  EXPECT_EQ(2, bg.DoPadColor);
  // Both side values equal the main value here, so only the search flag of 0 in the second
  // argument can make the background not uniform.
  ASSERT_EQ(1, cdcSetBackgroundInfo(1, 0, 0, 1, comp, 4, 0, nullptr, 0, &bg, &Set0().In, 100, 20, 22, 0, 0,
                                    30, 100, 100, 0, 0, 0, 0));
  EXPECT_EQ(0, bg.IsBgUniform[1]);
  // A line pair without a profile is no line pair.
  CallLog log = LogOf([&] {
    // The profile pointer is valid but its length is 0; the length alone is enough to refuse the
    // line pair.
    cdcSetBackgroundInfo(1, 1, 1, 1, comp, 4, 1, profile, 0, &bg, &Set0().In, 100, 20, 22, 0, 0, 30, 100, 100,
                         0, 0, 0, 0);
  });
  EXPECT_EQ(1, log.Count("Warning!! - Use the wrong line pairs background info"));
  EXPECT_EQ(0, bg.IsLinePair[1]);
  EXPECT_EQ(nullptr, bg.pBgLineB);
}

TEST_F(StateTest, ABackgroundWithoutMemoryLeavesNoHalfBuffers) {
  const int32_t comp[4] = {1, 2, 3, 4};
  const int32_t profile[3] = {7, 8, 9};
  CDC_BG& bg = Set0().Bg;
  {
    ScopedAllocHooks hooks(false);
    hooks.counts().sysFailOnly = 1;
    EXPECT_EQ(-3, cdcSetBackgroundInfo(0, 1, 1, 1, comp, 4, 1, profile, 3, &bg, &Set0().In, 100, 20, 22, 0, 0,
                                       30, 100, 100, 0, 0, 0, 0));
    EXPECT_EQ(nullptr, bg.pBgPixelCompA);
  }
  {
    ScopedAllocHooks hooks(false);
    // The hooks are new, so counting starts again: this call gets its compensation line and fails
    // on the line pair. The finished line stays, while flag and pointer of the pair must agree
    // that there is none.
    hooks.counts().sysFailOnly = 2;
    EXPECT_EQ(-3, cdcSetBackgroundInfo(0, 1, 1, 1, comp, 4, 1, profile, 3, &bg, &Set0().In, 100, 20, 22, 0, 0,
                                       30, 100, 100, 0, 0, 0, 0));
    EXPECT_NE(nullptr, bg.pBgPixelCompA);
    EXPECT_EQ(0, bg.IsLinePair[0]);
    EXPECT_EQ(nullptr, bg.pBgLineA);
  }
}

// Fills every buffer of a set's records on both sides.
void FillEveryBuffer(CDC_CONTEXT& c) {
  // Use this only on a set without buffers: most pointers below are simply overwritten, and a
  // block they still held would be lost.
  for (int side = 0; side < 2; ++side) {
    const int32_t profile[2] = {1, 2};
    cdcSetBackgroundInfo(side, 1, 1, 1, nullptr, 8, 1, profile, 2, &c.Bg, &c.In, 50, 18, 18, 0, 0, 20, 50, 50,
                         0, 0, 0, 0);
  }
  c.In.pTopImageANext = Lines(2, 8, 0), c.In.nTopImageANextLines = 2;
  c.In.pTopImageBNext = Lines(2, 8, 0), c.In.nTopImageBNextLines = 2;
  c.In.pTopExImageA = Lines(2, 8, 0), c.In.nTopExImageALines = 2;
  c.In.pTopExImageB = Lines(2, 8, 0), c.In.nTopExImageBLines = 2;
  c.In.pTopExImageANext = Lines(2, 8, 0), c.In.nTopExImageANextLines = 2;
  c.In.pTopExImageBNext = Lines(2, 8, 0), c.In.nTopExImageBNextLines = 2;
  c.In.pPOI = cdcAllocMemory(nullptr, 32);
  // The map is a second pointer to the same block, so a delete has to free once and clear both.
  c.In.pPOIMap = static_cast<uint8_t*>(c.In.pPOI);
  c.Info.pnSmpLineBg = static_cast<int32_t*>(cdcAllocMemory(nullptr, 16));
  c.Info.pnSmpLineComBg = static_cast<int32_t*>(cdcAllocMemory(nullptr, 16));
  c.Info.pSmpImageOrg = Lines(1, 8, 0);
  c.Info.pSmpImageLum = Lines(1, 8, 0);
  c.Info.pEdge = Lines(1, 8, 0);
  // This points inside the block of pEdge and is not the start of an allocation; only pEdge may be
  // passed to the allocator, yet both must end up null.
  c.Info.pEdgeOrigin = c.Info.pEdge + 1;
  c.Out.pbyOutMaskROI = Lines(1, 8, 0);
  c.Out.nOutMaskROIStep = 8;
}

TEST_F(StateTest, DeletesAndResetsRunTwiceAndLeaveNoBuffer) {
  // The hooks start before the buffers are filled, so every block made from here on counts in the
  // balance at the end.
  ScopedAllocHooks hooks(false);
  for (int set = 0; set < 2; ++set) FillEveryBuffer(gCDCContexts[set]);
  for (int set = 0; set < 2; ++set) {
    CDC_CONTEXT& c = gCDCContexts[set];
    // The second round meets pointers already cleared by the first; a pointer left behind would be
    // freed twice.
    for (int twice = 0; twice < 2; ++twice) {
      cdcDeleteInputInfo(&c.In);
      cdcDeleteCDCInfo(&c.Info);
      cdcDeleteDocInfo(&c.Doc);
      cdcDeleteOutputInfo(&c.Out);
    }
    EXPECT_EQ(nullptr, c.In.pPOI);
    EXPECT_EQ(nullptr, c.In.pPOIMap);
    EXPECT_EQ(nullptr, c.Info.pEdgeOrigin);
    EXPECT_EQ(nullptr, c.Out.pbyOutMaskROI);
    EXPECT_EQ(0, c.Out.nOutMaskROIStep);
    // The background records were not given to the four deletes, so their buffers are left for the
    // reset, which works on the selected set.
    cdcSelectContext(set);
    cdcResetCDC();
    cdcResetCDC();
  }
  EXPECT_EQ(hooks.counts().sysAllocs, hooks.counts().sysFrees);
  for (const CDC_CONTEXT& c : gCDCContexts) {
    EXPECT_EQ(nullptr, c.Bg.pBgPixelCompA);
    EXPECT_EQ(nullptr, c.Bg.pBgLine2B);
    EXPECT_EQ(nullptr, c.In.pTopExImageB);
    EXPECT_EQ(0, c.In.nTopExImageBLines);
    EXPECT_EQ(nullptr, c.In.pTopImageANext);
  }
}

TEST_F(StateTest, DeletingThePagesAnalysisKeepsWhatCrossesPages) {
  CDC_INFO& info = Set0().Info;
  info.DoCrop = info.IsNoShadowB = 1;
  info.fSmpScaleX = 3.0f;
  info.SampleWidth = 99, info.nSmpPageTop = 4, info.nBorderPos_B_Y = 7, info.nBorderPosCorner_R_Y = 8;
  info.dTopOffset = 0.5, info.EdgeFillB = 0.3;
  // From here on come the fields that must survive. IsLastRearSide and CSTerminateState are set to
  // 0 because a restart gives them 1; a delete that wrongly restarted them would otherwise go
  // unnoticed.
  info.nFrontRequestLines = 11, info.nCSFrontRequestLines = 12, info.IsLastRearSide = 0;
  info.CSTerminateState = 0, info.nFrontAngleResult = 13, info.dAngleLast[1] = 2.5;
  info.nLastImageBottomLeftPos[0] = 14, info.nLastImageBottomPos[1] = 15;
  info.nFrontBorderPos_T_X = 16, info.nCSFrontBorderPos_B_Y = 17, info.dFrontTopOffset = 0.1;
  info.dCSFrontTopOffset = 0.2, info.dCSFrontExtraBottom = 0.3, info.nLastDocFailed[1] = 1;
  cdcDeleteCDCInfo(&info);
  EXPECT_EQ(0, info.DoCrop);
  EXPECT_EQ(0, info.IsNoShadowB);
  // The scales go back to 1, the neutral factor, and not to 0 like most of the fields checked
  // here.
  EXPECT_EQ(1.0f, info.fSmpScaleX);
  EXPECT_EQ(1.0f, info.fSmpScaleY);
  EXPECT_EQ(0, info.SampleWidth);
  EXPECT_EQ(0, info.nSmpPageTop);
  EXPECT_EQ(0, info.nBorderPos_B_Y);
  EXPECT_EQ(0, info.nBorderPosCorner_R_Y);
  EXPECT_EQ(0.0, info.dTopOffset);
  EXPECT_EQ(0.0, info.EdgeFillB);
  // The document's position goes to -1, while the border positions above go to 0.
  EXPECT_EQ(-1, info.nDocPos_Top);
  EXPECT_EQ(-1, info.nDocPos_Bottom);
  EXPECT_EQ(11, info.nFrontRequestLines);
  EXPECT_EQ(12, info.nCSFrontRequestLines);
  EXPECT_EQ(0, info.IsLastRearSide);
  EXPECT_EQ(0, info.CSTerminateState);
  EXPECT_EQ(13, info.nFrontAngleResult);
  EXPECT_EQ(2.5, info.dAngleLast[1]);
  EXPECT_EQ(14, info.nLastImageBottomLeftPos[0]);
  EXPECT_EQ(15, info.nLastImageBottomPos[1]);
  EXPECT_EQ(16, info.nFrontBorderPos_T_X);
  EXPECT_EQ(17, info.nCSFrontBorderPos_B_Y);
  EXPECT_EQ(0.1, info.dFrontTopOffset);
  EXPECT_EQ(0.2, info.dCSFrontTopOffset);
  EXPECT_EQ(0.3, info.dCSFrontExtraBottom);
  EXPECT_EQ(1, info.nLastDocFailed[1]);
  CDC_OUT& out = Set0().Out;
  // The front side's results and the current page's share one record, so the delete has to clear
  // field by field and cannot wipe the whole record.
  out.OutWidth = out.nFrontOutWidth = out.nCSFrontOutHeight = out.IsFrontUpright = out.CropPosX_End = 9;
  out.dOutAngle[1] = 1.5;
  cdcDeleteOutputInfo(&out);
  EXPECT_EQ(0, out.OutWidth);
  EXPECT_EQ(0, out.CropPosX_End);
  EXPECT_EQ(0.0, out.dOutAngle[1]);
  EXPECT_EQ(9, out.nFrontOutWidth);
  EXPECT_EQ(9, out.nCSFrontOutHeight);
  EXPECT_EQ(9, out.IsFrontUpright);
}

TEST_F(StateTest, ASideResetRestartsItsBackgroundAndOnlySideARestartsTheFrontReferences) {
  CDC_CONTEXT& c = Set0();
  for (int side = 0; side < 2; ++side) {
    // All values differ from what a reset writes, on both sides, so it can be seen which side was
    // touched.
    c.Bg.backgroundVal[side] = 40, c.Bg.BackgroundChrDiff[side] = 3, c.Bg.DoDetectHorizontal[side] = 0;
    c.Info.dAngleLast[side] = 4.0, c.Info.nLastDocFailed[side] = 1;
  }
  c.Info.IsLastRearSide = c.Info.CSTerminateState = 0;
  c.Info.nFrontAngleResult = 5;
  c.Bg.IsDocBgColorFound = 1;
  // 21 differs from the usual 18, which shows that the reset takes both luminance differences from
  // the remembered default and not from a constant.
  gCDCEngine.DefaultBackgroundLumDiff = 21;
  cdcResetInfo(1, &c.Bg, &c.In, &c.Info, &c.Doc, &c.Out);
  EXPECT_EQ(0, c.Bg.backgroundVal[1]);
  EXPECT_EQ(128, c.Bg.BackgroundChrDiff[1]);
  EXPECT_EQ(21, c.Bg.BackgroundLumDiff[1]);
  EXPECT_EQ(21, c.Bg.BackgroundLumVDiff[1]);
  EXPECT_EQ(1, c.Bg.DoDetectHorizontal[1]);
  EXPECT_EQ(0.0, c.Info.dAngleLast[1]);
  EXPECT_EQ(0, c.Info.nLastDocFailed[1]);
  EXPECT_EQ(1, c.In.IsFirstDocB);
  // This flag is not kept per side, so resetting side B clears it as well, although side A's own
  // values stay.
  EXPECT_EQ(0, c.Bg.IsDocBgColorFound);
  EXPECT_EQ(40, c.Bg.backgroundVal[0]) << "side A untouched";
  EXPECT_EQ(4.0, c.Info.dAngleLast[0]);
  EXPECT_EQ(0, c.Info.IsLastRearSide);
  EXPECT_EQ(5, c.Info.nFrontAngleResult);
  cdcResetInfo(0, &c.Bg, &c.In, &c.Info, &c.Doc, &c.Out);
  EXPECT_EQ(1, c.Info.IsLastRearSide);
  EXPECT_EQ(1, c.Info.CSTerminateState);
  EXPECT_EQ(0, c.Info.nFrontAngleResult);
}

TEST_F(StateTest, TheWholeResetWorksOnTheSelectedSetAndSelectsTheOrdinaryOne) {
  FillEveryBuffer(gCDCContexts[1]);
  // A mark in the set that is not selected; it must still be there after the reset.
  gCDCContexts[0].Bg.backgroundVal[0] = 77;
  gCDCContexts[1].Bg.DoUseBackgroundLum = 0;
  gCDCContexts[1].In.SzEOPGap = 0.3;
  gCDCContexts[1].In.IsPageMode = 1;
  cdcSelectContext(1);
  const CallLog log = LogOf([] { EXPECT_EQ(1, PXResetCDC()); });
  EXPECT_EQ(0, gCDCEngine.nCDCContextSel);
  EXPECT_EQ(77, gCDCContexts[0].Bg.backgroundVal[0]) << "the ordinary set untouched";
  const CDC_CONTEXT& c = gCDCContexts[1];
  EXPECT_EQ(nullptr, c.Bg.pBgPixelCompA);
  EXPECT_EQ(nullptr, c.Bg.pBgPixelCompB);
  EXPECT_EQ(1, c.Bg.DoUseBackgroundLum);
  EXPECT_EQ(1, c.Bg.DoUseBackgroundChr);
  // The reset value 0.04 lies below the 0.08 that a page's settings enforce; the limit applies
  // only when a page is set up.
  EXPECT_EQ(0.04, c.In.SzEOPGap);
  EXPECT_EQ(0, c.In.IsPageMode);
  // Side B first, then side A.
  const size_t b = log.text.find("Free memory-pBg->pBgPixelCompB");
  const size_t a = log.text.find("Free memory-pBg->pBgPixelCompA");
  // Both positions are checked before they are compared: npos is the largest value, so a missing
  // message for side A would make the order look right.
  ASSERT_NE(std::string::npos, a);
  ASSERT_NE(std::string::npos, b);
  EXPECT_LT(b, a);
  EXPECT_EQ(2, log.Count("cdcResetInfo: Out\n"));
}

TEST_F(StateTest, TheEngineResetClearsModesAndSteps) {
  // These steps are all nonzero and within their limits, so each is stored as given and a step the
  // reset forgets would show.
  for (int side = 0; side < 2; ++side) PXCDCAdjustBgSettings(side, 3, 4, 5, 6, 7);
  cdcSetPageMode(1);
  cdcSetSwitchBgMode(1);
  const CallLog log = LogOf([] { cdcResetCDC(); });
  EXPECT_EQ(0, cdcGetPageMode());
  EXPECT_EQ(0, cdcGetSwitchBgMode());
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(0, gCDCEngine.nLumDiffStep[side]);
    EXPECT_EQ(0, gCDCEngine.nLumVDiffStep[side]);
    EXPECT_EQ(0, gCDCEngine.nBlackLumDiffStep[side]);
    EXPECT_EQ(0, gCDCEngine.nBlackLumVDiffStep[side]);
    EXPECT_EQ(0, gCDCEngine.nChrDiffStep[side]);
  }
  EXPECT_EQ(1, log.Count("cdcResetCDC In\n"));
  EXPECT_EQ(1, log.Count("cdcResetCDC Out\n"));
}

TEST_F(StateTest, BackgroundStepsAreLimitedWithAWarning) {
  int32_t side = -1;
  // Side 5 is taken as side 1. 17 and -17 are cut to 16 and -16, while 16 and -16 are allowed and
  // give no warning. The last step has a smaller limit, so 13 becomes 12.
  const CallLog log = LogOf([&] { side = PXCDCAdjustBgSettings(5, 17, -17, 16, -16, 13); });
  EXPECT_EQ(1, side);
  EXPECT_EQ(16, gCDCEngine.nLumDiffStep[1]);
  EXPECT_EQ(-16, gCDCEngine.nLumVDiffStep[1]);
  EXPECT_EQ(16, gCDCEngine.nBlackLumDiffStep[1]);
  EXPECT_EQ(-16, gCDCEngine.nBlackLumVDiffStep[1]);
  EXPECT_EQ(12, gCDCEngine.nChrDiffStep[1]);
  // The engine's text is matched letter by letter, spelling included, so a change to the message
  // has to be made here too.
  EXPECT_EQ(
      1,
      log.Count("PXCDCAdjustBgSettings Warning!!nLumDiffStep is too big. Set with the maximum vlaue=16\n"));
  EXPECT_EQ(1, log.Count("Warning!!nLumVDiffStep is too big. Set with the maximum vlaue=16\n"));
  EXPECT_EQ(0, log.Count("nBlackLumDiffStep is too big"));
  EXPECT_EQ(1, log.Count("Warning!!nChrDiffStep is too big. Set with the maximum vlaue=12\n"));
  // The logged steps are those passed in, before they are limited.
  EXPECT_EQ(1, log.Count("nLumDiffStep=17, nLumVDiffStep=-17\n"));
  EXPECT_EQ(0, PXCDCAdjustBgSettings(0, 0, 0, -20, 0, -13));
  EXPECT_EQ(-16, gCDCEngine.nBlackLumDiffStep[0]);
  EXPECT_EQ(-12, gCDCEngine.nChrDiffStep[0]);
  EXPECT_EQ(16, gCDCEngine.nLumDiffStep[1]) << "the other side keeps its steps";
}

TEST_F(StateTest, TheRememberedDefaults) {
  // The calls below build on each other, since each one that sets leaves its value for the next;
  // their order must be kept.
  int32_t enabled = -1;
  // The limit follows from the depth: 8 bits allow up to 255, so 300 is cut to 255. Negative
  // values become 0, and any nonzero enable flag becomes 1.
  EXPECT_EQ(255, cdcDefaultBackgroundColor(1, 8, 1, 300, &enabled));
  EXPECT_EQ(1, enabled);
  EXPECT_EQ(0, cdcDefaultBackgroundColor(1, 8, 7, -5, &enabled));
  EXPECT_EQ(1, enabled);
  EXPECT_EQ(0, cdcDefaultBackgroundColor(1, 0, 0, 99, &enabled)) << "nDepth 0 keeps the value";
  EXPECT_EQ(0, enabled) << "and takes the enable flag";
  EXPECT_EQ(120, cdcDefaultBackgroundColor(1, 8, 1, 120, nullptr));
  EXPECT_EQ(120, cdcDefaultBackgroundColor(0, 8, 0, 7, &enabled)) << "set 0 only reads";
  EXPECT_EQ(1, enabled);
  // With 31 bits the limit is 2147483647, the largest int32_t, so 1000 passes unchanged.
  EXPECT_EQ(1000, cdcDefaultBackgroundColor(1, 31, 1, 1000, nullptr));
  EXPECT_EQ(18, cdcDefaultBackgroundLumDiff(0, 8, 40));
  // 4 bits allow up to 15, so 40 becomes 15. A negative depth further down gives 0 whatever the
  // value.
  EXPECT_EQ(15, cdcDefaultBackgroundLumDiff(1, 4, 40));
  EXPECT_EQ(0, cdcDefaultBackgroundLumDiff(1, 8, -1));
  EXPECT_EQ(0, cdcDefaultBackgroundLumDiff(1, -3, 30));
  EXPECT_EQ(30, cdcDefaultBackgroundLumDiff(1, 8, 30));
  // This entry point writes the same remembered values; the read below gets 60 in place of the
  // earlier 1000.
  PXCDCSetDefaultBackgroundColor(8, 1, 60);
  EXPECT_EQ(60, cdcDefaultBackgroundColor(0, 0, 0, 0, &enabled));
  EXPECT_EQ(1, enabled);
}

TEST_F(StateTest, ModeFlagsCSTerminateStateAndContextSelection) {
  // Both mode setters store 1 for any nonzero value, negative ones included.
  EXPECT_EQ(1, cdcSetPageMode(9));
  EXPECT_EQ(1, cdcGetPageMode());
  cdcSetSwitchBgMode(-2);
  EXPECT_EQ(1, cdcGetSwitchBgMode());
  // An index above 1 selects set 1, and all the getters below follow the selection.
  cdcSelectContext(7);
  EXPECT_EQ(&gCDCContexts[1].Bg, cdcGetBgInfo());
  EXPECT_EQ(&gCDCContexts[1].In, cdcGetInputInfo());
  EXPECT_EQ(&gCDCContexts[1].Info, cdcGetCDCInfo());
  EXPECT_EQ(&gCDCContexts[1].Out, cdcGetOutputInfo());
  gCDCContexts[1].Info.CSTerminateState = 1;
  // Without DoCropReferFront in the selected set the call changes nothing, so the 1 written just
  // before remains.
  cdcSetCSTerminateState(0);
  EXPECT_EQ(1, gCDCContexts[1].Info.CSTerminateState) << "only with a refer-front switch";
  gCDCContexts[1].Info.DoCropReferFront = 1;
  cdcSetCSTerminateState(0);
  EXPECT_EQ(0, gCDCContexts[1].Info.CSTerminateState);
  cdcSelectContext(0);
  EXPECT_EQ(&gCDCContexts[0].Info, cdcGetCDCInfo());
}

TEST_F(StateTest, ChannelPositionsOfEachCode) {
  const struct {
    // Codes 0 and 1 give the order 0, 1, 2, code 3 the reverse, and code 5 moves the three colours
    // up by one with the fourth channel at 0. Three channels still write a fourth entry of 0; a
    // single channel writes only the first entry.
    int32_t channels, code, result;
    int32_t positions[4];
  } cases[] = {{3, 0, 1, {0, 1, 2, 0}},      {3, 1, 1, {0, 1, 2, 0}},      {4, 2, 1, {0, 1, 2, 3}},
               {3, 3, 1, {2, 1, 0, 0}},      {4, 4, 1, {2, 1, 0, 3}},      {4, 5, 1, {1, 2, 3, 0}},
               {1, 3, 1, {0, -1, -1, -1}},   {3, 6, -2, {-1, -1, -1, -1}}, {2, 1, -2, {-1, -1, -1, -1}},
               {3, -1, -2, {-1, -1, -1, -1}}};
  for (const auto& c : cases) {
    // The -1 entries show what was written: an unknown code or channel count returns -2 and leaves
    // the array untouched.
    int32_t positions[4] = {-1, -1, -1, -1};
    EXPECT_EQ(c.result, cdcGetRGBChannelSequence(c.channels, c.code, positions));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.positions[i], positions[i]) << c.code << " " << i;
  }
  const CallLog log = LogOf([] { EXPECT_EQ(-2, cdcGetRGBChannelSequence(3, 1, nullptr)); });
  EXPECT_EQ(1, log.Count("Error!! Wrong parameters."));
}

TEST_F(StateTest, AllocationsBeyondThirtyTwoBitsAreRefused) {
  ScopedAllocHooks hooks;
  // 2 to the power of 32 is the first size that does not fit in 32 bits; cut to 32 bits it would
  // become 0.
  EXPECT_EQ(nullptr, cdcAllocMemory(nullptr, uint64_t{1} << 32));
  // The braces make the product 64 bits wide: 65535 x 65535 x 4 is 17179344900, which plain int
  // arithmetic could not hold.
  EXPECT_EQ(nullptr, cdcAllocOutput(nullptr, uint64_t{65535} * 65535 * 4));
  // Both counts stay at 0, so the refusal comes before either allocator is called.
  EXPECT_EQ(0, hooks.counts().sysAllocs);
  EXPECT_EQ(0, hooks.counts().allocs);
  void* block = cdcAllocOutput(nullptr, 64);
  EXPECT_EQ(1, hooks.counts().allocs) << "outputs come from the host's allocator";
  // Each block goes back through the function that belongs to its allocator; the two pairs must
  // not be mixed.
  FreeMemory(block);
  block = cdcAllocMemory(nullptr, 64);
  EXPECT_EQ(1, hooks.counts().sysAllocs) << "internal buffers from the library's own";
  SysFreeMemory(block);
}

}  // namespace
