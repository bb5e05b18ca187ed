// The local date and time of the driver: the system clock unless a test installs another source.
#include "ZelkClock.h"

namespace {

void SystemLocalTime(struct tm* out) {
  time_t now = time(nullptr);
  localtime_r(&now, out);
}

ZelkLocalTimeSource gLocalTimeSource = SystemLocalTime;

}  // namespace

void GetZelkLocalTime(struct tm* out) { gLocalTimeSource(out); }

void SetZelkLocalTimeSource(ZelkLocalTimeSource source) {
  gLocalTimeSource = source ? source : SystemLocalTime;
}
