// A 300-dpi A4 colour page (2480 x 3508 x 3 bytes) read in 64 KiB image READs through
// IoObject::ReadImage and CUsbIO::DoIo, against a bare libusb loop on the same simulated scanner.
// The driver's path reads into the caller's buffer and should add no copy: the ratio of the two
// times (the driver's / the bare loop's) is printed at the end.
#include <benchmark/benchmark.h>
#include <usb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "RatioReporter.h"
#include "SimScanner.h"
#include "TransportBench.h"

namespace {

const uint32_t kPageBytes = 2480u * 3508u * 3u;
const uint32_t kReadBytes = 64 * 1024;
const uint32_t kFullReads = kPageBytes / kReadBytes;
const uint32_t kLastBytes = kPageBytes % kReadBytes;

// One simulated scanner whose image script holds one page, ended by an end-of-page sense.
struct PageScanner {
  PageScanner() {
    usbsim_reset();
    device = AddSimScanner("BENCH");
    buffer.resize((kFullReads + 1) * kReadBytes);
  }
  ~PageScanner() { usbsim_reset(); }
  void LoadPage() { LoadSimPage(device, kReadBytes, kFullReads, kLastBytes, 3); }
  int device;
  std::vector<uint8_t> buffer;
};

void BM_PageThroughReadImage(benchmark::State& state) {
  PageScanner scanner;
  ZelkDrvDeviceInformation record = UsbDeviceRecord();
  std::unique_ptr<IoObject> io(CUsbIO::Create(&record));
  if (!io) return state.SkipWithError("no scanner");
  TimePageReads(
      state, scanner,
      [&](uint8_t* to, uint32_t* size) { return io->ReadImage(to, nullptr, kReadBytes, 0, size); },
      [&](uint64_t total) { return io->dwLongStatus == 2022 && total == kPageBytes; });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageBytes);
}

// The same exchanges by hand: block, data, status, and REQUEST SENSE after the check condition.
bool RawRead(usb_dev_handle* h, uint8_t* data, uint32_t length, uint8_t* status) {
  uint8_t block[10] = {
      0x28, 0, 0, 0, 0x0A, 0x0D, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0};
  if (usb_bulk_write(h, 0x02, reinterpret_cast<char*>(block), 10, 0) != 10) return false;
  if (!BulkReadAll(h, data, length)) return false;
  return usb_bulk_read(h, 0x81, reinterpret_cast<char*>(status), 1, 0) == 1;
}

void BM_PageThroughBareLibusb(benchmark::State& state) {
  PageScanner scanner;
  usb_dev_handle* h = OpenFirstBusDevice();
  // Whole READs until the check condition; then the sense tells what the last READ delivered.
  const auto readBlock = [&](uint8_t* to, uint32_t* size) {
    uint8_t status = 0;
    *size = 0;
    if (!RawRead(h, to, kReadBytes, &status)) return false;
    if (status == 0) {
      *size = kReadBytes;
      return true;
    }
    uint8_t sense[22];
    uint8_t senseBlock[10] = {0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0};
    usb_bulk_write(h, 0x02, reinterpret_cast<char*>(senseBlock), 10, 0);
    usb_bulk_read(h, 0x81, reinterpret_cast<char*>(sense), 22, 0);
    usb_bulk_read(h, 0x81, reinterpret_cast<char*>(&status), 1, 0);
    *size = (uint32_t(sense[3]) << 24) | (sense[4] << 16) | (sense[5] << 8) | sense[6];
    return false;
  };
  TimePageReads(state, scanner, readBlock, [](uint64_t total) { return total == kPageBytes; });
  CloseBusDevice(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageBytes);
}

BENCHMARK(BM_PageThroughReadImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageThroughBareLibusb)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");
  reporter.PrintRatio("page through IoObject::ReadImage vs the bare libusb loop", "BM_PageThroughReadImage",
                      "BM_PageThroughBareLibusb");
  benchmark::Shutdown();
  return 0;
}
