// The example host's job road: a multi-device job driver loaded by file name, every device (or
// those named) opened under its handle and scanned one job per device, each on a host thread of
// its own; the driver hands each page to a callback on its read thread.
#pragma once

#include <cstdint>
#include <string>

#include "DriverExports.h"
#include "HostOptions.h"
#include "HostScan.h"

namespace host {

// The job road: ZELKInitializeDriver with the controller id, the device list, each device opened;
// per device ZELKStartJob, ZELKSetParameter, then per page ZELKStartScan with the callback and
// ZELKStopScan(..., 0) until options.pages pages (JobPages) or an empty feeder before a sheet;
// ZELKStopJob; finally ZELKTerminateDriver. The pages go into options.outDir as
// "devK-page-NNN-SIDE.EXT" (PNM, or .jpg for a JPEG page) and report.txt holds one line a page.
HostResult RunJobHostScan(const JobDriverExports& driver, const HostOptions& options);

// The file name of device index `device` (from 1), page and side: "devK-page-NNN-SIDE.EXT", with
// .jpg for a JPEG page, else the PNM extension of the bits.
std::string JobPageFileName(uint32_t device, uint32_t pageNumber, Side side, uint32_t bits, bool jpeg);
// The status list of a callback as text: the codes up to the first 0, separated by ',' ("0" for
// an empty list).
std::string StatusListText(const JobStatusList* list);

}  // namespace host
