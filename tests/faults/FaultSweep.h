// The fault sweep: a workload run once clean to count its USB exchanges, then once per exchange and
// fault kind in a forked child with that one fault injected there, many children at a time; what
// each run observed is compared with the clean run, step by step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One kind of fault, as the simulator's rule outcome at the chosen exchange.
struct FaultKind {
  std::string outcome;  // "fail data EPIPE", "detach", ...
  bool transparent;     // the driver must hide it: the run observes exactly what the clean run did
  // The long statuses it may be reported with (none for a transparent fault).
  std::vector<int32_t> longCodes;
};

// Every fault kind the sweep injects: each phase failing with EPIPE, ETIMEDOUT, EIO and ENODEV, a
// check condition with a hardware error, reads delivering a few bytes at a time, empty reads, and
// the device leaving the bus.
const std::vector<FaultKind>& FaultKinds();

// The rule line that injects `fault` at the K-th exchange counted from when it is added.
std::string FaultRule(const FaultKind& fault, int exchange);

// What the host saw of one call, or of one page: the export's result (1 success), the long status
// after it, and the data it delivered.
struct Step {
  std::string name;
  int result = 0;
  int32_t code = 0;
  std::vector<uint8_t> data;
};

// What one run of a workload observed.
struct Observation {
  std::vector<Step> steps;
  int exchanges = 0;  // command exchanges of the workload (the recovery left out)
  bool Save(const std::string& path) const;
  bool Load(const std::string& path);
};

// How a step may differ from the clean run's step of the same index when a fault hit the run,
// beyond a failure reported with the fault's long status.
struct StepRule {
  // Success with texts (the data's zero-terminated pieces) left empty: a listing that ignores the
  // replies it did not get.
  bool textsMayBeEmpty = false;
  // Success with no data at all: a listing without the device that could not be opened.
  bool mayBeEmpty = false;
  // Long statuses the step may report for any fault (a device that could not be opened: 2019).
  std::vector<int32_t> alsoReports;
};

// The checks of a faulty run against the clean one (gtest failures, in the child): a transparent
// fault changes nothing; any other fault may end a step with a failure reported through a nonzero
// long status (never the clean run's status of its last step, such as the empty feeder, before
// that step), and every step that succeeds delivers what the clean run's step delivered.
void ExpectStepsHold(const Observation& clean, const Observation& faulty, const FaultKind& fault,
                     const std::function<StepRule(const Step&)>& ruleOf);

// The sweep's counts of one workload.
struct SweepCounts {
  int exchanges = 0;
  int injected = 0;                   // faults injected: exchanges x fault kinds
  int clean = 0;                      // runs that ended cleanly
  std::vector<std::string> failures;  // "exchange K fault F: ..." of the runs that did not
};

// Runs `run(k, fault)` in a forked child for every exchange k of 1..exchanges and every fault
// kind, `parallel` children at a time, each under `seconds` of wall time (alarm); a child that
// exits with 0 ended cleanly. The output of the first failing children is kept in the counts.
SweepCounts RunFaultSweep(int exchanges, unsigned parallel, unsigned seconds,
                          const std::function<void(int, const FaultKind&)>& run);

// Children to run at once: the processors, at most 4 and at least 1.
unsigned SweepParallelism();
