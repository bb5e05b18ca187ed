// The model-family driver's device table and device names: its rows built from the build
// profile, the match of its device record against a row, and the names written for the host. The
// row itself is shared by the drivers (bus/CDeviceDescription.h).
#pragma once

#include <cstdint>

#include "BuildProfile.h"
#include "ZelkRecords.h"
#include "bus/CDeviceDescription.h"

// The device table of the running build: its rows, then a row of kind 0. Built from the build
// profile when the library is loaded (and again whenever the running profile changes, which only
// tests do); a row's factory is the model catalogue's for its class, null when the build lacks it.
enum : uint32_t { kDeviceConfigurationRows = 3 };
extern CDeviceDescription DeviceConfigurationArray[kDeviceConfigurationRows];
const CDeviceDescription* GetDeviceConfigurationArray();

// True when the record matches a row of the device table.
bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* record);
