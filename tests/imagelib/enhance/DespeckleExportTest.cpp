// DoDespeckle through the record: the refusals, what it writes back, the translation of the
// engine's codes, the polarity and window fields at their offsets, running out of memory and its
// log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BWPages.h"
#include "DespeckleTestUtil.h"
#include "PixtrelEnhance.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"

namespace {

// Differs from every width and height passed in these tests, the negative -1 and -8 included, so a
// field still at -7 was not written.
constexpr int32_t kUnset = -7;
constexpr uint16_t kUnsetBytesPerLine = 0xABCD;

// The starting result 1 and status 12345 are values no call here returns, so an output that was
// not written fails its check. After Despeckle the block behind out is already released: out only
// tells whether a block was handed back, and the pixels are read from bytes.
struct Call {
  MSGOut result = 1;
  int32_t status = 12345;
  NIDATA ni{};
  uint8_t* out = nullptr;
  std::vector<uint8_t> bytes;
};

// Marks the fields DoDespeckle writes back, so that a call that does not reach the engine shows.
NIDATA Marked(NIDATA ni) {
  ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = kUnset;
  ni.OutImage.BW.BytesPerLine = kUnsetBytesPerLine;
  return ni;
}

// DoDespeckle into a new block; its bytes are kept and the block released.
Call Despeckle(const std::vector<uint8_t>& source, const NIDATA& ni) {
  Call c;
  c.ni = ni;
  c.result = DoDespeckle(source.data(), &c.out, &c.ni, nullptr, &c.status);
  // Copied before the release below, with the size taken from the caller's record rather than from
  // what the call wrote back. A failed call leaves bytes empty.
  if (c.out) c.bytes.assign(c.out, c.out + PackedSize(ni.InImage.Pixel, ni.InImage.Line));
  FreeMemory(c.out);
  return c;
}

// A false flag passes null for that argument.
struct RefusalCase {
  const char* what;
  bool source, output, record, status;
  uint8_t scanMode;
  MSGOut result;
  int32_t statusWord;
};

TEST(DoDespeckle, RefusalsAndAcceptedScanModes) {
  // The last row expects 12345 because the call gets a null status pointer, so the local word
  // keeps its starting value while the page is still processed.
  const RefusalCase cases[] = {
      {"no record", true, true, false, true, 1, -4003, -1013},
      {"no source", false, true, true, true, 1, -4007, -1018},
      {"no output pointer", true, false, true, true, 1, -4007, -1018},
      {"gray page", true, true, true, true, 2, -4003, -1008},
      {"colour page", true, true, true, true, 4, -4003, -1008},
      {"1-bit page marked as JPEG input", true, true, true, true, 0x81, -4003, -1008},
      {"scan mode 0", true, true, true, true, 0, 0, 0},
      {"scan mode 1", true, true, true, true, 1, 0, 0},
      {"no status word", true, true, true, false, 1, 0, 12345},
  };
  const BWPage page = NoiseBWPage(13, 5, 3, 20);
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.what);
    NIDATA ni = Marked(DespeckleRecord(13, 5, 1, 2, 1));
    ni.InImage.ScanMode = k.scanMode;
    uint8_t* out = nullptr;
    int32_t status = 12345;
    const MSGOut result = DoDespeckle(k.source ? page.bits.data() : nullptr, k.output ? &out : nullptr,
                                      k.record ? &ni : nullptr, nullptr, k.status ? &status : nullptr);
    EXPECT_EQ(k.result, result);
    EXPECT_EQ(k.statusWord, status);
    const bool ran = k.result == 0;
    EXPECT_EQ(ran, out != nullptr);
    // The unary plus hands EXPECT_EQ a value; without it the macro would bind a reference to the
    // field inside the record.
    EXPECT_EQ(ran ? 13 : kUnset, +ni.OutImage.ImageWidth);
    EXPECT_EQ(ran ? 5 : kUnset, +ni.OutImage.ImageHeight);
    EXPECT_EQ(ran ? 2 : kUnsetBytesPerLine, +ni.OutImage.BW.BytesPerLine) << "13 pixels: 2 bytes a row";
    if (ran) {
      // 5 rows of 2 bytes make the 10 bytes compared. The record's invert value of 1 keeps the
      // polarity, hence true for the definition.
      EXPECT_TRUE(
          SamePage(DespeckledByDefinition(page, 1, 2, true), std::vector<uint8_t>(out, out + 10), 13));
    }
    FreeMemory(out);
  }
}

TEST(DoDespeckle, EngineCodesTranslate) {
  // Only -2, -3 and -4 become errors. Any other code listed counts as success, even -4001, which
  // is a result value of the export and not an engine code it translates.
  const struct {
    int32_t code;
    MSGOut result;
    int32_t status;
  } cases[] = {
      {0, 0, 0},          {1, 0, 0},          {-1, 0, 0}, {-2, -4001, -1012},
      {-3, -4002, -1014}, {-4, -4005, -1007}, {-5, 0, 0}, {-4001, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    const PXEngineOutcome o = PXTranslateDespeckleCode(k.code);
    EXPECT_EQ(k.result, o.result);
    EXPECT_EQ(k.status, o.status);
  }
}

// DespeckleInvert (offset 193) zero complements the page first, any other value keeps it;
// DespeckleSize (194) is the radius and DespeckleSize2 (195) the limit.
TEST(DoDespeckle, PolarityRadiusAndLimitComeFromTheirOffsets) {
  // 45 pixels take 6 bytes a row, so the last 3 bits of each row are garbage that must not
  // influence the result.
  const BWPage page = WithGarbagePadding(NoiseBWPage(45, 21, 5, 15), 6, 9);
  const std::vector<uint8_t> before = page.bits;
  // 5 stands for a nonzero value other than 1, so a test for exactly 1 or for an even number would
  // show.
  for (uint8_t invert : {0, 5})
    for (const auto& window : {std::pair<uint8_t, uint8_t>{1, 2}, {2, 7}}) {
      SCOPED_TRACE(::testing::Message() << "invert " << int(invert) << " radius " << int(window.first)
                                        << " limit " << int(window.second));
      // Radius, limit and invert start at 0 and are then set only through raw bytes, so a field
      // that moved in the record would leave its setting at 0 and change the output.
      NIDATA ni = DespeckleRecord(45, 21, 0, 0, 0);
      uint8_t* raw = reinterpret_cast<uint8_t*>(&ni);
      raw[193] = invert;
      raw[194] = window.first;
      raw[195] = window.second;
      const Call c = Despeckle(page.bits, ni);
      ASSERT_EQ(0, c.result);
      EXPECT_EQ(0, c.status);
      EXPECT_TRUE(
          SamePage(DespeckledByDefinition(page, window.first, window.second, invert != 0), c.bytes, 45));
      EXPECT_EQ(before, page.bits) << "the host's page is not complemented";
    }
}

TEST(DoDespeckle, InPlaceTheHostsPageReceivesTheResult) {
  const BWPage page = NoiseBWPage(30, 12, 8, 10);
  std::vector<uint8_t> bytes = page.bits;
  NIDATA ni = DespeckleRecord(30, 12, 1, 3, 0);
  // The output pointer is the vector's own storage, so the Despeckle helper cannot be used: it
  // would release memory the vector owns. The expected page comes from the untouched copy in page,
  // since bytes is overwritten.
  uint8_t* out = bytes.data();
  int32_t status = 1;
  EXPECT_EQ(0, DoDespeckle(bytes.data(), &out, &ni, nullptr, &status));
  EXPECT_EQ(bytes.data(), out);
  EXPECT_TRUE(SamePage(DespeckledByDefinition(page, 1, 3, false), bytes, 30));
}

// Every allocation failure, and a size that the allocator's 32 bits cannot hold, is out of
// memory; the output's layout is written back all the same, and nothing leaks.
TEST(DoDespeckle, RunningOutOfMemory) {
  const BWPage page = NoiseBWPage(13, 5, 3, 20);
  // With a null output pointer RemoveSpeckles makes three host allocations (two planes, then the
  // output) and one SysAllocMemory call for the column counts. So n from 1 to 3 fails that host
  // allocation and 4 fails the column counts.
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ScopedAllocHooks hooks;
    if (n == 4)
      hooks.counts().sysFailOnly = 1;
    else
      hooks.counts().failOnly = n;
    const Call c = Despeckle(page.bits, Marked(DespeckleRecord(13, 5, 1, 2, 0)));
    EXPECT_EQ(-4001, c.result);
    EXPECT_EQ(-1012, c.status);
    EXPECT_EQ(nullptr, c.out);
    EXPECT_EQ(13, +c.ni.OutImage.ImageWidth);
    EXPECT_EQ(5, +c.ni.OutImage.ImageHeight);
    EXPECT_EQ(2, +c.ni.OutImage.BW.BytesPerLine);
  }
  // Multiplied as signed numbers, -8 x -8 would give a harmless-looking 64. 70000 x 70000 is
  // 4,900,000,000 and exceeds 32 bits at a byte per pixel, although the packed page of 8750 x
  // 70000 = 612,500,000 bytes would fit.
  const struct { int32_t width, height; } sizes[] = {{-1, 2}, {-8, -8}, {70000, 70000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << " x " << s.height);
    ScopedAllocHooks hooks;
    // The source holds only the 10 bytes of the 13 x 5 page, so these sizes must be refused before
    // any pixel is read.
    const Call c = Despeckle(page.bits, Marked(DespeckleRecord(s.width, s.height, 1, 2, 0)));
    EXPECT_EQ(-4001, c.result);
    EXPECT_EQ(-1012, c.status);
    EXPECT_EQ(nullptr, c.out);
    EXPECT_EQ(0, hooks.counts().allocs) << "refused before anything is allocated";
    EXPECT_EQ(s.width, +c.ni.OutImage.ImageWidth);
    EXPECT_EQ(s.height, +c.ni.OutImage.ImageHeight);
  }
}

TEST(DoDespeckle, LogsInAndOutAtLevel1) {
  TempDir dir;
  // Declared after dir, so it is destroyed first and the directory outlasts the debug setting that
  // points to it.
  ScopedDebug debug(1, dir.path());
  const BWPage page = NoiseBWPage(13, 5, 3, 20);
  Despeckle(page.bits, DespeckleRecord(13, 5, 1, 2, 1));
  NIDATA gray = DespeckleRecord(13, 5, 1, 2, 1);
  gray.InImage.ScanMode = 2;
  Despeckle(page.bits, gray);
  // One accepted and one refused call give two of each line: a refusal must also pass the closing
  // log line.
  EXPECT_EQ(2, CountInFile(dir.file("DebugLog.Log"), "DoDespeckle DoDespeckle in\n"));
  EXPECT_EQ(2, CountInFile(dir.file("DebugLog.Log"), "DoDespeckle DoDespeckle out\n"));
}

}  // namespace
