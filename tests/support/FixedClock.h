// Clocks for tests: a fixed local time for the drivers' dates and log headers (2015-07-07
// 13:05:09), and a monotonic clock that moves only as a test says, for the stall limits.
#pragma once

#include <cstdint>
#include <ctime>

// A local-time source for SetZelkLocalTimeSource.
void FixedServicesClock(struct tm* out);

// Installs a monotonic clock (SetZelkMonotonicSource) that stands still unless the test advances
// it, or that moves by `stepPerReading` milliseconds at every reading; the system's clock again at
// the end of the scope.
class ScopedMonotonicClock {
 public:
  explicit ScopedMonotonicClock(uint64_t stepPerReading = 0);
  ~ScopedMonotonicClock();
  ScopedMonotonicClock(const ScopedMonotonicClock&) = delete;
  ScopedMonotonicClock& operator=(const ScopedMonotonicClock&) = delete;

  void Advance(uint64_t milliseconds);
  // Readings taken so far.
  uint64_t Readings() const;
};
