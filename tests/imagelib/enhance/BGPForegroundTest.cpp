// The background module's foreground masks (fixed threshold, dynamic threshold, document
// threshold), the colour-of-interest filter and the colour list steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BGPDetection.h"
#include "BGPInfoSettings.h"
#include "BgpTestUtil.h"
#include "PixtrelRecords.h"

namespace {

using bgp_test::LogOf;

// Passed to LogOf wherever a test searches the logged text. The u suffix keeps the value unsigned,
// since its top bit is set.
constexpr uint32_t kAllLines = 0x8000000Fu;

// A mask of width x height bytes, rows packed, filled with fill.
std::vector<uint8_t> MaskOf(int width, int height, uint8_t fill = 0x5A) {
  // One operand is widened first, so the product is formed in size_t. The default fill 0x5A is
  // neither of the two values the calls usually write, so a byte that still holds it was not
  // touched.
  return std::vector<uint8_t>(static_cast<size_t>(width) * height, fill);
}

// ---- bgpThreshold ----

TEST(BgpThreshold, GrayAndColourAtTheThreshold) {
  // The comparison includes the threshold: 128 against 128 gives the bright value, 127 the dark
  // one. The output values 200 and 7 show that the caller's two numbers are written as given, not
  // a fixed 255 and 0.
  const std::vector<uint8_t> gray = {128, 127, 255, 0};
  std::vector<uint8_t> mask = MaskOf(4, 1);
  ASSERT_EQ(1, bgpThreshold(gray.data(), mask.data(), 8, 1, 0, 4, 1, 4, 100, 100, 4, 1, 4, 100, 200, 7, 128));
  EXPECT_EQ((std::vector<uint8_t>{200, 7, 200, 7}), mask);

  // R + 2G + B against 4 x threshold: (100, 100, 100) makes 400 exactly.
  const std::vector<uint8_t> rgb = {100, 100, 100, 100, 99, 100};
  // The second pixel makes 100 + 2 x 99 + 100 = 398, two short of 400, and goes dark.
  mask = MaskOf(2, 1);
  ASSERT_EQ(1, bgpThreshold(rgb.data(), mask.data(), 8, 3, 1, 2, 1, 6, 100, 100, 2, 1, 2, 100, 255, 0, 100));
  EXPECT_EQ((std::vector<uint8_t>{255, 0}), mask);

  // XRGB: the first byte is no colour. Bytes (255, 0, 100, 0) make 200, read as RGB they would make 455.
  const std::vector<uint8_t> xrgb = {255, 0, 100, 0, 0, 100, 100, 100};
  // The second pixel (0, 100, 100, 100) settles the layout: its last three bytes make 400 and meet
  // the threshold, while its first three would make only 300 and leave it dark.
  mask = MaskOf(2, 1);
  ASSERT_EQ(1, bgpThreshold(xrgb.data(), mask.data(), 8, 4, 5, 2, 1, 8, 100, 100, 2, 1, 2, 100, 255, 0, 100));
  EXPECT_EQ((std::vector<uint8_t>{0, 255}), mask);
}

// A set bit gives the bright value and a clear bit the dark one, highest bit first: 0xA5 is
// 10100101 and becomes 9 1 9 1 1 9 1 9. A row has only 8 real pixels, so mask columns 8 to 11 take
// the value of column 7, which is bright in both rows.
TEST(BgpThreshold, OneBitAtItsOwnResolutionRepeatsTheLastRealPixel) {
  // Two rows of one byte each (8 pixels), unpacked into a mask 12 wide.
  const std::vector<uint8_t> bits = {0xA5, 0x01};
  std::vector<uint8_t> mask = MaskOf(12, 2);
  ASSERT_EQ(1, bgpThreshold(bits.data(), mask.data(), 1, 1, 0, 12, 2, 1, 200, 200, 12, 2, 12, 200, 9, 1, 0));
  EXPECT_EQ((std::vector<uint8_t>{9, 1, 9, 1, 1, 9, 1, 9, 9, 9, 9, 9,  //
                                  1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9}),
            mask);
}

TEST(BgpThreshold, OtherResolutionsGoThroughTheTables) {
  // Half the resolution: mask pixel i samples page column 2i, mask row j page row 2j.
  const std::vector<uint8_t> bits = {0xAA, 0x00, 0xFF, 0x00};  // rows 0 to 3 of 8 pixels
  std::vector<uint8_t> mask = MaskOf(4, 2);
  // The page is built so that a wrong sample shows. The odd columns of row 0 are clear and rows 1
  // and 3 are empty, so one pixel taken from any of them would put a 0 into the expected all-255
  // mask.
  ASSERT_EQ(1, bgpThreshold(bits.data(), mask.data(), 1, 1, 0, 8, 4, 1, 200, 200, 4, 2, 4, 100, 255, 0, 0));
  EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255}), mask);

  std::vector<uint8_t> gray(8 * 2);
  // The largest value is 7 x 30 = 210, so the ramp fits a byte and stays strictly rising. Column 2
  // holds exactly the threshold of 60 and must come out bright.
  for (int x = 0; x < 8; ++x) gray[x] = gray[8 + x] = static_cast<uint8_t>(x * 30);
  mask = MaskOf(4, 1);
  ASSERT_EQ(1, bgpThreshold(gray.data(), mask.data(), 8, 1, 0, 8, 2, 8, 100, 100, 4, 1, 4, 50, 255, 0, 60));
  EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 255}), mask);  // columns 0, 2, 4, 6: 0, 60, 120, 180
}

// Each case spoils one argument of a call that is otherwise valid, so a refusal can only come from
// that argument. The expected result is -2, a logged message and a mask left as it was.
TEST(BgpThreshold, CheckTable) {
  const std::vector<uint8_t> page(64, 200);
  struct Case {
    const char* what;
    bool nullSrc, nullMask;
    int32_t bits, channels, seq, width, height, bpl, xres, yres, mw, mh, mbpl, mres;
  } base{"valid", false, false, 8, 1, 0, 4, 4, 4, 100, 100, 4, 4, 4, 100};
  std::vector<Case> cases;
  const auto with = [&](const char* what, const std::function<void(Case&)>& change) {
    // A fresh copy of the valid base for every case, so one change does not carry over into the
    // next.
    Case c = base;
    c.what = what;
    change(c);
    cases.push_back(c);
  };
  with("null source", [](Case& c) { c.nullSrc = true; });
  with("null mask", [](Case& c) { c.nullMask = true; });
  with("bits 4", [](Case& c) { c.bits = 4; });
  with("channels 2", [](Case& c) { c.channels = 2; });
  with("sequence 6", [](Case& c) { c.seq = 6; });
  with("height 0", [](Case& c) { c.height = 0; });
  with("width 0", [](Case& c) { c.width = 0; });
  with("x resolution 49", [](Case& c) { c.xres = 49; });
  with("y resolution 49", [](Case& c) { c.yres = 49; });
  with("bytes per line 0", [](Case& c) { c.bpl = 0; });
  with("mask height 0", [](Case& c) { c.mh = 0; });
  with("mask width 0", [](Case& c) { c.mw = 0; });
  with("mask resolution 49", [](Case& c) { c.mres = 49; });
  with("mask bytes per line 0", [](Case& c) { c.mbpl = 0; });
  for (const Case& c : cases) {
    std::vector<uint8_t> mask = MaskOf(4, 4);
    const std::string log = LogOf(kAllLines, [&] {
      EXPECT_EQ(-2, bgpThreshold(c.nullSrc ? nullptr : page.data(), c.nullMask ? nullptr : mask.data(),
                                 c.bits, c.channels, c.seq, c.width, c.height, c.bpl, c.xres, c.yres, c.mw,
                                 c.mh, c.mbpl, c.mres, 255, 0, 128))
          << c.what;
    });
    // The parameters have to be checked before the first write, otherwise part of the 0x5A fill
    // would be gone.
    EXPECT_EQ(MaskOf(4, 4), mask) << c.what;
    EXPECT_NE(std::string::npos, log.find("bgpThreshold Error!! Wrong parameters.")) << c.what;
  }
  // These are the numbers of the base case, so a failure here comes from the allocation and not
  // from the parameter checks. The lambda makes its own mask so that it can be run again from the
  // same start.
  bgp_test::EachAllocationFails([&] {
    std::vector<uint8_t> mask = MaskOf(4, 4);
    return bgpThreshold(page.data(), mask.data(), 8, 1, 0, 4, 4, 4, 100, 100, 4, 4, 4, 100, 255, 0, 128);
  });
}

// ---- bgpExtractForegroundDT ----

// A white page at 100 dpi with a black block over columns from x0 to the right edge, rows 20-79.
std::vector<uint8_t> BlockPage(int width, int height, int channels, int x0) {
  // Paper is 250 and ink 10 in every channel, the fourth byte of a 4-channel pixel included, so
  // the page looks the same whichever channel order a test names for it.
  std::vector<uint8_t> page(static_cast<size_t>(width) * height * channels, 250);
  // The height test lets shorter pages use the same block: with 60 rows it ends at row 59 instead
  // of running past the buffer.
  for (int y = 20; y < 80 && y < height; ++y)
    for (int x = x0; x < width; ++x)
      for (int c = 0; c < channels; ++c) page[(static_cast<size_t>(y) * width + x) * channels + c] = 10;
  return page;
}

// Runs the extraction with a mask of the page's own size and resolution. The mask is refilled with
// 0x5A on each call, so callers can compare it with MaskOf afterwards to see that a failing call
// wrote nothing. The 40 stands in the place whose low byte ends up in BW.Sensitivity.
int32_t ExtractDT(const std::vector<uint8_t>& page, std::vector<uint8_t>& mask, int channels, int seq,
                  int width, int height, int bpl, int xres, int yres, int bright, int dark) {
  mask = MaskOf(width, height);
  return bgpExtractForegroundDT(page.data(), mask.data(), 8, channels, seq, width, height, bpl, xres, yres,
                                width, height, width, xres, bright, dark, 40, 127);
}

// The refusals for format, row length and unequal resolutions all return -4, so only the logged
// text tells them apart. The page is built with 4 channels, which leaves it larger than the
// 3-channel calls claim.
TEST(BgpExtractForegroundDT, RefusalsWithTheirTexts) {
  const std::vector<uint8_t> page = BlockPage(104, 100, 4, 60);
  std::vector<uint8_t> mask;
  for (int seq : {0, 3, 4}) {
    const std::string log = LogOf(kAllLines, [&] {
      EXPECT_EQ(-4, ExtractDT(page, mask, 3, seq, 104, 100, 312, 100, 100, 255, 0)) << seq;
    });
    EXPECT_NE(std::string::npos, log.find("bgpExtractForegroundDT Error!! Not support image format.\n"))
        << seq;
  }
  std::string log =
      LogOf(kAllLines, [&] { EXPECT_EQ(-4, ExtractDT(page, mask, 3, 1, 100, 100, 312, 100, 100, 255, 0)); });
  EXPECT_NE(
      std::string::npos,
      log.find(
          "Error!! Wrong parameters. Dynamice Threshold must run on BytesPerLine = Width x nChannels.\n"));
  log =
      LogOf(kAllLines, [&] { EXPECT_EQ(-4, ExtractDT(page, mask, 3, 1, 104, 100, 312, 100, 200, 255, 0)); });
  EXPECT_NE(std::string::npos, log.find("bgpExtractForegroundDT Error!! Wrong parameters.\n"));
  // Here 104 x 3 = 312 matches and only the resolutions differ, 100 against 200. The row length
  // text must therefore be absent.
  EXPECT_EQ(std::string::npos, log.find("Dynamice"));
  // The 1-bit pages bgpThreshold takes are not for the dynamic threshold.
  mask = MaskOf(104, 100);
  // The row length of 13 bytes is right for 104 one-bit pixels, so the bit depth is what gets
  // refused, and with -2 rather than -4.
  EXPECT_EQ(-2, bgpExtractForegroundDT(page.data(), mask.data(), 1, 1, 0, 104, 100, 13, 100, 100, 104, 100,
                                       104, 100, 255, 0, 40, 127));
}

TEST(BgpExtractForegroundDT, FailingDynamicThresholdGivesMinusSeven) {
  const std::vector<uint8_t> page = BlockPage(104, 100, 1, 60);
  std::vector<uint8_t> mask;
  std::string log;
  {
    // The inner block ends these hooks before EachAllocationFails runs further down.
    ScopedAllocHooks hooks;
    hooks.counts().failOnly = 1;
    log = LogOf(kAllLines,
                [&] { EXPECT_EQ(-7, ExtractDT(page, mask, 1, 0, 104, 100, 104, 100, 100, 255, 0)); });
    // At least one allocation must have passed through the hooks, or the -7 would have another
    // cause. Equal system counts show that the failing path gives back what it took.
    EXPECT_GE(hooks.counts().allocs, 1);
    EXPECT_EQ(hooks.counts().sysAllocs, hooks.counts().sysFrees);
  }
  EXPECT_NE(std::string::npos, log.find("bgpExtractForegroundDT Error!! Unknown.\n"));
  EXPECT_EQ(MaskOf(104, 100), mask);
  // Its own 1-bit buffer missing.
  bgp_test::EachAllocationFails([&] { return ExtractDT(page, mask, 1, 0, 104, 100, 104, 100, 100, 255, 0); });
}

TEST(BgpExtractForegroundDT, RowsNotAMultipleOfEightEndInTheBrightValue) {
  // Black up to the right edge: the dynamic threshold delivers width / 8 bytes a row, and the
  // byte of the last pixels is padding that holds the bright value as a byte: bright (255) with
  // bright value 255, dark with bright value 0 (whose dark value here is 255).
  for (const int width : {101, 107}) {
    const std::vector<uint8_t> page = BlockPage(width, 100, 1, width - 20);
    // Width 101 gives 96 and width 107 gives 104, which leaves 5 and 3 pixels without a delivered
    // byte.
    const int full = width / 8 * 8;
    for (const int bright : {255, 0}) {
      std::vector<uint8_t> mask;
      ASSERT_EQ(1, ExtractDT(page, mask, 1, 0, width, 100, width, 100, 100, bright, 255 - bright));
      for (int y = 0; y < 100; ++y)
        for (int x = full; x < width; ++x)
          ASSERT_EQ(255, mask[static_cast<size_t>(y) * width + x]) << width << " x " << x << " y " << y;
      // The paper is bright.
      EXPECT_EQ(bright, mask[50u * width + 5]) << width;
      // Row 5 lies above the black block, so this pixel is paper although its column, 92 or 100,
      // falls within the block's columns. It is also still inside the delivered bytes, unlike the
      // pixels checked in the loop.
      EXPECT_EQ(bright, mask[5u * width + full - 4]) << width;
    }
  }
}

// A recording double of the dynamic threshold: keeps the record and the arguments it was given,
// answers with rows of reportedBytes bytes holding pattern, and returns result with status.
struct DtRecording {
  NIDATA seen;
  // The starting values lie outside what a call should leave here, so a field that was never
  // recorded cannot pass for a correct 0.
  int32_t lines = -1, statusOnEntry = -99, option = -1, calls = 0;
  const uint8_t* src = nullptr;
  // These are set by the test before the double is installed. A negative reportedBytes means that
  // the row length from the record is kept.
  int32_t result = 0, status = 0, reportedBytes = -1;
  uint8_t pattern = 0xF0;
};
// Global because the replaced function has a fixed signature with no room for a context pointer.
// DoubleInstalled overwrites it each time, so nothing carries over between cases.
DtRecording gDt;

int32_t RecordingDynamicThreshold(uint8_t* pDst, const uint8_t* pSrc, NIDATA* pNi, int32_t lines,
                                  int32_t* pStatus, int32_t option) {
  ++gDt.calls;
  // The copy has to be taken before the OutImage fields are rewritten below, since the test
  // compares the record as it came in.
  std::memcpy(&gDt.seen, pNi, sizeof(NIDATA));
  gDt.lines = lines;
  gDt.statusOnEntry = *pStatus;
  gDt.option = option;
  gDt.src = pSrc;
  // A negative result or a negative status is enough to fail. The destination and the record are
  // then left unchanged.
  if (gDt.result < 0 || gDt.status < 0) {
    *pStatus = gDt.status;
    return gDt.result;
  }
  // By default the answer keeps the row length it was asked for, which is 107 / 8 = 13 bytes in
  // the record test.
  const int32_t bytes = gDt.reportedBytes >= 0 ? gDt.reportedBytes : pNi->OutImage.BW.BytesPerLine;
  pNi->OutImage.BW.BytesPerLine = static_cast<uint16_t>(bytes);
  pNi->OutImage.ImageWidth = 8 * bytes;
  pNi->OutImage.ImageHeight = pNi->InImage.Line;
  // The rows are written packed, bytes after bytes, without the extra byte that a width such as
  // 107 needs. Laying them out again is left to the caller.
  std::memset(pDst, gDt.pattern, static_cast<size_t>(bytes) * pNi->InImage.Line);
  return 0;
}

// Installs the double for the length of a scope. The setup is copied into gDt before the function
// is installed, and the destructor passes nullptr even when a failed ASSERT leaves the test early.
struct DoubleInstalled {
  explicit DoubleInstalled(const DtRecording& setup) {
    gDt = setup;
    BgpSetDynamicThresholdForTest(&RecordingDynamicThreshold);
  }
  ~DoubleInstalled() { BgpSetDynamicThresholdForTest(nullptr); }
};

// Compares the whole record byte for byte, so a field filled in addition to the expected ones
// fails the test as well. One channel gives scan mode 2 with code 0 and with code 4, while the two
// 4-channel codes lead to different modes.
TEST(BgpExtractForegroundDT, TheRecordItHandsTheDynamicThreshold) {
  const struct {
    int channels, seq, scanMode;
  } cases[] = {{1, 0, 2}, {1, 4, 2}, {3, 1, 4}, {4, 2, 8}, {4, 5, 16}};
  for (const auto& c : cases) {
    const int width = 107, height = 60;
    const std::vector<uint8_t> page = BlockPage(width, height, c.channels, 50);
    // A fresh recording for each case, which is why calls must be exactly 1 afterwards.
    DoubleInstalled dt(DtRecording{});
    std::vector<uint8_t> mask = MaskOf(width, height);
    ASSERT_EQ(1, bgpExtractForegroundDT(page.data(), mask.data(), 8, c.channels, c.seq, width, height,
                                        width * c.channels, 150, 150, width, height, width, 150, 255, 0,
                                        0x1234, 127));
    ASSERT_EQ(1, gDt.calls);
    NIDATA expected;
    // Needed because memcmp also looks at padding and at fields that are not set below. They have
    // to be zero on both sides.
    std::memset(&expected, 0, sizeof expected);
    expected.InImage.ScanMode = static_cast<uint8_t>(c.scanMode);
    expected.InImage.BitsPerPixel = static_cast<uint8_t>(8 * c.channels);
    expected.InImage.Channels = static_cast<uint8_t>(c.channels);
    expected.InImage.Pixel = width;
    expected.InImage.Line = height;
    expected.InImage.XRes = expected.InImage.YRes = 150;
    expected.InImage.BytesPerLine = width * c.channels;
    expected.OutImage.OutMode = 1;
    expected.OutImage.BW.ThresholdMode = 1;
    expected.OutImage.BW.BytesPerLine = width / 8;
    // The call passes 0x1234 and only the low byte 0x34 arrives.
    expected.OutImage.BW.Sensitivity = 0x34;
    uint8_t* raw = reinterpret_cast<uint8_t*>(&expected);
    // The width is also expected in bytes 46 and 47, low byte first: 107 gives 107 and 0.
    raw[46] = static_cast<uint8_t>(width & 0xFF);
    raw[47] = static_cast<uint8_t>(width >> 8);
    EXPECT_EQ(0, std::memcmp(&expected, &gDt.seen, sizeof expected))
        << c.channels << " channels, code " << c.seq;
    EXPECT_EQ(height, gDt.lines);
    EXPECT_EQ(0, gDt.statusOnEntry);
    EXPECT_EQ(0, gDt.option);
    // The page pointer itself must be handed on, not a copy of the pixels.
    EXPECT_EQ(page.data(), gDt.src);
    // Rows of 13 bytes 0xF0 re-laid to 14 with the last byte bright: pixels 0-3 of each byte
    // bright, 4-7 dark, 104-106 bright.
    for (int y = 0; y < height; y += 17)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(x >= 104 || (x & 7) < 4 ? 255 : 0, mask[static_cast<size_t>(y) * width + x])
            << x << "," << y;
  }
}

TEST(BgpExtractForegroundDT, NegativeResultOrStatusIsMinusSeven) {
  const std::vector<uint8_t> page = BlockPage(104, 60, 1, 50);
  // The pairs cover both values negative, only the status negative and only the result negative.
  // Checking one of the two alone would let a case through.
  for (const auto& rs : {std::pair<int32_t, int32_t>{-4001, -1012}, {0, -1011}, {-1, 0}}) {
    DtRecording setup;
    setup.result = rs.first;
    setup.status = rs.second;
    DoubleInstalled dt(setup);
    std::vector<uint8_t> mask;
    ScopedAllocHooks hooks(false);
    EXPECT_EQ(-7, ExtractDT(page, mask, 1, 0, 104, 60, 104, 100, 100, 255, 0))
        << rs.first << "/" << rs.second;
    EXPECT_EQ(hooks.counts().sysAllocs, hooks.counts().sysFrees);
    EXPECT_EQ(MaskOf(104, 60), mask);
  }
}

// ---- bgpDetectDocThreshold ----

// A gray page of 200 x 200 at 100 dpi made of bands: (value, pixels) in order; the rest paper.
std::vector<uint8_t> BandPage(const std::vector<std::pair<int, int>>& bands, uint8_t paper) {
  std::vector<uint8_t> page(200 * 200, paper);
  size_t at = 0;
  // The bands are laid down in reading order from the first pixel, without regard to row ends.
  // Pixels beyond the 40000 of the page are dropped.
  for (const auto& b : bands)
    for (int i = 0; i < b.second && at < page.size(); ++i) page[at++] = static_cast<uint8_t>(b.first);
  return page;
}

// Fixes page size and resolution so that the tests vary only the page content and the two
// minimums. The fallback 77 is no gray value of the pages used here, so it is recognisable in the
// result.
int32_t DocThreshold(const std::vector<uint8_t>& page, int32_t minPeak, int32_t minEdge, uint8_t* threshold,
                     uint8_t fallback = 77) {
  return bgpDetectDocThreshold(page.data(), 8, 1, 0, 200, 200, 200, 100, 100, 100, 0.2, fallback, minPeak,
                               minEdge, threshold);
}

TEST(BgpDetectDocThreshold, BlankPageGivesItsLeftEdgeOrTheDefault) {
  const std::vector<uint8_t> page(200 * 200, 200);
  uint8_t t = 0;
  std::string log = LogOf(kAllLines, [&] { ASSERT_EQ(1, DocThreshold(page, 0, 0, &t)); });
  EXPECT_GT(t, 170);
  EXPECT_LT(t, 200);
  EXPECT_NE(std::string::npos, log.find("bgpDetectDocThreshold Threshold: " + std::to_string(t) + "\n"));
  const uint8_t edge = t;
  // The first pair refuses the peak, since the paper at 200 lies below 230. The second refuses the
  // left edge by asking for one more than it is. With no other peak on the page, both end in the
  // default.
  for (const auto& mins : {std::pair<int, int>{230, 0}, {0, edge + 1}}) {
    t = 0;
    ASSERT_EQ(1, DocThreshold(page, mins.first, mins.second, &t));
    EXPECT_EQ(77, t) << mins.first << "/" << mins.second;
  }
  t = 0;
  // Both minimums are met here, 190 by the peak at 200 and the edge by its own value, so a minimum
  // equal to the edge still accepts it.
  ASSERT_EQ(1, DocThreshold(page, 190, edge, &t));
  EXPECT_EQ(edge, t);
}

TEST(BgpDetectDocThreshold, PeaksAndEdgesBelowTheMinimumsAreSkipped) {
  // Paper 45 %, ink at 20 30 %, the rest at 120.
  const std::vector<uint8_t> darkPeak = BandPage({{20, 12000}, {120, 10000}}, 200);
  uint8_t t = 0;
  ASSERT_EQ(1, DocThreshold(darkPeak, 0, 0, &t));
  EXPECT_LE(t, 20);
  // The ink peak at 20 is below 32 and is passed over. A result above 150 shows that the paper was
  // used and not the band at 120 either.
  ASSERT_EQ(1, DocThreshold(darkPeak, 32, 16, &t));
  EXPECT_GT(t, 150);
  // Paper 45 %, ink rising from 10 to 45 40 % (its peak passes 32, its left edge does not pass
  // 16), the rest at 120.
  std::vector<std::pair<int, int>> tail;
  // The counts rise from 100 pixels at value 10 to 800 at 45, together 20 x 810 = 16200. With the
  // 5800 pixels at 120 that leaves 18000 for the paper.
  for (int v = 10; v <= 45; ++v) tail.push_back({v, 20 * (v - 5)});
  tail.push_back({120, 5800});
  const std::vector<uint8_t> edgePeak = BandPage(tail, 200);
  ASSERT_EQ(1, DocThreshold(edgePeak, 32, 0, &t));
  EXPECT_LT(t, 16);
  // Only the edge minimum differs from the call before, so it alone moves the result from the ink
  // to the paper.
  ASSERT_EQ(1, DocThreshold(edgePeak, 32, 16, &t));
  EXPECT_GT(t, 150);
}

TEST(BgpDetectDocThreshold, BimodalPageFallsBetweenInkAndPaper) {
  const std::vector<uint8_t> page = BandPage({{30, 8000}}, 220);
  uint8_t t = 0;
  ASSERT_EQ(1, DocThreshold(page, 0, 0, &t));
  EXPECT_GT(t, 30);
  EXPECT_LT(t, 220);
  // In colour, R + 2G + B over 4.
  std::vector<uint8_t> rgb(page.size() * 3);
  // Equal channels weigh back to the gray value, (220 + 2 x 220 + 220) / 4 = 220, so the colour
  // page must give the same threshold as the gray one.
  for (size_t i = 0; i < page.size(); ++i) {
    rgb[i * 3] = page[i];
    rgb[i * 3 + 1] = page[i];
    rgb[i * 3 + 2] = page[i];
  }
  uint8_t c = 0;
  ASSERT_EQ(1, bgpDetectDocThreshold(rgb.data(), 8, 3, 1, 200, 200, 600, 100, 100, 100, 0.2, 77, 0, 0, &c));
  EXPECT_EQ(t, c);
}

TEST(BgpDetectDocThreshold, FailureLeavesTheByteUnwritten) {
  const std::vector<uint8_t> page(200 * 200, 200);
  uint8_t t = 0x5A;
  EXPECT_EQ(-2, DocThreshold(page, 0, 0, nullptr));
  EXPECT_EQ(-2, bgpDetectDocThreshold(page.data(), 8, 1, 0, 200, 200, 200, 100, 100, 49, 0.2, 77, 0, 0, &t));
  EXPECT_EQ(-2, bgpDetectDocThreshold(page.data(), 8, 1, 0, 200, 200, 200, 100, 49, 100, 0.2, 77, 0, 0, &t));
  // One pixel wide at 300 dpi: nothing to sample at 100 dpi, the table refuses.
  EXPECT_EQ(-2, bgpDetectDocThreshold(page.data(), 8, 1, 0, 1, 200, 200, 300, 300, 100, 0.2, 77, 0, 0, &t));
  EXPECT_EQ(0x5A, t);
  EXPECT_GT(bgp_test::EachAllocationFails([&] {
              // Reset on every run, so that the check below speaks for this run and not for an
              // earlier successful one.
              t = 0x5A;
              const int32_t r = DocThreshold(page, 0, 0, &t);
              if (r < 1) {
                EXPECT_EQ(0x5A, t);
              }
              return r;
            }),
            0);
}

// ---- bgpCheckImageCOI ----

TEST(BgpCheckImageCOI, ModeTable) {
  // Modes 4, 5 and 6 keep a pixel whose red, green or blue exceeds both other channels by more
  // than the tolerance: 200 - 170 = 30 is not enough at 30. Mode 7 drops near-grays, a spread of 7
  // at tolerance 10, and keeps a spread of 22. In mode 8 one channel above the tolerance suffices,
  // 41 but not 40.
  const struct {
    int mode, tolerance;
    uint8_t r, g, b;
    bool stays;
  } cases[] = {
      {4, 30, 200, 100, 100, true},  {4, 30, 200, 180, 100, false}, {4, 30, 128, 128, 128, false},
      {5, 30, 100, 200, 100, true},  {5, 30, 100, 200, 175, false}, {6, 30, 100, 100, 200, true},
      {6, 30, 170, 100, 200, false}, {7, 10, 120, 125, 118, false}, {7, 10, 120, 140, 118, true},
      {8, 40, 30, 35, 41, true},     {8, 40, 30, 35, 40, false},
  };
  for (const auto& c : cases)
    for (int seq : {1, 3}) {
      // Code 3 stores the same colour with red and blue exchanged, so both codes must reach the
      // same verdict.
      const uint8_t px[3] = {seq == 1 ? c.r : c.b, c.g, seq == 1 ? c.b : c.r};
      uint8_t mask[2] = {255, 0};  // the second pixel is already rejected
      const uint8_t page[6] = {px[0], px[1], px[2], 0, 0, 0};
      ASSERT_EQ(1, bgpCheckImageCOI(page, mask, 8, 3, seq, 2, 1, 6, 2, 1, 2, c.mode, 0, 255, c.tolerance));
      EXPECT_EQ(c.stays ? 255 : 0, mask[0]) << "mode " << c.mode << " (" << int(c.r) << ", " << int(c.g)
                                            << ", " << int(c.b) << ") code " << seq;
      EXPECT_EQ(0, mask[1]);
    }
  // One channel, mode 8: the byte against the tolerance.
  const uint8_t gray[2] = {40, 41};
  uint8_t mask[2] = {255, 255};
  ASSERT_EQ(1, bgpCheckImageCOI(gray, mask, 8, 1, 0, 2, 1, 2, 2, 1, 2, 8, 0, 255, 40));
  EXPECT_EQ(0, mask[0]);
  EXPECT_EQ(255, mask[1]);
}

TEST(BgpCheckImageCOI, ModeThreeChangesNothingAndTheChecks) {
  const uint8_t page[3] = {0, 0, 0};
  for (int tolerance : {0, 128, 255}) {
    uint8_t mask[1] = {255};
    ASSERT_EQ(1, bgpCheckImageCOI(page, mask, 8, 3, 1, 1, 1, 3, 1, 1, 1, 3, 0, 255, tolerance));
    EXPECT_EQ(255, mask[0]);
  }
  uint8_t mask[1] = {255};
  // The tolerance must lie in 0 to 255 even in mode 3, which makes no use of it, and modes 2 and 9
  // lie just outside the accepted 3 to 8.
  for (const auto& bad : {std::vector<int>{3, 256}, {3, -1}, {2, 10}, {9, 10}}) {
    EXPECT_EQ(-2, bgpCheckImageCOI(page, mask, 8, 3, 1, 1, 1, 3, 1, 1, 1, bad[0], 0, 255, bad[1]))
        << bad[0] << "/" << bad[1];
    EXPECT_EQ(255, mask[0]);
  }
  EXPECT_EQ(-2, bgpCheckImageCOI(nullptr, mask, 8, 3, 1, 1, 1, 3, 1, 1, 1, 4, 0, 255, 10));
  EXPECT_EQ(-2, bgpCheckImageCOI(page, mask, 1, 3, 1, 1, 1, 3, 1, 1, 1, 4, 0, 255, 10));
  EXPECT_EQ(-2, bgpCheckImageCOI(page, mask, 8, 3, 6, 1, 1, 3, 1, 1, 1, 4, 0, 255, 10));
  EXPECT_EQ(-2, bgpCheckImageCOI(page, mask, 8, 3, 1, 1, 1, 0, 1, 1, 1, 4, 0, 255, 10));
  // Without a mask the scratch row takes the marks.
  EXPECT_EQ(1, bgpCheckImageCOI(page, nullptr, 8, 3, 1, 1, 1, 3, 0, 0, 0, 8, 0, 255, 10));
  // A mask larger than the page is used over the page only.
  std::vector<uint8_t> large(4 * 4, 255);
  EXPECT_EQ(1, bgpCheckImageCOI(page, large.data(), 8, 3, 1, 1, 1, 3, 4, 4, 4, 8, 0, 255, 10));
  EXPECT_EQ(0, large[0]);
  // Index 1 is the neighbour to the right of the single page pixel and index 4 the start of the
  // next mask row. Both must keep their value.
  EXPECT_EQ(255, large[1]);
  EXPECT_EQ(255, large[4]);
}

// ---- bgpSetColor ----

std::vector<BgpColorRecord> Detected(const std::vector<int32_t>& ratios) {
  // The input list counts from 1: slot 0 stays empty and ratio i goes to slot i + 1, which is also
  // its lIndex. With 18 slots there is room for 17 ratios.
  std::vector<BgpColorRecord> list(18, BgpColorRecord());
  for (size_t i = 0; i < ratios.size(); ++i) {
    BgpColorRecord& r = list[i + 1];
    r.lValid = 1;
    r.lIndex = static_cast<int32_t>(i + 1);
    r.lRegionSizeRatio = ratios[i];
    r.LCC[0] = 100 + static_cast<int32_t>(i);
    r.LCC[1] = r.LCC[2] = 128;
    // No colour component can be -5, so a record copied without its RGB being computed anew would
    // show.
    r.RGB[0] = r.RGB[1] = r.RGB[2] = -5;
    r.lUnused[42] = 0x77;
  }
  return list;
}

std::vector<int32_t> IndicesOf(const std::vector<BgpColorRecord>& out, int32_t n) {
  std::vector<int32_t> v;
  // The output counts from 0, unlike the input list.
  for (int32_t i = 0; i < n; ++i) v.push_back(out[i].lIndex);
  return v;
}

TEST(BgpSetColor, LargestFirstLowestIndexOnTies) {
  const std::vector<BgpColorRecord> list = Detected({10, 30, 30, 5});
  std::vector<BgpColorRecord> out(16, BgpColorRecord());
  int32_t n = -1;
  ASSERT_EQ(1, bgpSetColor(4, &n, 2, list.data(), out.data()));
  EXPECT_EQ((std::vector<int32_t>{2, 3}), IndicesOf(out, n));
  // With room for two records the third slot must stay as it was, even though more candidates are
  // left.
  EXPECT_EQ(0, out[2].lIndex);
  ASSERT_EQ(1, bgpSetColor(4, &n, 16, list.data(), out.data()));
  EXPECT_EQ((std::vector<int32_t>{2, 3, 1, 4}), IndicesOf(out, n));
  // All 256 bytes come along, RGB recomputed.
  EXPECT_EQ(0x77, out[0].lUnused[42]);
  // The record with index 2 has LCC (101, 128, 128), and its first RGB component comes out as 101
  // in place of the -5.
  EXPECT_EQ(101, out[0].RGB[0]);
  // Negative shares are never taken; -1 neither.
  const std::vector<BgpColorRecord> negative = Detected({-5, 10, -1});
  ASSERT_EQ(1, bgpSetColor(3, &n, 16, negative.data(), out.data()));
  EXPECT_EQ((std::vector<int32_t>{2}), IndicesOf(out, n));
  // Nothing to copy.
  n = -1;
  ASSERT_EQ(1, bgpSetColor(0, &n, 16, list.data(), out.data()));
  EXPECT_EQ(0, n);
  n = -1;
  ASSERT_EQ(1, bgpSetColor(4, &n, 0, list.data(), out.data()));
  EXPECT_EQ(0, n);
  n = -1;
  EXPECT_EQ(-2, bgpSetColor(4, &n, 2, nullptr, out.data()));
  // The count is set to 0 on this refusal too, so a caller that reads it finds no records.
  EXPECT_EQ(0, n);
  EXPECT_EQ(-2, bgpSetColor(4, nullptr, 2, list.data(), out.data()));
}

TEST(BgpSetColor, RgbFromLccClamped) {
  std::vector<BgpColorRecord> list = Detected({50});
  list[1].LCC[0] = 85;
  list[1].LCC[1] = 0;
  list[1].LCC[2] = 64;
  // Exactly one slot, matching the limit of 1 passed below.
  std::vector<BgpColorRecord> out(1, BgpColorRecord());
  int32_t n = 0;
  ASSERT_EQ(1, bgpSetColor(1, &n, 1, list.data(), out.data()));
  ASSERT_EQ(1, n);
  EXPECT_EQ(0, out[0].RGB[0]);
  EXPECT_EQ(0, out[0].RGB[1]);
  EXPECT_EQ(255, out[0].RGB[2]);
}

// ---- bgpMarkROIColor ----

TEST(BgpMarkROIColor, LabelsOnlyOnForegroundAndNonzeroLabels) {
  // The four pixels cover the cases: mask 0 stays 0 despite label 3, label 0 leaves the 255 alone,
  // and labels 5 and 6 replace 255 and 9. Any nonzero mask byte counts as foreground.
  const uint8_t labels[4] = {3, 0, 5, 6};
  uint8_t roi[4] = {0, 255, 255, 9};
  ASSERT_EQ(1, bgpMarkROIColor(2, labels, 4, 1, 4, 100, roi, 4, 1, 4, 100));
  EXPECT_EQ((std::vector<uint8_t>{0, 255, 5, 6}), std::vector<uint8_t>(roi, roi + 4));
  // Twice the resolution: pixel x reads the label whose cell holds its centre, (x + 1) / 2.
  uint8_t fine[8] = {1, 1, 1, 1, 1, 1, 0, 1};
  ASSERT_EQ(1, bgpMarkROIColor(2, labels, 4, 1, 4, 100, fine, 8, 1, 8, 200));
  // Pixels 3 and 4 both read label 2, which is 5. Pixel 7 would read (7 + 1) / 2 = 4, one past the
  // last label, and gets the last label 6 instead. Pixel 6 is background and stays 0.
  EXPECT_EQ((std::vector<uint8_t>{3, 1, 1, 5, 5, 6, 0, 6}), std::vector<uint8_t>(fine, fine + 8));
  uint8_t untouched[4] = {255, 255, 255, 255};
  // A first argument of 0 is a success that leaves the mask alone, not an error.
  ASSERT_EQ(1, bgpMarkROIColor(0, labels, 4, 1, 4, 100, untouched, 4, 1, 4, 100));
  EXPECT_EQ(255, untouched[0]);
  EXPECT_EQ(-2, bgpMarkROIColor(1, labels, 4, 1, 4, 100, untouched, 4, 1, 0, 100));
  EXPECT_EQ(-2, bgpMarkROIColor(1, nullptr, 4, 1, 4, 100, untouched, 4, 1, 4, 100));
  EXPECT_EQ(-2, bgpMarkROIColor(1, labels, 4, 1, 4, 0, untouched, 4, 1, 4, 100));
  bgp_test::EachAllocationFails([&] {
    std::memset(untouched, 255, sizeof untouched);
    const int32_t r = bgpMarkROIColor(1, labels, 4, 1, 4, 100, untouched, 4, 1, 4, 100);
    // A failed run must leave the mask at 255, and a successful one puts label 3 into the first
    // pixel. The memset restores the start for each run, because the array outlives the lambda.
    EXPECT_EQ(r < 1 ? 255 : 3, untouched[0]);
    return r;
  });
}

}  // namespace
