// The job driver's device table: its row from the build profile, and the match of the job
// driver's device record against it (serial numbers equal, case counting).
#pragma once

#include <cstdint>

#include "bus/CDeviceDescription.h"
#include "jobdriver/ZelkJobRecords.h"

// The device table of the running build: its USB row, then a row of kind 0. Built when the library
// is loaded, and again whenever the running profile changes (only tests do that). The row's
// factory stays null until the job driver's model classes exist to resolve it.
enum : uint32_t { kJobDeviceConfigurationRows = 2 };
extern CDeviceDescription DeviceConfigurationArray[kJobDeviceConfigurationRows];
const CDeviceDescription* GetDeviceConfigurationArray();

// True when the record matches a row of the device table.
bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* info);
