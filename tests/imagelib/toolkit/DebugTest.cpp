// The toolkit's debug support: the elapsed-time check on an injected clock, debug paths, debug
// images read back by libtiff, the scaled dump and the escaping formatter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "NumberedImages.h"
#include "PixtrelTestUtil.h"
#include "TiffOracle.h"
#include "TovilogDebug.h"

namespace {

// FakeClock returns this counter, so a test sets the time by assignment and can land exactly on a
// limit. It keeps its value between tests.
clock_t gFakeTicks = 0;
clock_t FakeClock() { return gFakeTicks; }

// The destructor passes nullptr even when an assertion ends the test early. Otherwise the next
// timer test, which waits on clock(), would be measured against the frozen counter.
class FakeClockGuard {
 public:
  FakeClockGuard() { toviSetClockSource(&FakeClock); }
  ~FakeClockGuard() { toviSetClockSource(nullptr); }
};

// directory_iterator gives no fixed order, so callers compare the number of names or emptiness and
// do not index into the result.
std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
  return names;
}

TEST(ToviTimer, MoreThanTheMillisecondsIsNeeded) {
  FakeClockGuard fake;
  // With a million ticks to the second, the 5 ms limit used below is 5000 ticks.
  gFakeTicks = 1000;
  toviIsTimeElapsed(0, 5);  // the slot now holds 1000, whatever it held before
  gFakeTicks = 6000;
  EXPECT_EQ(0, toviIsTimeElapsed(0, 5)) << "exactly 5000 ticks is not more";
  // 11001 is 5001 ticks past the refused call at 6000 and 10001 past the stored 1000, so the
  // answer is 1 whichever of the two the slot holds. The repeat at the same tick gives 0 because a
  // positive answer stores the current time.
  gFakeTicks = 11001;
  EXPECT_EQ(1, toviIsTimeElapsed(0, 5));
  EXPECT_EQ(0, toviIsTimeElapsed(0, 5)) << "a second call right after";
  // The slots are separate.
  gFakeTicks = 11001 + 5001;
  toviIsTimeElapsed(1, 0);
  gFakeTicks += 1;
  EXPECT_EQ(1, toviIsTimeElapsed(1, 0));
  // Slot 0 still holds 11001, and 16003 - 11001 = 5002 is more than 5000. Had the calls on slot 1
  // moved slot 0 to 16002, the difference would be 1 and the answer 0.
  EXPECT_EQ(1, toviIsTimeElapsed(0, 5));
  // Indexes 2 and -1 lie outside the slots and give 0, even with a limit of 0 ms.
  EXPECT_EQ(0, toviIsTimeElapsed(2, 0));
  EXPECT_EQ(0, toviIsTimeElapsed(-1, 0));
}

TEST(ToviTimer, ReadsProcessTimeByDefault) {
  toviIsTimeElapsed(1, 0);
  // clock() counts processor time, so the wait has to burn cycles; a sleep would hardly move it.
  // The volatile variable keeps the additions from being optimised away.
  volatile double sink = 0;
  clock_t start = clock();
  while (clock() - start < 2) sink = sink + 1;
  EXPECT_EQ(1, toviIsTimeElapsed(1, 0));
}

TEST(ToviSprintfEscaped, DoublesPercentSignsAndCutsCleanly) {
  struct Case {
    uint32_t size;
    const char* expected;
  };
  // The text is "123%" before escaping and "123%%" after, which needs 6 bytes with its terminator.
  // At size 5 there is room for one percent sign, but half a pair would be a broken format, so the
  // whole pair is dropped.
  const Case cases[] = {{5, "123"}, {6, "123%%"}, {4, "123"}, {3, "12"}, {1, ""}, {64, "123%%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char dst[64];
    memset(dst, '#', sizeof dst);
    EXPECT_EQ(dst, toviSprintfEscaped(dst, c.size, "%d%%", 123));
    EXPECT_STREQ(c.expected, dst);
    // The '#' fill shows stray writes: everything behind the terminator must be untouched, also
    // where the text was cut.
    for (size_t i = strlen(dst) + 1; i < sizeof dst; ++i)
      ASSERT_EQ('#', dst[i]) << "nothing written at " << i;
  }
  char dst[8];
  EXPECT_EQ(nullptr, toviSprintfEscaped(dst, 0, "x"));
  EXPECT_EQ(nullptr, toviSprintfEscaped(nullptr, 8, "x"));
}

TEST(ToviSprintfEscaped, TheResultPrintsTheTextUnchanged) {
  char escaped[600];
  toviSprintfEscaped(escaped, sizeof escaped, "%s", "100% of %d and %s%%");
  EXPECT_STREQ("100%% of %%d and %%s%%%%", escaped);
  char printed[100];
  // The escaped text is used as the format itself. Its doubled signs print as single ones and no
  // conversion is left, so the extra argument 0 is not consumed.
  snprintf(printed, sizeof printed, escaped, 0);
  EXPECT_STREQ("100% of %d and %s%%", printed);
  // The scratch holds 255 characters.
  std::string longText(400, 'a');
  toviSprintfEscaped(escaped, sizeof escaped, "%s", longText.c_str());
  // The letter 'a' needs no doubling and the destination has 600 bytes, so the length of 255 comes
  // from the scratch and not from the destination.
  EXPECT_EQ(255u, strlen(escaped));
}

TEST(ToviDebugPath, KindsAndTheirFormats) {
  TempDir dir;
  ScopedDebug debug(0, dir.slash());
  const std::string folder = dir.slash();
  struct Case {
    int32_t kind;
    std::string expected;
  };
  // The kinds are single values and not flags to combine: 3 is 1 | 2 and still gives an empty
  // path. Kinds 4 and 8 put the number in front with four digits, so 42 becomes 0042.
  const Case cases[] = {{1, folder + "name.tif"},
                        {2, folder + "_name.tif"},
                        {4, folder + "0042_name.tif"},
                        {8, folder + "0042_name.tif"},
                        {0, ""},
                        {3, ""},
                        {16, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    char path[kToviDebugPathSize];
    // The fill makes sure that an empty result comes from a terminator the call wrote.
    memset(path, 'x', sizeof path);
    EXPECT_EQ(path, toviDebugPath(path, c.kind, 42, "name.tif"));
    EXPECT_EQ(c.expected, path);
  }
}

TEST(ToviDebugPath, APathThatDoesNotFitIsEmpty) {
  TempDir dir;
  // Folder and name together come to exactly 255 characters, whatever the length of the temporary
  // folder; the "n" added later makes 256.
  std::string name(255 - dir.slash().size(), 'n');
  ScopedDebug debug(0, dir.slash());
  char path[kToviDebugPathSize];
  EXPECT_EQ(dir.slash() + name, toviDebugPath(path, 1, 0, name.c_str())) << "255 characters fit";
  name += "n";
  EXPECT_STREQ("", toviDebugPath(path, 1, 0, name.c_str()));
  const uint8_t pixels[4] = {1, 2, 3, 4};
  // Without a path the writer still returns 0, so the return value does not tell whether a file
  // exists. The folder has to be looked at.
  EXPECT_EQ(0, toviWriteDebugImage(pixels, 2, 2, 300, 8, 1, 0, name.c_str()));
  EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST(ToviWriteDebugImage, DepthsReadBackByLibtiff) {
  TempDir dir;
  ScopedDebug debug(0, dir.slash());  // written whatever the debug level
  // A width of 13 is no multiple of 8, so a 1-bit row takes (13 + 7) / 8 = 2 bytes and ends in
  // padding.
  const int w = 13, h = 5;
  struct Case {
    int32_t bits;
    std::vector<uint8_t> pixels;
    size_t rowBytes;
    uint16_t samples;
  };
  const Case cases[] = {{8, NumberedGray(w, h), w, 1},
                        {24, NumberedRgb(w, h), 3 * w, 3},
                        {1, NumberedBits(w, h), (w + 7) / 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::string name = "img" + std::to_string(c.bits) + ".tif";
    EXPECT_EQ(0, toviWriteDebugImage(c.pixels.data(), w, h, 200, c.bits, 4, 7, name.c_str()));
    std::string path = dir.file("0007_" + name);
    TiffImage t = ReadTiffWithLibtiff(path);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(uint32_t(w), t.width);
    EXPECT_EQ(uint32_t(h), t.height);
    EXPECT_EQ(c.samples, t.samplesPerPixel);
    // For 24-bit pixels TIFF states 8 bits for each of three samples.
    EXPECT_EQ(c.bits == 24 ? 8 : c.bits, t.bitsPerSample);
    EXPECT_FLOAT_EQ(200.0f, t.xRes);
    EXPECT_FLOAT_EQ(200.0f, t.yRes);
    for (int y = 0; y < h; ++y) {
      std::vector<uint8_t> row(c.pixels.begin() + y * c.rowBytes, c.pixels.begin() + (y + 1) * c.rowBytes);
      // Of the second byte 13 - 8 = 5 bits belong to the picture. The mask 0xF8 keeps these and
      // clears the other three on both sides before the rows are compared.
      if (c.bits == 1) {
        // The bits past the width are padding.
        row.back() &= 0xF8;
        t.rows[y].back() &= 0xF8;
      }
      EXPECT_EQ(row, t.rows[y]) << "row " << y;
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The file is readable and writable by its owner alone. The mask 0777 removes the file type
    // bits that stat also reports.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
  }
  const uint8_t wide[8] = {};
  EXPECT_EQ(0, toviWriteDebugImage(wide, 2, 2, 200, 16, 1, 0, "sixteen.tif"));
  EXPECT_EQ(0, toviWriteDebugImage(wide, 2, 2, 200, 8, 5, 0, "kind5.tif"));
  EXPECT_EQ(3u, FolderNames(dir.path()).size()) << "16 bits and kind 5 write nothing";
}

TEST(ToviWriteDebugImage, DoesNotFollowASymbolicLink) {
  TempDir dir, elsewhere;
  ScopedDebug debug(0, dir.slash());
  std::string target = elsewhere.file("target");
  WriteFileText(target, "keep");
  std::filesystem::create_symlink(target, dir.file("link.tif"));
  const uint8_t pixels[4] = {1, 2, 3, 4};
  // The call returns 0 here as it does after a successful write, so the proof is the unchanged
  // text behind the link.
  EXPECT_EQ(0, toviWriteDebugImage(pixels, 2, 2, 300, 8, 1, 0, "link.tif"));
  EXPECT_EQ("keep", ReadFileText(target));
}

TEST(ToviDumpScaledImage, ScalesMarksAndWrites) {
  TempDir dir;
  ScopedDebug debug(0, dir.slash());
  const int w = 4, h = 2;
  const std::vector<uint8_t> src = {0, 1, 100, 200, 0x40, 255, 10, 0x40};
  struct Case {
    uint32_t scale;
    std::vector<uint8_t> expected;
  };
  // The scale is in thousandths. Results keep their low eight bits instead of being clamped: 200
  // at 2000 is 400, and 400 - 256 = 144. Fractions are cut, so 255 at 500 gives 127. Pixels equal
  // to 0x40 become 0xFF at any of these scales instead of being scaled.
  const Case cases[] = {{1000, {0, 1, 100, 200, 0xFF, 255, 10, 0xFF}},
                        {2000, {0, 2, 200, 144, 0xFF, 254, 20, 0xFF}},
                        {500, {0, 0, 50, 100, 0xFF, 127, 5, 0xFF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    ScopedAllocHooks hooks;
    uint8_t* buffer = nullptr;
    EXPECT_EQ(0, toviDumpScaledImage(1, 1, src.data(), &buffer, w, h, 150, 0x40, 0xFF, c.scale, 1, "map.tif",
                                     kToviTagHeap));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(c.expected, std::vector<uint8_t>(buffer, buffer + w * h));
    TiffImage t = ReadTiffWithLibtiff(dir.file("0000_map.tif"));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(std::vector<uint8_t>(c.expected.begin(), c.expected.begin() + w), t.rows[0]);
    EXPECT_EQ(std::vector<uint8_t>(c.expected.begin() + w, c.expected.end()), t.rows[1]);
    // With kToviTagHeap the buffer belongs to the caller, so each pass has to free it before the
    // next starts from a null pointer.
    FreeMemory(buffer);
  }
  EXPECT_EQ(std::vector<uint8_t>({0, 1, 100, 200, 0x40, 255, 10, 0x40}), src);
}

TEST(ToviDumpScaledImage, BufferModesAndRefusals) {
  TempDir dir;
  ScopedDebug debug(0, dir.slash());
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  ScopedAllocHooks hooks;
  uint8_t* buffer = nullptr;
  // The first argument must be 1; both 0 and 2 are refused with -5 before anything is allocated or
  // written.
  EXPECT_EQ(-5, toviDumpScaledImage(0, 1, src, &buffer, 3, 2, 300, 0, 0, 1000, 1, "off.tif", kToviTagHeap));
  EXPECT_EQ(-5, toviDumpScaledImage(2, 1, src, &buffer, 3, 2, 300, 0, 0, 1000, 1, "off.tif", kToviTagHeap));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  EXPECT_TRUE(FolderNames(dir.path()).empty()) << "disabled: no file";

  // Mode 1 from the pool under the tag, then mode 2 grows that buffer.
  const ToviTag tag = 0x7000;
  EXPECT_EQ(0, toviDumpScaledImage(1, 1, src, &buffer, 3, 2, 300, 0, 0, 1000, 1, "pool.tif", tag));
  uint8_t* first = buffer;
  const uint8_t big[64] = {9};
  // The image grows from 3 x 2 = 6 to 8 x 8 = 64 bytes. The old address may be gone after this
  // call, so the test reads through buffer alone.
  EXPECT_EQ(0, toviDumpScaledImage(1, 1, big, &buffer, 8, 8, 300, 0, 0, 1000, 2, "pool.tif", tag));
  EXPECT_EQ(9, buffer[0]);
  (void)first;
  EXPECT_EQ(0, toviPoolFreeTag(1, tag));
  // Equal counts show that one call for the tag released both the small buffer and the one that
  // replaced it.
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);

  uint8_t* none = nullptr;
  // failOnly is the running number of the allocation to fail, so one more than the present count
  // hits the next. The later call with mode 3 is past that number, and its -2 comes from the mode.
  ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + 1;
  EXPECT_EQ(-2, toviDumpScaledImage(1, 1, src, &none, 3, 2, 300, 0, 0, 1000, 1, "fail.tif", kToviTagHeap));
  EXPECT_EQ(-2, toviDumpScaledImage(1, 1, src, &none, 3, 2, 300, 0, 0, 1000, 3, "fail.tif", kToviTagHeap))
      << "a buffer mode the copy does not know";
  EXPECT_FALSE(FileExists(dir.file("0000_fail.tif")));
}

}  // namespace
