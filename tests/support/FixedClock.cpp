// A fixed local time for tests: 2015-07-07 13:05:09.
#include "FixedClock.h"

#include <cstring>

void FixedServicesClock(struct tm* out) {
  memset(out, 0, sizeof *out);
  out->tm_year = 2015 - 1900;
  out->tm_mon = 6;
  out->tm_mday = 7;
  out->tm_hour = 13;
  out->tm_min = 5;
  out->tm_sec = 9;
}
