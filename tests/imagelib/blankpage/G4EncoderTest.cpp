// SaveBWToG4Tiff around the coding walk: the size bytes, the refusals that leave the caller's
// buffer alone, the out-of-memory paths, the 24-bit size limit, the G4 TIFF header, the debug
// copy "Image_G4test.tif", the log lines and the debug dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "G4TestUtil.h"
#include "Interface.h"
#include "PixtrelTestUtil.h"
#include "TiffOracle.h"

namespace {

// The 9 alone gives the log lines the tests below read; the added high bit also turns on the image
// files.
constexpr uint32_t kDumpsOn = 0x40000000u | 9u;

// A caller's state: its image buffer (also the input), the record with marked size bytes.
struct Caller {
  // Kept apart from buffer because Save may replace buffer, so this copy is what the input is
  // compared with afterwards.
  BWPage page;
  uint8_t* buffer = nullptr;
  NIDATA ni;
  int32_t width, height;

  // Gives the pixels a heap block of their own, since Save gets the address of this pointer as its
  // output and the destructor hands the block to FreeMemory. The three marks differ from each
  // other, so a write to any one size byte shows up in SizeBytes().
  Caller(const BWPage& p, uint8_t compression) : page(p), width(p.width), height(p.height) {
    buffer = static_cast<uint8_t*>(malloc(p.bits.size()));
    memcpy(buffer, p.bits.data(), p.bits.size());
    memset(&ni, 0, sizeof ni);
    ni.OutImage.BW.Compression = compression;
    ni.OutImage.BW.G4SizeHighByte = 0xA1;
    ni.OutImage.BW.G4SizeMedianByte = 0xA2;
    ni.OutImage.BW.G4SizeLowByte = 0xA3;
  }
  // Frees whatever buffer points to at the end: the output after a good Save, the input block
  // after a refused one.
  ~Caller() { FreeMemory(buffer); }
  // With the page's own stride unless one is given.
  MSGOut Save(int32_t bytesPerLine = INT32_MIN) {
    // The same block goes in as the input and its address as the output slot. INT32_MIN means that
    // no stride was given, because a small negative stride such as -2 is itself a test case and
    // has to reach the function.
    return SaveBWToG4Tiff(buffer, &width, &height, bytesPerLine == INT32_MIN ? page.stride : bytesPerLine,
                          200, 300, &ni, &buffer);
  }
  // Joins the bytes from high to low, so 1, 0, 3 gives 65536 + 3 = 65539.
  uint32_t SizeBytes() const {
    return (uint32_t(ni.OutImage.BW.G4SizeHighByte) << 16) |
           (uint32_t(ni.OutImage.BW.G4SizeMedianByte) << 8) | ni.OutImage.BW.G4SizeLowByte;
  }
  // The buffer still holds the page and the size bytes their marks.
  void ExpectUntouched(const uint8_t* before) const {
    // The pointer is compared as well as the bytes, so a replaced block with equal contents also
    // fails. The caller has to take before ahead of Save.
    EXPECT_EQ(before, buffer);
    EXPECT_EQ(0, memcmp(buffer, page.bits.data(), page.bits.size()));
    EXPECT_EQ(0xA1A2A3u, SizeBytes());
  }
};

TEST(SaveBWToG4Tiff, SizeBytesHoldTheOutputLength) {
  struct Case {
    int rows;  // an all-white page codes rows + 24 bits
    uint8_t compression;
    uint32_t length;
    uint8_t high, median, low;
  };
  // The length is the bits rounded up to bytes, plus 168 for the TIFF header. 57 rows give 81
  // bits, 11 bytes and 179 in all. The last case is the one that reaches the high byte: 524288 +
  // 24 bits are 65539 bytes, or 0x010003.
  const Case cases[] = {
      {57, kBPCompressionG4Tiff, 179, 0, 0, 179},  // B = 81, L = 11
      {40, kBPCompressionG4Tiff, 176, 0, 0, 176},  // B = 64, L = 8
      {57, kBPCompressionG4Bare, 11, 0, 0, 11},          {40, kBPCompressionG4Bare, 8, 0, 0, 8},
      {8 * 65536, kBPCompressionG4Bare, 65539, 1, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    Caller caller(FilledBWPage(16, c.rows, true), c.compression);
    ASSERT_EQ(0, caller.Save());
    EXPECT_EQ(c.high, caller.ni.OutImage.BW.G4SizeHighByte);
    EXPECT_EQ(c.median, caller.ni.OutImage.BW.G4SizeMedianByte);
    EXPECT_EQ(c.low, caller.ni.OutImage.BW.G4SizeLowByte);
    EXPECT_EQ(c.length, caller.SizeBytes());
    const uint32_t codeStart = c.compression == kBPCompressionG4Tiff ? 168 : 0;
    // An all-white row is the single bit 1, and each case has at least 40 rows, so the first eight
    // rows fill the first code byte with ones.
    EXPECT_EQ(0xFF, caller.buffer[codeStart]) << "the page codes V0 per row";
  }
}

TEST(SaveBWToG4Tiff, RefusalsTouchNothing) {
  struct Case {
    const char* name;
    uint8_t compression;
    int32_t width, height, bytesPerLine;
    MSGOut result;
  };
  // Each case spoils one argument and leaves the others valid, so the result can be put down to
  // that argument. A width of 17 needs three bytes a row and is given two.
  const Case cases[] = {
      {"compression 0", 0, 16, 4, 2, ERR_NOTSUPPORT},
      {"compression 3", 3, 16, 4, 2, ERR_NOTSUPPORT},
      {"width 0", kBPCompressionG4Bare, 0, 4, 2, ERR_BADVALUE},
      {"negative width", kBPCompressionG4Tiff, -16, 4, 2, ERR_BADVALUE},
      {"height 0", kBPCompressionG4Bare, 16, 0, 2, ERR_BADVALUE},
      {"negative height", kBPCompressionG4Bare, 16, -1, 2, ERR_BADVALUE},
      {"rows shorter than the width", kBPCompressionG4Bare, 17, 4, 2, ERR_BADVALUE},
      {"negative BytesPerLine", kBPCompressionG4Bare, 16, 4, -2, ERR_BADVALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caller caller(StrokesBWPage(16, 4, 5, 3), c.compression);
    // The sizes are changed after construction, so the buffer still holds the whole 16 x 4 page
    // that ExpectUntouched compares.
    caller.width = c.width;
    caller.height = c.height;
    const uint8_t* before = caller.buffer;
    // Installed after the caller is built, so the counts cover Save alone.
    ScopedAllocHooks hooks;
    EXPECT_EQ(c.result, caller.Save(c.bytesPerLine));
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs) << "nothing allocated";
    caller.ExpectUntouched(before);
  }
}

// Walks through every allocation Save makes. A first run without failures finds how many there
// are; then each k from 1 to that number is made the point of failure on a new caller.
TEST(SaveBWToG4Tiff, WithoutMemoryTheCallersBufferStays) {
  for (uint8_t compression : {kBPCompressionG4Tiff, kBPCompressionG4Bare}) {
    // Count the allocations of a good run, then fail each of them in turn.
    int needed = 0;
    {
      Caller caller(TextLikeBWPage(400, 300, 100, 7), compression);
      ScopedAllocHooks hooks;
      ASSERT_EQ(0, caller.Save());
      needed = ScopedAllocHooks::counts().allocs;
    }
    ASSERT_GE(needed, 3) << "change lists, code and output";
    for (int k = 1; k <= needed; ++k) {
      SCOPED_TRACE(k);
      Caller caller(TextLikeBWPage(400, 300, 100, 7), compression);
      const uint8_t* before = caller.buffer;
      ScopedAllocHooks hooks;
      ScopedAllocHooks::counts().failFrom = k;
      EXPECT_EQ(ERR_LOWMEMORY, caller.Save());
      caller.ExpectUntouched(before);
      // The failing call is counted too. With k = 3, two allocations succeed, the third fails and
      // two frees must follow.
      EXPECT_EQ(k, ScopedAllocHooks::counts().allocs) << "it stops at the first failure";
      EXPECT_EQ(k - 1, ScopedAllocHooks::counts().frees) << "what was allocated is released";
    }
  }
}

TEST(SaveBWToG4Tiff, CodeLongerThanThePageGrowsItsBuffer) {
  // A 1 x 1 checkerboard codes in about 3 bits a pixel, well past width x height bits.
  const BWPage page = CheckerBWPage(611, 400, 1);
  {
    // This run shows that the code really outgrows the page's 244400 bits, so the failure forced
    // below is known to hit a growth that is needed.
    Caller caller(page, kBPCompressionG4Bare);
    ASSERT_EQ(0, caller.Save());
    EXPECT_GT(caller.SizeBytes() * 8u, 611u * 400u);
  }
  Caller caller(page, kBPCompressionG4Bare);
  const uint8_t* before = caller.buffer;
  ScopedAllocHooks hooks;
  // Only reallocations fail here, so the first allocations succeed and the error has to come from
  // enlarging a buffer that is already partly filled.
  ScopedAllocHooks::counts().failReallocs = true;
  EXPECT_EQ(ERR_LOWMEMORY, caller.Save()) << "the growth fails";
  caller.ExpectUntouched(before);
  EXPECT_GE(ScopedAllocHooks::counts().reallocs, 1);
}

TEST(SaveBWToG4Tiff, OutputsOf16MiBOrMoreAreRefused) {
  // 8192 x 6000 pixels of 1 x 1 checkerboard: over 18 MB of code.
  Caller caller(CheckerBWPage(8192, 6000, 1), kBPCompressionG4Bare);
  const uint8_t* before = caller.buffer;
  // At about 3 bits a pixel, 49152000 pixels make about 18432000 bytes, while three size bytes can
  // express at most 16777215.
  EXPECT_EQ(ERR_NOTSUPPORT, caller.Save());
  caller.ExpectUntouched(before);
}

// The limit is inclusive: 40 rows plus 24 closing bits are 64 bits, so 7 bytes are too few and 8
// are just enough.
TEST(G4Encode, ByteLimitIsTheLastByteThatFits) {
  const BWPage page = FilledBWPage(16, 40, true);  // B = 64, L = 8
  BPG4Code code;
  EXPECT_EQ(kBPG4TooLarge, bpG4Encode(RowsOf(page), 7, &code));
  ASSERT_EQ(kBPG4Done, bpG4Encode(RowsOf(page), 8, &code));
  EXPECT_EQ(64u, code.bits);
  // After kBPG4Done the code bytes belong to the caller, who has to free them.
  FreeMemory(code.bytes);
  EXPECT_EQ(kBPG4BadPage, bpG4Encode(BPPageRows{nullptr, 16, 40, 2, false}, 100, &code));
}

// No debug setting is made here. The packed page is 310 x 3508 = 1087480 bytes, so an allocation
// of 271870 bytes or more fails the test; an unpacked copy of the page, at a byte a pixel, would
// be far above that.
TEST(SaveBWToG4Tiff, WorkBuffersOfTheDumpsOnlyWhileDumpsAreOn) {
  const BWPage page = TextLikeBWPage(2480, 3508, 300, 8);
  const size_t packed = page.bits.size();
  Caller caller(page, kBPCompressionG4Bare);
  ScopedAllocHooks hooks;
  ASSERT_EQ(0, caller.Save());
  for (size_t size : ScopedAllocHooks::counts().allocSizes) EXPECT_LT(size, packed / 4);
}

// ---- G4 TIFF header ----

uint16_t U16(const uint8_t* p) {
  // Copied with memcpy because header fields need not be aligned for their type. The value comes
  // out in the host's byte order, which has to be little-endian to match the header.
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

TEST(G4TiffHeader, LayoutOfTheHeader) {
  const std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8};
  // Sized for 168 header bytes and 8 code bytes. The 0xCD filling makes sure that zeros found
  // later were really written.
  std::vector<uint8_t> out(176, 0xCD);
  ASSERT_EQ(0, bpWriteG4Tiff(code.data(), 16, 2, 2, 1, 1, 200, 300, "", out.data(), 8));
  const std::vector<uint8_t> head = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0B, 0x00};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  // Type 3 is a 16-bit value, 4 a 32-bit value and 5 a fraction stored elsewhere, so for tags 282
  // and 283 the value is an offset (146 and 154). Tag 273 points to the code at 168.
  const Entry entries[] = {{254, 4, 0},   {256, 4, 16}, {257, 4, 2}, {258, 3, 1},   {259, 3, 4},  {262, 3, 0},
                           {273, 4, 168}, {277, 3, 1},  {279, 4, 8}, {282, 5, 146}, {283, 5, 154}};
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(entries[i].tag);
    // Entries are 12 bytes each after the 8-byte file header and the 2-byte count, so the eleventh
    // starts at 130 and the table ends at 142.
    const uint8_t* e = &out[10 + 12 * i];
    EXPECT_EQ(entries[i].tag, U16(e));
    EXPECT_EQ(entries[i].type, U16(e + 2));
    EXPECT_EQ(1u, U32(e + 4));
    if (entries[i].type == 3) {
      // A 16-bit value fills the first half of the 4-byte field, and the other half must be zero.
      EXPECT_EQ(entries[i].value, U16(e + 8));
      EXPECT_EQ(0, U16(e + 10));
    } else {
      EXPECT_EQ(entries[i].value, U32(e + 8));
    }
  }
  // A zero offset to the next directory ends the list: the file has one page. The two resolution
  // fractions follow it, 200/1 and 300/1.
  EXPECT_EQ(0u, U32(&out[142]));
  EXPECT_EQ(200u, U32(&out[146]));
  EXPECT_EQ(1u, U32(&out[150]));
  EXPECT_EQ(300u, U32(&out[154]));
  EXPECT_EQ(1u, U32(&out[158]));
  // The fractions end at 162, and six zero bytes bring the start of the code to 168.
  for (int i = 162; i < 168; ++i) EXPECT_EQ(0, out[i]) << i;
  EXPECT_TRUE(std::equal(code.begin(), code.end(), out.begin() + 168));
}

TEST(G4TiffHeader, BadArgumentsWriteNothing) {
  const uint8_t code[4] = {1, 2, 3, 4};
  struct Case {
    const uint8_t* code;
    int32_t width, height, bytesPerLine, length;
  };
  const Case cases[] = {{nullptr, 16, 2, 2, 4},
                        {code, 0, 2, 2, 4},
                        {code, 16, -2, 2, 4},
                        {code, 16, 2, 0, 4},
                        {code, 16, 2, 2, -1}};
  for (const Case& c : cases) {
    // Exactly the header plus the 4 code bytes, filled with a mark so that even a partly written
    // header is noticed.
    std::vector<uint8_t> out(172, 0xCD);
    EXPECT_EQ(ERR_BADVALUE, bpWriteG4Tiff(c.code, c.width, c.height, c.bytesPerLine, 1, 1, 200, 200, "",
                                          out.data(), c.length));
    EXPECT_EQ(std::vector<uint8_t>(172, 0xCD), out);
  }
  EXPECT_EQ(ERR_BADVALUE, bpWriteG4Tiff(code, 16, 2, 2, 1, 1, 200, 200, "", nullptr, 4));
}

// ---- Debug copy, log lines and dumps ----

class G4Debug : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Log() const { return ReadFileText(dir.file("DebugLog.Log")); }
};

TEST_F(G4Debug, DebugCopyOnlyWhileImageDumpsAreOn) {
  const BWPage page = StrokesBWPage(100, 30, 9, 10);
  const std::string copy = dir.file("Image_G4test.tif");
  {
    ScopedDebug debug(9, dir.path());
    Caller caller(page, kBPCompressionG4Tiff);
    ASSERT_EQ(0, caller.Save());
    EXPECT_FALSE(FileExists(copy));
  }
  ScopedDebug debug(kDumpsOn, dir.path());
  {
    Caller caller(page, kBPCompressionG4Bare);
    ASSERT_EQ(0, caller.Save());
    EXPECT_FALSE(FileExists(copy)) << "bare output has no TIFF copy";
  }
  // The planted file is longer than the new TIFF, so writing over it without truncation would
  // leave a tail of x and fail the comparison.
  WriteFileText(copy, std::string(5000, 'x'), 0644);
  Caller caller(page, kBPCompressionG4Tiff);
  ASSERT_EQ(0, caller.Save());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(caller.buffer), caller.SizeBytes()), ReadFileText(copy))
      << "the older copy is replaced";
  // Removed first so that the mode checked below is that of a newly created file, not the 0644 of
  // the planted one.
  unlink(copy.c_str());
  Caller again(page, kBPCompressionG4Tiff);
  ASSERT_EQ(0, again.Save());
  struct stat st;
  ASSERT_EQ(0, stat(copy.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(G4Debug, UnwritableDebugCopyIsLoggedAndTheOutputStands) {
  ScopedDebug debug(kDumpsOn, dir.path());
  const std::string copy = dir.file("Image_G4test.tif");
  const std::string target = dir.file("elsewhere.tif");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // Each case puts something at the copy's path that must not be written through: a link to a file
  // with known contents, or a folder.
  const Case cases[] = {
      {"a symbolic link", [&] { ASSERT_EQ(0, symlink(target.c_str(), copy.c_str())); }},
      {"a folder", [&] { ASSERT_EQ(0, mkdir(copy.c_str(), 0700)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(target, "keep", 0600);
    c.plant();
    const BWPage page = StrokesBWPage(64, 20, 10, 5);
    Caller caller(page, kBPCompressionG4Tiff);
    ASSERT_EQ(0, caller.Save());
    EXPECT_EQ(ReadFileText(target), "keep") << "the link is not followed";
    EXPECT_NE(std::string::npos, Log().find("] Save tiff file \"" + copy + "\" failed.\n"));
    const std::string path = dir.file("check.tif");
    // The caller's TIFF is decoded by libtiff and compared with the page, which shows that the
    // failed copy did not spoil the real output.
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(caller.buffer, caller.buffer + caller.SizeBytes())));
    const LibtiffG4 r = ReadG4File(path);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ("", FirstDifference(page, r.strip));
    // unlink removes the link but fails on a folder, which rmdir then takes away, so the path is
    // free for the next case.
    if (unlink(copy.c_str()) != 0) rmdir(copy.c_str());
  }
}

TEST_F(G4Debug, LogLinesOfTheEncoder) {
  ScopedDebug debug(9, dir.path());
  const std::string pad26(26, ' ');
  struct Case {
    BWPage page;
    int sample;
  };
  BWPage big(80, 20);  // 200 bytes: byte 128 is row 12, byte 8
  big.bits[128] = 0x5A;
  // The white page is too short to have a byte 128, and the log then shows 0 rather than a pixel
  // value.
  const Case cases[] = {{FilledBWPage(16, 40, true), 0}, {big, 0x5A}};  // 80 bytes: no sample
  for (const Case& c : cases) {
    // The counts below are for one run, so the lines of the previous case have to go.
    unlink(dir.file("DebugLog.Log").c_str());
    Caller caller(c.page, kBPCompressionG4Tiff);
    ASSERT_EQ(0, caller.Save());
    const std::string log = Log();
    const std::string description = "] SrcBWRawData[128]=" + std::to_string(c.sample) + "\n" + pad26 +
                                    "w=" + std::to_string(c.page.width) + "\n" + pad26 +
                                    "h=" + std::to_string(c.page.height) + "\n" + pad26 +
                                    "Xresolution=200\n" + pad26;
    // The line break after mode=1 keeps the third description, which goes on with BytesPerLine,
    // out of this count.
    EXPECT_EQ(2, CountInFile(dir.file("DebugLog.Log"), description + "mode=1\n")) << log;
    EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"),
                             description + "mode=1,BytesPerLine=" + std::to_string(c.page.stride) + "\n"));
    EXPECT_NE(std::string::npos, log.find("      ->[BPstatistics:"));
    EXPECT_NE(std::string::npos, log.find("] SaveBWToG4Tiff in\n"));
    const uint64_t bits = Encode(c.page).bits;
    // The logged size includes the 168-byte header: 64 bits give 8 + 168 = 176. Both pages are
    // small enough for the high byte to be 0.
    const uint32_t size = uint32_t((bits + 7) / 8) + 168;
    EXPECT_NE(std::string::npos,
              log.find("] G4Size=" + std::to_string(size) + "\n\tpNi->OutImage.BW.G4SizeHighByte=0\n\t" +
                       "pNi->OutImage.BW.G4SizeMedianByte=" + std::to_string(size >> 8) +
                       "\n\tpNi->OutImage.BW.G4SizeLowByte=" + std::to_string(size & 255) +
                       "\n\tG4SizeWitheHeader=" + std::to_string(size) + "\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("] a1=-1,a2=-1,b1=-1,b2=-1,g4Code=" + std::to_string(bits) + "\n"));
  }
}

// Fails one allocation at a time while dumps are on. Losing memory for a dump must leave the
// result and the output as they were; losing it for the encoding itself must give ERR_LOWMEMORY.
TEST_F(G4Debug, DumpWithoutMemoryIsSkipped) {
  ScopedDebug debug(kDumpsOn, dir.path());
  const BWPage page = StrokesBWPage(120, 50, 3, 8);
  const std::vector<uint8_t> good = SaveG4(page, kBPCompressionG4Bare).out;
  int allocations = 0;
  {
    ScopedAllocHooks hooks;
    ASSERT_EQ(good, SaveG4(page, kBPCompressionG4Bare).out);
    allocations = ScopedAllocHooks::counts().allocs;
  }
  int skipped = 0;
  for (int k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(k);
    ScopedAllocHooks hooks;
    // Unlike failFrom, only the k-th allocation fails, so the encoder can go on after a dump it
    // had to skip.
    ScopedAllocHooks::counts().failOnly = k;
    const SavedG4 saved = SaveG4(page, kBPCompressionG4Bare);
    if (saved.result == 0) {
      EXPECT_EQ(good, saved.out);
      ++skipped;
    } else {
      EXPECT_EQ(ERR_LOWMEMORY, saved.result);
    }
  }
  EXPECT_EQ(4, skipped) << "the pixel array, its gray copy, the code bits and the packed dump";
}

// Checks the four dump files pixel by pixel against the page and against the code that Encode
// gives for it.
TEST_F(G4Debug, DumpsOfTheEncoder) {
  ScopedDebug debug(kDumpsOn, dir.path());
  BWPage page(10, 3);
  // Black at x = 2 to 4 in rows 0 and 1. The rows code in 10, 3 and 5 bits, which with the 24
  // closing bits makes 42 bits, or 6 bytes.
  page.Fill(2, 0, 5, 2, false);
  Caller caller(page, kBPCompressionG4Bare);
  ASSERT_EQ(0, caller.Save());
  const EncodedPage code = Encode(page);
  const TiffImage pixels = ReadTiffWithLibtiff(dir.file("BP_BinaryImg.tif"));
  const TiffImage black = ReadTiffWithLibtiff(dir.file("BP_BinaryImg2.tif"));
  const TiffImage codeBits = ReadTiffWithLibtiff(dir.file("BP_pGrayG4.tif"));
  const TiffImage packed = ReadTiffWithLibtiff(dir.file("BP_pBWG4.tif"));
  ASSERT_TRUE(pixels.ok && black.ok && codeBits.ok && packed.ok);
  EXPECT_EQ(8, pixels.bitsPerSample);
  EXPECT_EQ(1, packed.bitsPerSample);
  const std::string text = code.BitText();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool white = page.White(x, y);
      EXPECT_EQ(white ? 255 : 0, pixels.rows[y][x]);
      // The second dump is inverted and not scaled: 1 for black, 0 for white.
      EXPECT_EQ(white ? 0 : 1, black.rows[y][x]);
      const size_t i = size_t(y) * 10 + x;
      // The code is laid out one bit per pixel in page order, so this 30-pixel image shows the
      // first 30 of the 42 bits. Pixels past the end of a shorter code would be 0.
      EXPECT_EQ(i < text.size() ? text[i] - '0' : 0, codeBits.rows[y][x]) << i;
    }
  for (int y = 0; y < 3; ++y)
    for (int b = 0; b < 2; ++b) {
      // Here the bytes themselves fill the rows of a 1-bit image, two per row, so the 6 code bytes
      // fit exactly.
      const size_t i = size_t(y) * 2 + b;
      EXPECT_EQ(i < code.bytes.size() ? code.bytes[i] : 0, packed.rows[y][b]) << i;
    }
}

}  // namespace
