// A 300-dpi A4 duplex colour raw job (2480 x 3508 x 3 bytes a side) from the simulated demo
// scanner through the exports of a driver build loaded by file name, called as the example host
// calls them: StartScan, ReadScanEx2 with a 1 MiB buffer until the page ends, StopScan, until the
// feeder is empty. Prints pages per second, MB/s of image bytes, the ratio to the USB 2.0
// high-speed bulk ceiling (53 MB/s) and the CPU seconds per page (driver and simulator together).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DriverExports.h"
#include "HostOptions.h"
#include "usbsim.h"

namespace {

const uint64_t kSideBytes = 2480ull * 3508ull * 3ull;
const long kSheetsPerJob = 4;
const uint32_t kReadBufferBytes = 1u << 20;
const double kUsb2BulkCeiling = 53e6;  // bytes per second
const int kInquiryFeatures94 = 94;     // bit 6: the scanner sends the sensor's colour packing

// What a benchmark case changes on the demo scanner and in the scan parameter.
struct JobCase {
  int duplexMode;      // the simulator's feeder.duplex
  bool sensorPacking;  // INQUIRY byte 94 bit 6: the model adds its colour-pack image stage
};

// The simulator's demo scanner and the driver, loaded once for the process.
class Bench {
 public:
  bool Ready(std::string* why);
  bool Configure(const JobCase& c);
  // One job of kSheetsPerJob sheets; the image bytes delivered, or -1 on a failure.
  int64_t RunJob();
  // The commands the driver sent the scanner in the last job (image READs and the rest).
  int LastJobCommands() const { return usbsim_exchange_count(device_); }
  const std::string& error() const { return error_; }

 private:
  bool ReadPage(uint64_t* bytes, bool* empty);
  bool Fail(const std::string& step);

  host::DriverExports d_;
  host::HostOptions options_;
  int device_ = 0;
  bool loaded_ = false;
  std::vector<uint8_t> inquiry_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kReadBufferBytes);
  std::string error_;
};

bool Bench::Fail(const std::string& step) {
  const host::DriverStatus s = d_.Status();
  error_ = step + " failed, driver status " + std::to_string(s.shortCode) + "/" + std::to_string(s.longCode);
  return false;
}

bool Bench::Ready(std::string* why) {
  if (loaded_) return true;
  // A device added and dropped at once tells the handle the scenario's device gets next.
  device_ = usbsim_add(0, 0, "scsi10") + 1;
  usbsim_reset();
  if (usbsim_load(HOST_BENCH_SCENARIO) != 1) return *why = "cannot load " HOST_BENCH_SCENARIO, false;
  if (!d_.Load(HOST_BENCH_DRIVER)) return *why = d_.error(), false;
  inquiry_.resize(165);
  usbsim_get_bytes(device_, "inquiry", inquiry_.data(), 165);
  host::DeviceInformation* list = nullptr;
  uint32_t count = 0;
  if (!d_.InitializeDriver() || !d_.GetDeviceList(&list, &count, 0) || count == 0)
    return *why = "no scanner", false;
  const std::string name(list[0].szDeviceName, strnlen(list[0].szDeviceName, sizeof list[0].szDeviceName));
  d_.DestroyDeviceList(list);
  if (!d_.SelectDevice(name.c_str()) || !d_.InitializeScanner()) return *why = "scanner start failed", false;
  return loaded_ = true;
}

bool Bench::Configure(const JobCase& c) {
  std::vector<uint8_t> inquiry = inquiry_;
  if (c.sensorPacking) inquiry[kInquiryFeatures94] |= 0x40;
  usbsim_set_bytes(device_, "inquiry", inquiry.data(), static_cast<int>(inquiry.size()));
  usbsim_set_value(device_, "feeder.duplex", c.duplexMode);
  usbsim_set_value(device_, "feeder.keep_pages", 1);  // pages drawn once, in the first job
  if (!d_.InitializeScanner()) return Fail("InitializeScanner");
  host::ScanParameter p = host::MakeScanParameter(options_);
  return d_.SetScanParameter(&p) || Fail("SetScanParameter");
}

bool Bench::ReadPage(uint64_t* bytes, bool* empty) {
  for (;;) {
    host::ReadRequest r;
    memset(&r, 0, sizeof r);
    r.dwSize = sizeof r;
    r.dwFlags = host::kReadReportEffective;
    r.pBuffer = buffer_.data();
    r.dwBufferSize = kReadBufferBytes;
    const int ret = d_.ReadScanEx2(&r);
    *bytes += r.dwEffectiveSize;
    if (ret == 0) return Fail("ReadScanEx2");
    if (r.bStatus[0] & host::kPageEnd) return true;
    if (r.dwReturnsize == 0) return *empty = true, true;
  }
}

int64_t Bench::RunJob() {
  usbsim_log_clear(device_);
  usbsim_set_value(device_, "feeder.pages", kSheetsPerJob);
  uint64_t total = 0;
  for (int page = 1;; ++page) {
    if (!d_.StartScan()) {
      if (page > 1 && d_.Status().longCode == host::kLongNoPaper) break;
      return Fail("StartScan"), -1;
    }
    bool empty = false;
    uint64_t bytes = 0;
    if (!ReadPage(&bytes, &empty)) return -1;
    if (!d_.StopScan()) return Fail("StopScan"), -1;
    if (empty) break;
    if (bytes != kSideBytes)
      return error_ = "page " + std::to_string(page) + " has " + std::to_string(bytes) + " bytes", -1;
    total += bytes;
  }
  d_.EndScanJob();
  if (total != 2 * kSideBytes * kSheetsPerJob) return error_ = "the job lost pages", -1;
  return static_cast<int64_t>(total);
}

Bench& TheBench() {
  static Bench bench;
  return bench;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void RunCase(benchmark::State& state, JobCase c) {
  Bench& bench = TheBench();
  std::string why;
  if (!bench.Ready(&why)) return state.SkipWithError(why.c_str());
  if (!bench.Configure(c)) return state.SkipWithError(bench.error().c_str());
  // One job outside the timing: the simulator draws its pages then and serves them from memory.
  if (bench.RunJob() < 0) return state.SkipWithError(bench.error().c_str());
  int64_t bytes = 0;
  double cpu = 0, commands = 0;
  for (auto _ : state) {
    const double before = CpuSeconds();
    const int64_t job = bench.RunJob();
    cpu += CpuSeconds() - before;
    if (job < 0) return state.SkipWithError(bench.error().c_str());
    bytes += job;
    commands += bench.LastJobCommands();
  }
  const double pages = double(state.iterations()) * 2 * kSheetsPerJob;
  state.SetBytesProcessed(bytes);
  state.counters["pages/s"] = benchmark::Counter(pages, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["xUSB2"] = benchmark::Counter(double(bytes) / kUsb2BulkCeiling, benchmark::Counter::kIsRate);
  state.counters["CPUs/page"] = cpu / pages;
  state.counters["cmds/page"] = commands / pages;
}

// Interleaved duplex (mode 3, a line of each side in turn) through the de-interleave thread.
void BM_InterleavedDuplex(benchmark::State& state) { RunCase(state, {3, false}); }
// The same with the model's colour-pack stage, which puts the image thread into the chain.
void BM_InterleavedDuplexOneImageStage(benchmark::State& state) { RunCase(state, {3, true}); }

BENCHMARK(BM_InterleavedDuplex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InterleavedDuplexOneImageStage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printf("driver %s, %ld duplex sheets a job, %llu image bytes a side\n", HOST_BENCH_DRIVER, kSheetsPerJob,
         static_cast<unsigned long long>(kSideBytes));
  if (access("/tmp/DrvLog/Debug.conf", F_OK) == 0)
    printf("note: /tmp/DrvLog/Debug.conf exists, so the driver may write its debug log during the run\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
