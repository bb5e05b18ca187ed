// The driver debug log: configuration, line format, both write modes, threads and raw dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DbgPrint.h"
#include "TempDir.h"
#include "ZelkDrvThreadType.h"
#include "dbg.h"

namespace {

// Splits "<pid hex>-<tid hex>:<ms>.<3 digits> : <4 blanks per column><message>" into the
// column and the message; false when the line does not have that form.
bool ParseLogLine(const std::string& line, int* column, std::string* message) {
  // The position shared by the lambdas below: each one that matches moves it on, so the order of
  // the calls is the grammar of the line.
  size_t i = 0;
  auto run = [&](bool (*accept)(char)) {
    size_t start = i;
    while (i < line.size() && accept(line[i])) ++i;
    return i - start;
  };
  // Accepts lowercase digits only. The casts matter because the ctype functions are undefined for
  // negative char values.
  auto hex = [](char c) {
    return isxdigit(static_cast<unsigned char>(c)) && !isupper(static_cast<unsigned char>(c));
  };
  auto digit = [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; };
  auto blank = [](char c) { return c == ' '; };
  // A mismatch leaves the position where it was.
  auto expect = [&](const char* text) {
    size_t n = strlen(text);
    if (line.compare(i, n, text) != 0) return false;
    i += n;
    return true;
  };
  // The || operators run from left to right and stop at the first part that fails, which keeps the
  // shared position in step.
  if (run(hex) == 0 || !expect("-") || run(hex) == 0 || !expect(":")) return false;
  if (run(digit) == 0 || !expect(".") || run(digit) != 3 || !expect(" : ")) return false;
  // The separator has already used up one blank, so 8 further blanks mean column 2. Blanks at the
  // start of a message would be counted as indentation too.
  size_t blanks = run(blank);
  if (blanks % 4 != 0) return false;
  *column = static_cast<int>(blanks / 4);
  *message = line.substr(i);
  return true;
}

class DbgLogTest : public ::testing::Test {
 protected:
  // Level, file name and log object are global, so a log left open by an earlier test is closed
  // before the names are cleared.
  void SetUp() override {
    TerminateDbg();
    gdwDebugLevel = 0;
    szLogFile[0] = '\0';
  }
  void TearDown() override {
    TerminateDbg();
    gdwDebugLevel = 0;
    szLogFile[0] = '\0';
  }
  // Opens the log with a configuration naming the temporary folder as save path.
  void Open(const std::string& configBody) {
    WriteFileText(conf(), configBody);
    // The second argument is the fallback folder, which applies when the configuration has no
    // SavePath line.
    InitializeDbgFrom(conf().c_str(), dir.slash().c_str());
  }
  std::string conf() const { return dir.file("Debug.conf"); }
  std::string logPath() const { return dir.file("logs/ZELKDrv.txt"); }
  // Level 2 lets messages of level 1 through and drops those of level 3, which the tests rely on.
  std::string saveLine(int buffered) const {
    return "DebugLevel 2\nSavePath " + dir.file("logs") + "\nBufferedLog " + std::to_string(buffered) + "\n";
  }
  // The lines of the log, each split into indentation and message; fails on a malformed line.
  std::vector<std::pair<int, std::string>> ReadLog() {
    std::string text = ReadFileText(logPath());
    // A log with content must end in a full CR LF, so a last line cut short is noticed.
    EXPECT_TRUE(text.empty() || text.substr(text.size() - 2) == "\r\n");
    std::vector<std::pair<int, std::string>> out;
    for (const std::string& line : SplitLines(text, "\r\n")) {
      int column = 0;
      std::string message;
      // A non-fatal check, since the fatal form can't be used in a function that returns a value.
      // A malformed line is still added, with column 0 and an empty message, so the line counts
      // hold.
      EXPECT_TRUE(ParseLogLine(line, &column, &message)) << "bad line: " << line;
      out.emplace_back(column, message);
    }
    return out;
  }

  TempDir dir;
};

TEST_F(DbgLogTest, LevelZeroCreatesAndWritesNothing) {
  Open("DebugLevel 0\nSavePath " + dir.file("logs") + "\n");
  EXPECT_EQ(0, DbgPrintf(1, "=> InitializeDriver "));
  // Level 0 switches logging off altogether: a message of level 0 is dropped as well, and even the
  // folder is not created.
  EXPECT_EQ(0, DbgPrintf(0, "even level 0"));
  DbgDump(0, "abc", 3);
  TerminateDbg();
  EXPECT_FALSE(FileExists(dir.file("logs")));
}

TEST_F(DbgLogTest, SavePathWithOrWithoutSlashNamesTheSameFile) {
  for (const std::string suffix : {"", "/"}) {
    Open("DebugLevel 1\nSavePath " + dir.file("logs") + suffix + "\nBufferedLog 0\n");
    EXPECT_EQ(dir.file("logs") + "/", szSavePath);
    EXPECT_EQ(logPath(), szLogFile);
    TerminateDbg();
  }
}

TEST_F(DbgLogTest, DefaultSavePathAppliesWithoutTheKey) {
  // Without a SavePath line the log sits directly in the temporary folder, not in its logs
  // subfolder.
  Open("DebugLevel 1\n");
  EXPECT_EQ(dir.slash(), szSavePath);
  EXPECT_EQ(dir.file("ZELKDrv.txt"), szLogFile);
}

TEST_F(DbgLogTest, ConfigurationWritableByOthersIsIgnored) {
  // The text would normally set level 2 and the logs folder. Mode 0666 alone must keep the level
  // at 0 and the path at its default.
  WriteFileText(conf(), saveLine(0), 0666);
  InitializeDbgFrom(conf().c_str(), dir.slash().c_str());
  EXPECT_EQ(0u, gdwDebugLevel);
  EXPECT_EQ(dir.slash(), szSavePath);
}

TEST_F(DbgLogTest, LinesHaveThePrefixesAndEntryExitForm) {
  for (int buffered : {0, 1}) {
    SCOPED_TRACE(buffered);
    Open(saveLine(buffered));
    DbgPrintf(1, "=> InitializeDriver ");
    DbgPrintf(1, "<= InitializeDriver ret=%d", 1);
    DbgPrintf(3, "too detailed");
    TerminateDbg();
    auto lines = ReadLog();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::make_pair(0, std::string("=> InitializeDriver ")), lines[0]);
    EXPECT_EQ(std::make_pair(0, std::string("<= InitializeDriver ret=1")), lines[1]);
    // Removed so that the second pass doesn't find the lines of the first.
    unlink(logPath().c_str());
  }
}

TEST_F(DbgLogTest, FolderAndFileArePrivate) {
  Open(saveLine(0));
  // One line is written before the checks so that the log file is there to be examined.
  DbgPrintf(1, "x");
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("logs").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(logPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(DbgLogTest, LogFileBehindSymbolicLinkIsNotWritten) {
  // The folder is made by hand so that the link can already stand at the log's path when the log
  // opens.
  mkdir(dir.file("logs").c_str(), 0700);
  WriteFileText(dir.file("victim"), "keep");
  ASSERT_EQ(0, symlink(dir.file("victim").c_str(), logPath().c_str()));
  Open(saveLine(0));
  DbgPrintf(1, "must not land");
  TerminateDbg();
  EXPECT_EQ("keep", ReadFileText(dir.file("victim")));
}

TEST_F(DbgLogTest, ThreadColumnsIndentRegisteredWorkers) {
  Open(saveLine(1));
  DbgPrintf(1, "opener");
  std::thread worker([] {
    unsigned long me = GetCurrentZelkThreadId();
    // Registering gives this thread the first column, so its message is indented by four blanks;
    // the opening thread stays at column 0.
    EXPECT_EQ(1, DbgNewThread(me));
    DbgPrintf(1, "worker");
    EXPECT_EQ(1, DbgDelThread(me));
    // The second removal finds no entry and returns 0. Messages from this thread then go back to
    // column 0.
    EXPECT_EQ(0, DbgDelThread(me));
    DbgPrintf(1, "unregistered");
  });
  worker.join();
  TerminateDbg();
  auto lines = ReadLog();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(std::make_pair(0, std::string("opener")), lines[0]);
  EXPECT_EQ(std::make_pair(1, std::string("worker")), lines[1]);
  EXPECT_EQ(std::make_pair(0, std::string("unregistered")), lines[2]);
}

TEST_F(DbgLogTest, AllColumnsTakenLeavesNewThreadsAtColumnZero) {
  // Uses a log object of its own. Ids 100 to 106 take columns 1 to 7, so the next id is refused
  // and its lines are printed without indentation.
  CDbgPrint log(dir.file("x.txt").c_str(), kDbgOptionTime | kDbgOptionIds, 1);
  for (unsigned long id = 100; id < 107; ++id) EXPECT_EQ(1, log.NewThreadColumn(id));
  EXPECT_EQ(0, log.NewThreadColumn(200));
  log.ThreadPrintf(106, 1, "seventh");
  log.ThreadPrintf(200, 1, "no slot");
  auto lines = SplitLines(ReadFileText(dir.file("x.txt")), "\r\n");
  ASSERT_EQ(2u, lines.size());
  int column = -1;
  std::string message;
  ASSERT_TRUE(ParseLogLine(lines[0], &column, &message));
  EXPECT_EQ(7, column);
  EXPECT_EQ("seventh", message);
  ASSERT_TRUE(ParseLogLine(lines[1], &column, &message));
  EXPECT_EQ(0, column);
}

TEST_F(DbgLogTest, DumpWritesSixteenBytesPerLine) {
  Open(saveLine(0));
  unsigned char data[20];
  // Multiples of 17 give 00, 11, 22 up to ff. From the 17th byte the value is cut to eight bits:
  // 16 * 17 = 272 becomes 10.
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i * 17);
  DbgDump(1, data, 20);
  // A length of zero adds no line, so the log holds two lines in all.
  DbgDump(1, data, 0);
  TerminateDbg();
  auto lines = ReadLog();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("0000 : 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff ", lines[0].second);
  // The prefix is the offset in hex, so the second line starts at 0010, which is byte 16.
  EXPECT_EQ("0010 : 10 21 32 43 ", lines[1].second);
}

TEST_F(DbgLogTest, OverlongLineIsTruncatedInBothModes) {
  std::string longText(1000, 'x');
  for (int buffered : {0, 1}) {
    SCOPED_TRACE(buffered);
    Open(saveLine(buffered));
    int n = DbgPrintf(1, "%s", longText.c_str());
    DbgPrintf(1, "after");
    TerminateDbg();
    EXPECT_LE(n, 255);
    auto lines = ReadLog();
    ASSERT_EQ(2u, lines.size());
    // Compares with as many x's as the line holds, so the exact cut isn't fixed here. The next
    // message standing on its own line shows that the line end survives the cut.
    EXPECT_EQ(std::string(lines[0].second.size(), 'x'), lines[0].second);
    EXPECT_EQ("after", lines[1].second);
    unlink(logPath().c_str());
  }
}

TEST_F(DbgLogTest, BufferedAndDirectModesWriteTheSameLinesFromTwoThreads) {
  std::vector<std::vector<std::pair<int, std::string>>> results;
  for (int buffered : {0, 1}) {
    Open(saveLine(buffered));
    // Each of the two threads writes 3000 numbered lines with 150 letters of padding, so the
    // threads compete for the log throughout.
    auto writer = [](int tag) {
      for (int i = 0; i < 3000; ++i)
        DbgPrintf(1, "thread %d line %04d %s", tag, i, std::string(150, 'a' + tag).c_str());
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    TerminateDbg();  // must drain the whole ring first
    auto lines = ReadLog();
    // Each thread's lines arrive complete and in order.
    int next[2] = {0, 0};
    for (auto& l : lines) {
      // Character 7 is the digit right after "thread ".
      int tag = l.second[7] - '0';
      ASSERT_TRUE(tag == 0 || tag == 1) << l.second;
      char expect[64];
      // The counter moves on with each line, so a lost, repeated or swapped line of either thread
      // fails at once.
      snprintf(expect, sizeof expect, "thread %d line %04d ", tag, next[tag]++);
      ASSERT_EQ(0u, l.second.rfind(expect, 0)) << l.second;
    }
    EXPECT_EQ(3000, next[0]);
    EXPECT_EQ(3000, next[1]);
    // How the two threads interleave differs from run to run, so the lines are sorted before the
    // two modes are compared.
    std::sort(lines.begin(), lines.end());
    results.push_back(lines);
    unlink(logPath().c_str());
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(DbgLogTest, WithoutLogObjectLinesArePlain) {
  Open(saveLine(1));
  TerminateDbg();  // level and file name remain from the earlier opening
  // With no log object the text goes to the remembered file without ids, time or indentation, and
  // ends in a bare LF.
  EXPECT_GT(DbgPrintf(1, "plain %d", 7), 0);
  EXPECT_EQ("plain 7\n", ReadFileText(logPath()));
}

TEST_F(DbgLogTest, RawDumpsAppendAndDelete) {
  Open(saveLine(0));
  EXPECT_EQ(1, AppendDebugRawFile("front.raw", "ab", 2));
  EXPECT_EQ(1, AppendDebugRawFile("front.raw", "cd", 2));
  EXPECT_EQ("abcd", ReadFileText(dir.file("logs/front.raw")));
  EXPECT_EQ(1, DeleteDebugRawFile("front.raw"));
  EXPECT_FALSE(FileExists(dir.file("logs/front.raw")));
  // A missing subfolder isn't created; the call reports 0.
  EXPECT_EQ(0, AppendDebugRawFile("missing/dir.raw", "x", 1));
}

TEST_F(DbgLogTest, RawDumpRenameNeverFollowsOrReplacesALink) {
  Open(saveLine(0));
  ASSERT_EQ(1, AppendDebugRawFile("a.raw", "ab", 2));
  EXPECT_EQ(1, RenameDebugRawFile("a.raw", "a_EOF001.raw"));
  EXPECT_EQ("ab", ReadFileText(dir.file("logs/a_EOF001.raw")));
  EXPECT_EQ(0, RenameDebugRawFile("a.raw", "b.raw"));  // gone
  // The link's target doesn't exist, but the link itself must be refused both as the new name and
  // as the source. The file that was to be renamed keeps its name and content.
  ASSERT_EQ(0, symlink(dir.file("elsewhere").c_str(), dir.file("logs/link.raw").c_str()));
  ASSERT_EQ(1, AppendDebugRawFile("c.raw", "cd", 2));
  EXPECT_EQ(0, RenameDebugRawFile("c.raw", "link.raw"));
  EXPECT_EQ(0, RenameDebugRawFile("link.raw", "d.raw"));
  EXPECT_EQ("cd", ReadFileText(dir.file("logs/c.raw")));
}

TEST(DbgDumpName, SerialReducedToSafeCharacters) {
  // Slashes, blanks and percent signs are dropped, as are leading dots, while the dot inside
  // "x_y.z" stays. If nothing is left, or the serial is null, the name is "device". The size
  // includes the terminating zero, so 5 leaves room for "ABCD".
  struct Case {
    const char* serial;
    size_t size;
    const char* expected;
  } cases[] = {
      {"AB12-x_y.z", 64, "AB12-x_y.z"},
      {"../../etc/passwd", 64, "etcpasswd"},
      {"", 64, "device"},
      {nullptr, 64, "device"},
      {"/ *?", 64, "device"},
      {"...", 64, "device"},
      {"ABCDEFGH", 5, "ABCD"},
      {"a b%sc", 64, "absc"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(c.expected, SafeDumpNameText(c.serial, out, c.size)) << (c.serial ? c.serial : "(null)");
  }
}

TEST_F(DbgLogTest, SaveFileBinTruncatesAppendsAndDeletes) {
  Open(saveLine(0));
  EXPECT_EQ(1, CDbgPrint::DebugSaveFileBin("b.bin", "1234", 4, kDbgSaveRelativeToPath | kDbgSaveTruncate));
  // Without the truncate flag the bytes are added to the end; with it the next call replaces the
  // content.
  EXPECT_EQ(1, CDbgPrint::DebugSaveFileBin("b.bin", "56", 2, kDbgSaveRelativeToPath));
  EXPECT_EQ("123456", ReadFileText(dir.file("logs/b.bin")));
  EXPECT_EQ(1, CDbgPrint::DebugSaveFileBin("b.bin", "9", 1, kDbgSaveRelativeToPath | kDbgSaveTruncate));
  EXPECT_EQ("9", ReadFileText(dir.file("logs/b.bin")));
  // Truncating with no data removes the file instead of leaving an empty one.
  CDbgPrint::DebugSaveFileBin("b.bin", nullptr, 0, kDbgSaveRelativeToPath | kDbgSaveTruncate);
  EXPECT_FALSE(FileExists(dir.file("logs/b.bin")));
}

}  // namespace
