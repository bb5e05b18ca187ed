// Two threads toning pages at once number their pages apart (the page counter is raised
// atomically) and each gets the result it would get alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PGheader.h"

namespace {

TEST(PhotoGrayThreads, CallsAtOnceGetDistinctPageNumbers) {
  // 1200 x 100 pages: working copies of the same size, quick under the thread sanitizer.
  constexpr int kCalls = 8;
  std::vector<uint8_t> pages[2], alone[2], together[2];
  for (int t = 0; t < 2; ++t) {
    pages[t].resize(1200 * 100);
    for (size_t i = 0; i < pages[t].size(); ++i) pages[t][i] = static_cast<uint8_t>(40 + (i * (t + 3)) % 150);
    alone[t].resize(pages[t].size());
    PhotoGray(alone[t].data(), pages[t].data(), 1200, 100);
  }
  const int32_t before = pgPageCounter.load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    together[t].resize(pages[t].size());
    threads.emplace_back([&, t] {
      for (int k = 0; k < kCalls; ++k) PhotoGray(together[t].data(), pages[t].data(), 1200, 100);
    });
  }
  for (std::thread& th : threads) th.join();
  // Every call took a number of its own: none was lost to the other thread.
  EXPECT_EQ(before + 2 * kCalls, pgPageCounter.load());
  for (int t = 0; t < 2; ++t) EXPECT_EQ(alone[t], together[t]) << t;
}

}  // namespace
