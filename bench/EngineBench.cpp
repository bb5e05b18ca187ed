// The job engine's hot paths: the thread pipe between a writer and a reader thread against
// memcpy of the same bytes on one core, and the colour-to-gray and software-gamma stages on a
// 300-dpi A4 colour page (2480 x 3508) against libyuv's RGB-to-gray conversion. The time ratios
// (ours / the reference's) are printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CExtPipe.h"
#include "CImageProcess.h"
#include "RatioReporter.h"
#include "ScanInitial.h"
#include "StageKernels.h"

#ifdef ZELK_HAVE_LIBYUV
#include <libyuv/convert.h>
#endif

namespace {

constexpr uint32_t kPacket = 64 * 1024;
constexpr uint64_t kStreamBytes = 256ull << 20;
constexpr uint32_t kPageWidth = 2480, kPageHeight = 3508;
constexpr uint64_t kPagePixels = uint64_t{kPageWidth} * kPageHeight;

// One writer thread sends the stream in 64 KiB packets; this thread reads it back.
void BM_PipeOneWriterOneReader(benchmark::State& state) {
  std::vector<uint8_t> source(kPacket, 0x5A), sink(kPacket);
  CExtPipe pipe(0, 16 << 20, FamilyPipeMemoryPolicy());
  for (auto _ : state) {
    std::thread writer([&] {
      for (uint64_t sent = 0; sent < kStreamBytes; sent += kPacket) pipe.Write(kPacket, source.data());
    });
    for (uint64_t got = 0; got < kStreamBytes; got += kPacket) pipe.Read(kPacket, sink.data());
    writer.join();
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  state.counters["ring_MiB"] = static_cast<double>(pipe.GetFigures().i64TotalBufferSize >> 20);
}

// The same stream with the reader taking each packet where it lies in the pipe, as the image and
// de-duplex threads do (the sink then reads the packet's first and last cache lines): one copy a
// byte instead of two.
void BM_PipeInPlaceReader(benchmark::State& state) {
  std::vector<uint8_t> source(kPacket, 0x5A);
  CExtPipe pipe(0, 16 << 20, FamilyPipeMemoryPolicy());
  uint64_t sum = 0;
  for (auto _ : state) {
    std::thread writer([&] {
      for (uint64_t sent = 0; sent < kStreamBytes; sent += kPacket) pipe.Write(kPacket, source.data());
    });
    for (uint64_t got = 0; got < kStreamBytes; got += kPacket) {
      const uint8_t* packet = pipe.ReadInPlace(kPacket);
      sum += packet[0] + packet[kPacket - 1];
      pipe.Read(kPacket, nullptr);
    }
    writer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  state.counters["ring_MiB"] = static_cast<double>(pipe.GetFigures().i64TotalBufferSize >> 20);
}

// For scale: the same stream through a bare ring with one atomic count a side and nothing else (no
// lock, sleep, growth, page count, nor the pipe's start again at a block's beginning when it runs
// empty); the reader copies each packet out (first argument 0) or reads its first and last cache
// lines where it lies (1), as the two pipe cases do. The second argument is the ring's size in KiB:
// the pipe's starting size (two 2 MiB blocks), and a ring that fits one core's level-2 cache, the
// least any ring between two threads can cost. What the pipe costs beyond the copies shows in the
// pipe's time over the first; what two copies between two cores cost at best, in the second.
void BM_BareRingOneWriterOneReader(benchmark::State& state) {
  const uint64_t kRing = static_cast<uint64_t>(state.range(1)) << 10;
  std::vector<uint8_t> source(kPacket, 0x5A), sink(kPacket), ring(kRing);
  const bool inPlace = state.range(0) == 1;
  uint64_t sum = 0;
  for (auto _ : state) {
    std::atomic<uint64_t> written{0}, taken{0};
    std::thread writer([&] {
      for (uint64_t at = 0; at < kStreamBytes; at += kPacket) {
        while (at + kPacket - taken.load(std::memory_order_acquire) > kRing) {
        }
        memcpy(ring.data() + at % kRing, source.data(), kPacket);
        written.store(at + kPacket, std::memory_order_release);
      }
    });
    for (uint64_t at = 0; at < kStreamBytes; at += kPacket) {
      while (written.load(std::memory_order_acquire) < at + kPacket) {
      }
      const uint8_t* packet = ring.data() + at % kRing;
      if (inPlace)
        sum += packet[0] + packet[kPacket - 1];
      else
        memcpy(sink.data(), packet, kPacket);
      taken.store(at + kPacket, std::memory_order_release);
    }
    writer.join();
    benchmark::DoNotOptimize(sink.data());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}

// The same bytes copied once, packet by packet, from the same source packet into the same sink
// packet, on one core. The sink starts 2 KiB into its buffer: two heap blocks that lie a multiple
// of 4 KiB apart would make the copy stall on false store-to-load dependencies.
void BM_MemcpySameBytes(benchmark::State& state) {
  std::vector<uint8_t> source(kPacket, 0x5A), sink(kPacket + 2048);
  for (auto _ : state) {
    for (uint64_t done = 0; done < kStreamBytes; done += kPacket) {
      memcpy(sink.data() + 2048, source.data(), kPacket);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}

std::vector<uint8_t> ColourPage() {
  std::vector<uint8_t> page(kPagePixels * 3);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
  return page;
}

// One stage over the page in one block, as the image-processing worker runs it. The argument picks
// the stages' code: 0 the scalar reference, 1 the best kernels of this processor, 2 the SSE2 kernels.
void RunStageOverPage(benchmark::State& state, uint32_t id, void* block) {
  const StageKernelSet sets[] = {kStageKernelsReference, BestStageKernels(), kStageKernelsSse2};
  SelectStageKernels(sets[state.range(0)]);
  std::vector<uint8_t> page = ColourPage();
  CImageProcess pipeline;
  CImageProcess_InitializeParameter request = {id, block};
  if (!pipeline.Initialize(1, &request)) return state.SkipWithError("stage refused");
  for (auto _ : state) {
    uint8_t* out;
    uint32_t size;
    pipeline.Process(page.data(), static_cast<uint32_t>(page.size()), &out, &size);
    benchmark::DoNotOptimize(out);
  }
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPagePixels), benchmark::Counter::kIsRate);
}

void BM_C24ToG8Page(benchmark::State& state) {
  CImageProcess_Parameter_ColorToGray block = {kPageWidth, 0.212671, 0.71516, 0.072169, 0};
  RunStageOverPage(state, kStageC24ToG8, &block);
}

void BM_C24ToG16Page(benchmark::State& state) {
  CImageProcess_Parameter_ColorToGray block = {kPageWidth, 0.212671, 0.71516, 0.072169, 0};
  RunStageOverPage(state, kStageC24ToG16, &block);
}

void BM_SWGammaColourPage(benchmark::State& state) {
  CImageProcess_Parameter_SWGamma block = {3, kPageWidth, {}};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) block.bTable[c][v] = static_cast<uint8_t>(255 - v);
  RunStageOverPage(state, kStageSWGamma, &block);
}

void BM_MirrorColourPage(benchmark::State& state) {
  CImageProcess_Parameter_HorizontalMirror block = {kPageWidth, 3};
  RunStageOverPage(state, kStageHorizontalMirror, &block);
}

void BM_BackgroundColorUnpackPage(benchmark::State& state) {
  CImageProcess_Parameter_Pixel block = {kPageWidth};
  RunStageOverPage(state, kStageBackgroundColorUnpack, &block);
}

void BM_KatorColorPackPage(benchmark::State& state) {
  CImageProcess_Parameter_Pixel block = {kPageWidth};
  RunStageOverPage(state, kStageKatorColorPack, &block);
}

#ifdef ZELK_HAVE_LIBYUV
// libyuv's conversion of R, G, B bytes in memory order to gray.
void BM_LibyuvRawToJ400Page(benchmark::State& state) {
  std::vector<uint8_t> page = ColourPage(), gray(kPagePixels);
  for (auto _ : state) {
    libyuv::RAWToJ400(page.data(), kPageWidth * 3, gray.data(), kPageWidth, kPageWidth, kPageHeight);
    benchmark::DoNotOptimize(gray.data());
  }
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPagePixels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibyuvRawToJ400Page)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_PipeOneWriterOneReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipeInPlaceReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareRingOneWriterOneReader)
    ->Args({0, 4096})
    ->Args({1, 4096})
    ->Args({0, 512})
    ->Args({1, 512})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_C24ToG8Page)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_C24ToG16Page)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SWGammaColourPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorColourPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackgroundColorUnpackPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KatorColorPackPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");
  reporter.PrintRatio("pipe (writer + reader thread) vs memcpy", "BM_PipeOneWriterOneReader",
                      "BM_MemcpySameBytes");
  reporter.PrintRatio("pipe, reader in place (as the image threads) vs memcpy", "BM_PipeInPlaceReader",
                      "BM_MemcpySameBytes");
  reporter.PrintRatio("bare lock-free ring of 4 MiB vs memcpy", "BM_BareRingOneWriterOneReader/0/4096",
                      "BM_MemcpySameBytes");
  reporter.PrintRatio("bare lock-free ring of 4 MiB, reader in place, vs memcpy",
                      "BM_BareRingOneWriterOneReader/1/4096", "BM_MemcpySameBytes");
  reporter.PrintRatio("bare lock-free ring of 512 KiB vs memcpy", "BM_BareRingOneWriterOneReader/0/512",
                      "BM_MemcpySameBytes");
  reporter.PrintRatio("bare lock-free ring of 512 KiB, reader in place, vs memcpy",
                      "BM_BareRingOneWriterOneReader/1/512", "BM_MemcpySameBytes");
  reporter.PrintRatio("pipe vs the bare ring", "BM_PipeOneWriterOneReader",
                      "BM_BareRingOneWriterOneReader/0/4096");
  reporter.PrintRatio("pipe, reader in place, vs the bare ring", "BM_PipeInPlaceReader",
                      "BM_BareRingOneWriterOneReader/1/4096");
  reporter.PrintRatio("C24ToG8 vs libyuv RAWToJ400", "BM_C24ToG8Page/1", "BM_LibyuvRawToJ400Page");
  reporter.PrintRatio("C24ToG16 vs libyuv RAWToJ400", "BM_C24ToG16Page/1", "BM_LibyuvRawToJ400Page");
  reporter.PrintRatio("C24ToG8 reference code vs libyuv RAWToJ400", "BM_C24ToG8Page/0",
                      "BM_LibyuvRawToJ400Page");
  reporter.PrintRatio("C24ToG8 SSE2 kernels vs libyuv RAWToJ400", "BM_C24ToG8Page/2",
                      "BM_LibyuvRawToJ400Page");
  reporter.PrintRatio("C24ToG8 kernels vs the reference code", "BM_C24ToG8Page/1", "BM_C24ToG8Page/0");
  reporter.PrintRatio("SWGamma kernels vs the reference code", "BM_SWGammaColourPage/1",
                      "BM_SWGammaColourPage/0");
  for (const char* kind : {"Mirror", "BackgroundColorUnpack", "KatorColorPack"}) {
    const std::string page = std::string("BM_") + kind + (kind[0] == 'M' ? "ColourPage" : "Page");
    reporter.PrintRatio(std::string(kind) + " SSE2 kernels vs the reference code", page + "/2", page + "/0");
    reporter.PrintRatio(std::string(kind) + " best kernels vs the reference code", page + "/1", page + "/0");
  }
  benchmark::Shutdown();
  return 0;
}
