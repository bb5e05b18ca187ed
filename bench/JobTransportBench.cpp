// The job driver's transport: a 300-dpi A4 colour page (2480 x 3508 x 3 bytes) read in 256 KiB
// image READs through IoObject::ReadImage and CUsbIO::DoIo on the simulator's cdb12 scanner,
// against a bare libusb loop of the same exchanges (block by control transfer, bulk data, 3-byte
// status, REQUEST SENSE at the page end). The driver's path reads into the caller's buffer and
// should add no copy: the ratio of the two times is printed at the end. Then the two byte moves of
// the job's stages on 2 MiB blocks, each against memcpy of the same bytes on one core: the
// de-interleave split of a duplex block into its front and rear pipes, and the read path's copy of
// an image packet from the read pipe into the host's buffer.
#include <benchmark/benchmark.h>
#include <usb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "JobReadFixture.h"
#include "JobSimScanner.h"
#include "RatioReporter.h"
#include "TransportBench.h"
#include "engine/DuplexSplit.h"
#include "engine/PipeTransfer.h"
#include "jobdriver/JobPage.h"
#include "jobdriver/JobReadPath.h"

namespace {

const uint32_t kPagePixels = 2480u * 3508u;
const uint32_t kPageBytes = kPagePixels * 3u;
const uint32_t kReadBytes = 256 * 1024;
const uint32_t kFullReads = kPageBytes / kReadBytes;
const uint32_t kLastBytes = kPageBytes % kReadBytes;
const uint16_t kCtrlId = 0x1234;

// One simulated cdb12 scanner whose image script holds one page, ended by an end-of-page sense.
struct PageScanner {
  PageScanner() : profile(JobBuildProfile()) {
    usbsim_reset();
    SetJobCtrlId(kCtrlId);
    device = AddJobSimScanner();
    buffer.resize((kFullReads + 1) * kReadBytes);
  }
  ~PageScanner() { usbsim_reset(); }
  void LoadPage() { LoadSimPage(device, kReadBytes, kFullReads, kLastBytes, 0); }
  ScopedBuildProfile profile;
  int device;
  std::vector<uint8_t> buffer;
};

void Rate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageBytes);
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(kPagePixels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_JobPageThroughReadImage(benchmark::State& state) {
  PageScanner scanner;
  ZelkDrvDeviceInformation record = JobUsbRecord();
  std::unique_ptr<IoObject> io(CUsbIO::Create(&record));
  if (!io) return state.SkipWithError("no scanner");
  TimePageReads(
      state, scanner,
      [&](uint8_t* to, uint32_t* size) { return io->ReadImage(nullptr, to, nullptr, kReadBytes, 0, size); },
      [&](uint64_t total) { return io->GetLongStatus() == kJobEndOfPage && total == kPageBytes; });
  Rate(state);
}

// The same exchanges by hand.
bool RawExchange(usb_dev_handle* h, uint8_t* block, uint8_t* data, uint32_t length, uint8_t status[3]) {
  if (usb_control_msg(h, 0x40, 4, 0, 0, reinterpret_cast<char*>(block), 12, 0) != 12) return false;
  if (!BulkReadAll(h, data, length)) return false;
  return usb_bulk_read(h, 0x81, reinterpret_cast<char*>(status), 3, 0) == 3;
}

void BM_JobPageThroughBareLibusb(benchmark::State& state) {
  PageScanner scanner;
  usb_dev_handle* h = OpenFirstBusDevice();
  uint8_t read[12] = {0xA8,
                      0x12,
                      0x34,
                      0,
                      0,
                      0,
                      0,
                      uint8_t(kReadBytes >> 24),
                      uint8_t(kReadBytes >> 16),
                      uint8_t(kReadBytes >> 8),
                      uint8_t(kReadBytes),
                      0};
  uint8_t senseBlock[12] = {0xE3, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 44, 0};
  // Whole READs until the check condition; then the sense tells what the last READ delivered.
  bool sensed = true;
  const auto readBlock = [&](uint8_t* to, uint32_t* size) {
    uint8_t status[3] = {};
    *size = 0;
    if (!RawExchange(h, read, to, kReadBytes, status)) return false;
    if (status[2] == 0) {
      *size = kReadBytes;
      return true;
    }
    uint8_t sense[44];
    sensed = RawExchange(h, senseBlock, sense, 44, status);
    if (sensed) *size = (uint32_t(sense[9]) << 24) | (sense[10] << 16) | (sense[11] << 8) | sense[12];
    return false;
  };
  TimePageReads(state, scanner, readBlock, [&](uint64_t total) { return sensed && total == kPageBytes; });
  CloseBusDevice(h);
  Rate(state);
}

BENCHMARK(BM_JobPageThroughReadImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobPageThroughBareLibusb)->Unit(benchmark::kMillisecond);

const uint32_t kStageBlock = 2 * 1024 * 1024;
const uint32_t kDuplexUnit = 2480 * 3;  // one colour line of a 300-dpi A4 side

void StageRate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStageBlock);
}

// One interleaved block split into the front and rear pipes as the de-interleave thread splits it;
// the pipes are emptied without a copy.
void BM_JobDeDuplexSplit(benchmark::State& state) {
  const PacketBytes block = CountingBytes(kStageBlock);
  auto front = MakeTestPipe(), rear = MakeTestPipe();
  const uint32_t half = kStageBlock / 2 / kDuplexUnit * kDuplexUnit;
  for (auto _ : state) {
    DuplexSplitState split;
    split.Reset(kDuplexUnit);
    DuplexSplitWalk walk(split, kDuplexUnit, half, false, false);
    DuplexSplitStep step;
    while (walk.Next(&step)) {
      WriteBlockRange(front.get(), block.data(), kStageBlock, step.first, step.length);
      WriteBlockRange(rear.get(), block.data(), kStageBlock, step.second, step.length);
    }
    front->Read(half, nullptr);
    rear->Read(half, nullptr);
  }
  StageRate(state);
}

// An image packet of the read pipe copied into the host's buffer by ReadScanInternal (the packet's
// payload is put in without a copy).
void BM_JobReadPathCopy(benchmark::State& state) {
  JobReadItem job;
  StartPage(job.item);
  PacketBytes host(kStageBlock);
  for (auto _ : state) {
    WriteJobPacket(job.front.get(), JobHeader(kJobPacketImage, kStageBlock));
    READSCAN_PARAM p{};
    p.pBuffer = host.data();
    p.dwBufferSize = kStageBlock;
    if (!ReadScanInternal(job.item, &p) || p.dwEffectiveSize != kStageBlock)
      return state.SkipWithError("short read");
  }
  StageRate(state);
}

// memcpy of the same 2 MiB between two buffers.
void BM_Memcpy2MiB(benchmark::State& state) {
  const PacketBytes from = CountingBytes(kStageBlock);
  PacketBytes to(kStageBlock);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kStageBlock);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  StageRate(state);
}

BENCHMARK(BM_JobDeDuplexSplit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JobReadPathCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy2MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");
  reporter.PrintRatio("page through the job driver's ReadImage vs the bare libusb loop",
                      "BM_JobPageThroughReadImage", "BM_JobPageThroughBareLibusb");
  reporter.PrintRatio("de-interleave split of a 2 MiB duplex block into its pipes vs memcpy",
                      "BM_JobDeDuplexSplit", "BM_Memcpy2MiB");
  reporter.PrintRatio("read path's copy of a 2 MiB image packet to the host vs memcpy", "BM_JobReadPathCopy",
                      "BM_Memcpy2MiB");
  benchmark::Shutdown();
  return 0;
}
