// A console reporter that keeps every "MP/s" rate it prints, for the ratio tables of the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("MP/s");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

// One of our benchmarks and the peer's counterpart, under one name.
struct BenchPair {
  std::string name;
  std::function<void(benchmark::State&)> ours, theirs;
};

// Registers each pair as "NAME/pixtrel" and "NAME/<peer>", runs them, and prints each pair's
// rates with the ratio of our time to the peer's (below 1: ours is faster).
inline void RunBenchPairs(int* argc, char** argv, const std::vector<BenchPair>& pairs,
                          const std::string& peer, const char* what) {
  for (const BenchPair& p : pairs) {
    benchmark::RegisterBenchmark((p.name + "/pixtrel").c_str(), p.ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p.name + "/" + peer).c_str(), p.theirs)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-28s %13s %13s %12s\n", what, "pixtrel MP/s", (peer + " MP/s").c_str(), "time ratio");
  for (const BenchPair& p : pairs) {
    auto ours = reporter.rates.find(p.name + "/pixtrel"), theirs = reporter.rates.find(p.name + "/" + peer);
    if (ours == reporter.rates.end() || theirs == reporter.rates.end() || ours->second <= 0) continue;
    printf("%-28s %13.1f %13.1f %12.2f\n", p.name.c_str(), ours->second, theirs->second,
           theirs->second / ours->second);
  }
  benchmark::Shutdown();
}
