// A 300-dpi A4 colour duplex job (2480 x 3508 x 3 bytes a side, three sheets) through the job
// driver's API, the driver build loaded by file name through the example host's job-mode parts
// and each job run by the host's own page loop (RunJobPages: ZELKStartJob, ZELKSetParameter, per
// page ZELKStartScan with the callback and ZELKStopScan(..., 0), ZELKStopJob), into a callback that
// only counts the bytes. The scanner is the first that the build lists of tools/host/job.usbsim
// (the scenario's other scanners are taken off the bus), with its feeder in the duplex mode of the
// case, its pages drawn once and kept. Each job's process CPU time (the
// driver's threads and the simulator, which runs in them) is the benchmark's manual time,
// against a bare loop of the job's own image READs on the same simulated scanner
// (BareCdb12DuplexSheets): the CPU milliseconds per MB of both and their ratio, and the job's pages
// per second by the wall clock against the time the USB 2.0 high-speed bulk ceiling (53 MB/s) needs
// for its bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../Cdb12BareLoop.h"
#include "../RatioReporter.h"
#include "DriverExports.h"
#include "HostJobScan.h"
#include "HostOptions.h"
#include "usbsim.h"

namespace {

const uint64_t kSideBytes = 2480ull * 3508ull * 3ull;
const uint32_t kSheets = 3;
const uint64_t kJobBytes = 2 * kSideBytes * kSheets;
const double kMB = 1e6;
const double kUsb2BulkCeiling = 53e6;  // bytes per second
const uint16_t kControllerId = 0x1234;
const uint32_t kContext = 1;

// The pages of a job, only counted: the callback adds each block's size under calls().lock(), and
// a page must end with its end-of-page code and hold one side's bytes.
class CountingPages : public host::JobPageSink {
 public:
  void StartPage() override {
    std::lock_guard<std::mutex> lock(calls().lock());
    bytes_ = 0;
    ended_ = failed_ = false;
    status_ = "0";
    calls().Reset();
  }
  std::string EndPage(uint32_t number, host::Side) override {
    if (failed_ || !ended_) return "page " + std::to_string(number) + " ended with status " + status_;
    if (bytes_ != kSideBytes)
      return "page " + std::to_string(number) + " has " + std::to_string(bytes_) + " bytes";
    total_ += bytes_;
    return "";
  }
  // On the driver's read thread.
  int32_t Take(const uint8_t* data, uint32_t size, const host::JobStatusList* list) {
    std::lock_guard<std::mutex> lock(calls().lock());
    if (data) bytes_ += size;
    if (!data || host::JobStatusHasError(list)) {
      failed_ = true;
      status_ = host::StatusListText(list);
    }
    ended_ = ended_ || host::JobStatusHas(list, host::kJobEndOfPageCode);
    calls().Record(host::IsLastPageCall(data, list));
    return data ? 0 : 1;
  }
  uint64_t TakeTotal() {
    const uint64_t t = total_;
    total_ = 0;
    return t;
  }

 private:
  uint64_t bytes_ = 0, total_ = 0;
  bool ended_ = false, failed_ = false;
  std::string status_;
};

CountingPages gPages;

int32_t CountingCallback(uint32_t, uint32_t*, uint8_t* data, uint32_t size, int32_t, int32_t,
                         host::JobStatusList* list) {
  return gPages.Take(data, size, list);
}

// The driver loaded and the scenario's first scanner opened under its handle, once for the process.
class JobApiBench {
 public:
  ~JobApiBench() {
    if (handle_) d_.TerminateDevice(0, &handle_);
    if (started_) d_.TerminateDriver();
  }
  bool Ready(std::string* why);
  // The feeder in `mode` and one job untimed, which draws the sheets (kept from then on) and
  // shows the size of the job's image READs.
  bool Configure(uint32_t mode, std::string* why);
  // One job: its process CPU seconds and wall seconds; "" or why it failed.
  std::string RunJob(double* cpu, double* wall);
  // The bare loop of the job's READs on the same scanner: its process CPU seconds; false when the
  // sheets did not come whole.
  bool RunBare(double* cpu);
  uint32_t ReadBytes() const { return readBytes_; }

 private:
  void Reload() {
    usbsim_log_clear(device_);
    usbsim_set_value(device_, "feeder.pages", kSheets);
  }

  host::JobDriverExports d_;
  bool loaded_ = false, started_ = false;
  int device_ = 0;
  uint32_t handle_ = 0;
  uint32_t readBytes_ = 0;
  std::vector<uint8_t> buffer_;
};

bool JobApiBench::Ready(std::string* why) {
  if (loaded_) return true;
  // The process's first simulated devices: their handles are numbered from 1.
  const int devices = usbsim_load(HOST_BENCH_JOB_SCENARIO);
  if (devices <= 0) return *why = "cannot load " HOST_BENCH_JOB_SCENARIO, false;
  if (!d_.Load(HOST_BENCH_JOB_DRIVER)) return *why = d_.error(), false;
  started_ = true;
  if (d_.InitializeDriver(kControllerId) != 0) return *why = "ZELKInitializeDriver failed", false;
  host::JobDeviceList* list = nullptr;
  uint32_t count = 0;
  if (d_.GetDeviceList(0, &list, &count) != 0 || !list || !list->pEntries || count == 0)
    return *why = "no scanner", false;
  std::vector<char> name(list->pEntries->DeviceName,
                         list->pEntries->DeviceName + strlen(list->pEntries->DeviceName) + 1);
  // The simulated scanner of that name (its serial number, after the last ':', is in its INQUIRY
  // record); the others leave the bus, so that the bare loop's first bus device is this one.
  const char* colon = strrchr(name.data(), ':');
  const std::string serial = colon ? colon + 1 : name.data();
  for (int h = 1; h <= devices; ++h) {
    uint8_t inquiry[256] = {};
    const int length = usbsim_get_bytes(h, "inquiry", inquiry, sizeof inquiry);
    const bool same = !serial.empty() && length > 0 &&
                      memmem(inquiry, static_cast<size_t>(std::min(length, 256)), serial.data(), serial.size());
    if (same && device_ == 0)
      device_ = h;
    else
      usbsim_attach(h, 0);
  }
  if (device_ == 0) return *why = "no simulated scanner holds the serial number " + serial, false;
  if (d_.InitializeDevice(0, name.data(), &handle_) != 0) return *why = "ZELKInitializeDevice failed", false;
  return loaded_ = true;
}

bool JobApiBench::Configure(uint32_t mode, std::string* why) {
  // The job driver's mode 7 is the feeder's scheme 0 (a front READ and a rear READ in turn).
  usbsim_set_value(device_, "feeder.duplex", mode == 7 ? 0 : mode);
  // The de-interleave unit of READ 0xB2 as the job models read it, in lines: one line, the
  // feeder's default unit.
  const uint8_t duplexMode[7] = {0, 0, 0, 0, static_cast<uint8_t>(mode), 0, 1};
  usbsim_set_bytes(device_, "read.0xB2", duplexMode, sizeof duplexMode);
  usbsim_set_value(device_, "feeder.keep_pages", 1);
  double cpu = 0, wall = 0;
  *why = RunJob(&cpu, &wall);
  if (!why->empty()) return false;
  readBytes_ = FirstCdb12ImageReadBytes(device_);
  if (readBytes_ == 0) return *why = "no image READ in the job", false;
  return true;
}

std::string JobApiBench::RunJob(double* cpu, double* wall) {
  Reload();
  gPages.TakeTotal();
  const double cpu0 = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = ClockSeconds(CLOCK_MONOTONIC);
  const std::string failure = host::RunJobPages(
      d_, kContext, &handle_, host::MakeJobScanParameter(host::HostOptions()), CountingCallback, &gPages);
  *cpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  *wall = ClockSeconds(CLOCK_MONOTONIC) - wall0;
  if (!failure.empty()) return failure;
  const uint64_t total = gPages.TakeTotal();
  return total == kJobBytes ? "" : "the job delivered " + std::to_string(total) + " bytes";
}

bool JobApiBench::RunBare(double* cpu) {
  Reload();
  return TimeBareCdb12DuplexSheets(CLOCK_PROCESS_CPUTIME_ID, kControllerId, readBytes_, kSheets, kSideBytes,
                                   &buffer_, cpu);
}

// Made in main, and deleted there (the driver terminated) before the process ends.
JobApiBench* gBench = nullptr;

JobApiBench& Bench() { return *gBench; }

// The mode the scanner's feeder is in, so that a mode's two benchmarks set it up once.
uint32_t gConfiguredMode = 0;

bool Prepare(benchmark::State& state) {
  std::string why;
  const uint32_t mode = static_cast<uint32_t>(state.range(0));
  if (!Bench().Ready(&why) || (gConfiguredMode != mode && !Bench().Configure(mode, &why))) {
    state.SkipWithError(why.c_str());
    return false;
  }
  gConfiguredMode = mode;
  return true;
}

void PerMB(benchmark::State& state, double cpu) {
  const double mb = static_cast<double>(state.iterations()) * static_cast<double>(kJobBytes) / kMB;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJobBytes));
  state.counters["cpu_ms_per_MB"] = 1e3 * cpu / mb;
  state.counters["READ_KiB"] = Bench().ReadBytes() / 1024.0;
}

void BM_JobApiDuplex(benchmark::State& state) {
  if (!Prepare(state)) return;
  double cpuTotal = 0, wallTotal = 0;
  for (auto _ : state) {
    double cpu = 0, wall = 0;
    const std::string failure = Bench().RunJob(&cpu, &wall);
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    state.SetIterationTime(cpu);
    cpuTotal += cpu;
    wallTotal += wall;
  }
  PerMB(state, cpuTotal);
  const double jobs = static_cast<double>(state.iterations());
  state.counters["pages_per_s"] = 2.0 * kSheets * jobs / wallTotal;
  state.counters["wall_ms_per_job"] = 1e3 * wallTotal / jobs;
}

void BM_BareReadDuplex(benchmark::State& state) {
  if (!Prepare(state)) return;
  double cpuTotal = 0;
  for (auto _ : state) {
    double cpu = 0;
    if (!Bench().RunBare(&cpu)) return state.SkipWithError("the bare loop did not read the sheets whole");
    state.SetIterationTime(cpu);
    cpuTotal += cpu;
  }
  PerMB(state, cpuTotal);
}

const char* const kModes[] = {"1", "7"};

}  // namespace

// Duplex mode 1 (both sides interleaved line by line, through the de-interleave thread) and mode 7
// (a front READ and a rear READ in turn); a mode's two benchmarks one after the other.
BENCHMARK(BM_JobApiDuplex)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareReadDuplex)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JobApiDuplex)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareReadDuplex)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printf("driver %s, scanner 1 of %s: %u duplex sheets a job, %llu image bytes a side\n",
         HOST_BENCH_JOB_DRIVER, HOST_BENCH_JOB_SCENARIO, kSheets,
         static_cast<unsigned long long>(kSideBytes));
  RatioReporter reporter;
  gBench = new JobApiBench;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  delete gBench;
  printf("\n");
  const double busSeconds = static_cast<double>(kJobBytes) / kUsb2BulkCeiling;
  for (const char* mode : kModes) {
    const std::string ours = std::string("BM_JobApiDuplex/") + mode;
    reporter.PrintRatio(std::string("CPU per MB of a duplex mode-") + mode +
                            " A4 colour job through the job API vs the bare READ loop",
                        ours, std::string("BM_BareReadDuplex/") + mode);
    RatioReporter::PrintTimeRatio(
        std::string("wall time of a duplex mode-") + mode + " job vs USB 2.0 at 53 MB/s (" +
            std::to_string(kUsb2BulkCeiling / kSideBytes).substr(0, 4) + " pages/s)",
        reporter.CounterValue(ours, "wall_ms_per_job") / 1e3, busSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
