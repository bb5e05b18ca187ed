// Speck removal on a 300-dpi A4 page of text with specks, at radius 1, 2 and 3 (limits 2, 4 and
// 8), beside leptonica on one thread: pixSelectBySize dropping the 8-connected components that fit
// the window, and pixBlocksum counting the same windows. Prints megapixels per second and the time
// ratio of libPixtrel to each.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "BWPages.h"
#include "Despeckle.h"
#include "Public.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

struct Page {
  BWPage bits = TextLikeBWPage(kWidth, kHeight, 300, 7);
  PIX* pix = nullptr;  // leptonica's 1 bpp: a set bit black

  Page() {
    std::vector<int> sizes;
    for (int n = 1; n <= 16; ++n) sizes.insert(sizes.end(), 40, n);
    AddSpecks(bits, sizes, 4, 3, false, 8);
    pix = pixCreate(kWidth, kHeight, 1);
    for (int y = 0; y < kHeight; ++y) {
      l_uint32* line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
      for (int x = 0; x < kWidth; ++x)
        if (!bits.White(x, y)) SET_DATA_BIT(line, x);
    }
  }
  ~Page() { pixDestroy(&pix); }
};

Page& ThePage() {
  static Page page;
  return page;
}

void Rate(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// As a host calls it: a new output block each time, released afterwards.
void Pixtrel(benchmark::State& state, int radius, int limit) {
  Page& p = ThePage();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    RemoveSpeckles(p.bits.bits.data(), &out, kWidth, kHeight, uint8_t(radius), uint8_t(limit), 'b', 1);
    benchmark::DoNotOptimize(out);
    FreeMemory(out);
  }
  Rate(state);
}

void LeptonicaSelectBySize(benchmark::State& state, int radius) {
  Page& p = ThePage();
  const int window = 2 * radius + 1;
  for (auto _ : state) {
    PIX* kept = pixSelectBySize(p.pix, window, window, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, nullptr);
    benchmark::DoNotOptimize(kept);
    pixDestroy(&kept);
  }
  Rate(state);
}

void LeptonicaBlocksum(benchmark::State& state, int radius) {
  Page& p = ThePage();
  for (auto _ : state) {
    PIX* sums = pixBlocksum(p.pix, nullptr, radius, radius);
    benchmark::DoNotOptimize(sums);
    pixDestroy(&sums);
  }
  Rate(state);
}

struct Row {
  std::string name;
  std::function<void(benchmark::State&)> ours, select, blocksum;
};

// The rate of a run, or its median over repetitions (the reporter keeps the median's counters).
double RateOf(const RatioReporter& r, const std::string& name) { return r.CounterValue(name, "MP/s"); }

}  // namespace

int main(int argc, char** argv) {
  using S = benchmark::State;
  std::vector<Row> rows;
  for (const auto& w : {std::pair<int, int>{1, 2}, {2, 4}, {3, 8}}) {
    const int r = w.first, t = w.second;
    rows.push_back({"Despeckle r" + std::to_string(r) + " T" + std::to_string(t),
                    [r, t](S& s) { Pixtrel(s, r, t); }, [r](S& s) { LeptonicaSelectBySize(s, r); },
                    [r](S& s) { LeptonicaBlocksum(s, r); }});
  }
  for (const Row& row : rows) {
    benchmark::RegisterBenchmark((row.name + "/pixtrel").c_str(), row.ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((row.name + "/pixSelectBySize").c_str(), row.select)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((row.name + "/pixBlocksum").c_str(), row.blocksum)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  ThePage();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-20s %12s %16s %13s %12s %12s\n", "A4 300 dpi", "pixtrel MP/s", "SelectBySize MP/s",
         "Blocksum MP/s", "time/Select", "time/Blocksum");
  for (const Row& row : rows) {
    const double ours = RateOf(reporter, row.name + "/pixtrel");
    const double select = RateOf(reporter, row.name + "/pixSelectBySize");
    const double blocksum = RateOf(reporter, row.name + "/pixBlocksum");
    if (ours <= 0) continue;
    printf("%-20s %12.1f %16.1f %13.1f %12.2f %12.2f\n", row.name.c_str(), ours, select, blocksum,
           select / ours, blocksum / ours);
  }
  benchmark::Shutdown();
  return 0;
}
