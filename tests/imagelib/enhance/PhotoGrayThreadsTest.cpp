// Two threads toning pages at once number their pages apart (the page counter is raised
// atomically) and each gets the result it would get alone.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PGheader.h"
#include "PixtrelTestUtil.h"

namespace {

TEST(PhotoGrayThreads, TwoCallsAtOnceGetDistinctPageNumbers) {
  // 1200 x 100 pages: working copies of the same size, quick under the thread sanitizer.
  std::vector<uint8_t> pages[2];
  for (int t = 0; t < 2; ++t) {
    pages[t].resize(1200 * 100);
    for (size_t i = 0; i < pages[t].size(); ++i) pages[t][i] = static_cast<uint8_t>(40 + (i * (t + 3)) % 150);
  }
  std::vector<uint8_t> alone[2], together[2];
  for (int t = 0; t < 2; ++t) {
    alone[t].resize(pages[t].size());
    PhotoGray(alone[t].data(), pages[t].data(), 1200, 100);
  }
  TempDir dir;
  const int32_t before = pgPageCounter.load();
  {
    ScopedDebug debug(2, dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      together[t].resize(pages[t].size());
      threads.emplace_back([&, t] { PhotoGray(together[t].data(), pages[t].data(), 1200, 100); });
    }
    for (std::thread& th : threads) th.join();
  }
  EXPECT_EQ(before + 2, pgPageCounter.load());
  std::set<int> numbers;
  for (const std::string& line : FileLines(dir.file("DebugLog.Log"))) {
    const size_t at = line.find("Page: ");
    if (at != std::string::npos) numbers.insert(std::stoi(line.substr(at + 6)));
  }
  EXPECT_EQ((std::set<int>{before + 1, before + 2}), numbers);
  for (int t = 0; t < 2; ++t) EXPECT_EQ(alone[t], together[t]) << t;
}

}  // namespace
