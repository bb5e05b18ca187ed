// Threads logging at once: each log name is registered once (one start header per file) and
// every message arrives whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "PixtrelTestUtil.h"
#include "Public.h"
#include "TempDir.h"

namespace {

// Four threads write 100 messages each and alternate between two log files, so that first use and
// later writes of a file can both collide. After the join the files are read back and the messages
// of both are counted together: 400.
TEST(LogThreads, MessagesFromSeveralThreadsStayWhole) {
  TempDir dir;
  ScopedDebug debug(1, dir.path());
  constexpr int kThreads = 4, kLines = 100;
  const char* names[2] = {"a.log", "b.log"};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        LogMessage(1, names[(t + i) % 2], "  ", "thread %d line %03d of a message long enough to be split\n", t, i);
    });
  for (std::thread& th : threads) th.join();
  int total = 0;
  for (const char* name : names) {
    EXPECT_EQ(1, CountInFile(dir.file(name), "Start time:")) << name;
    for (const std::string& line : FileLines(dir.file(name))) {
      // Skips header lines. A message that lost its beginning is skipped too and leaves the total
      // short.
      if (line.rfind("  thread ", 0) != 0) continue;
      EXPECT_NE(std::string::npos, line.find("long enough to be split")) << line;
      ++total;
    }
  }
  EXPECT_EQ(kThreads * kLines, total);
}

}  // namespace
