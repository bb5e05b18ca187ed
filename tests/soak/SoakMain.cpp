// The soak: 1,000 sheets of 300-dpi A4 colour duplex through the exports of Goler_x64, loaded as a
// host loads it, on the scanner simulator: first in one job, then in 100 jobs of 10 sheets. Every
// 100 sheets it samples the process's resident memory, open file descriptors and threads once the
// scanner is quiet (the driver's read-ahead done); the reference is the largest of each figure
// sampled every 10 sheets over the first 100 sheets of each run (the pages in flight differ from
// sheet to sheet), and after them none may grow beyond it by more than a small allowance (2 MiB,
// no descriptor, no thread). Every page must arrive whole. It prints the figures and exits 1 on a
// failure. Run by make soak (an optimised tree without sanitizers), never by CI.
//   soak_goler [sheets]   sheets per run, a multiple of 100 (default 1000; less for a quick look)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DriverBinding.h"
#include "FeederScenario.h"
#include "ProcessFigures.h"
#include "usbsim.h"

namespace {

constexpr int kDevice = 1;
constexpr int kSampleSheets = 100;
constexpr int kWarmUpEvery = 10;  // within the first 100 sheets, the reference is sampled this often
constexpr int kJobSheets = 10;
constexpr long kRssAllowanceKiB = 2048;
constexpr uint16_t kA4Pixels = 2480, kA4Lines = 3508;  // 8.27 x 11.69 inch at 300 dpi
constexpr uint32_t kA4LineBytes = kA4Pixels * 3;
constexpr uint16_t kUnitLines = 64;  // the scanner interleaves the sides 64 lines at a time
constexpr uint32_t kReportEffective = 0x10000000;
constexpr uint8_t kPageEnd = 0x02, kPageEvent = 0x80;
constexpr uint64_t kPageBytes = uint64_t{kA4LineBytes} * kA4Lines;

struct Sample {
  int sheets;
  long rssKiB;
  int descriptors;
  int threads;
};

// Waits until the scanner has seen no exchange for 50 ms (at most 2 s): the driver's threads are
// waiting for the host, not reading ahead.
void WaitUntilQuiet() {
  int last = -1;
  for (int polls = 0; polls < 40; ++polls) {
    const int now = usbsim_exchange_count(kDevice);
    if (now == last) return;
    last = now;
    usleep(50 * 1000);
  }
}

Sample Take(int sheets) {
  WaitUntilQuiet();
  const ProcessFigures f = TakeProcessFigures();
  return Sample{sheets, f.residentKiB, f.descriptors, f.threads};
}

// One page: its bytes, or -1 when it did not end with the page-end bit.
int64_t ReadPage(const DriverApi& api, std::vector<uint8_t>* buffer) {
  int64_t bytes = 0;
  for (;;) {
    IOStatus2 r{};
    r.dwSize = sizeof r;
    r.dwFlags = kReportEffective;
    r.pBuffer = buffer->data();
    r.dwBufferSize = static_cast<uint32_t>(buffer->size());
    const int ret = api.ReadScanEx2(&r);
    bytes += r.dwEffectiveSize;
    if (r.bStatus[0] & kPageEnd) return bytes;
    if (ret == 0 && !(r.bStatus[0] & kPageEvent)) {
      const uint8_t shortCode = api.ShortStatus();
      if (shortCode != 187 && shortCode != 253) return -1;
    }
    if (ret == 1 && r.dwEffectiveSize == 0 && !(r.bStatus[0] & kPageEvent)) return -1;
  }
}

class Soak {
 public:
  Soak(const DriverApi& api, const char* name) : api_(api), name_(name), buffer_(1 << 20) {}

  // One job of `sheets` sheets (both sides each); false when a page did not arrive whole.
  bool Job(int sheets) {
    if (usbsim_set_value(kDevice, "feeder.pages", sheets) != 0) return Fail("the feeder takes no sheets");
    tagScanParameter p = ScanParameterBuilder()
                             .area(0, 0, kA4Pixels, kA4Lines)
                             .pixels(kA4Pixels)
                             .lines(kA4Lines)
                             .mode(4, 24)
                             .method(4)
                             .batch(1);
    if (api_.SetScanParameter(&p) != 1) return Fail("SetScanParameter", api_.LongStatus());
    if (api_.StartScanJob() != 1) return Fail("StartScanJob", api_.LongStatus());
    for (int sheet = 0; sheet < sheets; ++sheet) {
      for (int side = 0; side < 2; ++side) {
        if (api_.StartScan() != 1) return Fail("StartScan", api_.LongStatus());
        const int64_t bytes = ReadPage(api_, &buffer_);
        if (bytes != static_cast<int64_t>(kPageBytes)) return Fail("a page of other size", bytes);
        if (api_.StopScan() != 1) return Fail("StopScan", api_.LongStatus());
      }
      // The simulator's transcript is the test's, not the driver's: it is cleared as a host's
      // scanner keeps none.
      usbsim_log_clear(kDevice);
      ++sheets_;
      if (sheets_ <= kSampleSheets && sheets_ % kWarmUpEvery == 0) Reference(Take(sheets_));
      if (sheets_ % kSampleSheets == 0) Sampled(Take(sheets_));
    }
    api_.EndScanJob();
    return true;
  }

  // False when anything grew after the first sample.
  bool Passed() const { return sampled_ && !grew_; }

 private:
  // The largest figures of the first 100 sheets.
  void Reference(const Sample& s) {
    if (!sampled_) first_ = s, sampled_ = true;
    first_.rssKiB = std::max(first_.rssKiB, s.rssKiB);
    first_.descriptors = std::max(first_.descriptors, s.descriptors);
    first_.threads = std::max(first_.threads, s.threads);
  }

  // Prints a sample against the reference.
  void Sampled(const Sample& s) {
    const bool grew = s.rssKiB - first_.rssKiB > kRssAllowanceKiB || s.descriptors > first_.descriptors ||
                      s.threads > first_.threads;
    grew_ = grew_ || grew;
    printf("soak %s: %5d sheets  rss %7ld KiB (%+6ld)  descriptors %3d (%+d)  threads %2d (%+d)%s\n", name_,
           s.sheets, s.rssKiB, s.rssKiB - first_.rssKiB, s.descriptors, s.descriptors - first_.descriptors,
           s.threads, s.threads - first_.threads, grew ? "  GREW" : "");
    fflush(stdout);
  }

  bool Fail(const char* what, int64_t value = 0) {
    fprintf(stderr, "soak %s: sheet %d: %s (%lld)\n", name_, sheets_ + 1, what,
            static_cast<long long>(value));
    return false;
  }

  const DriverApi& api_;
  const char* name_;
  std::vector<uint8_t> buffer_;
  int sheets_ = 0;
  Sample first_{};  // the reference
  bool sampled_ = false, grew_ = false;
};

std::string WriteScenario() {
  FeederSetup setup{kGoler, 3, 0, 0, ""};
  // The interleave unit in INQUIRY word 142 and the feeder's; byte-stream sides of the window.
  setup.inquiry = "pad=142 00 " + std::to_string(kUnitLines);
  setup.extra =
      "value feeder.byte_stream 1\nvalue feeder.unit " + std::to_string(kUnitLines * kA4LineBytes) + "\n";
  char path[] = "/tmp/zelk-soak-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const std::string text = ScenarioText(setup);
  const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return whole ? path : "";
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks from 256 KiB on come from the system and go back to it when freed: the allocator's
  // moving threshold would otherwise keep freed page buffers in its heap, and the resident figure
  // would follow where they landed rather than what is held.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const int sheets = argc > 1 ? atoi(argv[1]) : 1000;
  if (sheets < kSampleSheets || sheets % kSampleSheets != 0) {
    fprintf(stderr, "usage: %s [sheets, a multiple of %d]\n", argv[0], kSampleSheets);
    return 2;
  }
  const std::string scenario = WriteScenario();
  if (scenario.empty() || usbsim_load(scenario.c_str()) != 1) {
    fprintf(stderr, "soak: the scenario does not load: %s\n", usbsim_error());
    return 1;
  }
  unlink(scenario.c_str());
  std::string error;
  DriverApi api = OpenDriver(ZELK_SOAK_DRIVER, &error);
  if (!error.empty()) {
    fprintf(stderr, "soak: %s: %s\n", ZELK_SOAK_DRIVER, error.c_str());
    return 1;
  }
  if (api.InitializeDriver() != 1 || api.InitializeScanner() != 1) {
    fprintf(stderr, "soak: the scanner does not initialise (%d)\n", static_cast<int>(api.LongStatus()));
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  Soak oneJob(api, "one job");
  bool ok = oneJob.Job(sheets);
  const auto middle = std::chrono::steady_clock::now();
  Soak manyJobs(api, "jobs of 10");
  for (int job = 0; ok && job < sheets / kJobSheets; ++job) ok = manyJobs.Job(kJobSheets);
  const auto end = std::chrono::steady_clock::now();
  ok = ok && oneJob.Passed() && manyJobs.Passed();
  printf("soak: %d sheets in one job in %.1f s, in jobs of %d in %.1f s; %s\n", sheets,
         std::chrono::duration<double>(middle - start).count(), kJobSheets,
         std::chrono::duration<double>(end - middle).count(), ok ? "passed" : "FAILED");
  api.TerminateDriver();
  UnloadDriver(&api);
  return ok ? 0 : 1;
}
