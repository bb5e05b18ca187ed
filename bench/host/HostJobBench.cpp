// A 300-dpi A4 duplex colour raw job (2480 x 3508 x 3 bytes a side) from the simulated demo
// scanner through the exports of a driver build loaded by file name, called as the example host
// calls them: StartScan, ReadScanEx2 with a 1 MiB buffer (and a rear buffer of the same size with
// two-sided transfer) until the page ends, StopScan, until the feeder is empty. Prints pages per
// second, image bytes per second, the CPU milliseconds per page (driver and simulator together)
// and the ratio of a job's time to the time the USB 2.0 high-speed bulk ceiling (53 MB/s) needs
// for its bytes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <usb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "DriverExports.h"
#include "HostOptions.h"
#include "usbsim.h"

namespace {

const uint64_t kSideBytes = 2480ull * 3508ull * 3ull;
const long kSheetsPerJob = 4;
const uint32_t kReadBufferBytes = 1u << 20;
const double kUsb2BulkCeiling = 53e6;  // bytes per second
const int kInquiryFeatures94 = 94;     // bit 6: the scanner sends the sensor's colour packing
const uint16_t kExtTwoSides = 0x0800;  // ExtScanParam: each read fills pBuffer and pBufferRear

// A driver build and the simulated scanner it answers to: the demo scanner with the build's USB ids.
struct DriverSetup {
  const char* path;
  const char* ids;  // the scenario's "ids" (a build name), or nullptr for the demo scanner's own
};

// What a benchmark case changes on the demo scanner and in the scan parameter.
struct JobCase {
  DriverSetup driver;
  int duplexMode;      // the simulator's feeder.duplex
  bool sensorPacking;  // INQUIRY byte 94 bit 6: the model adds its colour-pack image stage
  bool twoSides;       // two-sided transfer: both sides of a sheet in each read
};

// The demo scenario's text with its device's "ids" line replaced, in a temporary file; the path
// or "" on a failure.
std::string ScenarioWithIds(const char* ids) {
  std::ifstream in(HOST_BENCH_SCENARIO);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line))
    out << (line.compare(0, 4, "ids ") == 0 ? std::string("ids ") + ids : line) << '\n';
  char path[] = "/tmp/bench_host_job_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const std::string text = out.str();
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (written && in.eof()) return path;
  unlink(path);
  return "";
}

// Adds the devices of a scenario file to the simulated bus (cleared before the first) and lists
// the bus again, as after a hot plug, since a loaded driver only scans a bus list that is empty;
// the handle of its first device, or 0. Handles are numbered in order, so the next one is known
// beforehand.
int LoadScenario(const std::string& path) {
  static int next = 0;
  if (next == 0) {
    next = usbsim_add(0, 0, "scsi10") + 1;  // a device added and dropped at once
    usbsim_reset();
  }
  const int added = usbsim_load(path.c_str());
  if (added < 1) return 0;
  usb_find_devices();
  const int device = next;
  next += added;
  return device;
}

// One driver build and its simulated scanner, loaded once for the process; the benches of
// different builds share the simulated bus, each build seeing only its own scanner.
class Bench {
 public:
  explicit Bench(const DriverSetup& setup) : setup_(setup) {}
  ~Bench() {
    if (started_) d_.TerminateDriver();
  }
  bool Ready(std::string* why);
  bool Configure(const JobCase& c);
  // One job of kSheetsPerJob sheets; the image bytes delivered, or -1 on a failure.
  int64_t RunJob();
  // The commands the driver sent the scanner in the last job (image READs and the rest).
  int LastJobCommands() const { return usbsim_exchange_count(device_); }
  const std::string& error() const { return error_; }

 private:
  bool ReadPage(uint64_t* front, uint64_t* rear, bool* empty);
  bool Fail(const std::string& step);

  const DriverSetup setup_;
  bool twoSides_ = false;
  bool started_ = false;  // InitializeDriver was called
  host::DriverExports d_;
  host::HostOptions options_;
  int device_ = 0;
  bool loaded_ = false;
  std::vector<uint8_t> inquiry_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kReadBufferBytes);
  std::vector<uint8_t> rear_ = std::vector<uint8_t>(kReadBufferBytes);
  std::string error_;
};

bool Bench::Fail(const std::string& step) {
  const host::DriverStatus s = d_.Status();
  error_ = step + " failed, driver status " + std::to_string(s.shortCode) + "/" + std::to_string(s.longCode);
  return false;
}

bool Bench::Ready(std::string* why) {
  if (loaded_) return true;
  const std::string scenario = setup_.ids ? ScenarioWithIds(setup_.ids) : HOST_BENCH_SCENARIO;
  device_ = scenario.empty() ? 0 : LoadScenario(scenario);
  if (setup_.ids && !scenario.empty()) unlink(scenario.c_str());
  if (device_ == 0) return *why = "cannot load the scenario of " HOST_BENCH_SCENARIO, false;
  if (!d_.Load(setup_.path)) return *why = d_.error(), false;
  inquiry_.resize(165);
  usbsim_get_bytes(device_, "inquiry", inquiry_.data(), 165);
  host::DeviceInformation* list = nullptr;
  uint32_t count = 0;
  started_ = true;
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
  twoSides_ = c.twoSides;
  if (c.twoSides) p.ExtScanParam |= kExtTwoSides;
  return d_.SetScanParameter(&p) || Fail("SetScanParameter");
}

// One page; with two-sided transfer the rear buffer takes the rear side's bytes of each read.
bool Bench::ReadPage(uint64_t* front, uint64_t* rear, bool* empty) {
  for (;;) {
    host::ReadRequest r;
    memset(&r, 0, sizeof r);
    r.dwSize = sizeof r;
    r.dwFlags = host::kReadReportEffective;
    r.pBuffer = buffer_.data();
    r.pBufferRear = twoSides_ ? rear_.data() : nullptr;
    r.dwBufferSize = kReadBufferBytes;
    const int ret = d_.ReadScanEx2(&r);
    *front += r.dwEffectiveSize;
    if (twoSides_) *rear += r.dwEffectiveSize;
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
    uint64_t front = 0, rear = 0;
    if (!ReadPage(&front, &rear, &empty)) return -1;
    if (!d_.StopScan()) return Fail("StopScan"), -1;
    if (empty) break;
    if (front != kSideBytes || rear != (twoSides_ ? kSideBytes : 0))
      return error_ = "page " + std::to_string(page) + " has " + std::to_string(front) + " + " +
                      std::to_string(rear) + " bytes",
             -1;
    total += front + rear;
  }
  d_.EndScanJob();
  if (total != 2 * kSideBytes * kSheetsPerJob) return error_ = "the job lost pages", -1;
  return static_cast<int64_t>(total);
}

// The benches by driver file; main closes them (each driver terminated) before the process ends.
std::map<std::string, std::unique_ptr<Bench>>& Benches() {
  static std::map<std::string, std::unique_ptr<Bench>> benches;
  return benches;
}

// The bench of a driver build, made on first use.
Bench& BenchFor(const DriverSetup& setup) {
  std::unique_ptr<Bench>& bench = Benches()[setup.path];
  if (!bench) bench = std::make_unique<Bench>(setup);
  return *bench;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void RunCase(benchmark::State& state, JobCase c) {
  Bench& bench = BenchFor(c.driver);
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
  state.counters["pages"] = benchmark::Counter(pages, benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_page"] = 1e3 * cpu / pages;
  state.counters["commands_per_page"] = commands / pages;
}

const DriverSetup kDemoDriver = {HOST_BENCH_DRIVER, nullptr};

// Interleaved duplex (mode 3, a line of each side in turn) through the de-interleave thread.
void BM_InterleavedDuplex(benchmark::State& state) { RunCase(state, {kDemoDriver, 3, false, false}); }
// The same with the model's colour-pack stage, which puts the image thread into the chain.
void BM_InterleavedDuplexOneImageStage(benchmark::State& state) {
  RunCase(state, {kDemoDriver, 3, true, false});
}

BENCHMARK(BM_InterleavedDuplex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InterleavedDuplexOneImageStage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#ifdef HOST_BENCH_SPLIT_DUPLEX_DRIVER
// Duplex mode 0 with two-sided transfer: each sheet a front READ then a rear READ, split by the IO
// thread, each read filling the front and the rear buffer. No shipped build scans this way (their
// models of this mode decode device JPEG), so the test build of one such model runs it on the
// demo scanner answering to that build's USB ids.
void BM_SplitDuplexTwoSided(benchmark::State& state) {
  RunCase(state, {{HOST_BENCH_SPLIT_DUPLEX_DRIVER, HOST_BENCH_SPLIT_DUPLEX_IDS}, 0, false, true});
}

BENCHMARK(BM_SplitDuplexTwoSided)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printf("driver %s, %ld duplex sheets a job, %llu image bytes a side\n", HOST_BENCH_DRIVER, kSheetsPerJob,
         static_cast<unsigned long long>(kSideBytes));
#ifdef HOST_BENCH_SPLIT_DUPLEX_DRIVER
  printf("split duplex: driver %s on the demo scanner with the ids of %s\n", HOST_BENCH_SPLIT_DUPLEX_DRIVER,
         HOST_BENCH_SPLIT_DUPLEX_IDS);
#endif
  if (access("/tmp/DrvLog/Debug.conf", F_OK) == 0)
    printf("note: /tmp/DrvLog/Debug.conf exists, so the driver may write its debug log during the run\n");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The bus as the peer: the time USB 2.0's bulk ceiling needs for a job's bytes.
  const double busSeconds = 2.0 * kSideBytes * kSheetsPerJob / kUsb2BulkCeiling;
  printf("\n");
  for (const char* name :
       {"BM_InterleavedDuplex", "BM_InterleavedDuplexOneImageStage", "BM_SplitDuplexTwoSided"})
    reporter.PrintRatioToTime(std::string(name) + " vs USB 2.0 at 53 MB/s", name, busSeconds);
  Benches().clear();
  benchmark::Shutdown();
  return 0;
}
