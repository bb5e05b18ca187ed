// The example host's scan: device choice, initialisation, the scan parameter, and the pages of a
// job read through the driver's exports and written as files with a report line each; or the
// single-model driver's road.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DriverExports.h"
#include "HostOptions.h"

namespace host {

struct HostResult {
  bool ok = false;
  std::string failure;     // what failed, with the driver's status words and their text
  bool noScanner = false;  // the driver found no scanner (129/2019)
  bool badRequest = false;  // the scanner does not take what the options ask (exit status 2)
  std::vector<std::string> reportLines;
};

// Runs the whole host road on a loaded driver and writes the files into options.outDir; every
// report line is also printed on standard output as it is made.
HostResult RunHostScan(const DriverExports& driver, const HostOptions& options);
// The single-model road on a loaded single-model driver: initialisation, abilities, the scan
// parameter and an identity gamma table, then for each page (options.pages, at least 1)
// StartScan, ReadScan a line at a time until the scanner's data ends, StopScan; every page after
// the first sets the scan parameter again first.
HostResult RunSingleHostScan(const SingleDriverExports& driver, const HostOptions& options);

// The report line of one page.
std::string PageReportLine(uint32_t pageNumber, Side side, const PageImage& page, uint64_t bytes,
                           const DriverStatus& status, const std::string& fileName);

}  // namespace host
