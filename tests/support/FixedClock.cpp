// Clocks for tests: a fixed local time (2015-07-07 13:05:09) and a monotonic clock under the
// test's control.
#include "FixedClock.h"

#include <atomic>
#include <cstring>

#include "ZelkClock.h"

void FixedServicesClock(struct tm* out) {
  memset(out, 0, sizeof *out);
  out->tm_year = 2015 - 1900;
  // Months count from 0, so 6 is July; weekday and day of year stay 0 from the memset.
  out->tm_mon = 6;
  out->tm_mday = 7;
  out->tm_hour = 13;
  out->tm_min = 5;
  out->tm_sec = 9;
}

namespace {

std::atomic<uint64_t> gTestMilliseconds{0};
std::atomic<uint64_t> gTestStep{0};
std::atomic<uint64_t> gTestReadings{0};

uint64_t TestMonotonicMilliseconds() {
  ++gTestReadings;
  // fetch_add returns the old value, so the step is added again: with step 5 the first reading is
  // 1000005.
  return gTestMilliseconds.fetch_add(gTestStep.load()) + gTestStep.load();
}

}  // namespace

ScopedMonotonicClock::ScopedMonotonicClock(uint64_t stepPerReading) {
  gTestMilliseconds = 1000000;
  gTestStep = stepPerReading;
  gTestReadings = 0;
  // Installed last, so that no reading through it sees an earlier scope's values.
  SetZelkMonotonicSource(TestMonotonicMilliseconds);
}

// The state is shared by all instances, so an inner scope's end also uninstalls the outer one's
// clock.
ScopedMonotonicClock::~ScopedMonotonicClock() { SetZelkMonotonicSource(nullptr); }

void ScopedMonotonicClock::Advance(uint64_t milliseconds) { gTestMilliseconds += milliseconds; }

uint64_t ScopedMonotonicClock::Readings() const { return gTestReadings; }
