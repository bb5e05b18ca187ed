// Fuzz entry for what a scanner may answer to the single-model driver: its deliverable, loaded once
// as a host loads it, runs InitializeDriver, InitializeScanner, both ability reads, ReadNVMData,
// SetGammaTable, SetScanParameter and a scan of one or two small pages (StartScan, ReadScan until
// the end, StopScan) against the scanner simulator, whose replies the input sets. The driver keeps
// its scanner open until it is unloaded, so the one simulated scanner is renewed for every input
// (its handles stay open) and read once for its abilities before the input's replies apply, so
// that no input inherits what the one before it left. The input is a list of records, each a tag
// byte and its fields:
//   0 INQUIRY bytes  an offset byte, a length byte, then the bytes written into the record from
//                    the offset on (the record grows to hold them)
//   1 INQUIRY length a byte: the record cut or zero-padded to it
//   2 READ data      a data-type byte, a 16-bit length, then the bytes ("read.0xDT": the calibration
//                    format 0x60, the calibration data 0x62, the NVM 0x69, ...)
//   3 READ list      the same for "list.0xDT" (each READ of the type takes the next bytes)
//   4 a rule         a command byte, an outcome byte and four value bytes (ReplyRecords.h): a
//                    status, a sense, a check condition, a data phase of a chosen length, chunked
//                    or empty reads, at every or at the Nth occurrence of a command
//   5 image block    a 16-bit length, a fill byte and a sense byte: one block of the image READs
//   6 a number       an item byte and a 32-bit value: each sheet's length, the bulk read chunk,
//                    the lamp, the paper, the sheets in the feeder, continuous or R2 page scan
//   7 the host       a mode byte, a resolution byte, left, width and lines bytes, the halftone
//                    pattern or colour filter, a 16-bit ReadScan size and a flags byte (bit 0 a
//                    second page, bit 1 DoCancel before StopScan)
// The scanner is at most kMostPixels wide and its READs at least kLeastRead long, so that every
// input stays fast. Whatever the scanner says, the driver must not crash, overrun, hang or leak.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ReplyRecords.h"
#include "SingleDriverBinding.h"
#include "WireBuilders.h"
#include "usbsim.h"

namespace {

constexpr uint16_t kPixels = 64;       // the scanner's width at 300 dpi unless the input says
constexpr uint16_t kMostPixels = 256;  // ... and at most
constexpr uint16_t kLeastRead = 512;   // the smallest READ the scanner may ask for (INQUIRY 48-49)
constexpr uint32_t kLeastChunk = 256;  // the smallest bulk read of a chunk rule or number
constexpr uint32_t kMostLines = 32;    // host lines of a page
constexpr int kMaxReadScans = 4000;    // ReadScan calls of a page
constexpr int kInquiryWidthAt = 81, kInquiryMaxReadAt = 48;

const char* const kNumbers[] = {
    "page.1.length", "page.2.length",     "chunk", "lamp", "paper", "feeder.pages", "feeder.continuous",
    "feeder.r2",     "feeder.byte_stream"};
const uint16_t kResolutions[] = {300, 600, 150, 200, 100, 75, 50, 400, 1200, 240};
const struct {
  uint8_t mode, bits;
} kModes[] = {{4, 24}, {2, 8}, {0, 1}, {1, 1}, {2, 24}, {4, 8}, {3, 8}, {4, 48}};

// The host's request: a small area from the top left, read in requests of `readSize` bytes.
struct Host {
  uint8_t mode = 4, bits = 24;
  uint16_t dpi = 300;
  uint16_t left = 0, width = kPixels, lines = 16;
  uint8_t pattern = 1, filter = 0;
  uint32_t readSize = 4099;
  bool secondPage = false, cancel = false;

  tagScanParameter Parameter() const {
    tagScanParameter p;
    memset(&p, 0, sizeof p);
    p.Left = left;
    p.Width = width;
    p.Length = static_cast<uint16_t>(lines * 300u / dpi + 1);
    p.PixelNum = static_cast<uint16_t>(uint32_t{width} * dpi / 300);
    p.LineNum = lines;
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.HTPatternNo = pattern;
    p.ColorFilter = filter;
    p.XRes = p.YRes = dpi;
    return p;
  }
};

const char kBuild[] = "LamixPlus-0.9.2016.0524";
int gDevice = 0;  // the one simulated scanner

void SetInquiry(const std::vector<uint8_t>& record) {
  usbsim_set_bytes(gDevice, "inquiry", record.data(), static_cast<int>(record.size()));
}

std::vector<uint8_t> Inquiry() {
  std::vector<uint8_t> record(256);
  const int n = usbsim_get_bytes(gDevice, "inquiry", record.data(), static_cast<int>(record.size()));
  record.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return record;
}

// The scanner of every input before its records: kPixels wide, the calibration READs, the byte
// stream of two sheets in the feeder.
void SetUpScanner() {
  InquiryBuilder inquiry;
  inquiry.be16(kInquiryWidthAt, kPixels);
  NvmWireBuilder nvm;
  nvm.serial("LP0001").formalName("LAMIX");
  SetInquiry(std::vector<uint8_t>(inquiry.bytes.begin(), inquiry.bytes.end()));
  usbsim_set_bytes(gDevice, "nvm", nvm.bytes.data(), static_cast<int>(nvm.bytes.size()));
  const uint8_t format[32] = {0, 0, 0, 0, 3}, calibration[1] = {0x80};
  usbsim_set_bytes(gDevice, "calibration.format", format, sizeof format);
  usbsim_set_bytes(gDevice, "read.0x62", calibration, sizeof calibration);
  usbsim_set_value(gDevice, "feeder.byte_stream", 1);
  usbsim_set_value(gDevice, "feeder.pages", 2);
}

// Keeps the record's width and READ size within the bounds that keep an input fast.
void BoundInquiry() {
  std::vector<uint8_t> record = Inquiry();
  bool changed = false;
  if (record.size() > kInquiryWidthAt + 1u) {
    const uint16_t width = static_cast<uint16_t>(record[kInquiryWidthAt] << 8 | record[kInquiryWidthAt + 1]);
    if (width > kMostPixels) {
      record[kInquiryWidthAt] = 0;
      record[kInquiryWidthAt + 1] = static_cast<uint8_t>(width);
      changed = true;
    }
  }
  if (record.size() > kInquiryMaxReadAt + 1u) {
    const uint16_t most =
        static_cast<uint16_t>(record[kInquiryMaxReadAt] << 8 | record[kInquiryMaxReadAt + 1]);
    if (most != 0 && most < kLeastRead) {
      record[kInquiryMaxReadAt] = kLeastRead >> 8;
      record[kInquiryMaxReadAt + 1] = 0;
      changed = true;
    }
  }
  if (changed) SetInquiry(record);
}

Host ApplyRecords(ReplyInput in) {
  Host host;
  while (in.More()) {
    const uint32_t tag = in.Take(1) % 8;
    switch (tag) {
      case 0: {
        const uint32_t at = in.Take(1);
        const std::vector<uint8_t> b = in.Bytes(in.Take(1));
        std::vector<uint8_t> record = Inquiry();
        if (record.size() < at + b.size()) record.resize(at + b.size());
        std::copy(b.begin(), b.end(), record.begin() + at);
        if (record.size() > 255) record.resize(255);
        SetInquiry(record);
        break;
      }
      case 1: {
        std::vector<uint8_t> record = Inquiry();
        record.resize(in.Take(1));
        SetInquiry(record);
        break;
      }
      case 2:
      case 3: {
        const std::string item = std::string(tag == 3 ? "list." : "read.") + ReplyHex(in.Take(1));
        const std::vector<uint8_t> b = in.Bytes(in.Take(2));
        usbsim_set_bytes(gDevice, item.c_str(), b.data(), static_cast<int>(b.size()));
        break;
      }
      case 4: {
        const uint8_t command = static_cast<uint8_t>(in.Take(1)), outcome = static_cast<uint8_t>(in.Take(1));
        const std::string line = ReplyRuleLine(command, outcome, in.Take(4), kLeastChunk);
        ReplyTraced(line.c_str(), usbsim_rule(gDevice, line.c_str()));
        break;
      }
      case 5: {
        const uint32_t length = in.Take(2) + 1, fill = in.Take(1), sense = in.Take(1);
        const std::string block = ReplyImageLine(length, fill, sense);
        ReplyTraced(block.c_str(), usbsim_rule(gDevice, block.c_str()));
        break;
      }
      case 6: {
        const char* item = kNumbers[in.Take(1) % (sizeof kNumbers / sizeof kNumbers[0])];
        long value = static_cast<long>(in.Take(4) & 0xFFFFF);
        if (strcmp(item, "chunk") == 0 && value != 0 && value < static_cast<long>(kLeastChunk))
          value = kLeastChunk;
        if (strcmp(item, "feeder.pages") == 0) value %= 4;
        usbsim_set_value(gDevice, item, value);
        break;
      }
      default: {
        const auto& mode = kModes[in.Take(1) % (sizeof kModes / sizeof kModes[0])];
        host.mode = mode.mode;
        host.bits = mode.bits;
        host.dpi = kResolutions[in.Take(1) % (sizeof kResolutions / sizeof kResolutions[0])];
        host.left = static_cast<uint16_t>(in.Take(1));
        host.width = static_cast<uint16_t>(in.Take(1) + 1);
        host.lines = static_cast<uint16_t>(in.Take(1) % kMostLines + 1);
        const uint32_t pattern = in.Take(1);
        host.pattern = static_cast<uint8_t>(pattern % 8);
        host.filter = static_cast<uint8_t>(pattern >> 4 & 3);
        host.readSize = in.Take(2) + 1;
        const uint32_t flags = in.Take(1);
        host.secondPage = flags & 1;
        host.cancel = flags & 2;
        break;
      }
    }
  }
  return host;
}

// The driver, loaded once for the process (as a host keeps it), and the scanner it found.
const SingleDriverApi& Driver() {
  static const SingleDriverApi api = [] {
    // The scanner with the build's ids, from a scenario of one device (the process's first: handle 1).
    char path[64];
    snprintf(path, sizeof path, "/tmp/zelk-fuzz-single-%d.usbsim", static_cast<int>(getpid()));
    FILE* f = fopen(path, "w");
    if (!f) abort();
    fprintf(f, "usbsim 1\n[device single]\nids %s\npersonality scsi10\n", kBuild);
    const bool written = fclose(f) == 0;
    const int added = written ? usbsim_load(path) : -1;
    unlink(path);
    if (added != 1) abort();
    gDevice = 1;
    std::string error;
    SingleDriverApi a = OpenSingleDriver(ZELK_FUZZ_SINGLE_DRIVER, &error);
    if (!error.empty()) {
      fprintf(stderr, "%s: %s\n", ZELK_FUZZ_SINGLE_DRIVER, error.c_str());
      abort();
    }
    // Opened now, so that every input finds the scanner open as the ones after the first do.
    if (a.InitializeDriver() != 1) abort();
    return a;
  }();
  return api;
}

int Traced(const SingleDriverApi& api, const char* step, int result) {
  if (ReplyTracing()) fprintf(stderr, "%s: %d (%d)\n", step, result, static_cast<int>(api.LongStatus()));
  return result;
}

// Reads one page until ReadScan returns 0 or kMaxReadScans calls; the bytes delivered.
uint64_t ReadPage(const SingleDriverApi& api, uint32_t readSize) {
  std::vector<uint8_t> buffer(readSize);
  uint64_t bytes = 0;
  for (int calls = 0; calls < kMaxReadScans; ++calls) {
    if (api.ReadScan(nullptr, buffer.data(), readSize) != 1) break;
    bytes += readSize;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SingleDriverApi& api = Driver();
  if (usbsim_renew(gDevice) != 0) abort();
  SetUpScanner();
  // The abilities of the plain scanner first: what SetScanParameter takes from an ability read
  // that the input makes fail is then this scanner's, whatever the input before it did.
  SCANNERABILITYEX extended;
  memset(&extended, 0, sizeof extended);
  if (api.GetScannerAbilityEx(&extended) != 1) abort();
  usbsim_log_clear(gDevice);
  const Host host = ApplyRecords(ReplyInput{data, size});
  BoundInquiry();

  if (Traced(api, "InitializeDriver", api.InitializeDriver()) == 1 &&
      Traced(api, "InitializeScanner", api.InitializeScanner()) == 1) {
    tagScannerAbility ability;
    memset(&ability, 0, sizeof ability);
    Traced(api, "GetScannerAbility", api.GetScannerAbility(&ability));
    memset(&extended, 0, sizeof extended);
    Traced(api, "GetScannerAbilityEx", api.GetScannerAbilityEx(&extended));
    NVMDATA nvm;
    memset(&nvm, 0, sizeof nvm);
    Traced(api, "ReadNVMData", api.ReadNVMData(&nvm));
    const tagScanParameter p = host.Parameter();
    if (Traced(api, "SetScanParameter", api.SetScanParameter(&p)) == 1) {
      uint8_t gamma[256];
      for (int i = 0; i < 256; ++i) gamma[i] = static_cast<uint8_t>(i);
      Traced(api, "SetGammaTable", api.SetGammaTable(gamma, 0));
      for (int page = 0; page < (host.secondPage ? 2 : 1); ++page) {
        const int started = Traced(api, "StartScan", api.StartScan());
        if (started) Traced(api, "page bytes", static_cast<int>(ReadPage(api, host.readSize)));
        if (host.cancel) api.DoCancel();
        Traced(api, "StopScan", api.StopScan());
        if (!started) break;
      }
    }
  }
  int32_t code = 0;
  api.GetLastStatusCode(nullptr, &code);
  api.TerminateDriver();
  return 0;
}
