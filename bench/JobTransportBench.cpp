// The job driver's transport: a 300-dpi A4 colour page (2480 x 3508 x 3 bytes) read in 256 KiB
// image READs through IoObject::ReadImage and CUsbIO::DoIo on the simulator's cdb12 scanner,
// against a bare libusb loop of the same exchanges (block by control transfer, bulk data, 3-byte
// status, REQUEST SENSE at the page end). The driver's path reads into the caller's buffer and
// should add no copy: the ratio of the two times is printed at the end. Then the two byte moves of
// the job's stages on 2 MiB blocks, each against memcpy of the same bytes on one core: the
// de-interleave split of a duplex block into its front and rear pipes, and the read path's copy of
// an image packet from the read pipe into the host's buffer. Last, the CPU time of the job's I/O
// thread per MB of a 300-dpi A4 colour duplex job of three sheets (modes 1 and 7) from its READs to
// the I/O pipes, against a bare loop of the same READs on the same simulated feeder; both by manual time
// in CPU seconds (the table's CPU column is the bench thread's own).
#include <benchmark/benchmark.h>
#include <time.h>
#include <usb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Cdb12BareLoop.h"
#include "IOThreadFixture.h"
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
    if (!RawCdb12Exchange(h, read, to, kReadBytes, status)) return false;
    if (status[2] == 0) {
      *size = kReadBytes;
      return true;
    }
    uint8_t sense[44];
    sensed = RawCdb12Exchange(h, senseBlock, sense, 44, status);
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

const uint32_t kSheets = 3;
const uint64_t kJobSideBytes = uint64_t{kSheets} * kPageBytes;  // each side's bytes of a job

// A 300-dpi A4 colour duplex job: kSheets sheets of two sides of kPageBytes from the simulator's
// feeder (several, so that the job's set-up and its pipes' first use weigh little), opened as the
// I/O thread's tests open it, the real I/O thread as the job's I/O worker and no-op workers
// downstream; the bench drains the I/O pipes itself. The feeder keeps its pictures, so
// that the timed jobs are served without drawing the sheets again. One per duplex mode; the
// job's and the bare loop's benchmarks of a mode share it.
class DuplexFeederJob : public IoThreadTest {
 public:
  explicit DuplexFeederJob(uint32_t mode) : mode_(mode) {
    SetUp();
    gJobDriverThreadEntries[kJobDriverThreadImage] = NoDeDuplexThread;
    SCANPARAMETER_UNION p = JobScanParameter();
    p.Width = p.PixelNum = 2480;
    p.Length = p.LineNum = 3508;
    p.BytesPerLine = 2480 * 3;
    p.ScanMode = kModeColor;
    p.BitsPerPixel = 24;
    p.ScanMethod = 4;  // duplex from the feeder
    OpenFeeder(p, kSheets, mode == 7 ? 0 : 1);
    usbsim_set_value(device, "feeder.keep_pages", 1);
  }
  ~DuplexFeederJob() override { TearDown(); }
  void TestBody() override {}

  // Runs the job; the CPU seconds of the process outside the host's thread and the rear pipe's
  // drain, false when the job did not deliver both sides of every sheet.
  bool RunJob(double* seconds) {
    Reload();
    const double process0 = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID),
                 host0 = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (StartJob(item) != 1) return false;
    uint64_t rearBytes = 0;
    double rearSeconds = 0;
    std::thread rearDrain;
    if (mode_ == 7 && item->pIOPipeRear)
      rearDrain = std::thread([&] {
        const double t0 = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
        while (rearBytes < kJobSideBytes) {
          const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRearChunk, kJobSideBytes - rearBytes));
          if (!item->pIOPipeRear->Read(n, nullptr)) break;
          rearBytes += n;
        }
        rearSeconds = ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
      });
    uint64_t imageBytes = 0;
    JobPacketHeader h;
    do {
      if (!ReadJobPacketHeader(item->pIOPipe, &h)) break;
      if (h.type == kJobPacketImage) imageBytes += h.dwSize;
      SkipJobPayload(item->pIOPipe, h.dwSize);
    } while (!IsJobEnd(h));
    if (rearDrain.joinable()) rearDrain.join();
    EndJob(item);
    *seconds = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 -
               (ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - host0) - rearSeconds;
    return imageBytes + rearBytes == 2 * kJobSideBytes;
  }

  // The bare loop on the job's window, per sheet: RESERVE UNIT(0) takes it, READs of the job's
  // size until both sides have ended, RELEASE UNIT(0); its CPU seconds.
  bool RunBare(double* seconds) {
    if (readBytes_ == 0) return false;
    Reload();
    return TimeBareCdb12DuplexSheets(CLOCK_THREAD_CPUTIME_ID, kCtrlId, readBytes_, kSheets, kPageBytes,
                                     &buffer_, seconds);
  }

  // One job untimed: the feeder draws and keeps the sheets at the job's window, and the job's READ
  // size is taken from the wire for the bare loop.
  bool WarmUp() {
    double seconds = 0;
    usbsim_log_clear(device);
    if (!RunJob(&seconds)) return false;
    readBytes_ = FirstCdb12ImageReadBytes(device);
    return readBytes_ != 0;
  }
  uint32_t Mode() const { return mode_; }
  uint32_t ReadBytes() const { return readBytes_; }

 private:
  static const uint32_t kRearChunk = 1024 * 1024;
  // The job's sheets in the feeder, the transcript emptied (it grows by every exchange).
  void Reload() {
    usbsim_log_clear(device);
    usbsim_set_value(device, "feeder.pages", kSheets);
  }

  uint32_t mode_;
  uint32_t readBytes_ = 0;
  std::vector<uint8_t> buffer_;
};

std::unique_ptr<DuplexFeederJob>& FeederJob() {
  static std::unique_ptr<DuplexFeederJob> job;
  return job;
}

// The job of `mode`, made and warmed up on first use. The benchmarks that reset the simulator run
// before these.
DuplexFeederJob* FeederJobOf(uint32_t mode) {
  std::unique_ptr<DuplexFeederJob>& job = FeederJob();
  if (job && job->Mode() == mode) return job.get();
  job.reset();
  job.reset(new DuplexFeederJob(mode));
  if (!job->WarmUp()) job.reset();
  return job.get();
}

// Times each job by the CPU seconds that `run` measures; the rate in bytes of both sides and the
// size of the job's image READs.
template <typename Run>
void TimeSheets(benchmark::State& state, Run run) {
  DuplexFeederJob* job = FeederJobOf(static_cast<uint32_t>(state.range(0)));
  if (!job) return state.SkipWithError("the duplex job did not run");
  for (auto _ : state) {
    double seconds = 0;
    if (!run(job, &seconds)) return state.SkipWithError("the sheets were not read whole");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kJobSideBytes));
  state.counters["READ_KiB"] = job->ReadBytes() / 1024.0;
}

void BM_JobIOThreadDuplexSheet(benchmark::State& state) {
  TimeSheets(state, [](DuplexFeederJob* job, double* s) { return job->RunJob(s); });
}

void BM_JobBareReadDuplexSheet(benchmark::State& state) {
  TimeSheets(state, [](DuplexFeederJob* job, double* s) { return job->RunBare(s); });
}

// A mode's two benchmarks one after the other, so that each mode's job is set up once.
BENCHMARK(BM_JobIOThreadDuplexSheet)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobBareReadDuplexSheet)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobIOThreadDuplexSheet)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobBareReadDuplexSheet)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  for (const char* mode : {"1", "7"})
    reporter.PrintRatio(std::string("CPU per MB of a duplex mode-") + mode +
                            " A4 colour job, READ to the I/O pipes, vs the bare READ loop",
                        std::string("BM_JobIOThreadDuplexSheet/") + mode,
                        std::string("BM_JobBareReadDuplexSheet/") + mode);
  FeederJob().reset();
  benchmark::Shutdown();
  return 0;
}
