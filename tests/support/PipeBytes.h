// Bytes for pipe tests and a small thread pipe, free of either driver's globals, so that the
// model-family's and the job driver's packet fixtures share them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "EngineFaults.h"
#include "engine/CExtPipe.h"

using PacketBytes = std::vector<uint8_t>;

// Bytes 0, 1, 2, ... (mod 251) from `first` on: every byte of a test page tells where it came from.
inline PacketBytes CountingBytes(uint32_t n, uint32_t first = 0) {
  PacketBytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((first + i) % 251);
  return b;
}

inline PacketBytes Filled(uint32_t n, uint8_t value) { return PacketBytes(n, value); }

inline PacketBytes Join(PacketBytes a, const PacketBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A pipe of the smallest size class (two 2 MiB blocks, never growing), in memory.
inline std::unique_ptr<CExtPipe> MakeTestPipe() {
  MeminfoFixture report = MeminfoFixture::Values(1 << 20, 0, 0);
  return std::make_unique<CExtPipe>(0, 0, report.Policy());
}
