// A fixed local time for tests of the drivers' dates and log headers: 2015-07-07 13:05:09.
#pragma once

#include <ctime>

// A local-time source for SetZelkLocalTimeSource.
void FixedServicesClock(struct tm* out);
