// The JFIF assembler byte for byte: the headers it writes for gray, colour and 1-bit pages, restart
// markers and DRI, its result codes, allocation retries and growth, the revisions of the earlier
// builds, and the MCU count and quantisation tables of a JPEG job.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineFaults.h"
#include "TestProfile.h"
#include "ZELKJFIFWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural order.
const uint8_t kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Both tables are typed out apart from the assembler's own JfifLuminanceQuantTable and
// JfifChrominanceQuantTable, so a wrong entry there shows up as a mismatch instead of being
// compared with itself.
const uint8_t kK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The zigzag order of T.81 walked along the anti-diagonals: natural index of each zigzag position.
std::vector<int> Zigzag() {
  // The sum s = row + column names one anti-diagonal of the 8 x 8 block. From s = 8 on the
  // diagonal no longer starts at row 0, so rows run from s - 7 to 7. Even diagonals are walked
  // upwards and odd ones downwards: s = 1 gives 1, 8 and s = 2 gives 16, 9, 2.
  std::vector<int> order;
  for (int s = 0; s < 15; ++s) {
    int low = s < 8 ? 0 : s - 7, high = s < 8 ? s : 7;
    for (int k = 0; k <= high - low; ++k) {
      int row = s % 2 == 0 ? high - k : low + k;
      order.push_back(row * 8 + (s - row));
    }
  }
  return order;
}

// A record that frees itself.
struct Record {
  // Zero-initialised, so a test that sets nothing more runs with restart interval 0, sampling 0
  // and no frame height. The destructor needs the pointers to be null if nothing was ever
  // allocated.
  _JFIF j = {};
  Record(uint32_t bits, uint32_t width, uint32_t height) {
    j.dwBitsPerPixel = bits;
    j.dwWidth = width;
    j.dwHeight = height;
    // The two resolutions differ so that swapping them in the APP0 segment would be noticed.
    j.wXResolution = 300;
    j.wYResolution = 200;
    j.pQuantTableY = kK1;
    j.pQuantTableC = kK2;
  }
  ~Record() { ZELKJFIFFree(&j); }
  int Append(const Bytes& data) {
    return ZELKJFIFWrite(&j, data.data(), static_cast<int32_t>(data.size()), 0);
  }
  // Null data with length 0 is accepted here because the last argument marks the final call, which
  // puts the headers in front of the data.
  int Finish() { return ZELKJFIFWrite(&j, nullptr, 0, 1); }
  // Meaningful only after a successful Finish: until then dwLength also counts the 1024 bytes
  // reserved for the headers.
  Bytes File() const { return Bytes(j.pJFIF, j.pJFIF + j.dwLength); }
};

// Each value is cut to its low byte, so callers must split 16-bit fields themselves, high byte
// first, as in 300 >> 8 and 300 & 0xFF.
void Put(Bytes* b, std::initializer_list<int> bytes) {
  for (int v : bytes) b->push_back(static_cast<uint8_t>(v));
}

// SOI and APP0 take 20 bytes. The comment segment adds a 4-byte head and its text, and its length
// field counts itself but not the marker: 54 characters give a length of 56 and a segment of 58
// bytes.
Bytes Opening(size_t commentText = 54) {
  Bytes b;
  Put(&b,
      {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 0, 1, 300 >> 8, 300 & 0xFF, 0, 200, 0, 0});
  Put(&b, {0xFF, 0xFE, 0, static_cast<int>(commentText + 2)});
  b.resize(b.size() + commentText, 0);  // the text, checked on its own
  return b;
}

// The length 67 is 2 for the field itself, 1 for the table id and 64 entries, which makes 69 bytes
// with the marker. DQT stores its entries in zigzag order, so the natural-order table is reordered
// on the way in.
Bytes QuantSegment(int id, const uint8_t* table) {
  Bytes b;
  Put(&b, {0xFF, 0xDB, 0, 67, id});
  for (int natural : Zigzag()) b.push_back(table[natural]);
  return b;
}

// Compares a file with the expected bytes, the comment text aside (which must be printable and
// blank-padded).
void ExpectFile(const Bytes& file, const Bytes& want, size_t commentText = 54) {
  // The sizes must agree before the text is cut out by offset below. A failed ASSERT leaves only
  // this helper, so the calling test carries on.
  ASSERT_EQ(file.size(), want.size());
  const size_t textAt = 24;
  std::string text(file.begin() + textAt, file.begin() + static_cast<std::ptrdiff_t>(textAt + commentText));
  EXPECT_EQ(text.find_first_not_of(" abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,'-"),
            std::string::npos)
      << text;
  // A text that filled the whole field would fail here; at least one blank has to be left at its
  // end.
  EXPECT_EQ(text.back(), ' ');
  // The expected bytes hold zeros where the text stands, so the same range is zeroed in a copy of
  // the file and everything around it is still compared exactly.
  Bytes masked = file;
  std::fill(masked.begin() + textAt, masked.begin() + static_cast<std::ptrdiff_t>(textAt + commentText), 0);
  EXPECT_EQ(masked, want);
}

// The first block contains a stuffed FF 00, which has to pass through unchanged and must not be
// taken for a marker.
const Bytes kData1 = {0x12, 0x34, 0xFF, 0x00, 0x56}, kData2 = {0x78, 0x9A};

// With restart interval 0 the two blocks are joined with nothing between them, and a single EOI
// follows the last one.
TEST(JfifLayout, AGrayPageOfTwoHeaderlessBlocks) {
  Record r(8, 0x123, 0x456);
  ASSERT_EQ(r.Append(kData1), 1);
  ASSERT_EQ(r.Append(kData2), 1);
  ASSERT_EQ(r.Finish(), 1);
  Bytes want = Opening();
  Bytes dqt = QuantSegment(0, kK1);
  want.insert(want.end(), dqt.begin(), dqt.end());
  // SOF0 stores the height before the width, and the four different bytes of 0x456 and 0x123
  // expose a swap of either fields or bytes. The length 11 is 8 + 3 for the one component.
  Put(&want, {0xFF, 0xC0, 0, 11, 8, 0x04, 0x56, 0x01, 0x23, 1, 1, 0x11, 0});
  // The first 216 bytes are the luminance DC and AC segments (33 + 183), all that a gray page
  // refers to. A colour page takes all 432, which adds the chrominance pair.
  want.insert(want.end(), HuffmanStuff, HuffmanStuff + 216);
  Put(&want, {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
  want.insert(want.end(), kData1.begin(), kData1.end());
  want.insert(want.end(), kData2.begin(), kData2.end());
  Put(&want, {0xFF, 0xD9});
  ExpectFile(r.File(), want);
  // The headers end where the data began.
  EXPECT_EQ(r.j.pJFIF + r.j.dwLength, static_cast<uint8_t*>(r.j.pAllocation) + 1024 + 5 + 2 + 2);
}

TEST(JfifLayout, AColourPageWithBothTables) {
  // Indexed by dwSampling; each byte holds the horizontal factor in its high half and the vertical
  // one in its low half. Code 1 therefore means 2 x 1 and code 2 means 1 x 2. Only the Y component
  // carries it, the other two stay at 0x11.
  const uint8_t sampling[4] = {0x11, 0x21, 0x12, 0x22};
  for (uint32_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    Record r(24, 640, 480);
    r.j.dwSampling = s;
    ASSERT_EQ(r.Append(kData1), 1);
    ASSERT_EQ(r.Finish(), 1);
    Bytes want = Opening();
    // The chrominance table comes first in the file, although its id is the higher one.
    for (const Bytes& dqt : {QuantSegment(1, kK2), QuantSegment(0, kK1)})
      want.insert(want.end(), dqt.begin(), dqt.end());
    Put(&want, {0xFF, 0xC0, 0, 17, 8, 480 >> 8, 480 & 0xFF, 640 >> 8, 640 & 0xFF, 3, 1, sampling[s], 0, 2,
                0x11, 1, 3, 0x11, 1});
    want.insert(want.end(), HuffmanStuff, HuffmanStuff + 432);
    Put(&want, {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    want.insert(want.end(), kData1.begin(), kData1.end());
    Put(&want, {0xFF, 0xD9});
    ExpectFile(r.File(), want);
  }
  // Without the chrominance table only DQT 0 is written.
  Record r(24, 8, 8);
  // Finish alone is enough, as only the headers matter. The table is looked for at offset 78,
  // right behind the 20-byte opening and the 58-byte comment, where DQT 1 would otherwise stand.
  r.j.pQuantTableC = nullptr;
  ASSERT_EQ(r.Finish(), 1);
  Bytes file = r.File();
  Bytes dqt0 = QuantSegment(0, kK1);
  EXPECT_TRUE(std::equal(dqt0.begin(), dqt0.end(), file.begin() + 20 + 58));
}

TEST(JfifLayout, ARestartIntervalPutsRestartMarkersBetweenBlocksAndADRIBeforeSOS) {
  Record r(8, 64, 64);
  r.j.iRestartInterval = 5;
  // The second block brings its own EOI. It must be dropped and replaced by the restart marker,
  // since an EOI in mid-file would end the image there.
  for (const Bytes& block : {Bytes{1, 2}, Bytes{3, 4, 0xFF, 0xD9}, Bytes{5}}) ASSERT_EQ(r.Append(block), 1);
  ASSERT_EQ(r.Finish(), 1);
  Bytes file = r.File();
  Bytes want = {0xFF, 0xDD, 0, 4, 0,    5,    0xFF, 0xDA, 0,    8,    1, 1,    0,   0,
                63,   0,    1, 2, 0xFF, 0xD0, 3,    4,    0xFF, 0xD1, 5, 0xFF, 0xD9};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), file.end() - static_cast<std::ptrdiff_t>(want.size())));
  EXPECT_EQ(r.j.dwChunkCount, 3u);
}

TEST(JfifLayout, RestartMarkersCountModuloEight) {
  Record r(8, 64, 64);
  r.j.iRestartInterval = 1;
  // Ten blocks need nine markers between them: RST0 to RST7 and then RST0 again after the ninth
  // block. Each block is one byte with a two-byte marker behind it, hence the 30 bytes compared.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(r.Append({static_cast<uint8_t>(i)}), 1);
  ASSERT_EQ(r.Finish(), 1);
  Bytes file = r.File();
  Bytes data(file.end() - 30, file.end());
  Bytes want;
  for (int i = 0; i < 10; ++i) {
    want.push_back(static_cast<uint8_t>(i));
    Put(&want, {0xFF, i < 9 ? 0xD0 + i % 8 : 0xD9});
  }
  EXPECT_EQ(data, want);
}

TEST(JfifLayout, OneBitDataGetsABilevelHeaderAndNoEOI) {
  // The width needs more than 16 bits, which shows that the bilevel header stores 32-bit
  // big-endian sizes. That header is 20 bytes long and the data follows at once, with no JPEG
  // segments.
  Record r(1, 0x10203, 0x405);
  ASSERT_EQ(r.Append({0xAA, 0x55}), 1);
  ASSERT_EQ(r.Finish(), 1);
  EXPECT_EQ(r.File(),
            (Bytes{0, 0, 1, 0, 0, 1, 2, 3, 0, 0, 4, 5, 0, 0, 0, 0x80, 0x10, 0, 0, 0x40, 0xAA, 0x55}));
}

TEST(JfifLayout, AFinalCallOnAFreshRecordGivesTheHeadersAlone) {
  Record r(8, 16, 16);
  ASSERT_EQ(r.Finish(), 1);
  Bytes file = r.File();
  // The sum is opening, comment, one DQT, SOF0, the luminance Huffman tables and SOS. Without any
  // data there is no EOI either, so SOS ends the file.
  ASSERT_EQ(file.size(), 20u + 58 + 69 + 13 + 216 + 10);
  EXPECT_EQ(Bytes(file.end() - 10, file.end()), (Bytes{0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}));
}

TEST(JfifLayout, TheOlderBuildWritesA50ByteComment) {
  ScopedBuildProfile older(FindBuildProfile("Dumos-0.9.2014.1014"));
  Record r(8, 16, 16);
  ASSERT_EQ(r.Append(kData2), 1);
  ASSERT_EQ(r.Finish(), 1);
  Bytes file = r.File();
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 24), (Bytes{0xFF, 0xFE, 0, 52}));
  EXPECT_EQ(file.size(), 20u + 54 + 69 + 13 + 216 + 10 + 2 + 2);
}

// ---- Result codes ----

TEST(JfifCodes, RefuseBadArguments) {
  EXPECT_EQ(ZELKJFIFWrite(nullptr, kData1.data(), 5, 0), -1);
  EXPECT_EQ(ZELKJFIFWrite(nullptr, nullptr, 0, 1), -1);
  Record r(8, 16, 16);
  EXPECT_EQ(ZELKJFIFWrite(&r.j, kData1.data(), 5, -1), -1);
  EXPECT_EQ(ZELKJFIFWrite(&r.j, kData1.data(), -5, 0), -1);
  EXPECT_EQ(ZELKJFIFWrite(&r.j, nullptr, 5, 0), -1);
  // The refusals come before any memory is taken, so a rejected first call leaves the record as
  // unused as it was.
  EXPECT_EQ(r.j.pAllocation, nullptr);
}

TEST(JfifCodes, TheRestartIntervalRangeDependsOnTheBuild) {
  // The interval is checked on the first append, not at completion. The upper limit of 65535 is
  // the largest value the 16-bit DRI field can hold; -1, which asks for a computed interval, is
  // refused by the builds listed here with -8 for it.
  struct Case {
    const char* build;
    int32_t interval;
    int want;
  } cases[] = {
      {"Darul-0.9.2015.707", -2, -8},   {"Darul-0.9.2015.707", 65536, -8},  {"Darul-0.9.2015.707", -1, 1},
      {"Darul-0.9.2015.707", 65535, 1}, {"Rinix-0.9.2015.120", -1, -8},     {"Rinix-0.9.2015.120", 0, 1},
      {"Dumos-0.9.2014.1014", -1, -8},  {"Dumos-0.9.2014.1014", 65536, -8}, {"Bulus-0.9.2015.707", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.build << " " << c.interval);
    ScopedBuildProfile build(FindBuildProfile(c.build));
    Record r(8, 16, 16);
    r.j.iRestartInterval = c.interval;
    EXPECT_EQ(r.Append(kData1), c.want);
  }
}

TEST(JfifCodes, CompletionNeedsALuminanceTableAndAKnownFormat) {
  // Each case appends successfully and fails only at Finish, so a caller learns of a missing table
  // or unknown depth late. Gray ignores dwSampling, which is why the value 4 is refused for colour
  // alone.
  struct Case {
    const char* name;
    uint32_t bits, sampling;
    bool luminance;
    int want;
  } cases[] = {{"gray without a table", 8, 0, false, -1},
               {"colour without a table", 24, 0, false, -1},
               {"colour sampling 4", 24, 4, true, -1},
               {"gray sampling 4", 8, 4, true, 1},
               {"16 bits", 16, 0, true, -1},
               {"no depth", 0, 0, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(c.bits, 16, 16);
    r.j.dwSampling = c.sampling;
    if (!c.luminance) r.j.pQuantTableY = nullptr;
    ASSERT_EQ(r.Append(kData1), 1);
    EXPECT_EQ(r.Finish(), c.want);
  }
}

TEST(JfifCodes, AComputedIntervalMustSucceedInTheCurrentBuilds) {
  // Interval -1 with a frame height that is no multiple of 16: the MCU count fails with -1.
  Record r(8, 64, 64);
  r.j.iRestartInterval = -1;
  r.j.dwFrameHeight = 8;
  ASSERT_EQ(r.Append(kData1), 1);
  EXPECT_EQ(r.Finish(), -1);
  // And with no frame height to compute it from.
  Record none(8, 64, 64);
  none.j.iRestartInterval = -1;
  ASSERT_EQ(none.Append(kData1), 1);
  EXPECT_EQ(none.Finish(), -1);
  // A given interval survives a failing computation; a good one replaces it.
  for (uint32_t frame : {8u, 32u}) {
    Record given(8, 64, 64);
    given.j.iRestartInterval = 3;
    given.j.dwFrameHeight = frame;
    ASSERT_EQ(given.Append(kData1), 1);
    ASSERT_EQ(given.Finish(), 1);
    Bytes file = given.File();
    // A frame height of 32 on a 64-pixel wide gray page gives 8 blocks across and 4 down, so 32
    // replaces the given 3. A height of 8 cannot be computed, and 3 stays.
    uint8_t want = frame == 8 ? 3 : 8 * 4;
    // DRI, SOS (10 bytes), the 5 data bytes and the EOI end the file.
    EXPECT_EQ(Bytes(file.end() - 23, file.end() - 17), (Bytes{0xFF, 0xDD, 0, 4, 0, want})) << frame;
  }
}

TEST(JfifCodes, ARecordThatIsNotBeingBuiltIsRefused) {
  Record r(8, 16, 16);
  ASSERT_EQ(r.Append(kData1), 1);
  // The true length is put back further down, and the record then completes normally: the refusals
  // with -4 have not damaged it.
  int32_t length = r.j.dwLength;
  r.j.dwLength = 1000;  // fewer than the reserved 1024 bytes in use
  EXPECT_EQ(r.Finish(), -4);
  EXPECT_EQ(r.Append(kData1), -4);
  r.j.dwLength = length;
  ASSERT_EQ(r.Finish(), 1);
  // A completed record is not appended to or completed again.
  EXPECT_EQ(r.Append(kData1), -4);
  EXPECT_EQ(r.Finish(), -4);
}

TEST(JfifCodes, FreeOnANeverUsedRecordOnlyClearsIt) {
  // Free wipes the fields the caller filled in as well, so a record has to be set up again before
  // it is reused. The quantisation table stays the caller's: here it is a constant array, which
  // could not be released.
  _JFIF j = {};
  j.dwWidth = 5;
  j.iRestartInterval = 7;
  j.pQuantTableY = kK1;
  EXPECT_EQ(ZELKJFIFFree(&j), 0);
  _JFIF zero = {};
  EXPECT_EQ(memcmp(&j, &zero, sizeof j), 0);
  EXPECT_EQ(ZELKJFIFFree(nullptr), 0);
}

// ---- Memory ----

// The engine's growing buffer, under the system allocator (a mapping that grows in place, or a
// heap block in a sanitizer build) and under an installed allocator (a new block and a copy):
// the bytes written stay across growths, a failed growth leaves the buffer as it was, and a
// released buffer's successor starts over at its own size.
TEST(EngineBuffer, GrowthKeepsTheBytesAndAFailedGrowthTheBuffer) {
  for (bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed allocator" : "system allocator");
    // The second round allocates after the first buffer was released. Its fill pattern is shifted
    // by one, so bytes left over from the first round cannot pass for its own.
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<ScopedEngineAllocFailure> seam;
      // A limit this high is never reached, so the allocator is installed without failing. The
      // guard lives until the end of the round, and the buffer is released while the allocator
      // that supplied it is still in place.
      if (installed) seam = std::make_unique<ScopedEngineAllocFailure>(UINT32_MAX);
      auto* buffer = static_cast<uint8_t*>(AllocEngineBuffer(5000));
      ASSERT_NE(buffer, nullptr);
      for (size_t i = 0; i < 5000; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + round);
      size_t kept = 5000;
      // The sizes cover first growth, a request for the size already held, growth again and a
      // request for less than is held. Each must return a usable buffer.
      for (size_t size : {size_t{3} << 20, size_t{3} << 20, size_t{9} << 20, size_t{8} << 20}) {
        // The result goes into its own variable first, because a failed growth returns null while
        // the old buffer stays valid and still has to be released.
        auto* grown = static_cast<uint8_t*>(GrowEngineBuffer(buffer, kept, size));
        ASSERT_NE(grown, nullptr) << size;
        buffer = grown;
        for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i * 7 + round)) << size;
        memset(buffer + 5000, 0xA5, size - 5000);
        kept = size;
      }
      {
        // The inner scope ends the failure before the buffer is read and released.
        ScopedEngineAllocFailure fail(0);
        EXPECT_EQ(GrowEngineBuffer(buffer, kept, size_t{12} << 20), nullptr);
        EXPECT_EQ(AllocEngineBuffer(100), nullptr);
      }
      EXPECT_EQ(buffer[4999], static_cast<uint8_t>(4999 * 7 + round));
      // After the last request kept is 8 MiB, so this reads the final byte written, not just the
      // 5000 at the start.
      EXPECT_EQ(buffer[kept - 1], 0xA5);
      FreeEngineBuffer(buffer);
    }
  }
  FreeEngineBuffer(nullptr);
}

TEST(JfifMemory, AnAllocationIsTriedAHundredTimesOrOnceInTheOlderBuild) {
  for (const char* build : {"Darul-0.9.2015.707", "Rinix-0.9.2015.120", "Dumos-0.9.2014.1014"}) {
    SCOPED_TRACE(build);
    ScopedBuildProfile profile(FindBuildProfile(build));
    Record r(8, 16, 16);
    ScopedEngineAllocFailure fail(0);
    EXPECT_EQ(r.Append(kData1), -5);
    // The prefix test picks out the one build in the list that gives up after a single attempt. No
    // pointer is left behind in either case.
    EXPECT_EQ(fail.failures(), std::string(build).rfind("Dumos", 0) == 0 ? 1u : 100u);
    EXPECT_EQ(r.j.pAllocation, nullptr);
  }
}

TEST(JfifMemory, TheBufferGrowsInTwoMebibyteStepsAndKeepsItsBlockWhenGrowthFails) {
  Record r(8, 16, 16);
  ASSERT_EQ(r.Append(Bytes(1000, 0x11)), 1);
  ASSERT_EQ(r.j.dwAllocSize, 4 << 20);
  Bytes big(5 << 20, 0x22);
  {
    // The failed append changes neither length nor size, so the same block can be sent again once
    // memory is available, as happens below.
    ScopedEngineAllocFailure fail(0);
    EXPECT_EQ(r.Append(big), -5);
  }
  // The length already includes two bytes behind the block. They are not added up over several
  // blocks: the finished file has only one such pair, at its end.
  EXPECT_EQ(r.j.dwLength, 1024 + 1000 + 2);
  EXPECT_EQ(r.j.dwAllocSize, 4 << 20);
  ASSERT_EQ(r.Append(big), 1);
  EXPECT_EQ(r.j.dwAllocSize, 6 << 20);  // 4 MiB + 2 MiB holds 1024 + 1000 + 2 + 5 MiB + 1 bytes
  ASSERT_EQ(r.Append(big), 1);
  // The data now needs slightly more than 10 MiB because of the 1024 reserved bytes and the first
  // block, so one 2 MiB step further is taken.
  EXPECT_EQ(r.j.dwAllocSize, 12 << 20);
  ASSERT_EQ(r.Finish(), 1);
  Bytes file = r.File();
  const size_t headers = 20 + 58 + 69 + 13 + 216 + 10;
  ASSERT_EQ(file.size(), headers + 1000 + 2 * big.size() + 2);
  EXPECT_EQ(file[headers], 0x11);
  EXPECT_EQ(file[headers + 1000], 0x22);
  EXPECT_EQ(file[headers + 1000 + 2 * big.size() - 1], 0x22);
}

TEST(JfifMemory, TheFirstAllocationIsScaledToTheImage) {
  struct Case {
    uint32_t width, height;
    int32_t length, want;
  } cases[] = {
      {16, 16, 0, 6 << 20},                                    // empty: 6 MiB
      {16, 16, 100, 4 << 20},                                  // small: at least 4 MiB
      {8 * 600, 8 * 600, 1 << 20, (1 << 20) * 3 + (2 << 20)},  // 360000 blocks: length x 3 + 2 MiB
  };
  for (const Case& c : cases) {
    Record r(8, c.width, c.height);
    // An empty append is valid and still allocates, even though an empty vector may hand over a
    // null pointer.
    ASSERT_EQ(r.Append(Bytes(static_cast<size_t>(c.length), 1)), 1);
    EXPECT_EQ(r.j.dwAllocSize, c.want) << c.width << " " << c.length;
  }
}

// ---- MCU counts ----

TEST(JfifGetDRI, CountsTheMCUsOfEachSampling) {
  // A width of 100 makes 13 MCUs of 8 pixels or 7 of 16, the last one partly filled. Heights must
  // be multiples of 16, so 100 fails. At 2048 x 2048 the count of 256 x 256 = 65536 no longer fits
  // a DRI field: the result is -8, yet the count is still stored.
  struct Case {
    uint32_t sampling, bits;
    int32_t width, height;
    int want;
    uint32_t count;
  } cases[] = {
      {0, 24, 100, 32, 1, 13 * 4},   {1, 24, 100, 32, 1, 7 * 4},   {2, 24, 100, 32, 1, 13 * 2},
      {3, 24, 100, 32, 1, 7 * 2},    {3, 8, 100, 32, 1, 13 * 4},   {4, 24, 100, 32, -1, 0},
      {0, 8, 100, 100, -1, 0},       {0, 16, 100, 32, -1, 0},      {0, 8, 0, 32, -1, 0},
      {0, 8, 2048, 2048, -8, 65536}, {0, 8, 2048, 2032, 1, 65024}, {0, 1, 100, 32, -3, 0},
  };
  for (const Case& c : cases) {
    // The odd starting value proves that the output is overwritten on failure too, mostly with 0.
    uint32_t out = 12345;
    EXPECT_EQ(ZELKJFIFGetDRI(c.sampling, c.bits, c.width, c.height, &out), c.want)
        << c.sampling << " " << c.bits << " " << c.width << "x" << c.height;
    EXPECT_EQ(out, c.count);
  }
  EXPECT_EQ(ZELKJFIFGetDRI(0, 8, 16, 16, nullptr), -1);
}

// ---- Quantisation tables ----

// The rule for the tables, computed here in extended precision from the typed base tables.
void ExpectedTables(long double m, uint8_t* y, uint8_t* c) {
  // The value m divides the base table, so a larger m means smaller entries and finer
  // quantisation. Adding r rounds the quotient up: for m = 10, (16 + 9) / 10 gives 2 where 1.6
  // would be cut to 1. At m of 1 or less the base tables come out unchanged.
  long double t = m < 1 ? 1 : m > 255 ? 255 : m;
  long double r = m > 1 ? static_cast<long long>(t) - 1 : 0;
  for (int i = 0; i < 64; ++i) {
    long double vy = static_cast<long long>((kK1[i] + r) / t), vc = static_cast<long long>((kK2[i] + r) / t);
    y[i] = static_cast<uint8_t>(vy < 4 ? 4 : vy > 255 ? 255 : vy);
    c[i] = static_cast<uint8_t>(vc < 4 ? 4 : vc > 255 ? 255 : vc);
  }
}

TEST(JfifQuantTables, FollowTheImageSizeTheLevelAndTheSampling) {
  uint8_t y[64], c[64], wantY[64], wantC[64];
  // Gray 100 x 100 at level 2: N = 40000, m = 10.125, r = 9: entry 0 = (16 + 9) / 10.125 = 2, raised to 4.
  ASSERT_EQ(ZELKJFIFGetQuantTb(2, 1, 0, 100, 100, y, c), 1);
  EXPECT_EQ(y[0], 4);
  EXPECT_EQ(y[63], 10);  // (99 + 9) / 10.125
  // Levels outside 1 to 8 are clamped, as 0, -7, 9 and 100 show. Gray uses the same constant
  // whatever the sampling, and 2 x 1 and 1 x 2 share one.
  struct Case {
    int32_t quality, components, sampling;
    long double k;
    int32_t level;
  } cases[] = {
      {2, 1, 3, 1215000, 2},      {5, 3, 0, 1215000, 5},      {5, 3, 1, 1944000.125L, 5},
      {5, 3, 2, 1944000.125L, 5}, {5, 3, 3, 3645000, 5},      {0, 1, 0, 1215000, 1},
      {-7, 3, 3, 3645000, 1},     {9, 3, 1, 1944000.125L, 8}, {100, 1, 0, 1215000, 8},
  };
  for (const Case& q : cases) {
    for (int32_t side : {100, 1000, 4000, 9000}) {
      SCOPED_TRACE(testing::Message()
                   << q.quality << " " << q.components << " " << q.sampling << " " << side);
      ASSERT_EQ(ZELKJFIFGetQuantTb(q.quality, q.components, q.sampling, side, side, y, c), 1);
      long double blocks = static_cast<long double>((side + 7) / 8) * ((side + 7) / 8);
      // Pages under 40000 blocks count as 40000, so sides 100 and 1000 (169 and 15625 blocks) give
      // equal tables. Beyond that m falls as the page grows.
      ExpectedTables(q.k / (blocks < 40000 ? 40000 : blocks) * q.level / 6, wantY, wantC);
      EXPECT_EQ(Bytes(y, y + 64), Bytes(wantY, wantY + 64));
      EXPECT_EQ(Bytes(c, c + 64), Bytes(wantC, wantC + 64));
    }
  }
}

TEST(JfifQuantTables, RefuseOtherComponentsAndLeaveTheTablesUnwritten) {
  uint8_t y[64], c[64];
  for (auto [components, sampling] : {std::pair<int, int>{2, 0}, {3, 4}, {4, 0}, {0, 0}}) {
    // The fill value makes any write to the tables visible, even a partial one made before the
    // refusal.
    memset(y, 0xAB, 64);
    memset(c, 0xAB, 64);
    EXPECT_EQ(ZELKJFIFGetQuantTb(3, components, sampling, 100, 100, y, c), -1);
    EXPECT_EQ(Bytes(y, y + 64), Bytes(64, 0xAB));
    EXPECT_EQ(Bytes(c, c + 64), Bytes(64, 0xAB));
  }
  EXPECT_EQ(ZELKJFIFGetQuantTb(3, 1, 0, 100, 100, nullptr, c), -1);
  EXPECT_EQ(ZELKJFIFGetQuantTb(3, 100, 100, y, nullptr), -1);
}

TEST(JfifQuantTables, TheOlderFormSquaresTheLevel) {
  uint8_t y[64], c[64], wantY[64], wantC[64];
  for (int32_t quality : {0, 1, 3, 8, 12}) {
    for (int32_t side : {100, 2000, 6000}) {
      ASSERT_EQ(ZELKJFIFGetQuantTb(quality, side, side, y, c), 1);
      // This form takes neither components nor sampling. Squaring the clamped level reaches far
      // larger divisors: level 8 on a small page gives 162 x 64 / 6 = 1728, which is capped at
      // 255, and every entry then ends up at the minimum of 4.
      int32_t g = quality < 1 ? 1 : quality > 8 ? 8 : quality;
      long double blocks = static_cast<long double>((side + 7) / 8) * ((side + 7) / 8);
      ExpectedTables(6480000 / (blocks < 40000 ? 40000 : blocks) * (g * g) / 6, wantY, wantC);
      EXPECT_EQ(Bytes(y, y + 64), Bytes(wantY, wantY + 64)) << quality << " " << side;
      EXPECT_EQ(Bytes(c, c + 64), Bytes(wantC, wantC + 64));
    }
  }
}

TEST(JfifTables, ZigzagAndBaseTablesAreThoseOfT81) {
  std::vector<int> zigzag = Zigzag();
  // ZzToOrg maps a zigzag position to its natural index, the direction needed to write a DQT
  // segment. Swapping the two would give the inverse table.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(ZzToOrg[k], zigzag[k]) << k;
  EXPECT_EQ(Bytes(JfifLuminanceQuantTable, JfifLuminanceQuantTable + 64), Bytes(kK1, kK1 + 64));
  EXPECT_EQ(Bytes(JfifChrominanceQuantTable, JfifChrominanceQuantTable + 64), Bytes(kK2, kK2 + 64));
  uint8_t out[2];
  // Segment lengths and sizes in a JPEG file are big-endian, so the high byte must come first
  // whatever the byte order of the machine.
  PutWordBuffer(0xABCD, out);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xAB, 0xCD}));
}

}  // namespace
