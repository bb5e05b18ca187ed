// Fuzz entry for what a scanner may answer: a model-family deliverable (Goler_x64), loaded once as
// a host loads it, runs InitializeScanner, GetScannerAbility, GetLogicalScannerAbility,
// ReadNVMData and a one-page scan against the scanner simulator, whose replies the input sets.
// The input is a list of records, each a tag byte and its fields:
//   0 INQUIRY        a length byte, then the record's bytes
//   1 NVM            a length byte, then the bytes of READ 0x69
//   2 READ data      a data-type byte, a 16-bit length, then the bytes ("read.0xDT": the page-end
//                    list 0x42, the skew 0xAD, the lamp 0xA0, the background 0x9B, ...)
//   3 READ list      the same for "list.0xDT" (each READ of the type takes the next bytes)
//   4 a rule         a command byte (bits 0-3 the command, bit 7 set: only occurrence bits 4-6
//                    plus 1), an outcome byte and four
//                    value bytes: a status, a sense, a check condition with sense fields, a data
//                    phase of a chosen length, chunked or empty reads
//   5 image block    a 16-bit length, a fill byte and a sense byte: one block of the image READs
//   6 a number       an item byte and a 32-bit value: the feeder's page length, chunk, lamp, paper,
//                    continuous, R2 or multiple page-end scan
// Whatever the scanner says, the driver must not crash, overrun, hang or leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DriverBinding.h"
#include "FeederScenario.h"
#include "ReplyRecords.h"
#include "usbsim.h"

namespace {

constexpr int kDevice = 1;
constexpr int kMaxReads = 4000;      // a page of the fuzzed scanner ends well within this
constexpr uint16_t kFuzzLines = 64;  // a small page keeps every input fast
constexpr uint32_t kReportEffective = 0x10000000;
constexpr uint8_t kPageEnd = 0x02, kPageEvent = 0x80;

const char* const kNumbers[] = {
    "page.1.length",    "chunk", "lamp", "paper", "feeder.continuous", "feeder.r2", "feeder.multiple_eop",
    "lamp.warmup_reads"};

int Traced(const DriverApi& api, const char* step, int result) {
  if (ReplyTracing()) fprintf(stderr, "%s: %d (%d)\n", step, result, static_cast<int>(api.LongStatus()));
  return result;
}

void ApplyRecords(ReplyInput in) {
  while (in.More()) {
    const uint32_t tag = in.Take(1) % 7;
    switch (tag) {
      case 0: {
        const std::vector<uint8_t> b = in.Bytes(in.Take(1));
        usbsim_set_bytes(kDevice, "inquiry", b.data(), static_cast<int>(b.size()));
        break;
      }
      case 1: {
        const std::vector<uint8_t> b = in.Bytes(in.Take(1));
        usbsim_set_bytes(kDevice, "nvm", b.data(), static_cast<int>(b.size()));
        break;
      }
      case 2:
      case 3: {
        const std::string item = std::string(tag == 3 ? "list." : "read.") + ReplyHex(in.Take(1));
        const std::vector<uint8_t> b = in.Bytes(in.Take(2));
        usbsim_set_bytes(kDevice, item.c_str(), b.data(), static_cast<int>(b.size()));
        break;
      }
      case 4: {
        const uint8_t command = static_cast<uint8_t>(in.Take(1)), outcome = static_cast<uint8_t>(in.Take(1));
        const std::string line = ReplyRuleLine(command, outcome, in.Take(4));
        ReplyTraced(line.c_str(), usbsim_rule(kDevice, line.c_str()));
        break;
      }
      case 5: {
        const uint32_t length = in.Take(2) + 1, fill = in.Take(1), sense = in.Take(1);
        const std::string block = ReplyImageLine(length, fill, sense);
        ReplyTraced(block.c_str(), usbsim_rule(kDevice, block.c_str()));
        break;
      }
      default: {
        const char* item = kNumbers[in.Take(1) % (sizeof kNumbers / sizeof kNumbers[0])];
        usbsim_set_value(kDevice, item, static_cast<long>(in.Take(4) & 0xFFFFF));
        break;
      }
    }
  }
}

// The scanner's scenario file, written once and removed when the process ends.
char gScenarioPath[64];

const char* ScenarioPath() {
  if (gScenarioPath[0]) return gScenarioPath;
  FeederSetup setup{kGoler, -1, 1, BytesPerLine(24), ""};
  setup.lines = kFuzzLines;
  snprintf(gScenarioPath, sizeof gScenarioPath, "/tmp/zelk-fuzz-replies-%d.usbsim",
           static_cast<int>(getpid()));
  FILE* f = fopen(gScenarioPath, "w");
  if (!f) abort();
  const std::string text = ScenarioText(setup);
  const bool whole = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !whole) abort();
  atexit([] { unlink(gScenarioPath); });
  return gScenarioPath;
}

// The driver, loaded once for the process (as a host keeps it).
const DriverApi& Driver() {
  static const DriverApi api = [] {
    std::string error;
    DriverApi a = OpenDriver(ZELK_FUZZ_DRIVER, &error);
    if (!error.empty()) {
      fprintf(stderr, "%s: %s\n", ZELK_FUZZ_DRIVER, error.c_str());
      abort();
    }
    return a;
  }();
  return api;
}

// Reads one page until its end, a failure or kMaxReads reads; every read's offsets stay in the
// buffer. Returns the bytes the reads delivered.
uint64_t ReadPage(const DriverApi& api) {
  uint64_t bytes = 0;
  std::vector<uint8_t> buffer(64 * 1024);
  for (int reads = 0; reads < kMaxReads; ++reads) {
    IOStatus2 r{};
    r.dwSize = sizeof r;
    r.dwFlags = kReportEffective;
    r.pBuffer = buffer.data();
    r.dwBufferSize = static_cast<uint32_t>(buffer.size());
    const int ret = api.ReadScanEx2(&r);
    if (r.dwReturnsize > buffer.size() || uint64_t{r.dwEffectiveOffset} + r.dwEffectiveSize > buffer.size())
      abort();
    bytes += r.dwEffectiveSize;
    if (r.bStatus[0] & kPageEnd) return bytes;
    if (ret == 0 && !(r.bStatus[0] & kPageEvent)) {
      const uint8_t shortCode = api.ShortStatus();
      if (shortCode != 187 && shortCode != 253) return bytes;
    }
    if (ret == 1 && r.dwReturnsize == 0 && !(r.bStatus[0] & kPageEvent)) return bytes;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const DriverApi& api = Driver();
  usbsim_reset();
  if (usbsim_load(ScenarioPath()) != 1) abort();
  ApplyRecords(ReplyInput{data, size});

  if (Traced(api, "InitializeDriver", api.InitializeDriver()) == 1 &&
      Traced(api, "InitializeScanner", api.InitializeScanner()) == 1) {
    tagScannerAbility ability;
    memset(&ability, 0, sizeof ability);
    Traced(api, "GetScannerAbility", api.GetScannerAbility(&ability));
    for (uint32_t source = 0; source < 3; ++source) {
      memset(&ability, 0, sizeof ability);
      Traced(api, "GetLogicalScannerAbility", api.GetLogicalScannerAbility(&ability, source));
    }
    auto readNvm = reinterpret_cast<int (*)(NVMDATA*)>(dlsym(api.handle, "ReadNVMData"));
    NVMDATA nvm;
    memset(&nvm, 0, sizeof nvm);
    if (readNvm) Traced(api, "ReadNVMData", readNvm(&nvm));
    tagScanParameter p = FeederParameter(4, 24, 1, kFuzzLines);
    if (Traced(api, "SetScanParameter", api.SetScanParameter(&p)) == 1 &&
        Traced(api, "StartScanJob", api.StartScanJob()) == 1) {
      if (Traced(api, "StartScan", api.StartScan()) == 1) {
        Traced(api, "page bytes", static_cast<int>(ReadPage(api)));
        Traced(api, "StopScan", api.StopScan());
      }
      api.EndScanJob();
    }
  }
  api.TerminateDriver();
  // The driver holds nothing of the scanner now: the simulator may free the devices it removed,
  // so that the process does not grow with every input.
  usbsim_reset();
  usbsim_purge();
  return 0;
}
