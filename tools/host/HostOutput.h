// The files of one host run: the output folder (made with the first file, cleared of the page
// files an earlier run listed), the page files with a report line each, and report.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostScan.h"

namespace host {

class HostOutput {
 public:
  // Failures go into result->failure and the report lines into result->reportLines.
  HostOutput(const HostOptions& options, HostResult* result) : o_(options), result_(*result) {}

  // Prints the line on standard output and keeps it for the report.
  void Report(const std::string& line);
  // One page of rows of the options' width and depth, with its report line (and the status the
  // driver reports after it); false with the reason in the result.
  bool SavePage(uint32_t number, Side side, std::vector<uint8_t>* data, const DriverStatus& status);
  // report.txt: `deviceLine` (when there is one), the page lines and the failure line, if any. A
  // report that cannot be written fails the run (its first failure stays the one reported).
  bool WriteReport(const std::string& deviceLine);

 private:
  bool EnsureOutDir();
  void RemoveEarlierPages();

  const HostOptions& o_;
  HostResult& result_;
  bool outDirReady_ = false;
  std::string outDirError_;
};

// The reason of the last failed system call, as the system words it.
std::string SystemReason();

}  // namespace host
