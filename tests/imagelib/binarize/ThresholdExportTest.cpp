// The lThreshold export: its refusals, the fixed threshold of mode 0 in every layout, G4 coding of
// finished pages read back by libtiff, no coding after a failure, a failure at each allocation,
// and its log lines.
#include "G4TestUtil.h"
#include "ThresholdTestUtil.h"

namespace {

// Both hooks make the same reset, so module values that one test changes do not reach the next,
// whatever order the tests run in.
class LThresholdTest : public ::testing::Test {
 protected:
  // Holds the files that tests write: out.tif in the G4 test and DebugLog.Log in the log test.
  TempDir dir;
  void SetUp() override { lthResetModuleValues(); }
  void TearDown() override { lthResetModuleValues(); }
};

// A page whose pixel bytes count up: byte k of row y is 37 y + 13 k (mod 256).
std::vector<uint8_t> CountingPage(const NIDATA& ni) {
  // Each factor is at least 1, so a record with a zero or negative size still gives a non-empty
  // vector; the loops below then write nothing.
  std::vector<uint8_t> page(size_t(std::max(ni.InImage.BytesPerLine, 1)) * std::max(ni.InImage.Line, 1));
  // The inner loop runs to BytesPerLine, not to the pixel width, so padding bytes count up as
  // well. In row 8, byte 20 is 37 * 8 + 13 * 20 = 556, stored as 44.
  for (int32_t y = 0; y < ni.InImage.Line; ++y)
    for (int32_t k = 0; k < ni.InImage.BytesPerLine; ++k)
      page[size_t(y) * ni.InImage.BytesPerLine + k] = static_cast<uint8_t>(37 * y + 13 * k);
  return page;
}

struct RefusalCase {
  const char* name;
  // nullPpDes passes null in place of the address of the output pointer, while nullDes passes a
  // valid address whose pointer is null. The two are separate refusals.
  bool nullSrc, nullNi, nullPpDes, nullDes;
  uint8_t scanMode, bits;
  int32_t pixel, line, bytesPerLine;  // bytesPerLine 0: packed
  // The value returned by the call; status below is what it writes through its last argument.
  MSGOut result;
  int32_t status;
};

// Runs each case with and without a status pointer: the returned code must be the same, and a null
// status pointer must be accepted even when there is an error to report.
TEST_F(LThresholdTest, Refusals) {
  const RefusalCase cases[] = {
      {"no page", true, false, false, false, 2, 8, 16, 8, 0, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no record", false, true, false, false, 2, 8, 16, 8, 0, ERR_BADVALUE, SS_NULLPOINTER},
      {"no output pointer", false, false, true, false, 2, 8, 16, 8, 0, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no output buffer", false, false, false, true, 2, 8, 16, 8, 0, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"scan mode 0", false, false, false, false, 0, 8, 16, 8, 0, ERR_BADVALUE, SS_MODEUNSUPPORTED},
      {"scan mode 1", false, false, false, false, 1, 8, 16, 8, 0, ERR_BADVALUE, SS_MODEUNSUPPORTED},
      {"scan mode 1 of JPEG input", false, false, false, false, 0x81, 8, 16, 8, 0, ERR_BADVALUE,
       SS_MODEUNSUPPORTED},
      {"scan mode 32", false, false, false, false, 32, 8, 16, 8, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"16 bits a pixel", false, false, false, false, 2, 16, 16, 8, 32, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"1 bit a pixel", false, false, false, false, 2, 1, 16, 8, 2, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"gray rows short", false, false, false, false, 2, 8, 16, 8, 15, ERR_BADVALUE, SS_ILLEGALDATA},
      {"RGB rows short", false, false, false, false, 4, 24, 16, 8, 47, ERR_BADVALUE, SS_ILLEGALDATA},
      {"XRGB rows of 3 bytes a pixel", false, false, false, false, 16, 32, 16, 8, 48, ERR_BADVALUE,
       SS_ILLEGALDATA},
      {"negative width", false, false, false, false, 2, 8, -16, 8, 16, ERR_LOWMEMORY, SS_LOWMEMORY},
      {"negative height", false, false, false, false, 2, 8, 16, -8, 0, ERR_LOWMEMORY, SS_LOWMEMORY},
      {"beyond 32-bit sizes", false, false, false, false, 2, 8, 70000, 70000, 0, ERR_LOWMEMORY, SS_LOWMEMORY},
  };
  // Enough for the small pages, the largest having 8 rows of 64 bytes. The 70000 x 70000 case
  // would need 4,900,000,000 bytes, more than 32 bits can count, so it has to be refused before
  // its pixels are read.
  const std::vector<uint8_t> page(4096, 128);
  for (const RefusalCase& c : cases)
    for (bool withStatus : {true, false}) {
      SCOPED_TRACE(c.name);
      // The helper derives the row length from the scan mode. Mode 0 would count as 4 bytes a
      // pixel, so it is built as gray, with rows of 16 bytes, and the real mode is put in
      // afterwards.
      NIDATA ni = ThresholdNi(c.scanMode & 0x7F ? c.scanMode : 2, c.pixel, c.line, 300, c.bytesPerLine);
      ni.InImage.ScanMode = c.scanMode;
      // Set after the helper, which would otherwise leave bits that fit the scan mode. The row
      // length is not recomputed, so the 16-bit case gives its 32 bytes itself.
      ni.InImage.BitsPerPixel = c.bits;
      std::vector<uint8_t> out(64, 0xA5);
      uint8_t* des = c.nullDes ? nullptr : out.data();
      int32_t status = 0x7777;
      EXPECT_EQ(c.result, lThreshold(c.nullSrc ? nullptr : page.data(), c.nullPpDes ? nullptr : &des,
                                     c.nullNi ? nullptr : &ni, nullptr, withStatus ? &status : nullptr));
      // Without a status pointer the local variable must keep its starting value.
      EXPECT_EQ(withStatus ? c.status : 0x7777, status);
      // A refusal must come before any output: a 16 x 8 result would change the first 16 of these
      // bytes.
      EXPECT_EQ(std::vector<uint8_t>(64, 0xA5), out);
    }
}

// ---- Mode 0 ----

// Mode 0 against the pixel values themselves: a bit set where the sample is at least the
// threshold; bits beyond the width take the background colour.
BWPage ExpectedFixed(const NIDATA& ni, const std::vector<uint8_t>& page, int32_t channel, uint8_t threshold,
                     uint8_t background, int32_t bytesPerLine) {
  const int32_t bpp = ni.InImage.BitsPerPixel / 8;
  // The expected page is as wide as the output row, not the input. For 21 pixels, 3-byte rows give
  // 24 columns, the last 3 from the background; 2-byte rows give 16 columns and drop pixels 16 to
  // 20.
  BWPage expected(bytesPerLine * 8, ni.InImage.Line, bytesPerLine);
  for (int32_t y = 0; y < ni.InImage.Line; ++y)
    for (int32_t x = 0; x < bytesPerLine * 8; ++x) {
      // The background passes the same comparison as a sample: against threshold 120, 255 gives
      // white and 0 gives black.
      const bool white =
          x < ni.InImage.Pixel
              ? page[size_t(y) * ni.InImage.BytesPerLine + size_t(x) * bpp + channel] >= threshold
              : background >= threshold;
      expected.Set(x, y, white);
    }
  return expected;
}

TEST_F(LThresholdTest, FixedThresholdOfModeZero) {
  struct Case {
    uint8_t scanMode, filter;
    int32_t channel;  // the byte of the pixel that the filter takes
    int32_t padding, bytesPerLine;
    uint8_t background;
  };
  // Filter 0 and 1 take byte 0 of an RGB pixel; 32-bit pixels are read by their colour bytes.
  const Case cases[] = {{2, 0, 0, 0, 2, 255}, {2, 3, 0, 5, 3, 255}, {2, 0, 0, 5, 3, 0},
                        {4, 0, 0, 0, 2, 255}, {4, 1, 0, 0, 2, 255}, {4, 2, 1, 0, 3, 0},
                        {4, 3, 2, 7, 3, 255}, {8, 2, 1, 0, 2, 255}, {16, 0, 1, 0, 2, 255},
                        {16, 3, 3, 4, 3, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.scanMode) + " filter " + std::to_string(c.filter) + " padding " +
                 std::to_string(c.padding));
    const int32_t bpp = c.scanMode == 2 ? 1 : c.scanMode == 4 ? 3 : 4;
    // A width of 21 is no multiple of 8, so output rows either cut pixels off or have bits to
    // fill.
    NIDATA ni = ThresholdNi(c.scanMode, 21, 9, 300, 21 * bpp + c.padding);
    ni.OutImage.BW.ThresholdMode = 0;
    ni.OutImage.BW.Threshold = 120;
    ni.OutImage.BW.ColorFilter = c.filter;
    ni.OutImage.BW.BytesPerLine = static_cast<uint16_t>(c.bytesPerLine);
    ni.OutImage.BW.BackgroundColor = c.background;
    // Must follow the row length set above, which decides the size of the page.
    std::vector<uint8_t> page = CountingPage(ni);
    // Padding bytes below the threshold: read as pixels they would show as black.
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t k = 21 * bpp; k < ni.InImage.BytesPerLine; ++k)
        page[size_t(y) * ni.InImage.BytesPerLine + k] = 0;
    const ThresholdRun run = RunLThreshold(page, ni);
    // Stops here on failure, because the run then holds an empty page that cannot be compared.
    ASSERT_EQ(0, run.result);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(c.bytesPerLine * 8, int32_t{run.ni.OutImage.ImageWidth});
    EXPECT_EQ(9, int32_t{run.ni.OutImage.ImageHeight});
    EXPECT_EQ(ExpectedFixed(ni, page, c.channel, 120, c.background, c.bytesPerLine).bits, run.page.bits);
  }
  // BW.BytesPerLine 0 becomes Pixel / 8 and is written back.
  NIDATA ni = ThresholdNi(2, 21, 9, 300);
  ni.OutImage.BW.ThresholdMode = 0;
  // Replaces the helper's rounded-up 3 bytes. The division rounds down, 21 / 8 = 2, so the output
  // keeps 16 of the 21 pixels.
  ni.OutImage.BW.BytesPerLine = 0;
  const ThresholdRun run = RunLThreshold(CountingPage(ni), ni);
  EXPECT_EQ(2, int32_t{run.ni.OutImage.BW.BytesPerLine});
  EXPECT_EQ(16, int32_t{run.ni.OutImage.ImageWidth});
}

TEST_F(LThresholdTest, ModeZeroWithoutMemoryForThePackedCopy) {
  NIDATA ni = ThresholdNi(16, 21, 9, 300);
  ni.OutImage.BW.ThresholdMode = 0;
  const std::vector<uint8_t> page = CountingPage(ni);
  std::vector<uint8_t> out(64, 0xA5);
  uint8_t* des = out.data();
  int32_t status = 0;
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  EXPECT_EQ(ERR_LOWMEMORY, lThreshold(page.data(), &des, &ni, nullptr, &status));
  EXPECT_EQ(SS_LOWMEMORY, status);
  EXPECT_EQ(std::vector<uint8_t>(64, 0xA5), out);
}

// ---- G4 ----

// Compression 2 gives bare G4 in a new buffer with its size in the three size bytes, 1 a G4 TIFF;
// libtiff decodes both to the bits of the same call without compression, for both thresholds.
TEST_F(LThresholdTest, G4OutputsDecodeToTheUncompressedBits) {
  PaperSceneRecipe r;
  // 203 is no multiple of 8: rows take 26 bytes and end in 5 spare bits.
  r.width = 203, r.height = 150, r.dpi = 300;
  r.text.push_back({SceneBox{4, 4, 199, 146}, 8, 0});
  const PaperScene scene = RenderPaperScene(r);
  const std::vector<uint8_t> gray = ScenePixels(scene, kSceneGray);
  for (uint8_t mode : {1, 0}) {
    NIDATA ni = ThresholdNi(2, r.width, r.height, 300);
    ni.OutImage.BW.ThresholdMode = mode;
    ni.OutImage.BW.Threshold = 128;
    // The uncompressed run is the reference for both codings, so it must succeed before they are
    // tried.
    const ThresholdRun plain = RunLThreshold(gray, ni);
    ASSERT_EQ(0, plain.result);
    for (uint8_t compression : {1, 2}) {
      SCOPED_TRACE("threshold mode " + std::to_string(mode) + " compression " + std::to_string(compression));
      NIDATA coded = ni;
      coded.OutImage.BW.Compression = compression;
      const ThresholdRun run = RunLThreshold(gray, coded);
      ASSERT_EQ(0, run.result);
      EXPECT_EQ(0, run.status);
      const std::string path = dir.path() + "/out.tif";
      LibtiffG4 decoded;
      // The TIFF carries its own dimensions; bare G4 does not, so the decoder is given those of
      // the uncompressed page.
      if (compression == 1) {
        ASSERT_TRUE(WriteBytes(path, run.output));
        decoded = ReadG4File(path);
      } else {
        decoded =
            DecodeBareWithLibtiff(path, run.output, uint32_t(plain.page.width), uint32_t(plain.page.height));
      }
      ASSERT_TRUE(decoded.decoded);
      EXPECT_EQ(uint32_t(plain.page.width), decoded.width);
      EXPECT_EQ(uint32_t(plain.page.height), decoded.height);
      EXPECT_EQ("", FirstDifference(plain.page, decoded.strip));
    }
  }
}

// A failed binarisation is not coded: the failure is returned and the host's buffer stays.
TEST_F(LThresholdTest, NoCodingAfterAFailure) {
  NIDATA ni = ThresholdNi(2, 64, 48, 300);
  ni.OutImage.BW.Compression = 2;
  const std::vector<uint8_t> page(size_t(64) * 48, 200);
  std::vector<uint8_t> out(size_t(8) * 48, 0xA5);
  // This buffer is a vector, not memory of the library's allocator, so it suits only a call that
  // never gets as far as replacing it.
  uint8_t* des = out.data();
  int32_t status = 0;
  ScopedAllocHooks hooks;
  // Only the fourth allocation fails, so the call has already done part of its work when it has to
  // give up.
  ScopedAllocHooks::counts().failOnly = 4;
  EXPECT_EQ(ERR_LOWMEMORY, lThreshold(page.data(), &des, &ni, nullptr, &status));
  EXPECT_EQ(SS_LOWMEMORY, status);
  // Coding would have put a new buffer here, so an unchanged pointer shows that it did not run.
  EXPECT_EQ(out.data(), des);
  EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xA5), out);
  EXPECT_EQ(0, ni.OutImage.BW.G4SizeLowByte);
}

// ---- Memory and log ----

TEST_F(LThresholdTest, EveryAllocationFailing) {
  for (uint8_t mode : {2, 4, 16}) {
    NIDATA record = ThresholdNi(mode, 90, 70, 600);
    const std::vector<uint8_t> page = CountingPage(record);
    // Each of the five must be reached, or the call would succeed and the check of its result
    // fail. If the threshold gains an allocation, this bound has to grow for it to be covered.
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " allocation " + std::to_string(k));
      // The call may write to its record, so each pass starts from a fresh copy.
      NIDATA ni = record;
      // Rows of (90 + 7) / 8 = 12 bytes, 70 of them.
      std::vector<uint8_t> out(size_t(12) * 70, 0xA5);
      uint8_t* des = out.data();
      int32_t status = 0;
      ScopedAllocHooks hooks;
      ScopedAllocHooks::counts().failOnly = k;
      EXPECT_EQ(ERR_LOWMEMORY, lThreshold(page.data(), &des, &ni, nullptr, &status));
      EXPECT_EQ(SS_LOWMEMORY, status);
      EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xA5), out);
      // The failed request is counted but has nothing to free. With k = 3, three requests and two
      // frees mean that nothing leaked.
      EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
    }
  }
}

TEST_F(LThresholdTest, InAndOutLines) {
  NIDATA ni = ThresholdNi(2, 40, 40, 300);
  const std::vector<uint8_t> page(1600, 200);
  {
    // Logging lasts for this block only; the file is read after the scope has closed.
    ScopedDebug debug(1, dir.path());
    RunLThreshold(page, ni);
    // The second run is refused for its scan mode, which shows that an early return writes its Out
    // line too.
    ni.InImage.ScanMode = 1;
    RunLThreshold(page, ni);
  }
  const std::string log = ReadFileText(dir.path() + "/DebugLog.Log");
  EXPECT_EQ(2, CountInFile(dir.path() + "/DebugLog.Log", "] lThreshold In\n"));
  EXPECT_NE(std::string::npos, log.find("] lThreshold Out=0\n"));
  EXPECT_NE(std::string::npos, log.find("] lThreshold Out=-4003\n"));
}

}  // namespace
