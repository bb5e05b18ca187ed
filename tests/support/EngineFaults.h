// Fault fixtures for the job engine: an allocator that fails on demand (through the engine's
// allocation seam) and a free-memory report for the pipe's memory policy.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/EngineMemory.h"
#include "engine/PipeMemoryPolicy.h"

// Makes engine allocations fail for the guard's lifetime: of the allocations of at least
// `minimumSize` bytes, the first `succeed` go through and every later one fails (or only the
// next one, with `failOnce`). Smaller allocations always go through.
class ScopedEngineAllocFailure {
 public:
  explicit ScopedEngineAllocFailure(uint32_t succeed, size_t minimumSize = 0, bool failOnce = false) {
    State().left = succeed;
    State().minimumSize = minimumSize;
    State().failOnce = failOnce;
    State().failures = 0;
    saved_ = SetEngineAllocator(Allocate);
  }
  ~ScopedEngineAllocFailure() { SetEngineAllocator(saved_); }
  ScopedEngineAllocFailure(const ScopedEngineAllocFailure&) = delete;
  ScopedEngineAllocFailure& operator=(const ScopedEngineAllocFailure&) = delete;

  // Allocations refused so far.
  uint32_t failures() const { return State().failures; }

 private:
  struct Settings {
    std::atomic<uint32_t> left{0};
    size_t minimumSize = 0;
    bool failOnce = false;
    std::atomic<uint32_t> failures{0};
  };
  static Settings& State() {
    static Settings settings;
    return settings;
  }
  static void* Allocate(size_t size) {
    Settings& s = State();
    if (size >= s.minimumSize) {
      uint32_t left = s.left.load();
      while (left > 0 && !s.left.compare_exchange_weak(left, left - 1)) {
      }
      if (left == 0 && !(s.failOnce && s.failures.load() > 0)) {
        ++s.failures;
        return nullptr;
      }
    }
    return std::malloc(size == 0 ? 1 : size);
  }
  EngineAllocator saved_;
};

// A free-memory report with chosen values (in KiB), and a pipe policy that reads it.
class MeminfoFixture {
 public:
  MeminfoFixture() = default;
  explicit MeminfoFixture(std::string text) : text_(std::move(text)) {}
  // The usual five leading lines of the report.
  static MeminfoFixture Values(int64_t memFree, int64_t buffers, int64_t cached) {
    return MeminfoFixture("MemTotal:       16000000 kB\nMemFree:        " + std::to_string(memFree) +
                          " kB\nMemAvailable:   9999999 kB\nBuffers:        " + std::to_string(buffers) +
                          " kB\nCached:         " + std::to_string(cached) + " kB\nSwapCached:     777 kB\n");
  }
  const std::string& text() const { return text_; }

  // A policy over this report (which must outlive the policy's use).
  PipeMemoryPolicy Policy(uint32_t divider = 2, int64_t hardLimit = kDefaultPipeDiskModeHardLimit) const {
    return {divider, hardLimit, Read, const_cast<MeminfoFixture*>(this)};
  }
  // A policy whose report cannot be read at all.
  static PipeMemoryPolicy Unreadable(uint32_t divider = 2,
                                     int64_t hardLimit = kDefaultPipeDiskModeHardLimit) {
    return {divider, hardLimit, [](void*, char*, size_t) -> size_t { return 0; }, nullptr};
  }

 private:
  static size_t Read(void* context, char* buffer, size_t capacity) {
    const std::string& text = static_cast<MeminfoFixture*>(context)->text_;
    size_t n = text.size() < capacity ? text.size() : capacity;
    memcpy(buffer, text.data(), n);
    return n;
  }
  std::string text_;
};
