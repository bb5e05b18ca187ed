// Fuzz entry for what a scanner may answer to the job driver: a job deliverable (Metos_x64),
// loaded once as a host loads it, runs driver open, the device list, device open, the device's
// ability and status, the NVM block, the scan parameter and a short job of one or two small feeder
// sheets through ZELKStartJob, ZELKStartScan with a callback and ZELKStopScan, in simplex or in a
// duplex scheme, against the scanner simulator ("cdb12"), whose replies the input sets.
// The input is a job byte, then a list of records, each a tag byte and its fields:
//   job byte         bit 0 duplex, bit 1 colour (else gray 8), bit 2 JPEG transfer, bit 3 a fixed
//                    page, bits 4-5 the feeder's duplex scheme (mode 1 interleaved, mode 7 a front
//                    and a rear READ in turn, mode 3, mode 5), bit 6 two sheets, bit 7 the first
//                    callback answers 1 (stop reading) or, with a duplex job, 2 (cancel)
//   0 INQUIRY        an offset byte, a length byte, then bytes written over the scanner's reply
//   1 NVM            a length byte, then the bytes of READ 0x69
//   2 READ data      a data-type byte (an index into kReadTypes: the page-end list 0x42, the
//                    interleave unit 0xB2, the image information 0x43, the JPEG tables 0x8B, the
//                    lamp 0xA0, ...), a 16-bit length, then the bytes ("read.0xDT")
//   3 READ list      the same for "list.0xDT" (each READ of the type takes the next bytes)
//   4 a rule         a command byte (bits 0-3 the command, bit 7 set: only occurrence bits 4-6
//                    plus 1), an outcome byte (bit 3 set: only READs or SENDs of the data type
//                    the next byte indexes), that byte and four value bytes: a status, a sense, a
//                    check condition with sense fields, a data phase of a chosen length, chunked
//                    or empty reads, a failed transfer
//   5 image block    a 16-bit length, a fill byte and a sense byte: one block of the image READs
//   6 a number       an item byte and a 32-bit value: the feeder's page length, sheets, duplex
//                    scheme, interleave unit, R2, continuous or multiple page-end scan, JPEG, ...
// Whatever the scanner says, the driver must not crash, overrun, hang or leak.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "LibraryBinding.h"
#include "ReplyRecords.h"
#include "jobdriver/JobPackets.h"
#include "jobdriver/ZelkJobApi.h"
#include "usbsim.h"

namespace {

constexpr int kDevice = 1;
constexpr uint32_t kContext = 7;
constexpr uint32_t kFuzzLines = 64;  // a small page keeps every input fast
constexpr uint32_t kFuzzPixels = 200;
constexpr uint16_t kFuzzDpi = 100;
constexpr uint32_t kMaxPages = 4;         // two duplex sheets
constexpr int kStallMilliseconds = 3000;  // a page with no call for this long is stopped
constexpr uint32_t kJpegTransfer = 0x03000000;
constexpr int32_t kEndOfPage = -2022, kEndOfFile = -2038;

const char* const kCommands[] = {"REQUEST_SENSE", "MEDIA_CHECK", "INQUIRY", "RESERVE_UNIT", "RELEASE_UNIT",
                                 "SET_WINDOW",    "READ",        "SEND",    "RESET",        "any"};
// The data types the job driver reads: image data, the page-end list, the image information, the
// JPEG tables, the interleave unit, the lamp, calibration, NVM and its first field, background,
// device values.
const uint16_t kReadTypes[] = {0x00, 0x42, 0x43, 0x8B, 0xB2, 0xA0, 0x60,  0x61,
                               0x62, 0x6D, 0x69, 0x9B, 0x9D, 0x98, 0x100, 0x85};
const char* const kNumbers[] = {"page.1.length",
                                "page.2.length",
                                "feeder.pages",
                                "feeder.duplex",
                                "feeder.unit",
                                "feeder.swap",
                                "feeder.r2",
                                "feeder.continuous",
                                "feeder.jpeg",
                                "feeder.multiple_eop",
                                "chunk",
                                "paper",
                                "lamp",
                                "lamp.warmup_reads",
                                "page.1.multifeed",
                                "page.1.skew_angle"};
// The feeder's duplex scheme by job bits 4-5: "feeder.duplex" 1, 0 (mode 7), 3 and 5.
const long kSchemes[] = {1, 0, 3, 5};

template <typename T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

// One rule line from the command byte, the outcome byte, the data-type byte and a 32-bit value.
std::string RuleLine(uint8_t command, uint8_t outcome, uint8_t type, uint32_t value) {
  const char* name = kCommands[(command & 0x0F) % Count(kCommands)];
  std::string rule = name;
  const bool transfer = !strcmp(name, "READ") || !strcmp(name, "SEND");
  if (transfer && (outcome & 0x08)) rule += " dt=" + ReplyHex(kReadTypes[type % Count(kReadTypes)]);
  if (command & 0x80) rule += " #" + std::to_string((command >> 4 & 7) + 1);
  return ReplyRuleOutcome(rule + ": ", outcome, value);
}

// With ZELK_FUZZ_TRACE set, each step's result goes to standard error (see ReplyRecords.h).
int32_t Traced(const char* what, int32_t result) { return ReplyTraced(what, static_cast<int>(result)); }
// The same for a simulator call, with the simulator's reason when it refused.
int SimTraced(const std::string& what, int result) {
  if (ReplyTracing()) fprintf(stderr, "%s: %d %s\n", what.c_str(), result, result < 0 ? usbsim_error() : "");
  return result;
}

// The scanner of the job scenario: the job build's ids, all scan methods, 50 to 1200 dpi, JPEG
// transfer, calibrated already; a simplex feeder of one sheet of pattern pages.
const char kScenario[] =
    "usbsim 1\n"
    "[device job]\n"
    "ids Metos_x64-0.9.2015.707\n"
    "personality cdb12\n"
    "inquiry 00 00 02 00 a0 00 00 00 00 80 00 86 00 91 00 96 at=54 00 ff 00 00 04 b0 04 b0 04 b0 at=93 08 00 "
    "32 "
    "at=128 \"MAKER\" 00 \"JOBSCANNER\" 00 \"1.00\" 00 \"FUZZJOB1\" 00 at=160\n"
    "calibration.format 00 00 00 00 00 04 02 03 03 00 00 00 00 00 00 c8 00 c8 00 c8 at=36\n"
    "calibration.columns c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8\n";

// The scenario file, written once and removed when the process ends.
char gScenarioPath[64];

const char* ScenarioPath() {
  if (gScenarioPath[0]) return gScenarioPath;
  snprintf(gScenarioPath, sizeof gScenarioPath, "/tmp/zelk-fuzz-job-replies-%d.usbsim",
           static_cast<int>(getpid()));
  FILE* f = fopen(gScenarioPath, "w");
  if (!f) abort();
  const size_t length = sizeof kScenario - 1;
  const bool whole = fwrite(kScenario, 1, length, f) == length;
  if (fclose(f) != 0 || !whole) abort();
  atexit([] { unlink(gScenarioPath); });
  return gScenarioPath;
}

struct JobDriver {
  decltype(&::ZELKInitializeDriver) InitializeDriver = nullptr;
  decltype(&::ZELKTerminateDriver) TerminateDriver = nullptr;
  decltype(&::ZELKGetDeviceList) GetDeviceList = nullptr;
  decltype(&::ZELKInitializeDevice) InitializeDevice = nullptr;
  decltype(&::ZELKGetDeviceAbility) GetDeviceAbility = nullptr;
  decltype(&::ZELKDeviceStatus) DeviceStatus = nullptr;
  decltype(&::ZELKReadNVMData) ReadNVMData = nullptr;
  decltype(&::ZELKStartJob) StartJob = nullptr;
  decltype(&::ZELKSetParameter) SetParameter = nullptr;
  decltype(&::ZELKStartScan) StartScan = nullptr;
  decltype(&::ZELKStopScan) StopScan = nullptr;
  decltype(&::ZELKStopJob) StopJob = nullptr;
  decltype(&::ZELKSensorStatus) SensorStatus = nullptr;
  decltype(&::ZELKRequestImageInfo) RequestImageInfo = nullptr;
};

// The driver, loaded once for the process (as a host keeps it).
const JobDriver& Driver() {
  static const JobDriver api = [] {
    std::string error;
    void* handle = LoadLibraryFile(ZELK_FUZZ_JOB_DRIVER, &error);
    JobDriver d;
    if (!handle) {
      fprintf(stderr, "%s: %s\n", ZELK_FUZZ_JOB_DRIVER, error.c_str());
      abort();
    }
    auto Bind = [&](const char* name, auto* fn) { BindLibraryExport(handle, name, fn, &error); };
    Bind("ZELKInitializeDriver", &d.InitializeDriver);
    Bind("ZELKTerminateDriver", &d.TerminateDriver);
    Bind("ZELKGetDeviceList", &d.GetDeviceList);
    Bind("ZELKInitializeDevice", &d.InitializeDevice);
    Bind("ZELKGetDeviceAbility", &d.GetDeviceAbility);
    Bind("ZELKDeviceStatus", &d.DeviceStatus);
    Bind("ZELKReadNVMData", &d.ReadNVMData);
    Bind("ZELKStartJob", &d.StartJob);
    Bind("ZELKSetParameter", &d.SetParameter);
    Bind("ZELKStartScan", &d.StartScan);
    Bind("ZELKStopScan", &d.StopScan);
    Bind("ZELKStopJob", &d.StopJob);
    Bind("ZELKSensorStatus", &d.SensorStatus);
    Bind("ZELKRequestImageInfo", &d.RequestImageInfo);
    if (!error.empty()) {
      fprintf(stderr, "%s: %s\n", ZELK_FUZZ_JOB_DRIVER, error.c_str());
      abort();
    }
    return d;
  }();
  return api;
}

// The scanner's INQUIRY reply as the scenario gives it, read back once.
const std::vector<uint8_t>& BaseInquiry() {
  static const std::vector<uint8_t> inquiry = [] {
    std::vector<uint8_t> b(256);
    const int n = usbsim_get_bytes(kDevice, "inquiry", b.data(), static_cast<int>(b.size()));
    if (n <= 0 || n > static_cast<int>(b.size())) abort();
    b.resize(static_cast<size_t>(n));
    return b;
  }();
  return inquiry;
}

// The page's calls as the host thread waiting for the page's last call sees them.
struct PageCalls {
  std::mutex lock;
  std::condition_variable called;
  uint64_t calls = 0;
  bool last = false;
  int answerAt = -1;  // the call (from 0) that answers `answer`
  int32_t answer = 0;
  uint64_t bytes = 0;
  uint32_t sum = 0;  // of every byte delivered, so that the reads stay
};
PageCalls gPage;

bool HasCode(const STATUSLIST* list, int32_t code) {
  for (int32_t c : list->lStatusCode) {
    if (c == 0) return false;
    if (c == code) return true;
  }
  return false;
}

// The host's callback: reads every byte it is given (so that an overrun shows), records the call
// and wakes the host thread at the page's last call.
int32_t Callback(uint32_t context, uint32_t*, uint8_t* data, uint32_t size, int32_t, int32_t,
                 STATUSLIST* list) {
  if (context != kContext || !list) abort();
  uint32_t sum = 0;
  if (data && size != 0xFFFFFFFF)
    for (uint32_t i = 0; i < size; ++i) sum += data[i];
  bool error = false;
  for (int32_t c : list->lStatusCode) {
    if (c == 0) break;
    error = error || (c != kEndOfPage && c != kEndOfFile && c != -2033 && c != -2039 && c != -3101);
  }
  std::lock_guard<std::mutex> hold(gPage.lock);
  const int32_t answer = static_cast<int64_t>(gPage.calls) == gPage.answerAt ? gPage.answer : 0;
  ++gPage.calls;
  gPage.bytes += data && size != 0xFFFFFFFF ? size : 0;
  gPage.sum += sum;
  gPage.last =
      gPage.last || !data || error || answer != 0 || HasCode(list, kEndOfPage) || HasCode(list, kEndOfFile);
  gPage.called.notify_all();
  return answer;
}

// Waits for the page's last call; false when the driver made no call for kStallMilliseconds.
bool WaitForLast() {
  std::unique_lock<std::mutex> hold(gPage.lock);
  uint64_t seen = gPage.calls;
  while (!gPage.last) {
    if (!gPage.called.wait_for(hold, std::chrono::milliseconds(kStallMilliseconds),
                               [&] { return gPage.last || gPage.calls != seen; }))
      return false;
    seen = gPage.calls;
  }
  return true;
}

void ApplyRecords(ReplyInput in) {
  std::vector<uint8_t> inquiry = BaseInquiry();
  while (in.More()) {
    const uint32_t tag = in.Take(1) % 7;
    switch (tag) {
      case 0: {
        const size_t at = in.Take(1);
        const std::vector<uint8_t> b = in.Bytes(in.Take(1));
        if (inquiry.size() < at + b.size()) inquiry.resize(at + b.size(), 0);
        std::copy(b.begin(), b.end(), inquiry.begin() + static_cast<std::ptrdiff_t>(at));
        usbsim_set_bytes(kDevice, "inquiry", inquiry.data(), static_cast<int>(inquiry.size()));
        break;
      }
      case 1: {
        const std::vector<uint8_t> b = in.Bytes(in.Take(1));
        usbsim_set_bytes(kDevice, "read.0x69", b.data(), static_cast<int>(b.size()));
        break;
      }
      case 2:
      case 3: {
        const uint16_t type = kReadTypes[in.Take(1) % Count(kReadTypes)];
        const std::string item = std::string(tag == 3 ? "list." : "read.") + ReplyHex(type);
        const std::vector<uint8_t> b = in.Bytes(in.Take(2));
        SimTraced(item, usbsim_set_bytes(kDevice, item.c_str(), b.data(), static_cast<int>(b.size())));
        break;
      }
      case 4: {
        const uint8_t command = static_cast<uint8_t>(in.Take(1)), outcome = static_cast<uint8_t>(in.Take(1));
        const uint8_t type = static_cast<uint8_t>(in.Take(1));
        const std::string line = RuleLine(command, outcome, type, in.Take(4));
        SimTraced(line, usbsim_rule(kDevice, line.c_str()));
        break;
      }
      case 5: {
        const uint32_t length = in.Take(2) + 1, fill = in.Take(1), sense = in.Take(1);
        const std::string block = ReplyImageLine(length, fill, sense);
        SimTraced(block, usbsim_rule(kDevice, block.c_str()));
        break;
      }
      default: {
        const char* item = kNumbers[in.Take(1) % Count(kNumbers)];
        usbsim_set_value(kDevice, item, static_cast<long>(in.Take(4) & 0xFFFFF));
        break;
      }
    }
  }
}

// The host's scan parameter of the job byte: a small feeder page.
SCANPARAMETER_UNION Parameter(uint8_t job) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  const bool colour = job & 0x02;
  p.ScanMode = (colour ? 4u : 2u) | (job & 0x04 ? kJpegTransfer : 0u);
  p.ScanMethod = job & 0x01 ? 4 : 1;
  p.BitsPerPixel = colour ? 24 : 8;
  p.XRes = p.YRes = kFuzzDpi;
  p.Width = kFuzzPixels * 300 / kFuzzDpi;
  p.Length = kFuzzLines * 300 / kFuzzDpi;
  p.PixelNum = kFuzzPixels;
  p.LineNum = kFuzzLines;
  p.BytesPerLine = kFuzzPixels * (colour ? 3 : 1);
  p.CtrlMode = job & 0x08 ? 2 : 0;
  return p;
}

// The job: per page ZELKStartScan with the callback, the wait for its last call, ZELKStopScan
// (cancelling a page that stalls), until kMaxPages pages or the feeder is empty before a sheet.
void RunJob(const JobDriver& d, uint32_t* handle, uint8_t job) {
  if (Traced("ZELKStartJob", d.StartJob(kContext, handle)) == 0) {
    SCANPARAMETER_UNION p = Parameter(job);
    if (Traced("ZELKSetParameter", d.SetParameter(kContext, handle, &p)) == 0) {
      const bool duplex = job & 0x01;
      for (uint32_t number = 1; number <= kMaxPages; ++number) {
        if (number > 1 && (!duplex || number % 2 == 1)) {
          int32_t sensor = 0;
          uint8_t status = 0;
          if (d.SensorStatus(kContext, handle, &sensor, &status) == 0 && !(status & 1)) break;
        }
        {
          std::lock_guard<std::mutex> hold(gPage.lock);
          gPage.calls = 0;
          gPage.last = false;
          gPage.bytes = 0;
          gPage.answerAt = number == 1 && (job & 0x80) ? 0 : -1;
          gPage.answer = duplex ? 2 : 1;
        }
        if (Traced("ZELKStartScan", d.StartScan(kContext, handle, Callback, 0)) != 0) break;
        const bool ended = WaitForLast();
        if (ReplyTracing()) {
          std::lock_guard<std::mutex> hold(gPage.lock);
          fprintf(stderr, "page %u: %llu calls, %llu bytes%s\n", number,
                  static_cast<unsigned long long>(gPage.calls), static_cast<unsigned long long>(gPage.bytes),
                  ended ? "" : ", stalled");
        }
        Traced("ZELKStopScan", d.StopScan(kContext, handle, ended ? 0 : 1));
        void* information = nullptr;
        Traced("ZELKRequestImageInfo", d.RequestImageInfo(kContext, handle, &information));
        if (!ended) break;
      }
    }
  }
  Traced("ZELKStopJob", d.StopJob(kContext, handle));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const JobDriver& d = Driver();
  usbsim_reset();
  // The scenario's scanner is device 1 for every input (usbsim_purge below starts the handles anew).
  if (usbsim_load(ScenarioPath()) != 1 || usbsim_set_value(kDevice, "feeder.pages", 1) != 0) abort();
  ReplyInput in{data, size};
  const uint8_t job = static_cast<uint8_t>(in.Take(1));
  if (job & 0x01) usbsim_set_value(kDevice, "feeder.duplex", kSchemes[job >> 4 & 3]);
  if (job & 0x40) usbsim_set_value(kDevice, "feeder.pages", 2);
  if (job & 0x04) usbsim_set_value(kDevice, "feeder.jpeg", job & 0x02 ? 3 : 1);
  ApplyRecords(in);

  if (Traced("ZELKInitializeDriver", d.InitializeDriver(0x1234)) == 0) {
    DEVLIST* list = nullptr;
    uint32_t count = 0;
    Traced("ZELKGetDeviceList", d.GetDeviceList(kContext, &list, &count));
    uint32_t handle = 0;
    if (Traced("ZELKInitializeDevice", d.InitializeDevice(kContext, nullptr, &handle)) == 0) {
      void* ability = nullptr;
      Traced("ZELKGetDeviceAbility", d.GetDeviceAbility(kContext, &handle, &ability));
      Traced("ZELKDeviceStatus", d.DeviceStatus(kContext, &handle));
      uintptr_t nvm = 0;
      Traced("ZELKReadNVMData", d.ReadNVMData(kContext, &handle, &nvm, 0));
      RunJob(d, &handle, job);
    }
  }
  d.TerminateDriver();
  // The driver holds nothing of the scanner now: the simulator may free the devices it removed,
  // so that the process does not grow with every input.
  usbsim_reset();
  usbsim_purge();
  return 0;
}
