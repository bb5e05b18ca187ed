// Every USB fault at every exchange of a job: each job runs once clean through a loaded deliverable
// and the simulator to count its exchanges, then once per exchange and fault kind in a child with
// that fault injected there. Every run must end within its time limit, crash and leak nothing,
// break no protocol rule, report a failure through the status words (never success for data that
// did not all arrive), and leave the driver usable: after TerminateDriver and a re-attach, a fresh
// job scans a clean page. One summary line per job gives the counts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FaultSweep.h"
#include "ScanJobFixture.h"
#include "UsbSimTranscript.h"

namespace {

constexpr unsigned kRunSeconds = 60;   // one child's limit: a clean run takes a fraction of a second
constexpr uint16_t kSweepLines = 240;  // a small page keeps the image READs few
// The interleaved stream is read a few lines at a time: a shorter page keeps its READs as few.
constexpr uint16_t kDuplexSweepLines = 16;
constexpr int32_t kLongCalibrating = 3011;
constexpr int32_t kLongNoScanner = 2019;
constexpr long kCalibrationBusyPolls = 1;
constexpr int kCalibrationPolls = 6;

enum class Workload { kDiscovery, kScan, kServices };

struct SweepJob {
  const char* name;
  Workload workload;
  FeederSetup setup;           // the scanner and its feeder
  tagScanParameter parameter;  // the job's scan, and the recovery's page
  int pages;                   // the pages a scan job reads at most
};

std::ostream& operator<<(std::ostream& out, const SweepJob& job) { return out << job.name; }

FeederSetup Scanner(const char* build, int duplex, long sheets, uint32_t bytesPerLine, std::string extra = "",
                    uint16_t lines = kSweepLines) {
  FeederSetup s{build, duplex, sheets, bytesPerLine, std::move(extra)};
  s.lines = lines;
  return s;
}

std::vector<SweepJob> SweepJobs() {
  const tagScanParameter simplex = FeederParameter(4, 24, 1, kSweepLines);
  const tagScanParameter duplex = FeederParameter(4, 24, 4, kDuplexSweepLines);
  const std::string jpeg = "value feeder.jpeg 3\n";
  return {
      {"discovery_goler", Workload::kDiscovery, Scanner(kGoler, -1, 1, BytesPerLine(24)), simplex, 1},
      {"discovery_darul", Workload::kDiscovery, Scanner(kDarul, -1, 1, 0, jpeg), simplex, 1},
      {"simplex_batch_goler", Workload::kScan, Scanner(kGoler, -1, 3, BytesPerLine(24)), simplex, 4},
      {"interleaved_duplex_goler", Workload::kScan,
       Scanner(kGoler, 3, 1, BytesPerLine(24), "", kDuplexSweepLines), duplex, 3},
      {"device_jpeg_darul", Workload::kScan, Scanner(kDarul, -1, 1, 0, jpeg), simplex, 2},
      {"nvm_calibration_goler", Workload::kServices,
       Scanner(kGoler, -1, 1, BytesPerLine(24),
               "value calibration.busy_polls " + std::to_string(kCalibrationBusyPolls) + "\n"),
       simplex, 1},
  };
}

Step CallStep(const DriverApi& api, const std::string& name, int result) {
  Step s;
  s.name = name;
  s.result = result;
  s.code = api.LongStatus();
  return s;
}

template <typename Fn>
Fn Export(const DriverApi& api, const char* name) {
  Fn fn = reinterpret_cast<Fn>(dlsym(api.handle, name));
  EXPECT_NE(nullptr, reinterpret_cast<void*>(fn)) << "missing export " << name;
  return fn;
}

void AppendText(std::vector<uint8_t>* data, const char* text, size_t size) {
  const size_t n = strnlen(text, size);
  data->insert(data->end(), text, text + n);
  data->push_back(0);
}

// A device name "usb:0xVVVV:0xPPPP[:serial]" as two texts, the name without its serial number and
// the serial number: a listing that lost the NVM reply names the device without one.
void AppendDeviceName(std::vector<uint8_t>* data, const char* name) {
  const std::string text = name;
  const size_t serialAt = text.size() > 4 ? text.find(':', text.find(":0x", 4) + 1) : std::string::npos;
  const std::string base = text.substr(0, serialAt);
  const std::string serial = serialAt == std::string::npos ? "" : text.substr(serialAt + 1);
  AppendText(data, base.c_str(), base.size());
  AppendText(data, serial.c_str(), serial.size());
}

template <typename T>
std::vector<uint8_t> BytesOf(const T& record) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}

// How each step may differ: listings take what the scanner answered and ignore what it did not,
// and leave out a device that they could not open; a device that could not be opened again is not
// found (2019).
StepRule RuleOf(const Step& step) {
  StepRule rule;
  rule.textsMayBeEmpty = step.name == "GetDeviceList" || step.name == "GetOperatingDeviceName";
  rule.mayBeEmpty = step.name == "GetDeviceList";
  if (step.name == "InitializeScanner") rule.alsoReports = {kLongNoScanner};
  return rule;
}

// Discovery and InitializeScanner as a host runs them, with what each call reports.
void RunDiscovery(const DriverApi& api, std::vector<Step>* steps) {
  steps->push_back(CallStep(api, "InitializeDriver", api.InitializeDriver()));
  DeviceInformation* list = nullptr;
  uint32_t count = 0;
  Step listing = CallStep(api, "GetDeviceList", api.GetDeviceList(&list, &count, 0));
  for (uint32_t i = 0; list && i < count; ++i) {
    AppendDeviceName(&listing.data, list[i].szDeviceName);
    AppendText(&listing.data, list[i].szVendor, sizeof list[i].szVendor);
    AppendText(&listing.data, list[i].szProduct, sizeof list[i].szProduct);
    AppendText(&listing.data, list[i].szSerialNumber, sizeof list[i].szSerialNumber);
  }
  if (list) api.DestroyDeviceList(list);
  steps->push_back(listing);
  steps->push_back(CallStep(api, "InitializeScanner", api.InitializeScanner()));
  if (steps->back().result != 1) return;
  char name[256] = {};
  Step named = CallStep(api, "GetOperatingDeviceName", api.GetOperatingDeviceName(name, sizeof name));
  AppendDeviceName(&named.data, name);
  steps->push_back(named);
  tagScannerAbility ability;
  memset(&ability, 0, sizeof ability);
  Step abilities = CallStep(api, "GetScannerAbility", api.GetScannerAbility(&ability));
  abilities.data = BytesOf(ability);
  steps->push_back(abilities);
}

// Page by page until StartScan finds no page or a page fails; a page counts as whole when its
// reads reached the page end and StopScan succeeded.
void RunScan(const DriverApi& api, const tagScanParameter& parameter, int pages, std::vector<Step>* steps) {
  tagScanParameter p = parameter;
  steps->push_back(CallStep(api, "SetScanParameter", api.SetScanParameter(&p)));
  if (steps->back().result != 1) return;
  steps->push_back(CallStep(api, "StartScanJob", api.StartScanJob()));
  if (steps->back().result != 1) return;
  for (int n = 1; n <= pages; ++n) {
    const std::string name = "page " + std::to_string(n);
    if (!api.StartScan()) {
      steps->push_back(CallStep(api, name, 0));
      break;
    }
    PageRead page;
    const bool ended = ReadPage(api, &page);
    const int32_t readCode = api.LongStatus();
    const int stopped = api.StopScan();
    Step s = CallStep(api, name, ended && stopped == 1 ? 1 : 0);
    if (!ended) s.code = readCode;
    s.data = std::move(page.bytes);
    const bool whole = s.result == 1;
    steps->push_back(std::move(s));
    if (!whole) break;
  }
  api.EndScanJob();
}

// Whether the simulator's calibration ended: after the last calibration start (SEND 0x60), the
// scanner was polled more often than it answers busy, and the last poll (READ 0x6D) was whole.
bool CalibrationFinishedOnTheWire(int device) {
  const std::vector<SimRecord> records = SimExchanges(device);
  long polls = 0;
  bool lastWhole = false;
  for (const SimRecord& r : records) {
    if (r.command.size() < 3) continue;
    if (r.command[0] == 0x2A && r.command[2] == 0x60) polls = 0, lastWhole = false;
    if (r.command[0] == 0x28 && r.command[2] == 0x6D) {
      ++polls;
      lastWhole = r.result == 0 && r.dataIn == 4 && !r.status.empty() && r.status.back() == 0;
    }
  }
  return polls > kCalibrationBusyPolls && lastWhole;
}

// ReadNVMData, WriteNVMData of a changed record and ReadNVMData again, then a calibration cycle:
// DoCalibrationData, GetLastStatusCode until the scanner is ready, DoCalibrationData.
void RunServices(const DriverApi& api, int device, std::vector<Step>* steps) {
  auto readNvm = Export<int (*)(NVMDATA*)>(api, "ReadNVMData");
  auto writeNvm = Export<int (*)(const NVMDATA*)>(api, "WriteNVMData");
  auto doCalibration = Export<int (*)()>(api, "DoCalibrationData");
  auto lastStatus = Export<int (*)(uint8_t*, int32_t*)>(api, "GetLastStatusCode");
  NVMDATA nvm;
  memset(&nvm, 0, sizeof nvm);
  steps->push_back(CallStep(api, "ReadNVMData", readNvm(&nvm)));
  steps->back().data = BytesOf(nvm);
  if (steps->back().result != 1) return;
  nvm.BornYear = 2015;
  steps->push_back(CallStep(api, "WriteNVMData", writeNvm(&nvm)));
  std::vector<uint8_t> stored(128);
  usbsim_get_bytes(device, "nvm", stored.data(), static_cast<int>(stored.size()));
  steps->back().data = stored;  // what the scanner holds now
  if (steps->back().result != 1) return;
  NVMDATA back;
  memset(&back, 0, sizeof back);
  steps->push_back(CallStep(api, "ReadNVMData again", readNvm(&back)));
  steps->back().data = BytesOf(back);
  if (steps->back().result != 1) return;
  // The cycle: not calibrated yet, so the first call answers 3011 with 0.
  const int first = doCalibration();
  steps->push_back(CallStep(api, "DoCalibrationData", first == 0 && api.LongStatus() == kLongCalibrating));
  int32_t code = -1;
  for (int poll = 0; poll < kCalibrationPolls && code != 0; ++poll) {
    if (lastStatus(nullptr, &code) != 1) break;
    if (code != 0 && code != -2002) break;
  }
  Step cycle = CallStep(api, "calibration", doCalibration());
  if (cycle.result != 1 && code != 0 && code != -2002) cycle.code = code;
  cycle.data.assign(1, cycle.result == 1 && CalibrationFinishedOnTheWire(device) ? 1 : 0);
  steps->push_back(cycle);
}

// After the run: TerminateDriver returns, the device comes back, and a fresh job scans a page that
// equals the clean run's.
void ExpectDriverRecovers(const DriverApi& api, int device, const SweepJob& job, std::vector<uint8_t>* page) {
  EXPECT_EQ(1, api.TerminateDriver());
  ASSERT_EQ(0, usbsim_attach(device, 1));
  ASSERT_EQ(0, usbsim_set_value(device, "feeder.pages", job.setup.sheets));
  ASSERT_EQ(1, api.InitializeDriver());
  ASSERT_EQ(1, api.InitializeScanner()) << api.LongStatus();
  tagScanParameter p = job.parameter;
  ASSERT_EQ(1, api.SetScanParameter(&p)) << api.LongStatus();
  ASSERT_EQ(1, api.StartScanJob());
  ASSERT_EQ(1, api.StartScan()) << api.LongStatus();
  PageRead read;
  EXPECT_TRUE(ReadPage(api, &read)) << api.LongStatus();
  EXPECT_EQ(1, api.StopScan()) << api.LongStatus();
  api.EndScanJob();
  EXPECT_EQ(1, api.TerminateDriver());
  *page = std::move(read.bytes);
}

int CountExchanges(int device) { return static_cast<int>(SimExchanges(device).size()); }

class FaultSweep : public ::testing::TestWithParam<SweepJob> {
 protected:
  // One run in this process (a child of the test, which loaded the scenario and the driver before
  // it forked): the job with `rule` armed once the driver reached the job's start (nothing armed
  // for an empty rule), then the recovery; the driver is unloaded before the leak check. What the
  // run observed.
  Observation RunJob(DriverApi api, int device, const std::string& rule, std::vector<uint8_t>* recovered) {
    const SweepJob& job = GetParam();
    Observation seen;
    if (job.workload != Workload::kDiscovery) {
      EXPECT_EQ(1, api.InitializeDriver());
      EXPECT_EQ(1, api.InitializeScanner()) << api.LongStatus();
    }
    usbsim_log_clear(device);
    if (!rule.empty()) {
      EXPECT_EQ(0, usbsim_rule(device, rule.c_str())) << usbsim_error();
    }
    switch (job.workload) {
      case Workload::kDiscovery:
        RunDiscovery(api, &seen.steps);
        break;
      case Workload::kScan:
        RunScan(api, job.parameter, job.pages, &seen.steps);
        break;
      case Workload::kServices:
        RunServices(api, device, &seen.steps);
        break;
    }
    seen.exchanges = CountExchanges(device);
    if (rule.empty() && getenv("ZELK_SWEEP_TRANSCRIPT"))
      for (const std::string& line : SimTranscriptLines(device)) printf("%s\n", line.c_str());
    ExpectDriverRecovers(api, device, job, recovered);
    UnloadDriver(&api);
    EXPECT_EQ(0, usbsim_violations(device));
    ExpectNoLeaks();
    return seen;
  }
};

TEST_P(FaultSweep, EveryFaultAtEveryExchangeEndsCleanly) {
  const SweepJob& job = GetParam();
  TempDir dir;
  const std::string scenario = dir.file("scanner.usbsim");
  WriteFileText(scenario, ScenarioText(job.setup));
  ScopedDriverConfig quiet(0);
  // The simulator and the driver are loaded once, here: every child starts from this process's
  // copy of them, a simulator fresh from its scenario and a driver that ran nothing but its static
  // initialisation, as a load of its own would give it, without paying for the load each time.
  // The simulator numbers its devices on from 1 for as long as the process lives: the device of
  // this job's scenario is the one last added.
  static int devicesAdded = 0;
  usbsim_reset();
  ASSERT_EQ(1, usbsim_load(scenario.c_str())) << usbsim_error();
  const int device = ++devicesAdded;
  DriverApi api = LoadDriver(DeliverablePath(job.setup.build));
  ASSERT_NE(nullptr, api.handle);

  // The clean run, in a child of its own, saved for the faulty runs to compare with.
  const std::string cleanFile = dir.file("clean");
  EXPECT_IN_CHILD([&] {
    alarm(kRunSeconds);
    std::vector<uint8_t> page;
    Observation seen = RunJob(api, device, "", &page);
    EXPECT_FALSE(page.empty());
    seen.steps.push_back(Step{"recovery", 1, 0, page});
    ASSERT_TRUE(seen.Save(cleanFile));
  });
  Observation clean;
  ASSERT_TRUE(clean.Load(cleanFile));
  const Step recovery = clean.steps.back();
  clean.steps.pop_back();
  ASSERT_GT(clean.exchanges, 0);
  for (const Step& s : clean.steps) ASSERT_TRUE(s.result == 1 || &s == &clean.steps.back()) << s.name;

  const auto start = std::chrono::steady_clock::now();
  const SweepCounts counts =
      RunFaultSweep(clean.exchanges, SweepParallelism(), kRunSeconds, [&](int k, const FaultKind& fault) {
        std::vector<uint8_t> page;
        const Observation seen = RunJob(api, device, FaultRule(fault, k), &page);
        EXPECT_GE(seen.exchanges, k) << "the faulty run never reached exchange " << k;
        ExpectStepsHold(clean, seen, fault, RuleOf);
        EXPECT_TRUE(page == recovery.data) << "the recovery's page differs from the clean run's";
      });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("fault sweep %s: %d exchanges, %d faults injected, %d runs ended cleanly (%.1f s)\n", job.name,
         counts.exchanges, counts.injected, counts.clean, seconds);
  for (const std::string& failure : counts.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(counts.injected, counts.clean);
  UnloadDriver(&api);
  usbsim_reset();
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultSweep, ::testing::ValuesIn(SweepJobs()),
                         [](const ::testing::TestParamInfo<SweepJob>& info) { return info.param.name; });

}  // namespace
