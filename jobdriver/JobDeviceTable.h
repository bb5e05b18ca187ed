// The job driver's device table: its row from the build profile with the model's factory, the
// match of the job driver's device record against it (serial numbers equal, case counting), and
// the resolution of a model class name to its factory.
#pragma once

#include <cstdint>

#include "bus/CDeviceDescription.h"
#include "jobdriver/ZelkJobRecords.h"

// The device table of the running build: its USB row, then a row of kind 0. Built when the library
// is loaded, and again whenever the running profile changes (only tests do that).
enum : uint32_t { kJobDeviceConfigurationRows = 2 };
extern CDeviceDescription DeviceConfigurationArray[kJobDeviceConfigurationRows];
const CDeviceDescription* GetDeviceConfigurationArray();

// True when the record matches a row of the device table.
bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* info);
// The first row of the device table that the record matches, or null.
const CDeviceDescription* FindDeviceTableRow(const ZelkDrvDeviceInformation* info);

// The factory of a job-driver model class ("CDarul", "CBulus", "CLimul", "CVarar"), or null.
ModelFactory FindJobModelFactory(const char* className);
