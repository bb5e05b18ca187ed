// Two host threads on two devices through the loaded job driver: each opens its device, then asks
// for abilities, NVM and status in a loop; each handle's commands reach only its device. A third
// thread lists the devices meanwhile, under the same list lock as the opens. Two host threads scan
// a 200-sheet job each on two devices at once, and the process does not grow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DriverLog.h"
#include "JobCallbackRecorder.h"
#include "JobDriverHarness.h"
#include "ProcessFigures.h"
#include "UsbSimTranscript.h"

namespace {

enum : int { kRounds = 40 };

struct Side {
  const char* serial;
  int nvmVersion;
  uint32_t padScanCount;  // written by the side's thread, a value of its own
  int32_t status;         // what the device's sense reports
  int device = 0;
  uint32_t handle = 0;
  std::atomic<int> failures{0};
};

void Expect(Side& side, bool ok) {
  if (!ok) ++side.failures;
}

// One thread's work: open, then abilities, the whole NVM block, a tag write and the status.
void Work(const JobDriverApi& api, Side& side) {
  const std::string name = UsbDeviceName(kBulus, side.serial);
  side.handle = api.Open(name.c_str());
  Expect(side, side.handle != 0);
  for (int round = 0; round < kRounds; ++round) {
    void* ability = nullptr;
    Expect(side, api.GetDeviceAbility(0, &side.handle, &ability) == 0 && ability);
    uintptr_t out = 0;
    Expect(side, api.ReadNVMData(0, &side.handle, &out, 0) == 0);
    Expect(side, out && reinterpret_cast<const uint8_t*>(out)[2] == side.nvmVersion * 100);
    uint32_t value = side.padScanCount;
    Expect(side, api.WriteNVMData(0, &side.handle, 4, 3, &value, 1) == 0);
    Expect(side, api.DeviceStatus(0, &side.handle) == side.status);
  }
}

TEST(JobDriverThreads, TwoThreadsTwoDevices) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    ScopedDriverConfig config(1);
    Side sides[2] = {{"T-A", 1, 0xAAAA0001, 0}, {"T-B", 2, 0xBBBB0002, kJobPaperJam}};
    for (Side& s : sides) {
      s.device = AddJobScannerOf(kBulus, s.serial, JobInquiryBuilder().byte(89, 0x1E),
                                 JobNvmBuilder(s.nvmVersion).distinct().bytes);
    }
    ASSERT_EQ(0, usbsim_rule(sides[1].device, "on REQUEST_SENSE: sense key=3 asc=0x80 ascq=0x01"));
    JobDriverApi api = LoadJobDriver(DeliverablePath(kBulus));
    ASSERT_NE(nullptr, api.handle);
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    for (Side& s : sides) usbsim_log_clear(s.device);
    std::atomic<int> badLists{0};
    std::thread lister([&] {
      for (int round = 0; round < kRounds; ++round) {
        DEVLIST* list = nullptr;
        uint32_t count = 0;
        if (api.GetDeviceList(0, &list, &count) != 0 || count != 2) ++badLists;
      }
    });
    std::thread a(Work, std::cref(api), std::ref(sides[0]));
    std::thread b(Work, std::cref(api), std::ref(sides[1]));
    a.join();
    b.join();
    lister.join();
    EXPECT_EQ(0, badLists.load());
    EXPECT_NE(sides[0].handle, sides[1].handle);
    for (Side& s : sides) {
      SCOPED_TRACE(s.serial);
      EXPECT_EQ(0, s.failures.load());
      const std::vector<SimRecord> records = SimExchanges(s.device);
      // Open: INQUIRY twice and the NVM head and block; each round: INQUIRY twice, the NVM head
      // and block, one tag SEND and REQUEST SENSE.
      EXPECT_EQ(4u + 6u * kRounds, records.size());
      std::vector<uint8_t> tag = {0, 0, 1, 4};
      for (int shift = 24; shift >= 0; shift -= 8)
        tag.push_back(static_cast<uint8_t>(s.padScanCount >> shift));
      int tagWrites = 0;
      for (const SimRecord& r : records) {
        if (r.command[0] != 0xAA) continue;
        EXPECT_EQ(HexText(tag), HexText(r.dataOut));  // never the other thread's value
        ++tagWrites;
      }
      EXPECT_EQ(kRounds, tagWrites);
      EXPECT_EQ(0, usbsim_violations(s.device));
    }
    EXPECT_EQ(0, api.TerminateDriver());
    UnloadJobDriver(&api);
    ExpectNoLeaks();
  });
}

// A long job of small pages on each of two devices at once: gray 8 at 50 dpi, 1 x 1 inch (50 x 50
// bytes), fixed pages, the I/O thread waiting for each page's start (CtrlMode bit 0, feature 60),
// so that no page is read ahead of the host.
constexpr int kJobSheets = 200;
constexpr int kWarmSheets = 20;   // the reference is taken after these
constexpr int kLateSheets = 190;  // and compared with the figures after these
constexpr uint32_t kSheetLines = 50, kSheetLineBytes = 50;
constexpr uint32_t kSheetBytes = kSheetLines * kSheetLineBytes;
// What the process may grow by between two samples: live heap bytes (between sheets 20 and 190 the
// jobs are in the same state, so a page's leftover of 64 bytes would show), resident memory (the
// allocator's caches settle within the first sheets: arenas, thread stacks and the job's buffers).
constexpr long long kHeapAllowance = 16 * 1024;
constexpr long kResidentAllowanceKiB = 1024;

struct Feeder {
  Feeder(const char* s, uint32_t c) : serial(s), context(c) {}
  const char* serial;
  uint32_t context;  // of the side's callback recorder
  int device = 0;
  uint32_t handle = 0;
  int sheets = 0;  // pages scanned whole
  int violations = 0;
  std::string failure;  // the first
};

void Fail(Feeder& f, const std::string& what) {
  if (f.failure.empty()) f.failure = what + " at sheet " + std::to_string(f.sheets + 1);
}

// Scans pages until the side has scanned `upTo` sheets: each arrives as one call of the whole page
// (the host's block is the page) with the end of page, carrying the simulator's bytes of that sheet.
// The simulator's transcript is cleared after each page, as a real scanner keeps none.
void ScanSheets(const JobDriverApi& api, Feeder& f, JobCallbackRecorder& recorder, int upTo) {
  std::vector<uint8_t> expected(kSheetBytes);
  while (f.failure.empty() && f.sheets < upTo) {
    recorder.Clear();
    const int32_t started = api.StartScan(recorder.context(), &f.handle, JobCallbackRecorder::Callback, 0);
    if (started != 0) return Fail(f, "ZELKStartScan " + std::to_string(started));
    if (!recorder.WaitForLastCall()) Fail(f, "no last call");
    const int32_t stopped = api.StopScan(0, &f.handle, 0);
    if (stopped != 0) Fail(f, "ZELKStopScan " + std::to_string(stopped));
    const std::vector<JobCallbackCall> calls = recorder.Calls();
    const std::string sheet = "page." + std::to_string(f.sheets + 1) + ".front";
    usbsim_get_bytes(f.device, sheet.c_str(), expected.data(), static_cast<int>(expected.size()));
    if (calls.size() != 1 || !calls[0].Has(kJobEndOfPage) || calls[0].data != expected)
      Fail(f, "a page of " + std::to_string(calls.size()) + " calls");
    f.violations += usbsim_violations(f.device);
    usbsim_log_clear(f.device);
    if (f.failure.empty()) ++f.sheets;
  }
}

// Waits until neither scanner has seen an exchange for 50 ms (at most 2 s).
void WaitUntilQuiet(const Feeder* feeders, int count) {
  int last = -1;
  for (int polls = 0; polls < 40; ++polls) {
    int now = 0;
    for (int i = 0; i < count; ++i) now += usbsim_exchange_count(feeders[i].device);
    if (now == last) return;
    last = now;
    usleep(50 * 1000);
  }
}

void PrintFigures(const char* when, const ProcessFigures& f) {
  printf("[ figures  ] %-22s resident %ld KiB, heap %lld bytes, %d threads, %d descriptors\n", when,
         f.residentKiB, f.heapBytes, f.threads, f.descriptors);
}

// Two host threads, each with a 200-sheet job on its own simulated scanner, through the exports of
// the loaded job driver. Every page arrives whole; between sheet 20 and sheet 190 (the same job
// state) the heap's live bytes stay within a small allowance, and so does the resident memory where
// it stands for the program's own use (not in the sanitized trees, nor under the i386 emulator,
// whose translated code and per-thread state count in it). Once both jobs have ended, threads and
// descriptors are back where they were before them; the heap too in the sanitized trees (elsewhere
// the engine keeps released pipe blocks and a buffer for the next job until it is unloaded); after
// the library is unloaded the heap is back where it was before it was loaded, and nothing leaked.
TEST(JobDriverThreads, TwoDevicesScanLongJobsAtOnce) {
  EXPECT_IN_CHILD([] {
    const auto began = std::chrono::steady_clock::now();
    usbsim_reset();
    ScopedDriverConfig config(0);
    Feeder feeders[2] = {{"L-A", 1}, {"L-B", 2}};
    for (Feeder& f : feeders) {
      f.device = AddJobFeederScannerOf(kBulus, f.serial);
      usbsim_set_value(f.device, "feeder.byte_stream", 1);
      usbsim_set_value(f.device, "feeder.pages", kJobSheets);
    }
    // A first load and unload makes what the loader and the runtimes keep once (thread-local slots,
    // first-use tables), so that the figures before the second load are those after its unload.
    JobDriverApi first = LoadJobDriver(DeliverablePath(kBulus));
    ASSERT_NE(nullptr, first.handle);
    ASSERT_EQ(0, first.InitializeDriver(0x1234));
    EXPECT_EQ(0, first.TerminateDriver());
    UnloadJobDriver(&first);
    const ProcessFigures unloaded = TakeProcessFigures();
    JobDriverApi api = LoadJobDriver(DeliverablePath(kBulus));
    ASSERT_NE(nullptr, api.handle);
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    SCANPARAMETER_UNION p = FixedGrayFeederPage(50, kSheetLineBytes, kSheetLines);
    p.CtrlMode |= 1;  // each page waits for its start
    p.JobPages = kJobSheets;
    for (Feeder& f : feeders) {
      f.handle = api.Open(UsbDeviceName(kBulus, f.serial).c_str());
      ASSERT_NE(0u, f.handle);
      ASSERT_EQ(0, api.StartJob(0, &f.handle));
      ASSERT_EQ(0, api.SetParameter(0, &f.handle, &p));
    }
    JobCallbackRecorder recorders[2] = {JobCallbackRecorder(1), JobCallbackRecorder(2)};
    const ProcessFigures before = TakeProcessFigures();
    const auto run = [&](int upTo) {
      std::thread a(ScanSheets, std::cref(api), std::ref(feeders[0]), std::ref(recorders[0]), upTo);
      std::thread b(ScanSheets, std::cref(api), std::ref(feeders[1]), std::ref(recorders[1]), upTo);
      a.join();
      b.join();
      WaitUntilQuiet(feeders, 2);
      return TakeProcessFigures();
    };
    const ProcessFigures warm = run(kWarmSheets);
    const ProcessFigures late = run(kLateSheets);
    run(kJobSheets);
    for (Feeder& f : feeders) {
      SCOPED_TRACE(f.serial);
      EXPECT_EQ("", f.failure);
      EXPECT_EQ(kJobSheets, f.sheets);
      EXPECT_EQ(0, f.violations);
      EXPECT_EQ(0, api.StopJob(0, &f.handle));
    }
    const ProcessFigures after = TakeProcessFigures();
    EXPECT_EQ(0, api.TerminateDriver());
    UnloadJobDriver(&api);
    const ProcessFigures gone = TakeProcessFigures();
    PrintFigures("before the driver", unloaded);
    PrintFigures("before the pages", before);
    PrintFigures("after sheet 20", warm);
    PrintFigures("after sheet 190", late);
    PrintFigures("after the jobs", after);
    PrintFigures("after the driver", gone);
    EXPECT_LE(late.heapBytes, warm.heapBytes + kHeapAllowance);
    if (!SanitizedProcess() && I386Emulator().empty()) {
      EXPECT_LE(late.residentKiB, warm.residentKiB + kResidentAllowanceKiB);
    }
    if (SanitizedProcess()) {
      EXPECT_LE(after.heapBytes, before.heapBytes + kHeapAllowance);
    }
    EXPECT_LE(before.threads, after.threads);
    EXPECT_LE(after.threads, before.threads + SanitizerThreads());
    EXPECT_EQ(before.descriptors, after.descriptors);
    EXPECT_LE(gone.heapBytes, unloaded.heapBytes + kHeapAllowance);
    ExpectNoLeaks();
    printf("[ figures  ] %d sheets on each of two devices in %.1f s\n", kJobSheets,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  });
}

}  // namespace
