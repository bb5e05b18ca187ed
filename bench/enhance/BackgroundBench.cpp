// BackgroundProcess as a host calls it on a 300-dpi A4 colour page (cream paper with grain, a hatch
// band, text and a red stamp), in the keep class (text, level 3) and the remove-all class (level
// 4), one thread, a new output each time. No outside library does this job, so the figures are
// recorded, not compared: milliseconds per page and megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "PaperPages.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

constexpr int kWidth = kA4Width300, kHeight = kA4Height300;

const std::vector<uint8_t>& ThePage() {
  static const std::vector<uint8_t> page = [] {
    PaperPageRecipe recipe;
    recipe.grain = 6;
    recipe.hatchDepth = 12;
    recipe.stamp = true;
    return MakePaperPage(recipe).rgb;
  }();
  return page;
}

void Background(benchmark::State& state, uint8_t flags, uint8_t level) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = 4;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.Channels = 3;
  ni.InImage.Pixel = kWidth;
  ni.InImage.Line = kHeight;
  ni.InImage.BytesPerLine = kWidth * 3;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.BackgroundFlags = flags;
  ni.FilterLevel = level;
  ni.OutImage.Color.BackgroundR = ni.OutImage.Color.BackgroundG = ni.OutImage.Color.BackgroundB = 255;
  const uint8_t* src = ThePage().data();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int32_t status = 0;
    const MSGOut result = BackgroundProcess(src, &out, &ni, nullptr, &status);
    if (result != 0 || status != 0) state.SkipWithError("BackgroundProcess failed");
    benchmark::DoNotOptimize(out);
    FreeMemory(out);
  }
  state.counters["pixels"] =
      benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    uint8_t flags, level;
  } rows[] = {{"keep (0x10, level 3)", 0x10, 3}, {"remove all (0xC0, level 4)", 0xC0, 4}};
  for (const auto& row : rows) {
    const uint8_t flags = row.flags, level = row.level;
    benchmark::RegisterBenchmark(row.name, [flags, level](benchmark::State& s) {
      Background(s, flags, level);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  ThePage();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-28s %12s %10s\n", "A4 300 dpi RGB, one thread", "ms per page", "Mpixel/s");
  for (const auto& row : rows) {
    const double seconds = reporter.Seconds(row.name);
    if (seconds <= 0) continue;
    printf("%-28s %12.1f %10.1f\n", row.name, seconds * 1e3, reporter.CounterValue(row.name, "pixels") / 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
