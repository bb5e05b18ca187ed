// DoFilter through the record: the refusals, the filter types and levels at their offsets, the area
// that the offsets and stride place, the channel sequence of each scan mode, the dumps, the log
// lines and running out of memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "FFilter.h"
#include "PageRandom.h"
#include "PixtrelArea.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"
#include "TiffOracle.h"

namespace {

// Exercises DoFilter by building a random page, describing it in an NIDATA record and checking the
// result code, the status word, the written-back size and the output bytes. Expected pixels come
// from running the engines directly on the same bytes, so these tests pin how the export routes a
// call and leave the filter arithmetic to other tests. The tests start from MakePage and
// FilterRecord, then adjust single record fields. Filter works on a copy of the record, which lets
// one record serve several calls, and a block that DoFilter allocates has to go back through
// FreeMemory.
constexpr int32_t kUnset = -7;

// bytes holds height x bytesPerLine bytes, so it includes any row padding; bits is per pixel, not
// per channel.
struct Page {
  int width, height, bits, bytesPerLine;
  std::vector<uint8_t> bytes;
};

Page MakePage(int width, int height, int bits, int bytesPerLine, uint32_t seed) {
  Page p{width, height, bits, bytesPerLine, std::vector<uint8_t>(size_t(bytesPerLine) * height)};
  PageRandom rnd(seed);
  // Three bytes in every 11 are raised by 90, which gives the filters steep steps to work on
  // besides the noise. The index runs through the padding too, so with a stride that is no
  // multiple of 11 the pattern shifts from row to row.
  for (size_t i = 0; i < p.bytes.size(); ++i)
    p.bytes[i] = uint8_t(100 + rnd.Below(40) + (i % 11 < 3 ? 90 : 0));
  return p;
}

NIDATA FilterRecord(const Page& p, uint8_t scanMode, uint8_t type, uint8_t level) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = scanMode;
  ni.InImage.BitsPerPixel = uint8_t(p.bits);
  ni.InImage.Channels = uint8_t(p.bits / 8);
  ni.InImage.Pixel = p.width;
  ni.InImage.Line = p.height;
  ni.InImage.BytesPerLine = p.bytesPerLine;
  // Engine passes the same 300 x 300; the two must stay equal, or the expected and the actual
  // output could come from different kernels.
  ni.InImage.XRes = ni.InImage.YRes = 300;
  // The page number returns in the dump names (PXF_0007_...) and in the CurPages=7 log line, so
  // changing it breaks those tests.
  ni.InImage.CurPages = 7;
  ni.FilterType = type;
  ni.FilterLevel = level;
  // A size no call would write: finding it afterwards shows that the record was left alone.
  ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = kUnset;
  return ni;
}

struct Call {
  // The starting result and status match no expected value, so a status word that DoFilter fails
  // to write shows up as a mismatch.
  MSGOut result = 1;
  int32_t status = 12345;
  NIDATA ni{};
  std::vector<uint8_t> out;  // the output block's bytes (height x stride), empty when none
};

// DoFilter into a new block; its bytes are kept and the block released.
Call Filter(const uint8_t* src, const NIDATA& ni, size_t outBytes) {
  Call c;
  c.ni = ni;
  uint8_t* out = nullptr;
  c.result = DoFilter(src, &out, &c.ni, nullptr, &c.status);
  // outBytes is the caller's claim about the block's size and must not exceed it. Tests that
  // expect no block may pass 0.
  if (out) c.out.assign(out, out + outBytes);
  FreeMemory(out);
  return c;
}

// The engine run directly on a page, as the export should run it.
std::vector<uint8_t> Engine(int32_t (*engine)(const uint8_t*, uint8_t**, int32_t, int32_t, int32_t, int32_t,
                                              int32_t, int32_t, int32_t, uint8_t, int32_t*),
                            const uint8_t* src, int bits, int code, int width, int height, int stride,
                            uint8_t level) {
  uint8_t* out = nullptr;
  int32_t status = 1;
  EXPECT_EQ(0, engine(src, &out, bits, code, width, height, stride, 300, 300, level, &status));
  std::vector<uint8_t> bytes;
  // Copies whole rows, padding included, so a comparison with the export's output covers the
  // padding bytes as well.
  if (out) bytes.assign(out, out + size_t(height) * stride);
  FreeMemory(out);
  return bytes;
}

TEST(DoFilter, Refusals) {
  const Page p = MakePage(12, 6, 8, 12, 1);
  const struct {
    const char* what;
    bool src, output, record, status;
    uint8_t scanMode;
    MSGOut result;
    // The value expected in the local status variable. With no status word passed, that variable
    // keeps its 12345 although the call succeeds.
    int32_t statusWord;
  } cases[] = {
      {"no record", true, true, false, true, 2, -4003, -1013},
      {"no source", false, true, true, true, 2, -4007, -1018},
      {"no output pointer", true, false, true, true, 2, -4007, -1018},
      {"scan mode 0", true, true, true, true, 0, -4003, -1006},
      {"scan mode 1", true, true, true, true, 1, -4003, -1006},
      {"scan mode 1 of JPEG input", true, true, true, true, 0x81, -4003, -1006},
      {"no status word", true, true, true, false, 2, 0, 12345},
      {"gray", true, true, true, true, 2, 0, 0},
      {"gray of JPEG input", true, true, true, true, 0x82, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    NIDATA ni = FilterRecord(p, k.scanMode, 1, 5);
    uint8_t* out = nullptr;
    int32_t status = 12345;
    EXPECT_EQ(k.result, DoFilter(k.src ? p.bytes.data() : nullptr, k.output ? &out : nullptr,
                                 k.record ? &ni : nullptr, nullptr, k.status ? &status : nullptr));
    EXPECT_EQ(k.statusWord, status);
    // Success, an allocated block and a written size go together here; each refused call must
    // leave both the pointer and the size untouched.
    const bool ran = k.result == 0;
    EXPECT_EQ(ran, out != nullptr);
    EXPECT_EQ(ran ? 12 : kUnset, +ni.OutImage.ImageWidth);
    EXPECT_EQ(ran ? 6 : kUnset, +ni.OutImage.ImageHeight);
    FreeMemory(out);
  }
}

// FilterType (offset 174) picks the engine; any other value does nothing but write the size back.
// FilterLevel (175) is capped at 15.
TEST(DoFilter, TypeAndLevelFromTheirOffsets) {
  const Page p = MakePage(23, 9, 8, 25, 2);
  const struct {
    uint8_t type, level;
    int32_t (*engine)(const uint8_t*, uint8_t**, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, uint8_t, int32_t*);
    uint8_t engineLevel;
  } cases[] = {{1, 3, fBlur, 3},          {2, 40, fSharpen, 15}, {3, 9, fUnsharpMask, 9},
               {3, 15, fUnsharpMask, 15}, {2, 16, fSharpen, 15}, {1, 255, fBlur, 15},
               {0, 5, nullptr, 0},        {4, 5, nullptr, 0},    {255, 5, nullptr, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(k.type) << " level " << int(k.level));
    // Type and level start at 0 and are then set through raw bytes 174 and 175, so the test fails
    // if the record's layout moves, even where the field names still compile.
    NIDATA ni = FilterRecord(p, 2, 0, 0);
    uint8_t* raw = reinterpret_cast<uint8_t*>(&ni);
    raw[174] = k.type;
    raw[175] = k.level;
    std::vector<uint8_t> host(p.bytes.size(), 0x3C);
    // With an engine, the null pointer makes DoFilter allocate. Without one, a caller's buffer is
    // passed in, to show that neither the pointer nor a single 0x3C byte changes.
    uint8_t* out = k.engine ? nullptr : host.data();
    int32_t status = 1;
    ASSERT_EQ(0, DoFilter(p.bytes.data(), &out, &ni, nullptr, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(23, +ni.OutImage.ImageWidth);
    EXPECT_EQ(9, +ni.OutImage.ImageHeight);
    if (!k.engine) {
      EXPECT_EQ(host.data(), out) << "*ppDes is left alone";
      EXPECT_EQ(std::vector<uint8_t>(p.bytes.size(), 0x3C), host);
      // Skips FreeMemory, because out still points into host, which the vector owns.
      continue;
    }
    ASSERT_NE(nullptr, out);
    EXPECT_TRUE(Engine(k.engine, p.bytes.data(), 8, 0, 23, 9, 25, k.engineLevel) ==
                std::vector<uint8_t>(out, out + p.bytes.size()));
    FreeMemory(out);
  }
}

// Scan mode 2 gives the gray engine, 4 (RGB) code 1, 8 (RGBX) code 2 and 16 (XRGB) code 5: colour
// pages are filtered in their luminance. A 4-byte code on 3-byte pixels is refused.
TEST(DoFilter, ChannelSequenceOfEachScanMode) {
  // Beyond the plain modes: 0x84 acts as 4, RGB accepts 4-byte pixels, and mode 32 falls to code
  // 0. Gray at 16 bits is refused with a different result code than a 4-byte sequence on 24 bits.
  const struct {
    uint8_t scanMode;
    int bits, code;
    MSGOut result;
    int32_t status;
  } cases[] = {
      {2, 8, 0, 0, 0},           {4, 24, 1, 0, 0},         {0x84, 24, 1, 0, 0}, {8, 32, 2, 0, 0},
      {16, 32, 5, 0, 0},         {4, 32, 1, 0, 0},         {32, 24, 0, 0, 0},   {8, 24, 2, -4003, -1007},
      {16, 24, 5, -4003, -1007}, {2, 16, 0, -4002, -1006},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "scan mode " << int(k.scanMode) << ", " << k.bits << " bits");
    // Three padding bytes follow each row: 17 pixels of 24 bits take 51 bytes, so the stride is
    // 54.
    const Page p = MakePage(17, 11, k.bits, 17 * k.bits / 8 + 3, 3);
    const Call c = Filter(p.bytes.data(), FilterRecord(p, k.scanMode, 1, 12), p.bytes.size());
    EXPECT_EQ(k.result, c.result);
    EXPECT_EQ(k.status, c.status);
    EXPECT_EQ(17, +c.ni.OutImage.ImageWidth) << "written whatever the engine's result";
    if (k.result != 0) {
      EXPECT_TRUE(c.out.empty());
      continue;
    }
    EXPECT_TRUE(Engine(fBlur, p.bytes.data(), k.bits, k.code, 17, 11, p.bytesPerLine, 12) == c.out);
  }
  // Asks only for the channel sequence, so a null source will do; mode 4 must give code 1.
  EXPECT_EQ(1,
            PXLocateSource(nullptr, FilterRecord(MakePage(1, 1, 24, 3, 1), 4, 1, 1).InImage).channelSequence);
}

// The offsets place the area: the output is the filtered cut-out, rows of the page's stride; in
// place it lands at the start of the page. A stride of 0 (or below the row) takes the packed row.
TEST(DoFilter, OffsetsAndStridePlaceTheArea) {
  const Page page = MakePage(40, 30, 24, 40 * 3 + 4, 4);
  const int x0 = 7, y0 = 5, width = 25, height = 19, stride = page.bytesPerLine;
  // The cut-out is a page of its own: the engine sees nothing beyond its border, so a match proves
  // that DoFilter does not let neighbouring page pixels leak into the area's edges. The bytes
  // after each 75-byte row are zero.
  std::vector<uint8_t> cut(size_t(stride) * height, 0);
  for (int y = 0; y < height; ++y)
    memcpy(&cut[size_t(y) * stride], &page.bytes[size_t(y0 + y) * stride + x0 * 3], size_t(width) * 3);
  const std::vector<uint8_t> expected = Engine(fSharpen, cut.data(), 24, 1, width, height, stride, 11);
  NIDATA ni = FilterRecord(page, 4, 2, 11);
  // Only the size and offsets change; BytesPerLine stays the page's 124, so the area begins at
  // byte 5 x 124 + 7 x 3 = 641.
  ni.InImage.Pixel = width;
  ni.InImage.Line = height;
  ni.InImage.XOffset = x0;
  ni.InImage.YOffset = y0;
  const Call c = Filter(page.bytes.data(), ni, size_t(stride) * height);
  ASSERT_EQ(0, c.result);
  // The first 75 bytes of a row are filtered pixels; the other 49 must be zero, not page content.
  for (int y = 0; y < height; ++y)
    for (int k = 0; k < stride; ++k)
      ASSERT_EQ(k < width * 3 ? expected[size_t(y) * stride + k] : 0, c.out[size_t(y) * stride + k])
          << y << " " << k;
  // Source and destination are now one buffer. The result is expected from byte 0, not from byte
  // 641 where the area was read, and only the pixel bytes of each row are compared.
  std::vector<uint8_t> inPlace = page.bytes;
  uint8_t* out = inPlace.data();
  int32_t status = 1;
  ASSERT_EQ(0, DoFilter(inPlace.data(), &out, &ni, nullptr, &status));
  EXPECT_EQ(inPlace.data(), out);
  for (int y = 0; y < height; ++y)
    EXPECT_EQ(0, memcmp(&expected[size_t(y) * stride], &inPlace[size_t(y) * stride], size_t(width) * 3)) << y;
  // The packed row for a stride of 0 or one below the row.
  const Page packed = MakePage(31, 8, 8, 31, 5);
  // The row needs 31 bytes, so 30 is one short; all three values must act as a stride of 31.
  for (int32_t given : {0, 30, -5}) {
    NIDATA g = FilterRecord(packed, 2, 3, 15);
    g.InImage.BytesPerLine = given;
    const Call r = Filter(packed.bytes.data(), g, packed.bytes.size());
    ASSERT_EQ(0, r.result) << given;
    EXPECT_TRUE(Engine(fUnsharpMask, packed.bytes.data(), 8, 0, 31, 8, 31, 15) == r.out) << given;
  }
}

TEST(DoFilter, DumpsOnlyWithImageDumpsOn) {
  for (const bool dumps : {false, true})
    for (const int bits : {8, 24}) {
      SCOPED_TRACE(::testing::Message() << (dumps ? "dumps on" : "dumps off") << ", " << bits << " bits");
      // A new directory for each combination, so that a dump from an earlier round cannot satisfy
      // the check.
      TempDir dir;
      ScopedDebug debug(dumps ? (kPXDebugImageBit | 1) : 1, dir.path());
      const Page p = MakePage(19, 7, bits, 19 * bits / 8, 6);
      const Call c = Filter(p.bytes.data(), FilterRecord(p, bits == 8 ? 2 : 4, 1, 8), p.bytes.size());
      ASSERT_EQ(0, c.result);
      struct stat st {};
      const bool haveSource = stat(dir.file("PXF_0007_pSrc.tif").c_str(), &st) == 0;
      EXPECT_EQ(dumps, haveSource);
      EXPECT_EQ(dumps, stat(dir.file("PXF_0007_pDes.tif").c_str(), &st) == 0);
      if (!dumps) continue;
      // st was last filled by the stat of the pDes file, so this is that file's mode.
      EXPECT_EQ(0600u, st.st_mode & 0777) << "page content stays private";
      const TiffImage source = ReadTiffWithLibtiff(dir.file("PXF_0007_pSrc.tif"));
      const TiffImage output = ReadTiffWithLibtiff(dir.file("PXF_0007_pDes.tif"));
      ASSERT_TRUE(source.ok && output.ok);
      ASSERT_EQ(7u, output.rows.size());
      for (int y = 0; y < 7; ++y) {
        // The source dump must hold the input rows, and the output dump the rows that DoFilter
        // returned.
        EXPECT_EQ(std::vector<uint8_t>(&p.bytes[size_t(y) * p.bytesPerLine],
                                       &p.bytes[size_t(y + 1) * p.bytesPerLine]),
                  source.rows[size_t(y)]);
        EXPECT_EQ(
            std::vector<uint8_t>(&c.out[size_t(y) * p.bytesPerLine], &c.out[size_t(y + 1) * p.bytesPerLine]),
            output.rows[size_t(y)]);
      }
    }
}

TEST(DoFilter, LogLines) {
  TempDir dir;
  ScopedDebug debug(0x80000003u, dir.path());
  const Page p = MakePage(10, 4, 24, 30, 7);
  NIDATA ni = FilterRecord(p, 4, 2, 6);
  Filter(p.bytes.data(), ni, p.bytes.size());
  // One pointer serves the three refused calls below; none of them allocates, so nothing has to be
  // freed.
  uint8_t* out = nullptr;
  // No status pointer is given, yet the log must still report Status=-1013.
  DoFilter(p.bytes.data(), &out, nullptr, nullptr, nullptr);
  DoFilter(nullptr, &out, &ni, nullptr, nullptr);
  ni.InImage.ScanMode = 1;
  DoFilter(p.bytes.data(), &out, &ni, nullptr, nullptr);
  const std::string log = ReadFileText(dir.file("DebugLog.Log"));
  // Lines are looked up as substrings in no set order. Those with a real address stop at 0x, since
  // the address differs between runs.
  for (const char* line :
       {"DoFilter In: pSrc=0x", "DoFilter In: pNi->InImage.ScanType=0x1, pNi->InImage.ScanMode=0x4\n",
        "DoFilter In: pNi->InImage.CurPages=7\n",
        "DoFilter Out: OutImage.ImageWidth=10, OutImage.ImageHeight=4\n", "DoFilter Out: *pDes=0x",
        "DoFilter Out: Msg=0, Status=0\n", "DoFilter Error!!Bad value: pNi=(nil)\n",
        "DoFilter Out: Msg=-4003, Status=-1013\n",
        "DoFilter Error!!Illegal input buffer: pSrc=(nil), pDes=0x",
        "DoFilter Out: Msg=-4007, Status=-1018\n", "DoFilter Error!!Bad value: pNi->InImage.ScanMode=1\n",
        "DoFilter Out: Msg=-4003, Status=-1006\n", "fSharpen In: byFilter=6\n"})
    EXPECT_NE(std::string::npos, log.find(line)) << line;
}

TEST(DoFilter, RunningOutOfMemory) {
  const Page p = MakePage(30, 9, 32, 120, 8);
  for (const bool kernel : {false, true}) {
    SCOPED_TRACE(kernel ? "the kernel's rows" : "the output");
    // Declared inside the loop, so each round starts with its own counts and a single failure set.
    ScopedAllocHooks hooks;
    if (kernel)
      hooks.counts().sysFailOnly = 1;
    else
      hooks.counts().failOnly = 1;
    const Call c = Filter(p.bytes.data(), FilterRecord(p, 16, 2, 8), p.bytes.size());
    EXPECT_EQ(-4001, c.result);
    EXPECT_EQ(-1012, c.status);
    EXPECT_TRUE(c.out.empty());
    EXPECT_EQ(30, +c.ni.OutImage.ImageWidth);
    // The refused output request is itself counted in allocs but has nothing to free, hence the 1
    // taken off; in the kernel round the two counts must be equal.
    EXPECT_EQ(hooks.counts().allocs - (kernel ? 0 : 1), hooks.counts().frees) << "every block had goes back";
  }
  // A stride past 32 bits cannot reach the engines; an output past the allocator's 32 bits is
  // missing memory. Neither reads the page.
  const uint8_t dummy = 0;
  NIDATA wide = FilterRecord(p, 16, 1, 8);
  // The record's stride of 120 is below this row, so the packed row counts: 0x7FFFFFFF x 4 =
  // 0x1FFFFFFFC bytes, too large for a 32-bit stride.
  wide.InImage.Pixel = 0x7FFFFFFF;
  ScopedAllocHooks hooks;
  Call c = Filter(&dummy, wide, 0);
  EXPECT_EQ(-4003, c.result);
  EXPECT_EQ(-1007, c.status);
  // Now the row fits, at 0x40000000 bytes, but 16 of them make 0x400000000, more than a 32-bit
  // size holds.
  wide.InImage.Pixel = 0x10000000;
  wide.InImage.Line = 16;
  c = Filter(&dummy, wide, 0);
  EXPECT_EQ(-4001, c.result);
  EXPECT_EQ(-1012, c.status);
  // Both calls have to fail before the allocator is asked for anything.
  EXPECT_EQ(0, hooks.counts().allocs);
}

}  // namespace
