// Whole scan jobs through the exports of a driver build loaded by file name, with the simulated
// feeder in place (the scenario of FeederScenario.h), page-by-page reads (StartScan,
// ReadScanEx2 until the end of the page, StopScan) until the job ends, and the checks of each page
// against the bytes the feeder sent and of the read status bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverHarness.h"
#include "DriverLog.h"
#include "FeederScenario.h"
#include "RecordBuilders.h"
#include "TempDir.h"
#include "usbsim.h"

constexpr unsigned kCaseSeconds = 60;  // every case ends well within this, or it is a hang
constexpr uint8_t kPageEvent = 0x80, kPageStart = 0x04, kPageEnd = 0x02, kPaperRemains = 0x01;
constexpr uint32_t kReportEffective = 0x10000000;

struct PageRead {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> rear;      // two-sided transfer: the rear side, read alongside
  std::vector<uint8_t> statuses;  // bStatus[0] of every read
  std::vector<int> results;       // the result of every read
  int stopResult = -1;
  uint8_t stopShort = 0;  // the short status after StopScan
};

struct JobRun {
  std::vector<PageRead> pages;
  int lastStart = -1;  // the result of the StartScan that found no page
  uint8_t shortCode = 0;
  int32_t longCode = 0;
  bool readFailed = false;
  // With a device given to ScanJob: its exchange count after each StopScan.
  std::vector<int> exchangesAfterStop;
};

// One page: reads until the end-of-page bit, or a 0 result that is not a message.
inline bool ReadPage(const DriverApi& api, PageRead* page, bool twoSides = false) {
  std::vector<uint8_t> buffer(64 * 1024), rear(twoSides ? buffer.size() : 0);
  for (int reads = 0; reads < 100000; ++reads) {
    IOStatus2 r{};
    r.dwSize = sizeof r;
    r.dwFlags = kReportEffective;
    r.pBuffer = buffer.data();
    r.pBufferRear = twoSides ? rear.data() : nullptr;
    r.dwBufferSize = static_cast<uint32_t>(buffer.size());
    const int ret = api.ReadScanEx2(&r);
    page->statuses.push_back(r.bStatus[0]);
    page->results.push_back(ret);
    EXPECT_LE(uint64_t{r.dwEffectiveOffset} + r.dwEffectiveSize, buffer.size());
    if (r.dwEffectiveSize && uint64_t{r.dwEffectiveOffset} + r.dwEffectiveSize <= buffer.size())
      page->bytes.insert(page->bytes.end(), buffer.begin() + r.dwEffectiveOffset,
                         buffer.begin() + r.dwEffectiveOffset + r.dwEffectiveSize);
    if (twoSides && r.dwEffectiveSize && uint64_t{r.dwEffectiveOffset} + r.dwEffectiveSize <= rear.size())
      page->rear.insert(page->rear.end(), rear.begin() + r.dwEffectiveOffset,
                        rear.begin() + r.dwEffectiveOffset + r.dwEffectiveSize);
    if (r.bStatus[0] & kPageEnd) return true;
    if (ret == 0 && r.dwReturnsize == 0 && !(r.bStatus[0] & kPageEvent)) return false;
    const uint8_t shortCode = api.ShortStatus();
    if (ret == 0 && shortCode != 187 && shortCode != 253) return false;
    // Nothing effective and no page event: the job has no more data (the rest is padding).
    if (ret == 1 && r.dwEffectiveSize == 0 && !(r.bStatus[0] & kPageEvent)) return false;
  }
  ADD_FAILURE() << "the page does not end";
  return false;
}

// Page by page until StartScan finds no page or a read fails; `countDevice` (when not 0) is the
// simulated device whose exchanges are counted after every StopScan.
inline JobRun ScanJob(const DriverApi& api, bool twoSides = false, int maxPages = 16, int countDevice = 0) {
  JobRun run;
  for (int n = 0; n < maxPages; ++n) {
    run.lastStart = api.StartScan();
    if (!run.lastStart) break;
    PageRead page;
    const bool ended = ReadPage(api, &page, twoSides);
    page.stopResult = api.StopScan();
    page.stopShort = api.ShortStatus();
    if (countDevice) run.exchangesAfterStop.push_back(usbsim_exchange_count(countDevice));
    run.pages.push_back(page);
    if (!ended) {
      run.readFailed = true;
      break;
    }
  }
  run.shortCode = api.ShortStatus();
  run.longCode = api.LongStatus();
  return run;
}

inline std::vector<uint8_t> SimSide(int device, long sheet, int side) {
  const std::string item = "page." + std::to_string(sheet) + (side ? ".rear" : ".front");
  const int length = usbsim_get_bytes(device, item.c_str(), nullptr, 0);
  std::vector<uint8_t> bytes(length > 0 ? length : 0);
  if (length > 0) usbsim_get_bytes(device, item.c_str(), bytes.data(), length);
  return bytes;
}

// The first differing byte, or -1.
inline long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// Page k of a run is sheet k / sides + 1, side k % sides; each equals what the feeder sent.
inline void ExpectPagesAreTheSheets(const JobRun& run, int device, int sides, size_t pages) {
  ASSERT_EQ(pages, run.pages.size());
  for (size_t k = 0; k < run.pages.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k + 1));
    const std::vector<uint8_t> sent =
        SimSide(device, static_cast<long>(k / sides) + 1, static_cast<int>(k % sides));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.size(), run.pages[k].bytes.size());
    EXPECT_EQ(-1, FirstDifference(sent, run.pages[k].bytes)) << "first differing byte";
  }
}

// The reads of one page: the first carries the page start, the last the page end (with the
// paper-remains bit on a front page whose rear follows), none in between ends the page.
inline void ExpectPageStatuses(const PageRead& page, bool rearFollows, bool startMarked = true) {
  ASSERT_FALSE(page.statuses.empty());
  EXPECT_EQ(startMarked, (page.statuses.front() & kPageStart) != 0) << std::hex << int(page.statuses.front());
  const uint8_t last = page.statuses.back();
  EXPECT_EQ(kPageEvent | kPageEnd, last & (kPageEvent | kPageEnd)) << std::hex << int(last);
  if (rearFollows) {
    EXPECT_TRUE(last & kPaperRemains) << std::hex << int(last);
  }
  for (size_t i = 0; i + 1 < page.statuses.size(); ++i) EXPECT_FALSE(page.statuses[i] & kPageEnd) << i;
}

// A child with the driver loaded on the scanner of `setup`, its log at `level` in a temporary
// folder, the scan parameter set; `body(api, device, log)` runs the job; the driver is then
// terminated and unloaded and nothing may leak.
template <typename Body>
inline void WithLoggedFeederJob(const FeederSetup& setup, const tagScanParameter& parameter, uint32_t level,
                                Body body) {
  EXPECT_IN_CHILD([&] {
    alarm(kCaseSeconds);
    TempDir dir;
    const std::string path = dir.file("scanner.usbsim");
    WriteFileText(path, ScenarioText(setup));
    usbsim_reset();
    ASSERT_EQ(1, usbsim_load(path.c_str())) << usbsim_error();
    const int device = 1;
    ScopedDriverConfig log(level);
    {
      DriverApi api = LoadDriver(setup.library ? std::string(setup.library) : DeliverablePath(setup.build));
      ASSERT_NE(nullptr, api.handle);
      ASSERT_EQ(1, api.InitializeDriver());
      ASSERT_EQ(1, api.InitializeScanner()) << api.LongStatus();
      tagScanParameter p = parameter;
      ASSERT_EQ(1, api.SetScanParameter(&p)) << int(api.ShortStatus()) << "/" << api.LongStatus();
      ASSERT_EQ(1, api.StartScanJob());
      body(api, device, static_cast<const DriverLogFolder&>(log));
      api.EndScanJob();
      api.TerminateDriver();
      UnloadDriver(&api);
    }
    EXPECT_EQ(0, usbsim_violations(device));
    ExpectNoLeaks();
  });
}

// A child with the driver loaded on the scanner of `setup`, the scan parameter set; `body` runs
// the job; the driver is then terminated and unloaded and nothing may leak.
template <typename Body>
inline void WithFeederJob(const FeederSetup& setup, const tagScanParameter& parameter, Body body) {
  WithLoggedFeederJob(setup, parameter, 0,
                      [&](const DriverApi& api, int device, const DriverLogFolder&) { body(api, device); });
}
