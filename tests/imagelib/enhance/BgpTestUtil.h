// Fixtures of the background module's tests: byte planes with the module's 8-pixel margin filled
// with a canary, histograms built from (bin, count) pairs, the module's log of one call, and the
// sweep that fails each work allocation of a call in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PixtrelTestUtil.h"
#include "TempDir.h"

namespace bgp_test {

constexpr int kMargin = 8;
constexpr uint8_t kCanary = 0xC5;

// A plane of width x height bytes inside a margin of 8 on every side (rows of width + 16 bytes),
// the margin holding a canary that the module must not touch.
struct MarginPlane {
  int width, height, stride;
  std::vector<uint8_t> bytes;

  MarginPlane(int w, int h, uint8_t fill = 0, uint8_t canary = kCanary)
      : width(w),
        height(h),
        stride(w + 2 * kMargin),
        bytes(static_cast<size_t>(w + 2 * kMargin) * (h + 2 * kMargin), canary) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  uint8_t* data() { return &bytes[static_cast<size_t>(kMargin) * stride + kMargin]; }
  const uint8_t* data() const { return &bytes[static_cast<size_t>(kMargin) * stride + kMargin]; }
  uint8_t& at(int x, int y) { return data()[static_cast<ptrdiff_t>(y) * stride + x]; }
  uint8_t at(int x, int y) const { return data()[static_cast<ptrdiff_t>(y) * stride + x]; }
  // The inner area, row by row.
  std::vector<uint8_t> Inner() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(at(x, y));
    return out;
  }
  // Whether every byte of the margin still holds canary.
  bool MarginIntact(uint8_t canary = kCanary) const {
    for (int y = -kMargin; y < height + kMargin; ++y)
      for (int x = -kMargin; x < width + kMargin; ++x) {
        const bool inner = x >= 0 && y >= 0 && x < width && y < height;
        if (!inner && data()[static_cast<ptrdiff_t>(y) * stride + x] != canary) return false;
      }
    return true;
  }
};

// A histogram of the module: 256 bins with 8 guard entries on each side.
struct Histogram {
  std::vector<int32_t> entries = std::vector<int32_t>(272, 0);
  int32_t* bins() { return entries.data() + 8; }
  int32_t& operator[](int bin) { return bins()[bin]; }
};

inline Histogram HistogramOf(const std::vector<std::pair<int, int32_t>>& pairs) {
  Histogram h;
  for (const auto& p : pairs) h[p.first] = p.second;
  return h;
}

// The default log that one call writes at debug level level.
inline std::string LogOf(uint32_t level, const std::function<void()>& call) {
  TempDir dir;
  {
    ScopedDebug debug(level, dir.path());
    call();
  }
  return ReadFileText(dir.file("DebugLog.Log"));
}

// Fails each SysAllocMemory call of call in turn (counted from 1): every such run must return -3
// and give back every block it had. reset prepares the inputs before each run. Returns how many
// allocations a run makes.
inline int EachAllocationFails(
    const std::function<int32_t()>& call, const std::function<void()>& reset = [] {}) {
  int failed = 0;
  for (int k = 1; k < 64; ++k) {
    reset();
    ScopedAllocHooks hooks(false);
    hooks.counts().sysFailOnly = k;
    const int32_t result = call();
    if (hooks.counts().sysAllocs < k) break;  // fewer allocations than k: the run went through
    ++failed;
    EXPECT_EQ(-3, result) << "allocation " << k;
    EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees) << "allocation " << k;
  }
  return failed;
}

}  // namespace bgp_test
