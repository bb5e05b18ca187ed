// The example host's job road: a multi-device job driver loaded by file name, every device (or
// those named) opened under its handle and scanned one job per device, each on a host thread of
// its own; the driver hands each page to a callback on its read thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// The driver's calls of one page, as the host thread that waits for the page's last call sees
// them: the read thread records each call under lock(), the host thread waits.
class JobPageCalls {
 public:
  std::mutex& lock() { return lock_; }
  // Under lock(), before the page's ZELKStartScan: no call yet.
  void Reset() {
    calls_ = 0;
    last_ = false;
  }
  // Under lock(), on the read thread: one more call; `last` when the read thread ends after it.
  void Record(bool last) {
    ++calls_;
    last_ = last_ || last;
    called_.notify_all();
  }
  // Waits for the page's last call; false when the driver made no call for `stall`.
  bool WaitForLast(std::chrono::seconds stall);

 private:
  std::mutex lock_;
  std::condition_variable called_;
  uint64_t calls_ = 0;
  bool last_ = false;
};

// Where a job's pages go: the callback given with it records its calls in calls(); the page loop
// asks StartPage before each ZELKStartScan and EndPage after the page's ZELKStopScan.
class JobPageSink {
 public:
  virtual ~JobPageSink() = default;
  JobPageCalls& calls() { return calls_; }
  // Before the page's ZELKStartScan (no read thread runs): forget the last page.
  virtual void StartPage() = 0;
  // After the page's ZELKStopScan (the read thread has ended): "" to go on, else the job's failure.
  virtual std::string EndPage(uint32_t number, Side side) = 0;

 private:
  JobPageCalls calls_;
};

// One job on an opened device as the host runs it: ZELKStartJob, ZELKSetParameter, then per page
// ZELKStartScan with `callback` (which records into sink's calls()), the wait for the page's last
// call, ZELKStopScan(..., 0) and sink's EndPage, until parameter.JobPages pages (0: until the
// feeder is empty before a sheet, as ZELKSensorStatus or ZELKStartScan tells) or one flatbed page;
// ZELKStopJob. "" after a whole job, else why it failed.
std::string RunJobPages(const JobDriverExports& driver, uint32_t context, uint32_t* handle,
                        JobScanParameter parameter, JobReadCallback callback, JobPageSink* sink);

// Codes of a callback's status list (up to its first 0): whether it holds `code`; whether it holds
// an error (a code other than the page's or file's end and the conditions a job goes on through);
// whether a call with `data` and `list` is the page's last (its end, an error, a status-only call).
bool JobStatusHas(const JobStatusList* list, int32_t code);
bool JobStatusHasError(const JobStatusList* list);
bool IsLastPageCall(const uint8_t* data, const JobStatusList* list);

// The file name of device index `device` (from 1), page and side: "devK-page-NNN-SIDE.EXT", with
// .jpg for a JPEG page, else the PNM extension of the bits.
std::string JobPageFileName(uint32_t device, uint32_t pageNumber, Side side, uint32_t bits, bool jpeg);
// The status list of a callback as text: the codes up to the first 0, separated by ',' ("0" for
// an empty list).
std::string StatusListText(const JobStatusList* list);

}  // namespace host
