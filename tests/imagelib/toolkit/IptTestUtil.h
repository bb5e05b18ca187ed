// Helpers of the general toolkit's tests: random bytes from a fixed seed, an output pointer that
// releases what the toolkit allocated into it, and a byte hash that both builds must reproduce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PaperPages.h"
#include "Public.h"

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  PageRandom rnd(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rnd.Next() >> 24);
  return bytes;
}

// The output slot of a call that allocates: the block goes back with FreeMemory.
struct OwnedOutput {
  uint8_t* p = nullptr;
  OwnedOutput() = default;
  ~OwnedOutput() { FreeMemory(p); }
  OwnedOutput(const OwnedOutput&) = delete;
  OwnedOutput& operator=(const OwnedOutput&) = delete;
  uint8_t** slot() { return &p; }
  std::vector<uint8_t> bytes(size_t n) const { return std::vector<uint8_t>(p, p + n); }
};

// 64-bit FNV-1a.
inline uint64_t HashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
