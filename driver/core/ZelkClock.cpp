// The local date and time and the monotonic clock of the driver: the system's clocks unless a
// test installs other sources.
#include "ZelkClock.h"

#include <atomic>

namespace {

void SystemLocalTime(struct tm* out) {
  time_t now = time(nullptr);
  localtime_r(&now, out);
}

uint64_t SystemMonotonicMilliseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

ZelkLocalTimeSource gLocalTimeSource = SystemLocalTime;
std::atomic<ZelkMonotonicSource> gMonotonicSource{SystemMonotonicMilliseconds};

}  // namespace

void GetZelkLocalTime(struct tm* out) { gLocalTimeSource(out); }

void SetZelkLocalTimeSource(ZelkLocalTimeSource source) {
  gLocalTimeSource = source ? source : SystemLocalTime;
}

uint64_t GetZelkMonotonicMilliseconds() { return gMonotonicSource.load()(); }

void SetZelkMonotonicSource(ZelkMonotonicSource source) {
  gMonotonicSource.store(source ? source : SystemMonotonicMilliseconds);
}
