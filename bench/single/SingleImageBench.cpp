// The single-model driver's image path on a 300-dpi letter page (2550 x 3300, the demo page) in the
// read path's 48-line blocks, one core: ScaleProcess to 200 dpi (interpolation) and 100 dpi (area)
// against libyuv's ARGBScale with bilinear and box filtering, and the four correction filters and
// ColortoGray against libyuv's RGB-to-gray conversion. Rates are source Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "RatioReporter.h"
#include "SyntheticPage.h"
#include "conversions.h"
#include "filters.h"
#include "scaler.h"

#ifdef ZELK_HAVE_LIBYUV
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#endif

namespace {

// Measures page scaling, correction filters and gray conversion, with libyuv's functions as the
// yardstick when ZELK_HAVE_LIBYUV is defined. ScalePage and the filter benchmark feed the page in
// blocks, restarting the library's routines before each page, while the libyuv functions take the
// whole page in one call. Steps that overwrite their input go through InPlace, which restores the
// page outside the timing. The BENCHMARK macros register by function name, and main pairs results
// by those same names, so renaming a function means changing its string in main.
constexpr int kWidth = 2550, kHeight = 3300, kBlockLines = 48;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = MakeDemoPage(kWidth, kHeight, 3, 1);
  return page;
}

void Rate(benchmark::State& state) {
  // iterations() gives the count run so far, so Rate must be called after the loop; unlike an
  // iteration-invariant counter, this one carries the total itself.
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// The page through ScaleProcess block by block, as ReadScan gives it its blocks.
void ScalePage(benchmark::State& state, int dpi) {
  const double ratio = dpi / 300.0;
  // Integer arithmetic: 2550 * 200 / 300 = 1700 pixels, and 850 at 100 dpi.
  const int outWidth = kWidth * dpi / 300;
  // Room for the output of one block only; each block overwrites the one before.
  std::vector<uint8_t> out(size_t(MostScaledLines(kBlockLines, ratio)) * outWidth * 3);
  const uint8_t* page = Page().data();
  for (auto _ : state) {
    // The call with null pointers and zeros separates the pages, so the first block of one does
    // not directly follow the last block of another. It is repeated after the loop, where it is
    // not timed.
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    for (int y = 0; y < kHeight; y += kBlockLines) {
      // 3300 lines make 68 full blocks and a last one of 36 lines; without the limit the final
      // call would read past the page.
      const int lines = kHeight - y < kBlockLines ? kHeight - y : kBlockLines;
      ScaleProcess(page + size_t(y) * kWidth * 3, kWidth, lines, out.data(), outWidth, ratio, ratio, 24);
      benchmark::DoNotOptimize(out.data());
    }
  }
  ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  Rate(state);
}

void BM_ScaleProcess200(benchmark::State& state) { ScalePage(state, 200); }
void BM_ScaleProcess100(benchmark::State& state) { ScalePage(state, 100); }

// A step run in place on a fresh copy of the page each time (the copy is not timed).
template <typename Step>
void InPlace(benchmark::State& state, Step step) {
  std::vector<uint8_t> work(Page().size());
  for (auto _ : state) {
    // The step changes its input, so without a new copy the second iteration would work on an
    // already processed page.
    state.PauseTiming();
    memcpy(work.data(), Page().data(), work.size());
    state.ResumeTiming();
    step(work.data());
    benchmark::DoNotOptimize(work.data());
  }
  Rate(state);
}

void BM_FourFilters(benchmark::State& state) {
  InPlace(state, [](uint8_t* page) {
    // Called at the start of each page within the timing, and once more after the last, so that
    // pages and later benchmarks do not run on from each other.
    ReleaseCorrectionFilters();
    for (int y = 0; y < kHeight; y += kBlockLines)
      RunCorrectionFilters(page + size_t(y) * kWidth * 3, kWidth, kHeight - y < kBlockLines ? kHeight - y : kBlockLines);
  });
  ReleaseCorrectionFilters();
}

void BM_ColortoGray(benchmark::State& state) {
  // The buffer keeps its three bytes per pixel; the result is written over the colour page.
  InPlace(state, [](uint8_t* page) { ColortoGray(page, kWidth, kHeight); });
}

BENCHMARK(BM_ScaleProcess200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleProcess100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColortoGray)->Unit(benchmark::kMillisecond);

#ifdef ZELK_HAVE_LIBYUV
// ARGBScale works on four-byte pixels, so the page is converted once from packed RGB, which libyuv
// calls RAW, and kept.
const std::vector<uint8_t>& ArgbPage() {
  static const std::vector<uint8_t> argb = [] {
    std::vector<uint8_t> a(kPixels * 4);
    libyuv::RAWToARGB(Page().data(), kWidth * 3, a.data(), kWidth * 4, kWidth, kHeight);
    return a;
  }();
  return argb;
}

void LibyuvScale(benchmark::State& state, int dpi, libyuv::FilterMode filter) {
  // 1700 x 2200 at 200 dpi and 850 x 1100 at 100 dpi.
  const int w = kWidth * dpi / 300, h = kHeight * dpi / 300;
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(ArgbPage().data(), kWidth * 4, kWidth, kHeight, out.data(), w * 4, w, h, filter);
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

void BM_LibyuvBilinear200(benchmark::State& state) { LibyuvScale(state, 200, libyuv::kFilterBilinear); }
void BM_LibyuvBox100(benchmark::State& state) { LibyuvScale(state, 100, libyuv::kFilterBox); }

void BM_LibyuvRawToJ400(benchmark::State& state) {
  std::vector<uint8_t> gray(kPixels);
  for (auto _ : state) {
    // Writes one gray byte per pixel to a separate buffer, so the page stays intact and InPlace is
    // not needed.
    libyuv::RAWToJ400(Page().data(), kWidth * 3, gray.data(), kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(gray.data());
  }
  Rate(state);
}

BENCHMARK(BM_LibyuvBilinear200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyuvBox100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyuvRawToJ400)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");
  reporter.PrintRatio("ScaleProcess 300 to 200 dpi vs libyuv ARGBScale bilinear", "BM_ScaleProcess200",
                      "BM_LibyuvBilinear200");
  reporter.PrintRatio("ScaleProcess 300 to 100 dpi vs libyuv ARGBScale box", "BM_ScaleProcess100", "BM_LibyuvBox100");
  // libyuv's gray conversion serves here as a common measure, not as an equivalent of the filters.
  reporter.PrintRatio("four correction filters vs libyuv RAWToJ400", "BM_FourFilters", "BM_LibyuvRawToJ400");
  reporter.PrintRatio("ColortoGray vs libyuv RAWToJ400", "BM_ColortoGray", "BM_LibyuvRawToJ400");
  benchmark::Shutdown();
  return 0;
}
