// The library log (gate, start-time header, restart of an oversized file), the timer, the image
// and data dumps (libtiff reads the images back), and the wildcard and old-file helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "NumberedImages.h"
#include "PixtrelTestUtil.h"
#include "Public.h"
#include "TempDir.h"
#include "TiffOracle.h"

namespace {

// "Www Mmm dd hh:mm:ss yyyy", the text of asctime without its newline.
bool IsAsctimeStamp(const std::string& s) {
  // 'A' stands for a letter, 'd' for a digit and '#' for a digit or a blank, since asctime pads a
  // one-digit day with a blank. Other characters must match exactly; the form is 24 characters
  // long.
  const std::string form = "AAA AAA #d dd:dd:dd dddd";
  if (s.size() != form.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // isalpha and isdigit are undefined for negative values other than EOF, which a plain char
    // above 127 can be.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    bool ok = form[i] == 'A'   ? isalpha(c)
              : form[i] == 'd' ? isdigit(c)
              : form[i] == '#' ? (c == ' ' || isdigit(c))
                               : c == form[i];
    if (!ok) return false;
  }
  return true;
}

// Each test gets its own folder, but all of them share one process and so one table of log names.
// A test of first-use behaviour needs a log name that no other test has used, as header.log,
// big.log and kept.log are here.
class LibraryLog : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(LibraryLog, GateOfDebugWordAndMessageLevel) {
  struct Case {
    uint32_t word, level;
    bool written;
  };
  // A message passes when its detail is not above that of the debug word: 3 and 5 pass a word of
  // 5, and 7 does not. Bits 28 to 30 do not count on either side, so level 0x70000005 passes word
  // 5 and word 0x70000005 still stops level 6. A word of 0 stops even level 0.
  std::vector<Case> cases = {
      {5, 3, true},
      {5, 5, true},
      {5, 0x80000001u, true},
      {5, 7, false},
      {5, 0x80000007u, false},
      {5, 0x70000005u, true},
      {0x70000005u, 6, false},
      {0x40000000u, 0x80000000u, true},
      {0x40000000u, 1, false},
      {0, 0, false},
      {0x80000000u, 0, true},
  };
  // When the word and the level both have bit 31, the detail no longer decides: details 0 to 9
  // pass a word whose own detail is 0. Without that bit in the level, 1 to 10 are stopped.
  for (uint32_t level = 1; level <= 10; ++level) {
    cases.push_back({0x80000000u, level, false});
    cases.push_back({0x80000000u, 0x80000000u | (level - 1), true});
  }
  const std::string log = dir.file("gate.log");
  for (size_t i = 0; i < cases.size(); ++i) {
    ScopedDebug debug(cases[i].word, dir.path());
    // All cases append to one file, so each row carries its index. The newline is part of the
    // later search, which keeps "row 1" from matching "row 10".
    LogMessage(cases[i].level, "gate.log", "", "row %zu\n", i);
  }
  const std::string text = ReadFileText(log);
  for (size_t i = 0; i < cases.size(); ++i) {
    bool found = text.find("row " + std::to_string(i) + "\n") != std::string::npos;
    EXPECT_EQ(cases[i].written, found)
        << std::hex << "word 0x" << cases[i].word << " level 0x" << cases[i].level;
  }
}

TEST_F(LibraryLog, FirstMessageOfANameWritesTheStartTime) {
  ScopedDebug debug(1, dir.path());
  LogMessage(1, "header.log", "", "first %d\n", 1);
  const std::string afterFirst = ReadFileText(dir.file("header.log"));
  const std::string head = "\nStart time:\t", tail = "\n\nfirst 1\n";
  // The expected size is 13 + 24 + 10 = 47 characters. Checking it first keeps the substr calls
  // below within the text.
  ASSERT_EQ(head.size() + 24 + tail.size(), afterFirst.size()) << afterFirst;
  EXPECT_EQ(head, afterFirst.substr(0, head.size()));
  EXPECT_TRUE(IsAsctimeStamp(afterFirst.substr(head.size(), 24))) << afterFirst;
  EXPECT_EQ(tail, afterFirst.substr(head.size() + 24));
  LogMessage(1, "header.log", "\t\t", "second %s\n", "x");
  EXPECT_EQ(afterFirst + "\t\tsecond x\n", ReadFileText(dir.file("header.log")));
  // The prefix holds format characters on purpose: if it were used as a format, "%d%%" would not
  // come out unchanged.
  LogMessage(1, "header.log", "%d%%", "third\n");
  EXPECT_EQ(afterFirst + "\t\tsecond x\n%d%%third\n", ReadFileText(dir.file("header.log")))
      << "the prefix is written as it stands";
}

TEST_F(LibraryLog, EmptyNameIsTheDefaultLog) {
  ScopedDebug debug(1, dir.path());
  LogMessage(1, "", "", "by empty name\n");
  LogMessage(1, nullptr, "", "by null name\n");
  LogMessage(1, "DebugLog.Log", "", "by full name\n");
  const std::string text = ReadFileText(dir.file("DebugLog.Log"));
  // The three lines must stand directly after one another, so all three names lead to the same
  // file and none starts a second header.
  EXPECT_NE(std::string::npos, text.find("by empty name\nby null name\nby full name\n"));
}

TEST_F(LibraryLog, OversizedLogIsEmptiedAtFirstUse) {
  ScopedDebug debug(1, dir.path());
  const std::string big = dir.file("big.log"), kept = dir.file("kept.log");
  WriteFileText(big, "old\n", 0600);
  // truncate extends the file with a hole, so 300 MiB take up almost no disk space. The two sizes
  // lie on either side of the limit of 256 MiB.
  ASSERT_EQ(0, truncate(big.c_str(), 300LL * 1024 * 1024));
  WriteFileText(kept, "old\n", 0600);
  ASSERT_EQ(0, truncate(kept.c_str(), 200LL * 1024 * 1024));
  LogMessage(1, "big.log", "", "after\n");
  LogMessage(1, "kept.log", "", "after\n");
  const std::string text = ReadFileText(big);
  // The note about the deleted data must stand at the very start, which also shows that the old
  // content is gone.
  EXPECT_EQ(0u, text.find("Delete the previous log data.\n\nStart time:\t")) << text.substr(0, 64);
  EXPECT_EQ(text.size() - 6, text.rfind("after\n"));
  struct stat st;
  // lstat does not follow links, so this checks the entry itself: still a regular file, with its
  // private mode kept.
  ASSERT_EQ(0, lstat(big.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  ASSERT_EQ(0, stat(kept.c_str(), &st));
  // The file has grown past 200 MiB, so the message was appended to the old content.
  EXPECT_GT(st.st_size, 200LL * 1024 * 1024) << "a log below 256 MiB is kept";
}

TEST_F(LibraryLog, FilesArePrivateAndNeverFollowALink) {
  // The detail of 1 opens the log and bit 30 opens the dumps, so all three writers are active and
  // only the links can stop them.
  ScopedDebug debug(0x40000001u, dir.path());
  const std::string target = dir.file("target.txt");
  WriteFileText(target, "untouched", 0644);
  ASSERT_EQ(0, symlink(target.c_str(), dir.file("link.log").c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), dir.file("link.tif").c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), dir.file("link.raw").c_str()));
  const uint8_t pixels[4] = {1, 2, 3, 4};
  LogMessage(1, "link.log", "", "through a link\n");
  DumpDebugImage(0, pixels, 2, 2, 2, 2, 100, 100, "link.tif");
  DumpDebugData(0, pixels, 4, "link.raw");
  // One target serves all three links, so a write through any of them would change this text.
  EXPECT_EQ("untouched", ReadFileText(target));

  LogMessage(1, "private.log", "", "x\n");
  DumpDebugImage(0, pixels, 2, 2, 2, 2, 100, 100, "private.tif");
  DumpDebugData(0, pixels, 4, "private.raw");
  for (const char* name : {"private.log", "private.tif", "private.raw"}) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.file(name).c_str(), &st)) << name;
    EXPECT_EQ(0600u, st.st_mode & 0777u) << name;
  }
}

TEST_F(LibraryLog, TimerReadsTheMonotonicClockOnlyWhileLogging) {
  // A value the clock is unlikely to give, so that an untouched variable can be told from a
  // written one.
  int32_t ms = -123;
  {
    ScopedDebug off(0, dir.path());
    GetTimeMs(&ms);
    EXPECT_EQ(-123, ms);
  }
  ScopedDebug on(1, dir.path());
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The milliseconds are computed in 64 bits and then cut to 32, like the value from GetTimeMs.
  // The unsigned differences below stay right when the 32-bit count wraps, which happens about
  // every 49.7 days of uptime.
  const uint32_t before =
      static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  GetTimeMs(&ms);
  usleep(30000);
  int32_t later = 0;
  GetTimeMs(&later);
  EXPECT_LE(static_cast<uint32_t>(ms) - before, 1000u);
  // Cutting to whole milliseconds loses nothing here: two readings at least 30 ms apart still
  // differ by at least 30 after rounding down. The upper bound of 5 seconds leaves room for a slow
  // machine.
  EXPECT_GE(static_cast<uint32_t>(later) - static_cast<uint32_t>(ms), 30u);
  EXPECT_LT(static_cast<uint32_t>(later) - static_cast<uint32_t>(ms), 5000u);
  GetTimeMs(nullptr);
}

// The image dumps, read back by libtiff: padded lines, every kind, the resolutions.
TEST_F(LibraryLog, ImageDumpsReadBackPixelForPixel) {
  ScopedDebug debug(0x40000000u, dir.path());
  struct Case {
    int kind, width, height, stride;
    std::vector<uint8_t> image;
    uint16_t bits, samples, photometric;
    int rowBytes;
  };
  // Every stride is larger than the row: 21 one-bit pixels need 3 bytes of 4, 7 gray pixels 7 of
  // 9, and 5 RGB pixels 15 of 17. Photometric 1 means that 0 is black, and 2 means RGB.
  const Case cases[] = {
      {1, 21, 5, 4, NumberedBits(21, 5, 4), 1, 1, 1, 3},
      {2, 7, 4, 9, NumberedGray(7, 4, 9), 8, 1, 1, 7},
      {4, 5, 3, 17, NumberedRgb(5, 3, 17), 8, 3, 2, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string name = "dump" + std::to_string(c.kind) + ".tif";
    // The two resolutions differ so that a swap of x and y would be noticed.
    DumpDebugImage(0, c.image.data(), c.width, c.height, c.stride, c.kind, 200, 300, name.c_str());
    TiffImage t = ReadTiffWithLibtiff(dir.file(name));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(static_cast<uint32_t>(c.width), t.width);
    EXPECT_EQ(static_cast<uint32_t>(c.height), t.height);
    EXPECT_EQ(c.bits, t.bitsPerSample);
    EXPECT_EQ(c.samples, t.samplesPerPixel);
    EXPECT_EQ(c.photometric, t.photometric);
    EXPECT_EQ(200.0f, t.xRes);
    EXPECT_EQ(300.0f, t.yRes);
    for (int y = 0; y < c.height; ++y) {
      // The size is asserted before memcmp, which would otherwise read past a short row.
      ASSERT_EQ(static_cast<size_t>(c.rowBytes), t.rows[y].size());
      // Row y starts at y * stride in the source, so row 3 of the gray image starts at byte 27.
      // Only the row bytes are compared; the padding is left out.
      EXPECT_EQ(0, memcmp(&c.image[static_cast<size_t>(y) * c.stride], t.rows[y].data(), c.rowBytes))
          << "row " << y;
    }
  }
}

TEST_F(LibraryLog, ImageDumpGate) {
  const std::vector<uint8_t> img = NumberedGray(4, 4);
  struct Case {
    uint32_t word, level;
    int kind;
    const char* name;
    bool written;
  };
  // Bit 30 of the word must be set, as c.tif shows, and the detail of the level must not be above
  // that of the word. Higher bits stay out of that comparison: f.tif is written although
  // 0x00020002 is larger than 0x00010002, because both details are 2. Kinds 3 and 8 and an empty
  // name write nothing.
  const Case cases[] = {
      {0x40000000u, 0, 2, "a.tif", true},  {0x40000000u, 1, 2, "b.tif", false},
      {0x00000005u, 0, 2, "c.tif", false}, {0x40000002u, 0x80000002u, 2, "d.tif", true},
      {0x40000002u, 3, 2, "e.tif", false}, {0x40010002u, 0x00020002u, 2, "f.tif", true},
      {0x40000005u, 0, 8, "g.tif", false}, {0x40000005u, 0, 3, "h.tif", false},
      {0x40000005u, 0, 2, "", false},
  };
  for (const Case& c : cases) {
    ScopedDebug debug(c.word, dir.path());
    DumpDebugImage(c.level, img.data(), 4, 4, 4, c.kind, 100, 100, c.name);
    if (c.name[0]) {
      EXPECT_EQ(c.written, FileExists(dir.file(c.name))) << c.name;
    }
  }
  // The gate is open for these two calls, so only the null pixels or the zero width can stop them.
  ScopedDebug debug(0x40000000u, dir.path());
  DumpDebugImage(0, nullptr, 4, 4, 4, 2, 100, 100, "null.tif");
  DumpDebugImage(0, img.data(), 0, 4, 4, 2, 100, 100, "zero.tif");
  EXPECT_FALSE(FileExists(dir.file("null.tif")));
  EXPECT_FALSE(FileExists(dir.file("zero.tif")));
}

TEST_F(LibraryLog, RowTableDumpEqualsTheContiguousDump) {
  ScopedDebug debug(0x40000000u, dir.path());
  const std::vector<uint8_t> img = NumberedRgb(6, 5, 20);
  std::vector<std::vector<uint8_t>> separate;
  std::vector<const uint8_t*> rows;
  // Each row is copied into its own vector, so the rows do not follow one another in memory and
  // the dump has to go through the pointer table.
  for (int y = 0; y < 5; ++y) separate.emplace_back(img.begin() + y * 20, img.begin() + (y + 1) * 20);
  for (auto& r : separate) rows.push_back(r.data());
  DumpDebugImage(0, img.data(), 6, 5, 20, 4, 150, 150, "whole.tif");
  DumpDebugImage2D(0, rows.data(), 6, 5, 20, 4, 150, 150, "rows.tif");
  EXPECT_EQ(ReadFileText(dir.file("whole.tif")), ReadFileText(dir.file("rows.tif")));
  // Without this check, two dumps that both came out empty would pass as equal.
  EXPECT_FALSE(ReadFileText(dir.file("rows.tif")).empty());

  // One null row among five stops the whole dump; no partial file is left behind.
  rows[3] = nullptr;
  DumpDebugImage2D(0, rows.data(), 6, 5, 20, 4, 150, 150, "hole.tif");
  EXPECT_FALSE(FileExists(dir.file("hole.tif")));
  ScopedDebug off(0x00000005u, dir.path());
  // The row is put back so that only the word without bit 30 can stop this dump.
  rows[3] = separate[3].data();
  DumpDebugImage2D(0, rows.data(), 6, 5, 20, 4, 150, 150, "gated.tif");
  EXPECT_FALSE(FileExists(dir.file("gated.tif")));
}

TEST_F(LibraryLog, DataDumpComparesTheDetailWithTheWholeLevel) {
  struct Case {
    uint32_t word, level;
    bool written;
  };
  // The level is not masked here: 0x80000001 counts as a huge number and is stopped, even when the
  // word has bit 31 as well. The detail of the word is its low 28 bits, so 0x4FFFFFFF lets
  // 0x0FFFFFFF through.
  const Case cases[] = {
      {0x40000005u, 5, true},
      {0x40000005u, 6, false},
      {0x40000005u, 0x80000001u, false},
      {0xC0000005u, 0x80000001u, false},
      {0x00000005u, 1, false},
      {0x4FFFFFFFu, 0x0FFFFFFFu, true},
  };
  // The zero in the middle shows that the length decides, not the end of a string. sizeof gives 22
  // bytes, including the end zero.
  const char data[] = "raw bytes\0with a zero";
  int i = 0;
  for (const Case& c : cases) {
    ScopedDebug debug(c.word, dir.path());
    const std::string name = "data" + std::to_string(i++) + ".raw";
    DumpDebugData(c.level, data, sizeof data, name.c_str());
    EXPECT_EQ(c.written, FileExists(dir.file(name))) << name;
    if (c.written) {
      EXPECT_EQ(std::string(data, sizeof data), ReadFileText(dir.file(name)));
    }
  }
  ScopedDebug debug(0x40000005u, dir.path());
  DumpDebugData(1, "a much longer older file", 24, "replace.raw");
  // The second dump must replace the first one fully; an overwrite in place would leave the tail
  // of the 24 older bytes.
  DumpDebugData(1, "new", 3, "replace.raw");
  EXPECT_EQ("new", ReadFileText(dir.file("replace.raw")));
  DumpDebugData(1, data, 0, "empty.raw");
  DumpDebugData(1, nullptr, 3, "null.raw");
  DumpDebugData(1, data, 3, "");
  EXPECT_FALSE(FileExists(dir.file("empty.raw")));
  EXPECT_FALSE(FileExists(dir.file("null.raw")));
}

// Makes a folder whose path is exactly length characters long inside base.
std::string FolderOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    // One character of the rest goes to the '/', and 200 stays below the usual limit of 255 for
    // one name. From a base of 20 to a length of 240, the first part is 200 characters (221 in
    // all) and the second 18.
    size_t part = std::min<size_t>(200, length - path.size() - 1);
    if (part == 0) part = 1;
    path += "/" + std::string(part, 'd');
    // Each level is created before the next one is added, since mkdir does not create parents.
    mkdir(path.c_str(), 0700);
  }
  return path;
}

TEST_F(LibraryLog, PathsThatDoNotFitWriteNothing) {
  // Raw dumps: 280-byte paths.
  const std::string folder240 = FolderOfLength(dir.path(), 240);
  ASSERT_EQ(240u, folder240.size());
  {
    ScopedDebug debug(0x40000005u, folder240);
    DumpDebugData(1, "x", 1, std::string(38, 'n').c_str());  // 240 + '/' + 38 = 279 characters
    // 240 + 1 + 39 = 280 characters, which leaves no room for the end zero in 280 bytes.
    DumpDebugData(1, "x", 1, std::string(39, 'm').c_str());
  }
  EXPECT_TRUE(FileExists(folder240 + "/" + std::string(38, 'n')));
  EXPECT_FALSE(FileExists(folder240 + "/" + std::string(39, 'm')));
  // Image dumps: 600-byte paths.
  const std::string folder500 = FolderOfLength(dir.path(), 500);
  const std::vector<uint8_t> img = NumberedGray(2, 2);
  {
    ScopedDebug debug(0x40000005u, folder500);
    // 500 + 1 + 98 = 599 characters and the end zero just fill 600 bytes; the name of 99
    // characters in the next call is one too long.
    DumpDebugImage(0, img.data(), 2, 2, 2, 2, 100, 100, std::string(98, 'n').c_str());
    DumpDebugImage(0, img.data(), 2, 2, 2, 2, 100, 100, std::string(99, 'm').c_str());
  }
  EXPECT_TRUE(FileExists(folder500 + "/" + std::string(98, 'n')));
  EXPECT_FALSE(FileExists(folder500 + "/" + std::string(99, 'm')));
}

TEST(Wildcards, MatchWildcard) {
  struct Case {
    const char* text;
    const char* pattern;
    int match;
  };
  // '*' matches any run of characters, including none, while '?' is an ordinary character. In
  // "abcbc" against "a*bc" the first "bc" leaves text over, so the match must go on to the last
  // one.
  const Case cases[] = {
      {"abc", "abc", 1},     {"abc", "a*", 1},  {"abc", "*c", 1},     {"abc", "*", 1},  {"", "*", 1},
      {"", "", 1},           {"abc", "a*d", 0}, {"abcbc", "a*bc", 1}, {"ab", "abc", 0}, {"abc", "ab", 0},
      {"aXbXc", "a*b*c", 1}, {"abc", "?bc", 0}, {"abc", "**c", 1},    {"a", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, MatchWildcard(c.text, c.pattern)) << c.text << " ~ " << c.pattern;
  // Null text never matches, not even "*", which does match the empty text.
  EXPECT_EQ(0, MatchWildcard(nullptr, "*"));
}

TEST(Wildcards, MatchFileNameSplitsAtTheFirstDot) {
  struct Case {
    const char* name;
    const char* pattern;
    int match;
  };
  // "a.b.c" is split into "a" and "b.c", so "*.c" fails and "*.b.c" matches. A name without a dot
  // still matches "*.*", but the pattern "x" does not cover the extension of "x.tif".
  const Case cases[] = {
      {"log.txt", "*.txt", 1}, {"log.txt", "*.log", 0}, {"a.b.c", "a.*", 1},
      {"a.b.c", "*.c", 0},     {"a.b.c", "*.b.c", 1},   {"noext", "*", 1},
      {"noext", "*.*", 1},     {"x.tif", "x", 0},       {"PX_0001.tif", "PX_*.tif", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, MatchFileName(c.name, c.pattern)) << c.name << " ~ " << c.pattern;
}

void SetAgeDays(const std::string& path, int days) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= static_cast<time_t>(days) * 86400;
  times[1] = times[0];
  // Both the access and the modification time are set back. Not following links means that ageing
  // link.log changes the link itself and not the file it points to.
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST_F(LibraryLog, DeleteOldFilesRemovesOnlyOldMatchingFiles) {
  // Each file that must stay misses one condition: new.log is too young and old.txt does not match
  // the pattern. The folder and the link added below are old and do match, but are not regular
  // files.
  for (const char* name : {"old.log", "new.log", "old.txt"}) WriteFileText(dir.file(name), "x");
  SetAgeDays(dir.file("old.log"), 40);
  SetAgeDays(dir.file("old.txt"), 40);
  ASSERT_EQ(0, mkdir(dir.file("dir.log").c_str(), 0700));
  SetAgeDays(dir.file("dir.log"), 40);
  ASSERT_EQ(0, symlink(dir.file("old.txt").c_str(), dir.file("link.log").c_str()));
  SetAgeDays(dir.file("link.log"), 40);

  EXPECT_EQ(1, DeleteOldFiles(dir.path().c_str(), dir.path().size(), "*.log", 30));
  EXPECT_FALSE(FileExists(dir.file("old.log")));
  for (const char* name : {"new.log", "old.txt", "dir.log", "link.log"})
    EXPECT_TRUE(FileExists(dir.file(name))) << name;
  // An age of 0 days takes in even a file written a moment ago.
  EXPECT_EQ(1, DeleteOldFiles(dir.path().c_str(), dir.path().size(), "new.*", 0));
  EXPECT_FALSE(FileExists(dir.file("new.log")));

  ScopedDebug debug(kPXLogEntry, dir.path());
  // The length argument is what gets checked, since the path itself is much shorter. With "*" and
  // 0 days old.txt would qualify, so its survival shows that the call stopped before deleting.
  EXPECT_EQ(-1, DeleteOldFiles(dir.path().c_str(), 1001, "*", 0));
  EXPECT_TRUE(FileExists(dir.file("old.txt")));
  EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"), "Length of filename is too long.\n"));
}

}  // namespace
