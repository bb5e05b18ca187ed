// blank_page2's entry and its G4-size method: the argument checks, the method choice, the small
// page rule with its threshold, the pages measured by statistics2 (colour pages through a gray
// copy), and the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlankTestUtil.h"
#include "PaperPages.h"

namespace {

// A 1-bit page has no whole bytes per pixel and must not come here; PageWithBlack deals with scan
// mode 1 before it calls this. A mode other than 2 and 4 counts as 4 bytes.
int BytesPerPixel(uint8_t scanMode) { return scanMode == 2 ? 1 : scanMode == 4 ? 3 : 4; }

// A page whose first `black` pixels (row by row) are black and the rest white.
std::vector<uint8_t> PageWithBlack(uint8_t scanMode, int32_t w, int32_t h, int64_t black,
                                   int32_t stride = 0) {
  if (scanMode == 1) {
    BWPage p(w, h, stride);
    // Pixel k lies in column k % w of row k / w: with w = 100, k = 250 is column 50 of row 2.
    for (int64_t k = 0; k < black; ++k) p.Set(static_cast<int>(k % w), static_cast<int>(k / w), false);
    return p.bits;
  }
  const int bpp = BytesPerPixel(scanMode);
  // Rows are packed here; stride has an effect in the 1-bit branch alone.
  std::vector<uint8_t> page(static_cast<size_t>(w) * h * bpp, 255);
  for (int64_t k = 0; k < black; ++k)
    memset(&page[static_cast<size_t>(k) * bpp], 0, static_cast<size_t>(bpp));
  return page;
}

// One page and what the engine must make of it. A reference of 0 selects the histogram method, the
// positive ones the G4-size method.
struct RouteCase {
  const char* name;
  uint8_t scanMode;
  int32_t width, height, dpi;
  int64_t black;  // black pixels, from the first
  double TH;
  int32_t reference;
  int32_t result;
  uint32_t measures;    // calls of statistics2
  const char* logPart;  // a line that must be logged, or ""
};

class BlankEntry : public BlankTest {};

TEST_F(BlankEntry, ChecksAndRouting) {
  // A page under 200 wide or under 100 high is small, hence the pairs 199/200 and 99/100. For
  // small pages rthreshold fits pixels x TH x 2 / 100, cut to an integer: 1000 pixels give 500 at
  // TH 25 and 499 at 24.96. The page is blank when its white or its black pixels number at most
  // rthreshold, so 500 black of 1000 is blank at the first and not at the second. TH 1 stands
  // apart: there rthreshold is the whole area.
  const RouteCase cases[] = {
      {"XRes 49", 2, 300, 200, 49, 0, 0, 10, -4007, 0, ""},
      {"XRes 50 proceeds", 2, 300, 200, 50, 0, 0, 100000, 1, 1, "] Do transitionCount\n"},
      {"width 0", 2, 0, 200, 300, 0, 0, 1000, -4007, 0, ""},
      {"height 0", 2, 300, 0, 300, 0, 0, 1000, -4007, 0, ""},
      {"negative width", 2, -300, 200, 300, 0, 0, 1000, -4007, 0, ""},
      {"199 x 5000: small page", 2, 199, 5000, 300, 0, 0, 100000, 1, 0, "] SmallSize: rthreshold=0\n"},
      {"200 x 99: small page", 2, 200, 99, 300, 0, 0, 100000, 1, 0, "] count=19800\n"},
      {"200 x 100: measured", 2, 200, 100, 300, 0, 0, 100000, 1, 1, "] area=8192\n"},
      {"TH 1: half black is blank", 2, 100, 10, 300, 500, 1.0, 7, 1, 0, "] SmallSize: rthreshold=1000\n"},
      {"TH 1: all but one black is blank", 4, 100, 10, 300, 999, 1.0, 7, 1, 0, "<=[BPblankmain:"},
      {"TH 0: white is blank", 2, 100, 10, 300, 0, 0.0, 7, 1, 0, "] count=1000\n"},
      {"TH 0: black is blank", 1, 100, 10, 300, 1000, 0.0, 7, 1, 0, "] count=0\n"},
      {"TH 0: one black pixel is not", 2, 100, 10, 300, 1, 0.0, 7, 0, 0,
       "] blank_page2 out(Not blank Page)\n"},
      {"half set, rthreshold 500: count compared", 2, 100, 10, 300, 500, 25.0, 7, 1, 0, "out(Blank Page)"},
      {"half set, rthreshold 499", 2, 100, 10, 300, 500, 24.96, 7, 0, 0, "] SmallSize: rthreshold=499\n"},
      {"small 32-bit page", 8, 100, 50, 300, 0, 10, 7, 3, 0, "] blank_page2 out(Mode Err)\n"},
      {"small XRGB page", 16, 100, 50, 300, 0, 10, 7, 3, 0, "out(Mode Err)"},
      {"RefBlankSize 0: histogram method", 2, 200, 100, 50, 0, 10, 0, 1, 0, "] blank_page(new) in \n"},
      {"RefBlankSize 0, 1-bit", 1, 400, 300, 100, 0, 10, 0, 1, 0, "] blank_page out \n"},
      {"copy 41 wide: kept without analysis", 2, 83, 300, 100, 0, 10, 0, 0, 0,
       "] blank_page out(Not analysed: reduced copy 41 x 150)\n"},
      {"copy 42 wide", 2, 84, 300, 100, 0, 10, 0, 1, 0, "] in , nSize= 6300\n"},
      {"copy 4 rows high: kept without analysis", 2, 300, 4, 50, 0, 10, 0, 0, 0, "reduced copy 300 x 4)"},
      {"copy 5 rows high", 2, 300, 5, 50, 0, 10, 0, 1, 0, "] in , nSize= 1500\n"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t scanMode = c.scanMode;
    NIDATA ni = BlankNi(scanMode, c.width, c.height, c.dpi);
    ni.OutImage.RefBlankSize = c.reference;
    // A width or height of 0 or less becomes 1 for the buffer alone. The run still gets a real
    // page to point at, while the record keeps the illegal size that must be refused.
    const std::vector<uint8_t> page =
        PageWithBlack(scanMode, c.width > 0 ? c.width : 1, c.height > 0 ? c.height : 1, c.black);
    // The counter runs on from case to case, so the calls made by one run are a difference.
    const uint32_t before = gBPMeasureCalls;
    std::string log;
    EXPECT_EQ(c.result, Run(page.data(), ni, c.TH, &log));
    EXPECT_EQ(c.measures, gBPMeasureCalls - before);
    if (c.logPart[0]) {
      EXPECT_TRUE(Contains(log, c.logPart)) << log;
    }
    if (c.result == -4007) {
      // The entry line is all.
      EXPECT_EQ(0u, log.find("=>[BPblankmain:")) << log;
      // The first line break must also be the last character, which rules out a second line.
      EXPECT_EQ(log.find('\n') + 1, log.size()) << log;
    }
  }
}

TEST_F(BlankEntry, IllegalSizeWritesOnlyTheEntryLineAndTheInputDump) {
  const std::vector<uint8_t> page(300 * 200, 255);
  NIDATA ni = BlankNi(2, 300, 200, 49);
  ni.OutImage.RefBlankSize = 1000;
  // Read before the run, because the call takes the next number and the dump's file name carries
  // it.
  const int32_t dump = gBPDumpCounter + 1;
  std::string log;
  EXPECT_EQ(-4007, Run(page.data(), ni, 10, &log, 0x40000009u));
  EXPECT_EQ(0, access(dir.file("BPInput_" + std::to_string(dump) + ".tif").c_str(), F_OK));
  EXPECT_EQ(0u, log.find("=>[BPblankmain:"));
  EXPECT_EQ(log.find('\n') + 1, log.size()) << log;
  EXPECT_EQ(dump, gBPDumpCounter.load()) << "one number a call";
}

TEST_F(BlankEntry, SmallPageRuleLogsAndDumps) {
  NIDATA ni = BlankNi(2, 150, 40, 300);
  ni.OutImage.RefBlankSize = 500;
  // The first 1500 of 6000 pixels, ten full rows, are black, which leaves a count of 4500. At TH
  // 10 rthreshold is 6000 x 20 / 100 = 1200; neither 1500 black nor 4500 white comes down to it,
  // so the page is not blank.
  const std::vector<uint8_t> page = PageWithBlack(2, 150, 40, 1500);
  const int32_t dump = gBPDumpCounter + 1;
  std::string log;
  EXPECT_EQ(0, Run(page.data(), ni, 10, &log, 0x40000009u));
  for (const char* line : {"] Do transitionCount\n", "] SmallSize: rthreshold=1200\n", "] count=4500\n",
                           "] Time= ", "<=[BPblankmain:"})
    EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
  // rfind takes the last time line, the one that closes the run, should the log hold several.
  EXPECT_LT(log.find("] count=4500\n"), log.rfind("] Time= ")) << "the time line precedes the exit";
  EXPECT_LT(log.rfind("] Time= "), log.find("] blank_page2 out(Not blank Page)\n"));
  const TiffImage array = ReadTiffWithLibtiff(dir.file("BPBWGray2_" + std::to_string(dump) + ".tif"));
  ASSERT_TRUE(array.ok);
  // Black is 0 and white is 1 in the dumped array: row 0 is one of the ten black rows, row 39 is
  // not.
  EXPECT_EQ(0, array.rows[0][0]);
  EXPECT_EQ(1, array.rows[39][149]);
}

// A 1-bit small page with padded rows counts the same pixels as the packed page.
TEST_F(BlankEntry, SmallOneBitPageWithPaddedRows) {
  BWPage packed(150, 40);
  packed.Fill(0, 0, 150, 12, false);  // 1800 black
  // The padding holds garbage, so counting it would move the count away from 6000 - 1800 = 4200.
  // The 1800 black pixels exceed the 1200 of TH 10 but not the 2400 of TH 20, so the decision has
  // to change between the two runs below.
  const BWPage padded = WithGarbagePadding(packed, 24, 3);
  for (const BWPage* p : std::vector<const BWPage*>{&packed, &padded}) {
    NIDATA ni = BlankNi(1, 150, 40, 300, p->stride);
    ni.OutImage.RefBlankSize = 500;
    std::string log;
    EXPECT_EQ(0, Run(p->bits.data(), ni, 10, &log)) << "rthreshold 1200";
    EXPECT_TRUE(Contains(log, "] count=4200\n")) << log;
    EXPECT_EQ(1, Run(p->bits.data(), ni, 20, &log)) << "rthreshold 2400";
  }
}

// A 32-bit page is measured through the same gray copy as the page in 24 bits: the same G4 size
// and decision, and statistics2 receives Mode 32.
TEST_F(BlankEntry, ThirtyTwoBitPagesAreMeasuredAsTheirGrayCopy) {
  PaperSceneRecipe r;
  r.width = 420, r.height = 300, r.dpi = 100;
  r.text.push_back({{40, 40, 380, 140}, 10, 2});
  const PaperScene scene = RenderPaperScene(r);
  std::string sizeLine[3];
  int32_t decision[3];
  const ScenePixelLayout layouts[3] = {kSceneRgb, kSceneRgbx, kSceneXrgb};
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> page = ScenePixels(scene, layouts[i]);
    // The layout values double as scan modes, so a cast is enough to describe the page in the
    // record.
    NIDATA ni = BlankNi(static_cast<uint8_t>(layouts[i]), r.width, r.height, r.dpi);
    ni.OutImage.RefBlankSize = 700;
    std::string log;
    decision[i] = Run(page.data(), ni, 10, &log);
    sizeLine[i] = ReadFileText(dir.file("BlankPage_G4Size.log"));
    // What stands before the size is cut off and the rest of the file is kept for the comparison.
    // If the size is missing, find returns npos and substr throws, which fails the test.
    sizeLine[i] = sizeLine[i].substr(sizeLine[i].find("G4Size ="));
    EXPECT_TRUE(Contains(log, i == 0 ? "mode=24" : "mode=32")) << log;
  }
  // The 24-bit run is the baseline and has to be a page with content; the 32-bit runs must then
  // repeat its text, size and verdict included.
  EXPECT_TRUE(Contains(sizeLine[0], "(It is NOT Blank)")) << sizeLine[0];
  EXPECT_EQ(0, decision[0]);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(sizeLine[0], sizeLine[i]);
    EXPECT_EQ(decision[0], decision[i]);
  }
}

TEST_F(BlankEntry, MeasuredPageLogsAndDumps) {
  // 300 x 120 is past the small page limits, so the page is measured, and being RGB it goes
  // through a gray copy first.
  std::vector<uint8_t> rgb(300 * 120 * 3, 250);
  NIDATA ni = BlankNi(4, 300, 120, 300);
  ni.OutImage.RefBlankSize = 100000;
  const int32_t dump = gBPDumpCounter + 1;
  std::string log;
  EXPECT_EQ(1, Run(rgb.data(), ni, 10, &log, 0x40000009u));
  for (const char* line : {"] area=8192\n", "] statistics: ISblank=1\n", "] blank_page2 out\n", "] Time= "})
    EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
  const TiffImage gray = ReadTiffWithLibtiff(dir.file("BPColor2Gray_" + std::to_string(dump) + ".tif"));
  const TiffImage input = ReadTiffWithLibtiff(dir.file("BPInput_" + std::to_string(dump) + ".tif"));
  ASSERT_TRUE(gray.ok && input.ok);
  // Equal channels of 250 must stay 250 in gray. The last pixel is checked, so that a copy that
  // ends early shows.
  EXPECT_EQ(250, gray.rows[119][299]);
  EXPECT_EQ(300, input.width);
}

}  // namespace
