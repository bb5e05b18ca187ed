// The driver's one source of the local date and time, which tests replace with a fixed clock.
#pragma once

#include <ctime>

// Fills `out` with the local date and time of now (or of the installed source).
void GetZelkLocalTime(struct tm* out);

using ZelkLocalTimeSource = void (*)(struct tm* out);
// Installs another source of the local time; null restores the system clock.
void SetZelkLocalTimeSource(ZelkLocalTimeSource source);
