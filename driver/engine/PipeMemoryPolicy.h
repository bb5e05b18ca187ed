// The memory policy of a thread pipe: how much of the machine's free memory a pipe may hold in
// memory blocks before it keeps its bytes in a temporary file instead.
#pragma once

#include <cstddef>
#include <cstdint>

struct PipeMemoryPolicy {
  // A pipe may take the free memory divided by this (2 for a single-sided job, 4 for a duplex job).
  uint32_t dwPipeMemoryUsageDivider;
  // The threshold never exceeds this many bytes.
  int64_t i64PipeDiskModeHardLimit;
  // Copies the free-memory report (the text of "/proc/meminfo") into `buffer` and returns its
  // length, or 0 when it cannot be read. Tests install their own report here.
  size_t (*ReadMeminfo)(void* context, char* buffer, size_t capacity);
  void* pMeminfoContext;
};

enum : uint32_t { kDefaultPipeMemoryUsageDivider = 2 };
constexpr int64_t kDefaultPipeDiskModeHardLimit = 0x8000000;  // 128 MiB

// Reads "/proc/meminfo".
size_t ReadSystemMeminfo(void* context, char* buffer, size_t capacity);

// The bytes a pipe may keep in memory under `policy`: (MemFree + Buffers + Cached, in KiB) times
// (1024 / divider), capped at the hard limit. A report that cannot be read, has fewer than two
// lines or lacks MemFree gives the hard limit.
uint64_t ComputePipeMemoryThreshold(const PipeMemoryPolicy& policy);

// The figure parsed from a report's text: MemFree + Buffers + Cached in KiB, values taken by key;
// -1 when the text has fewer than two lines or no MemFree line.
int64_t ParseMeminfoFreeKiB(const char* text, size_t length);
