// The driver's one source of time: the local date and time, and a monotonic millisecond count for
// the stall limits of waiting threads; tests replace either with a clock of their own.
#pragma once

#include <cstdint>
#include <ctime>

// Fills `out` with the local date and time of now (or of the installed source).
void GetZelkLocalTime(struct tm* out);

using ZelkLocalTimeSource = void (*)(struct tm* out);
// Installs another source of the local time; null restores the system clock.
void SetZelkLocalTimeSource(ZelkLocalTimeSource source);

// Milliseconds of a clock that only moves forward and keeps running while threads sleep (the
// system's monotonic clock, or the installed source). Only differences of two readings count.
uint64_t GetZelkMonotonicMilliseconds();

using ZelkMonotonicSource = uint64_t (*)();
// Installs another monotonic source; null restores the system's. Any thread may read the clock
// while a test swaps the source.
void SetZelkMonotonicSource(ZelkMonotonicSource source);
