// Helpers of the photo-gray tests: whether a page was mapped through one monotone tone table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Whether out is a non-decreasing function of in: equal input levels give equal outputs
// everywhere, and a higher input level never a lower output.
inline ::testing::AssertionResult OneMonotoneTable(const std::vector<uint8_t>& in,
                                                   const std::vector<uint8_t>& out) {
  int map[256];
  for (int& m : map) m = -1;
  for (size_t i = 0; i < in.size(); ++i) {
    if (map[in[i]] < 0) map[in[i]] = out[i];
    if (map[in[i]] != out[i])
      return ::testing::AssertionFailure()
             << "level " << int{in[i]} << " gives " << map[in[i]] << " and " << int{out[i]};
  }
  for (int v = 0, last = 0; v < 256; ++v) {
    if (map[v] < 0) continue;
    if (map[v] < last) return ::testing::AssertionFailure() << "level " << v << " falls to " << map[v];
    last = map[v];
  }
  return ::testing::AssertionSuccess();
}
