// The fault sweep's fault table, the comparison of a faulty run with the clean one, and the
// parallel runner of the children.
#include "FaultSweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

constexpr int32_t kLongSystemError = 2023;  // a transfer that failed, a device that left the bus
constexpr int32_t kLongRamError = 3004;     // the hardware error the check condition reports
constexpr int32_t kLongNoScanner = 2019;
// Counts every entry in the failure list, the "no child" ones included. Once 2000 are listed, a
// further failing child adds only its exchange and fault, without its output.
constexpr size_t kFailuresKept = 2000;
constexpr size_t kOutputKept = 1500;

// Splits data at its zero bytes: the texts of a listing step.
std::vector<std::string> Texts(const std::vector<uint8_t>& data) {
  // The list starts with one open text, so n zero bytes give n + 1 texts: "ab", 0, "c", 0 becomes
  // "ab", "c" and a last empty one, and empty data gives a single empty text.
  std::vector<std::string> texts(1);
  for (uint8_t b : data) {
    if (b)
      texts.back() += static_cast<char>(b);
    else
      texts.emplace_back();
  }
  return texts;
}

void ExpectSameData(const Step& clean, const Step& faulty, const StepRule& rule) {
  if (faulty.data == clean.data || (rule.mayBeEmpty && faulty.data.empty())) return;
  if (!rule.textsMayBeEmpty) {
    ADD_FAILURE() << faulty.name << " succeeded with other data than the clean run (" << faulty.data.size()
                  << " bytes, clean " << clean.data.size() << ")";
    return;
  }
  const std::vector<std::string> a = Texts(clean.data), b = Texts(faulty.data);
  // The loop indexes both lists with a's count, so the counts must agree. Texts may be blank but
  // not absent.
  ASSERT_EQ(a.size(), b.size()) << faulty.name;
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_TRUE(b[i].empty() || b[i] == a[i])
        << faulty.name << " text " << i << ": '" << b[i] << "', clean '" << a[i] << "'";
}

bool Reports(const std::vector<int32_t>& codes, int32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

const std::vector<FaultKind>& FaultKinds() {
  // Built on the first call and kept for the life of the process, so references and indexes into
  // the table stay valid. RunFaultSweep identifies a fault by its index here.
  static const std::vector<FaultKind> kinds = [] {
    std::vector<FaultKind> k;
    // Three phases times four errors give 12 kinds; with the four added below, each exchange costs
    // 16 children.
    for (const char* phase : {"command", "data", "status"})
      for (const char* error : {"EPIPE", "ETIMEDOUT", "EIO", "ENODEV"})
        k.push_back({std::string("fail ") + phase + " " + error, false, {kLongSystemError}});
    k.push_back({"check 0x4402 key=4", false, {kLongRamError}});
    // A transparent kind needs no statuses, since ExpectStepsHold returns before it would look at
    // them.
    k.push_back({"chunk 61", true, {}});
    k.push_back({"empty 2", true, {}});
    // Gone from the bus: the exchange fails, or the device is not found again.
    k.push_back({"detach", false, {kLongSystemError, kLongNoScanner}});
    return k;
  }();
  return kinds;
}

// For "detach" at exchange 3 this gives "any #3: detach".
std::string FaultRule(const FaultKind& fault, int exchange) {
  return "any #" + std::to_string(exchange) + ": " + fault.outcome;
}

namespace {

// Appends the four bytes in the host's own order, which suffices because TakeNumber reads them
// back the same way.
void PutNumber(std::string* out, uint32_t v) { out->append(reinterpret_cast<const char*>(&v), sizeof v); }

bool TakeNumber(const std::string& in, size_t* at, uint32_t* v) {
  // The position moves only after this check and so never passes the end, which keeps the unsigned
  // subtraction from wrapping.
  if (in.size() - *at < sizeof *v) return false;
  std::copy(in.begin() + static_cast<long>(*at), in.begin() + static_cast<long>(*at + sizeof *v),
            reinterpret_cast<char*>(v));
  *at += sizeof *v;
  return true;
}

bool TakeBytes(const std::string& in, size_t* at, uint32_t n, std::string* out) {
  // Without this check assign would quietly clip a length that runs past the end, and a truncated
  // file would load as a shorter text.
  if (in.size() - *at < n) return false;
  out->assign(in, *at, n);
  *at += n;
  return true;
}

}  // namespace

// Writes the exchange count and step count, then for each step the name's length and bytes,
// result, code, and the data's length and bytes. Load reads the fields in this same order, so both
// must change together.
bool Observation::Save(const std::string& path) const {
  std::string out;
  PutNumber(&out, static_cast<uint32_t>(exchanges));
  PutNumber(&out, static_cast<uint32_t>(steps.size()));
  for (const Step& s : steps) {
    PutNumber(&out, static_cast<uint32_t>(s.name.size()));
    out += s.name;
    // A negative result survives the trip: -1 is stored as 0xFFFFFFFF and Load casts it back to
    // -1.
    PutNumber(&out, static_cast<uint32_t>(s.result));
    PutNumber(&out, static_cast<uint32_t>(s.code));
    PutNumber(&out, static_cast<uint32_t>(s.data.size()));
    out.append(s.data.begin(), s.data.end());
  }
  WriteFileText(path, out);
  // Reading the file back turns a failed or partial write into a false result.
  return ReadFileText(path) == out;
}

// When this returns false, the observation may already be partly overwritten.
bool Observation::Load(const std::string& path) {
  const std::string in = ReadFileText(path);
  size_t at = 0;
  uint32_t count = 0, v = 0;
  if (!TakeNumber(in, &at, &v) || !TakeNumber(in, &at, &count)) return false;
  exchanges = static_cast<int>(v);
  steps.assign(count, Step());
  for (Step& s : steps) {
    std::string data;
    uint32_t result = 0, code = 0;
    if (!TakeNumber(in, &at, &v) || !TakeBytes(in, &at, v, &s.name) || !TakeNumber(in, &at, &result) ||
        !TakeNumber(in, &at, &code) || !TakeNumber(in, &at, &v) || !TakeBytes(in, &at, v, &data))
      return false;
    s.result = static_cast<int>(result);
    s.code = static_cast<int32_t>(code);
    s.data.assign(data.begin(), data.end());
  }
  // Bytes left over after the last step also make the load fail.
  return at == in.size();
}

void ExpectStepsHold(const Observation& clean, const Observation& faulty, const FaultKind& fault,
                     const std::function<StepRule(const Step&)>& ruleOf) {
  if (fault.transparent) {
    ASSERT_EQ(clean.steps.size(), faulty.steps.size());
    for (size_t i = 0; i < clean.steps.size(); ++i) {
      const Step &c = clean.steps[i], &f = faulty.steps[i];
      EXPECT_EQ(c.name, f.name);
      EXPECT_EQ(c.result, f.result) << f.name;
      EXPECT_EQ(c.code, f.code) << f.name;
      EXPECT_TRUE(c.data == f.data) << f.name << " delivered other data than the clean run";
    }
    return;
  }
  // Keeps clean.steps[i] in range below, as the loop runs over the faulty steps.
  ASSERT_LE(faulty.steps.size(), clean.steps.size()) << "more steps than the clean run";
  ASSERT_FALSE(clean.steps.empty());
  const Step& cleanLast = clean.steps.back();
  bool firstFailure = true;
  for (size_t i = 0; i < faulty.steps.size(); ++i) {
    const Step &c = clean.steps[i], &f = faulty.steps[i];
    SCOPED_TRACE(f.name);
    // Steps are paired by index alone, so a different name means that the runs diverged and
    // further comparison would be meaningless.
    ASSERT_EQ(c.name, f.name);
    if (f.result == 1) {
      EXPECT_EQ(1, c.result) << "succeeded where the clean run failed";
      ExpectSameData(c, f, ruleOf(c));
      continue;
    }
    if (c.result == f.result && c.code == f.code && i + 1 == clean.steps.size()) continue;  // the clean end
    EXPECT_NE(0, f.code) << "a failure without a status";
    if (i + 1 < clean.steps.size()) {
      EXPECT_FALSE(c.result != 1 && f.code == cleanLast.code && cleanLast.result != 1)
          << "ended early with the clean end's status " << f.code;
    }
    // Only the first failure in a step that the clean run passed must name the fault; later ones
    // may be consequences and need just a nonzero status. For "fail data EPIPE" that first status
    // is 2023, or one that ruleOf allows for the step.
    if (firstFailure && c.result == 1) {
      EXPECT_TRUE(Reports(fault.longCodes, f.code) || Reports(ruleOf(c).alsoReports, f.code))
          << "the first failure reports " << f.code << ", not the fault";
      firstFailure = false;
    }
  }
  // A run that ended early ended with a failure.
  if (faulty.steps.size() < clean.steps.size() && !faulty.steps.empty()) {
    EXPECT_NE(1, faulty.steps.back().result) << "the run ended after a step that succeeded";
  }
}

unsigned SweepParallelism() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1; 8 processors
  // give 4. RunFaultSweep needs at least 1, because with 0 its wait condition would hold even with
  // no child running.
  return std::max(1u, std::min(4u, n));
}

SweepCounts RunFaultSweep(int exchanges, unsigned parallel, unsigned seconds,
                          const std::function<void(int, const FaultKind&)>& run) {
  SweepCounts counts;
  counts.exchanges = exchanges;
  TempDir dir;
  const std::vector<FaultKind>& kinds = FaultKinds();
  std::map<int, std::pair<int, size_t>> running;  // pid: exchange, fault
  auto reap = [&] {
    int pid = -1;
    const ChildOutcome outcome = WaitForAnyChild(&pid);
    auto it = running.find(pid);
    if (it == running.end()) return;
    // Copies the pair, since the erase below destroys the map entry.
    const auto [k, f] = it->second;
    running.erase(it);
    const std::string file = dir.file(std::to_string(k) + "-" + std::to_string(f));
    if (outcome.exitCode == 0) {
      ++counts.clean;
    } else if (counts.failures.size() < kFailuresKept) {
      std::string text = ReadFileText(file);
      if (text.size() > kOutputKept) text = text.substr(0, kOutputKept) + "\n...";
      counts.failures.push_back("exchange " + std::to_string(k) + ", fault '" + kinds[f].outcome + "': " +
                                (outcome.signal ? "signal " + std::to_string(outcome.signal)
                                                : "exit " + std::to_string(outcome.exitCode)) +
                                "\n" + text);
    } else {
      counts.failures.push_back("exchange " + std::to_string(k) + ", fault '" + kinds[f].outcome + "'");
    }
    // Removed as soon as it is read, so output files don't pile up over the sweep.
    unlink(file.c_str());
  };
  for (int k = 1; k <= exchanges; ++k) {
    for (size_t f = 0; f < kinds.size(); ++f) {
      while (running.size() >= parallel) reap();
      const std::string file = dir.file(std::to_string(k) + "-" + std::to_string(f));
      const int pid = StartInChild(
          [&] {
            // Set inside the child, so the time limit covers that run alone; a hung run is ended
            // by SIGALRM and listed as a failure.
            alarm(seconds);
            run(k, kinds[f]);
          },
          file);
      // Counted even if no child starts, so that the caller sees fewer clean runs than injected
      // faults.
      ++counts.injected;
      if (pid > 0)
        running[pid] = {k, f};
      else
        counts.failures.push_back("exchange " + std::to_string(k) + ": no child");
    }
  }
  while (!running.empty()) reap();
  // By now each injected fault has added either one clean run or one failure entry: 10 exchanges
  // give 160 of them together.
  return counts;
}
