// The INI reader, the scanner-settings fallbacks, the library folder, the line reader, the
// product settings store and the driver configuration reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "PixtrelTestUtil.h"
#include "Public.h"
#include "TempDir.h"

namespace {

// Reads an INI text through a file; the integer or text value comes back as text.
struct IniRead {
  int32_t result;
  std::string value;
  // Goes in as the capacity and comes back as the length of the value: 4 for an integer, the
  // character count for text.
  int32_t size;
};

IniRead ReadFromText(const std::string& text, const char* section, const char* key, char type,
                     int32_t capacity = 260) {
  TempDir dir;
  WriteFileText(dir.file("fixture.ini"), text);
  char buf[300] = "";
  // A marker that shows whether a failed read left the caller's integer alone.
  int32_t number = 12345;
  int32_t size = capacity;
  IniRead r;
  if (type == 'i') {
    r.result = ReadIniFile(dir.file("fixture.ini").c_str(), section, key, &number, &size, type);
    r.value = std::to_string(number);
  } else {
    r.result = ReadIniFile(dir.file("fixture.ini").c_str(), section, key, buf, &size, type);
    r.value = buf;
  }
  r.size = size;
  return r;
}

// Section and key names match without regard to case and as prefixes, so [PixtrelExtra] answers
// for Pixtrel and KeyLonger for Key. Keys under another section are passed over, but a section
// that appears again later is searched too. An empty or null section name accepts a key anywhere.
TEST(IniFile, FixtureTable) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    char type;
    int32_t result;
    const char* value;  // "12345" when the integer is left alone, "" when the text is
  };
  // The value starts after the last '=', so /a=b/c reads as b/c. An integer is the first run of
  // digits with the sign right before it: x-1+2 gives -1 and +-+5 gives 5. A matching line without
  // a usable value does not end the search, so Key=x followed by Key=8 gives 8. An unknown type is
  // reported only once the key is found; otherwise the result is -1009.
  const Case cases[] = {
      {"[Pixtrel]\nDebugLevel = -3\n", "Pixtrel", "DEBUGLEVEL", 'i', 0, "-3"},
      {"[Pixtrel]\nDEBUGLEVEL=abc\n", "Pixtrel", "DEBUGLEVEL", 'i', -1009, "12345"},
      {"[Pixtrel]\nDEBUGPATH=/a=b/c\n", "Pixtrel", "DEBUGPATH", 's', 0, "b/c"},
      {"[A]\nKey=1\n[B]\nKey=2\n", "B", "Key", 'i', 0, "2"},
      {"[A]\nKey=1\n[B]\nKey=2\n", "A", "Key", 'i', 0, "1"},
      {"[PixtrelExtra]\nKey=5\n", "Pixtrel", "Key", 'i', 0, "5"},
      {"[pixtrel]\nKey=6\n", "Pixtrel", "key", 'i', 0, "6"},
      {"[Pixtrel]\nOther=1\n[X]\nKey=9\n[Pixtrel]\nKey=7\n", "Pixtrel", "Key", 'i', 0, "7"},
      {"[X]\nKey=4\n", "", "Key", 'i', 0, "4"},
      {"[X]\nKey=4\n", nullptr, "Key", 'i', 0, "4"},
      {"[X]\nKey=4\n", "Y", "Key", 'i', -1009, "12345"},
      {"Key=x\nKey=8\n", nullptr, "Key", 'i', 0, "8"},
      {"Key=\nKey=abc\n", nullptr, "Key", 's', 0, "abc"},
      {"Key = text with blanks \n", nullptr, "Key", 's', 0, " text with blanks "},
      {"Key=x-1+2\n", nullptr, "Key", 'i', 0, "-1"},
      {"Key=+-+5\n", nullptr, "Key", 'i', 0, "5"},
      {"KeyLonger=3\n", nullptr, "Key", 'i', 0, "3"},
      {"=Key=3\nKe=4\n", nullptr, "Key", 'i', -1009, "12345"},
      {"[Pixtrel]\nKey\n\n", "Pixtrel", "Key", 'i', -1009, "12345"},
      {"Key=1\n", nullptr, "Key", 'x', -4003, ""},
      {"Other=1\n", nullptr, "Key", 'x', -1009, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " section " + (c.section ? c.section : "(null)") + " key " + c.key);
    IniRead r = ReadFromText(c.text, c.section, c.key, c.type);
    EXPECT_EQ(c.result, r.result);
    EXPECT_EQ(c.value, r.value);
    if (c.result == 0) {
      EXPECT_EQ(c.type == 'i' ? 4 : static_cast<int32_t>(strlen(c.value)), r.size);
    }
  }
}

// The capacity includes the terminator, so 4 leaves room for "abc". Cutting is not an error: the
// result is still 0 and the size is the shortened length.
TEST(IniFile, TextIsCutToTheCapacity) {
  IniRead r = ReadFromText("Key=abcdef\n", nullptr, "Key", 's', 4);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ("abc", r.value);
  EXPECT_EQ(3, r.size);
}

// The 300 characters before the key must not hide it, even when the reader needs several pieces to
// get past them.
TEST(IniFile, LongLinesComeInPieces) {
  std::string text = std::string(300, 'x') + "\nKey=3\n";
  EXPECT_EQ("3", ReadFromText(text, nullptr, "Key", 'i').value);
}

TEST(IniFile, MissingFileAndBadArguments) {
  TempDir dir;
  int32_t value = 0, size = 4;
  const std::string missing = dir.file("NoSuchPixtrelFixture.ini");
  EXPECT_EQ(-4005, ReadIniFile(missing.c_str(), "Pixtrel", "Key", &value, &size, 'i'));
  EXPECT_EQ(-4005, ReadIniFile("NoSuchPixtrelFixture-3141.ini", "Pixtrel", "Key", &value, &size, 'i'));
  // The file exists and holds the key, so each -4003 below can only come from the null argument.
  WriteFileText(dir.file("a.ini"), "Key=1\n");
  std::string p = dir.file("a.ini");
  EXPECT_EQ(-4003, ReadIniFile(p.c_str(), nullptr, "Key", nullptr, &size, 'i'));
  EXPECT_EQ(-4003, ReadIniFile(p.c_str(), nullptr, nullptr, &value, &size, 'i'));
  EXPECT_EQ(-4003, ReadIniFile(p.c_str(), nullptr, "Key", &value, nullptr, 'i'));
  EXPECT_EQ(-4003, ReadIniFile(nullptr, nullptr, "Key", &value, &size, 'i'));
}

TEST(IniFile, ReaderLinesReachTheLog) {
  TempDir dir;
  WriteFileText(dir.file("a.ini"), "[S]\nKey=1\n");
  // Set before the read, because the lines counted below are written during that call.
  ScopedDebug debug(0x80000009u, dir.path());
  int32_t value = 0, size = 4;
  ReadIniFile(dir.file("a.ini").c_str(), "S", "Key", &value, &size, 'i');
  const std::string log = dir.file("DebugLog.Log");
  EXPECT_EQ(1, CountInFile(log, " ReadIniFile In: fileName=" + dir.file("a.ini") + "\n"));
  EXPECT_EQ(1, CountInFile(log, " ReadIniFile In: sectionName=S, keyName=Key, cType=i\n"));
  EXPECT_EQ(1, CountInFile(log, " ReadIniFile Out: lOut=0, nDoGetKey=1\n"));
}

// The lookup goes from the series section to the product's own section and then to Pixtrel,
// wherever these stand in the file. For P2 the series S1 gives 1 although P2 itself has 3; for P1
// PageMode is in neither of the first two, so Pixtrel's 2 is used.
TEST(ScannerSettings, SeriesThenProductThenPixtrel) {
  TempDir dir;
  const std::string ini = dir.file("Pixtrel.ini");
  WriteFileText(ini,
                "[P1]\nModelSeries=MissingSeries\nKeepShadow=4\n"
                "[Pixtrel]\nKeepShadow=9\nPageMode=2\n"
                "[S1]\nKeepShadow=1\n"
                "[P2]\nModelSeries=S1\nKeepShadow=3\n");
  struct Case {
    const char* pidvid;
    const char* key;
    int32_t result, value;
  };
  const Case cases[] = {
      {"P1", "KeepShadow", 0, 4},  // the series section is missing: the product's own key
      {"P1", "PageMode", 0, 2},    // then section Pixtrel
      {"P2", "KeepShadow", 0, 1},  // the series supplies the key
      {"", "KeepShadow", 0, 9},    // no product: section Pixtrel
      {nullptr, "KeepShadow", 0, 9}, {"P1", "Missing", -1009, -77},
  };
  for (const Case& c : cases) {
    // The marker -77 must survive when no section has the key.
    int32_t value = -77, size = 4;
    EXPECT_EQ(c.result, ReadScannerSettings(ini.c_str(), c.pidvid, c.key, &value, &size, 'i')) << c.key;
    EXPECT_EQ(c.value, value) << (c.pidvid ? c.pidvid : "(null)") << " " << c.key;
  }
  int32_t value = 0, size = 4;
  // Null arguments give -4007 here, not the -4003 of ReadIniFile.
  EXPECT_EQ(-4007, ReadScannerSettings(ini.c_str(), "P1", "KeepShadow", nullptr, &size, 'i'));
  EXPECT_EQ(-4007, ReadScannerSettings(ini.c_str(), "P1", nullptr, &value, &size, 'i'));
  EXPECT_EQ(-4007, ReadScannerSettings(ini.c_str(), "P1", "KeepShadow", &value, nullptr, 'i'));
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink does not terminate the text, so the string is built from the returned length. If it
  // fails, the path is empty, rfind gives npos, npos + 1 wraps to 0 and the folder is empty too.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.rfind('/') + 1);
}

TEST(LibraryDir, IsTheFolderOfTheCodeWithItsSlash) {
  const std::string expected = ProgramFolder();
  char buf[512] = "";
  EXPECT_EQ(static_cast<int32_t>(expected.size()), GetLibraryDir(sizeof buf, buf));
  EXPECT_EQ(expected, buf);
  char small[6] = "zzzzz";
  EXPECT_EQ(0, GetLibraryDir(0, small));
  EXPECT_STREQ("zzzzz", small) << "size 0 leaves the buffer alone";
  // The size includes the terminator: 6 bytes hold the first 5 characters, and the return value is
  // the copied length, not the full one.
  EXPECT_EQ(5, GetLibraryDir(6, small));
  EXPECT_EQ(expected.substr(0, 5), small);
  EXPECT_EQ(0, GetLibraryDir(10, nullptr));
}

// Once found the folder is served from the cache: with no descriptor left to open the memory
// map, the answer stays the same.
TEST(LibraryDir, IsCached) {
  // Runs in a child because the lowered limit and the closed descriptors would break the tests
  // that follow in this process.
  EXPECT_IN_CHILD([] {
    char first[512] = "", second[512] = "";
    // This call must come before the limit is set, since it is the one that fills the cache.
    ASSERT_GT(GetLibraryDir(sizeof first, first), 0);
    struct rlimit none = {0, 0};
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
    // The limit stops new descriptors but leaves open ones usable, so these are closed as well. 0
    // to 2 stay open for the child's output.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    EXPECT_EQ(static_cast<int32_t>(strlen(first)), GetLibraryDir(sizeof second, second));
    EXPECT_STREQ(first, second);
  });
}

// The line reader through a pipe with small buffers: pieces, the last line without newline and
// the end.
TEST(ReadFdLine, LinesAndPieces) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const std::string text = "one\n\nabcdefgh\nabcdefghij\nlast";
  ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fds[1], text.data(), text.size()));
  // Without this close the reader would wait for more data after "last" instead of reaching the
  // end.
  close(fds[1]);
  char line[9];  // pieces of 8 characters
  char readBuf[5];
  // The buffer and the position carry unread bytes from one call to the next; an empty string at
  // position 0 means that nothing is buffered yet.
  readBuf[0] = '\0';
  int32_t pos = 0;
  std::vector<std::string> got;
  int32_t n;
  // An empty line returns 0, so only a negative result ends the loop.
  while ((n = ReadFdLine(fds[0], line, sizeof line, readBuf, sizeof readBuf, &pos)) >= 0) {
    EXPECT_EQ(static_cast<int32_t>(strlen(line)), n);
    got.push_back(line);
  }
  close(fds[0]);
  // A line of exactly 8 characters gives one piece with no empty one after it; ten characters give
  // 8 and 2.
  EXPECT_EQ(std::vector<std::string>({"one", "", "abcdefgh", "abcdefgh", "ij", "last"}), got);
}

// Width is the number of bytes an item writes. Items with width 0 write nothing, yet the call
// still returns 0, so the result alone does not tell whether a value was delivered.
TEST(ProductSettings, ItemsWithTheirWidths) {
  struct Case {
    int32_t item;
    int width;
    double value;
  };
  const Case cases[] = {
      {1, 4, 20},   {2, 4, 25},   {3, 4, 0},    {5, 4, 50},   {6, 4, 50},   {8, 4, 37},   {9, 1, 0},
      {10, 1, 255}, {13, 1, 105}, {14, 1, 105}, {15, 2, 0},   {18, 2, 0},   {19, 4, 0},   {23, 4, 1},
      {24, 4, 1},   {33, 4, 0},   {34, 4, 0},   {35, 8, 2.0}, {36, 8, 2.0}, {38, 8, 2.0}, {39, 8, 12.7},
      {40, 4, 20},  {41, 1, 0},   {7, 0, 0},    {42, 0, 0},   {-1, 0, 0},
  };
  // Settings outlive a call, so without this reset the expected values could depend on earlier
  // use.
  GetProductSetting(nullptr, nullptr, 0, nullptr);  // item 0: every item back to its default
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // Two bytes more than the scan below covers, because it looks at pairs and reads one byte
    // ahead.
    unsigned char out[18];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(0, GetProductSetting(nullptr, "0A0B", c.item, out));
    int written = 0;  // the bytes before the first untouched pair
    while (written < 16 && !(out[written] == 0xAA && out[written + 1] == 0xAA)) ++written;
    EXPECT_EQ(c.width, written);
    double got = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    memcpy(&u16, out, 2);
    memcpy(&i32, out, 4);
    if (c.width == 1) got = out[0];
    if (c.width == 2) got = u16;
    if (c.width == 4) got = i32;
    if (c.width == 8) memcpy(&got, out, 8);
    EXPECT_EQ(c.value, got);
  }
  EXPECT_EQ(0, GetProductSetting(nullptr, "0A0B", 8, nullptr));
}

// Exactly the requested 6 bytes are zeroed and the seventh keeps its filler; a null buffer is
// accepted as well.
TEST(ProductSettings, ProductDataIsAlwaysZero) {
  unsigned char out[8];
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(0, GetProductData("0A0B", "M2SSHEETTYPE", out, 6));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(0, out[i]);
  EXPECT_EQ(0xAA, out[6]);
  EXPECT_EQ(0, GetProductData(nullptr, nullptr, nullptr, 4));
}

// One bad character or a value above 32 bits makes the whole result 0: 12a is not read as 12, and
// 4294967296 is one too many. A leading zero does not mean octal. The caller cannot tell a failure
// from a real 0.
TEST(DriverConf, ParseUnsigned) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {
      {"0x10", 16},
      {"0xFFFFFFFF", 4294967295u},
      {"0xabcdef01", 0xABCDEF01u},
      {"0x123456789", 0},
      {"0x", 0},
      {"0xg1", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"12a", 0},
      {"", 0},
      {"-1", 0},
      {"007", 7},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, ParseUnsigned(c.text)) << (c.text ? c.text : "(null)");
}

TEST(DriverConf, KeysAndValues) {
  TempDir dir;
  const std::string conf = dir.file("Debug.conf");
  WriteFileText(conf, "DebugLevel 5\nSavePath\t/tmp/x/\nMask   0x1F\nBroken\n");
  int32_t level = 0;
  uint32_t mask = 0;
  // Exactly the 7 characters of /tmp/x/ and the terminator.
  char path[8] = "";
  EXPECT_EQ(0, ReadDebugConf("debuglevel", 'd', &level, 4, conf.c_str()));
  EXPECT_EQ(5, level);
  EXPECT_EQ(0, ReadDebugConf("MASK", 'u', &mask, 4, conf.c_str()));
  EXPECT_EQ(0x1Fu, mask);
  EXPECT_EQ(0, ReadDebugConf("SavePath", 's', path, sizeof path, conf.c_str()));
  EXPECT_STREQ("/tmp/x/", path);
  // A key without a value counts as not found, while an unknown type gives -4003 even though the
  // key is there.
  EXPECT_EQ(-1009, ReadDebugConf("Broken", 'd', &level, 4, conf.c_str()));
  EXPECT_EQ(-4005, ReadDebugConf("DebugLevel", 'd', &level, 4, dir.file("none").c_str()));
  EXPECT_EQ(-4003, ReadDebugConf("DebugLevel", 'q', &level, 4, conf.c_str()));
}

}  // namespace
