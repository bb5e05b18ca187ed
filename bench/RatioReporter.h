// The console reporter of every benchmark program: Google Benchmark's table, then the comparisons
// with the peers, always one way: our time divided by the peer's time for the same work (below 1:
// ours is faster). The program's first lines say so, and say how our code was built.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#ifndef ZELK_BENCH_BUILD
#define ZELK_BENCH_BUILD "unknown flags"
#endif

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The line that says what a ratio is, printed once at the top of the program.
  static constexpr const char* kDirection =
      "ratios: our time / the peer's time for the same work (below 1.00: ours is faster)";

  // Colours only on a terminal, as Google Benchmark's own reporter does: a log or a pipe gets
  // plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  // Google Benchmark's context (its own warning that the system's library was built as DEBUG is
  // about that library, not about the code measured), then how our code was built and the ratio's
  // direction.
  bool ReportContext(const Context& context) override {
    const bool ok = ConsoleReporter::ReportContext(context);
    std::ostream& out = GetErrorStream();
#if defined(__OPTIMIZE__) && defined(NDEBUG)
    out << "our code: built optimised (" ZELK_BENCH_BUILD
           "); a DEBUG warning above is about the system's "
           "benchmark library\n";
#else
    out << "our code: NOT built optimised (" ZELK_BENCH_BUILD "); make bench builds it optimised\n";
#endif
    out << kDirection << "\n";
    return ok;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) Keep(run);
  }

  // Seconds per iteration of a benchmark (its name without the "/repeats:", "/min_time:",
  // "/real_time" or "/manual_time" parts): the median of its repetitions when it has them; 0 when it did not
  // run.
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }
  // A counter of a benchmark as reported (rates per second); 0 when it is missing.
  double CounterValue(const std::string& name, const std::string& counter) const {
    auto run = counters_.find(name);
    if (run == counters_.end()) return 0;
    auto it = run->second.find(counter);
    return it == run->second.end() ? 0 : it->second.value;
  }
  // Our time / the peer's, or 0 when either did not run.
  double TimeRatio(const std::string& ours, const std::string& peer) const {
    const double a = Seconds(ours), b = Seconds(peer);
    return a > 0 && b > 0 ? a / b : 0;
  }
  // "what: 0.830 (time ours/peer's)" when both ran.
  void PrintRatio(const std::string& what, const std::string& ours, const std::string& peer) const {
    PrintRatioToTime(what, ours, Seconds(peer));
  }
  // The same against a peer's time known beforehand (a bus's time for the same bytes).
  void PrintRatioToTime(const std::string& what, const std::string& ours, double peerSeconds) const {
    PrintTimeRatio(what, Seconds(ours), peerSeconds);
  }
  // The same of two times known (ours from a counter, when the benchmark's own time is another).
  static void PrintTimeRatio(const std::string& what, double oursSeconds, double peerSeconds) {
    if (oursSeconds > 0 && peerSeconds > 0)
      printf("%s: %.3f (time ours/peer's)\n", what.c_str(), oursSeconds / peerSeconds);
  }

  // The name a run is kept under: its parts without those that only say how it was run.
  static std::string PlainName(const Run& run) {
    const std::string full = run.run_name.str();
    std::string name;
    size_t start = 0;
    while (start <= full.size()) {
      size_t end = full.find('/', start);
      if (end == std::string::npos) end = full.size();
      const std::string part = full.substr(start, end - start);
      if (part.find(':') == std::string::npos && part != "real_time" && part != "process_time" &&
          part != "manual_time")
        name += (name.empty() ? "" : "/") + part;
      start = end + 1;
    }
    return name;
  }

 private:
  void Keep(const Run& run) {
    if (run.error_occurred) return;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type != Run::RT_Iteration && !median) return;
    const std::string name = PlainName(run);
    if (!median && seconds_.count(name)) return;  // the first repetition until the median comes
    seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    counters_[name] = run.counters;
  }

  std::map<std::string, double> seconds_;
  std::map<std::string, benchmark::UserCounters> counters_;
};

// One of our benchmarks and the peer's counterpart, under one name.
struct BenchPair {
  std::string name;
  std::function<void(benchmark::State&)> ours, theirs;
};

// Registers each pair as "NAME/pixtrel" and "NAME/<peer>", runs them, and prints each pair's
// rates (the counter "pixels", per second) with the ratio of our time to the peer's.
inline void RunBenchPairs(int* argc, char** argv, const std::vector<BenchPair>& pairs,
                          const std::string& peer, const char* what) {
  for (const BenchPair& p : pairs) {
    benchmark::RegisterBenchmark((p.name + "/pixtrel").c_str(), p.ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p.name + "/" + peer).c_str(), p.theirs)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-28s %16s %16s %22s\n", what, "pixtrel Mpixel/s", (peer + " Mpixel/s").c_str(),
         "time ours/peer's");
  for (const BenchPair& p : pairs) {
    const std::string ours = p.name + "/pixtrel", theirs = p.name + "/" + peer;
    const double ratio = reporter.TimeRatio(ours, theirs);
    if (ratio <= 0) continue;
    printf("%-28s %16.1f %16.1f %22.2f\n", p.name.c_str(), reporter.CounterValue(ours, "pixels") / 1e6,
           reporter.CounterValue(theirs, "pixels") / 1e6, ratio);
  }
  benchmark::Shutdown();
}
