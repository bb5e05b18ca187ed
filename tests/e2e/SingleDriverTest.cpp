// The built single-model driver loaded by file name as a host loads it, on the scanner simulator
// (which this test program links, so the driver binds it): the stubs, the entry and exit line of
// every export, the device search at start-up and the start-up deletions of the logs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClassicRecords.h"
#include "DriverLog.h"
#include "SimScannerDevices.h"
#include "SingleDriverBinding.h"
#include "SingleSenseRows.h"
#include "TestProfile.h"
#include "UsbSimTranscript.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The one name serves twice: the constructor of SingleDriver makes the library's file name from
// it, and AddLamixScanner looks up the build profile whose scanner is simulated. Both must name
// the same build, or the driver would search for a device that is not on the bus.
const char kLamixPlus[] = "LamixPlus-0.9.2016.0524";

// The exported names that only log and succeed, in export order.
const char* const kStubs[] = {"GetOperatingDeviceName",
                              "SelectDevice",
                              "GetDeviceList",
                              "ReadLEDNumber",
                              "SetLEDNumber",
                              "SearchPushButton",
                              "ResetPushButton",
                              "CheckPushButton",
                              "SaveIntelligentMultiFeedState",
                              "ManageIntelligentMultiFeedData",
                              "ResetIntelligentMultiFeedData",
                              "GetLightStatus",
                              "LampDim",
                              "LampOff",
                              "LampOn",
                              "FlatbedTransLightSwitch",
                              "SendUltraSonicIgnoreLength",
                              "DoEjectPaperAfterScan",
                              "SetImprinterParameter",
                              "Send2DConvolutionFilter",
                              "SetBatchScanParameter",
                              "SendUltraSonicConcernArea",
                              "GetMicrData",
                              "PrepareScan",
                              "DoCalibrationData",
                              "DoCalibration",
                              "ResetCalibrationData",
                              "GetEOPStatus",
                              "DoPaperFeed",
                              "ReadScanEx2",
                              "ReadScanEx",
                              "GetBackgroundRaster",
                              "TruncateScanLength",
                              "SwitchStrip",
                              "SetSpeedMode",
                              "GetADFStatus",
                              "EndScanJob",
                              "StartScanJob",
                              "IsCalibrationDataFileExist"};

// The loaded library (its working exports bound, SingleDriverBinding.h); each export is looked up
// by name when it is called.
class SingleDriver {
 public:
  // Only the handle is kept. A constructor cannot return a failure, so a file that does not load,
  // or lacks one of the bound exports, fails the expectation on `error` and the object lives on,
  // with a null handle in the first case.
  SingleDriver() {
    std::string error;
    handle_ = OpenSingleDriver(std::string(ZELK_LIB_DIR) + "/lib" + kLamixPlus + ".so", &error).handle;
    EXPECT_EQ("", error);
  }
  // Tests put the driver in an inner scope so that this unload happens before they look for leaks
  // or at the simulator's last records.
  ~SingleDriver() {
    if (handle_) dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  SingleDriver(const SingleDriver&) = delete;
  SingleDriver& operator=(const SingleDriver&) = delete;

  // `Fn` must be the export's exact function pointer type, because dlsym returns an untyped
  // address and the compiler cannot check it. A missing name fails the test and gives null, so a
  // caller that may go on after that must test the pointer, as Call does.
  template <typename Fn>
  Fn Get(const char* name) const {
    void* p = handle_ ? dlsym(handle_, name) : nullptr;
    EXPECT_NE(nullptr, p) << name;
    return reinterpret_cast<Fn>(p);
  }
  // For exports without arguments that return int. A missing export gives -1, which differs from
  // the 0 and 1 the tests expect, so the comparison at the caller fails as well.
  int Call(const char* name) const {
    auto fn = Get<int (*)()>(name);
    return fn ? fn() : -1;
  }

 private:
  void* handle_ = nullptr;
};

// The lines of a log file of the configured folder.
std::vector<std::string> LogLines(const ScopedDriverConfig& config, const char* name) {
  const std::string path = config.Folder().file(name);
  // A log that was never written counts as one without lines, so the caller's expectation fails
  // rather than the read.
  std::vector<std::string> lines =
      FileExists(path) ? SplitLines(ReadFileText(path), "\n") : std::vector<std::string>();
  // The newline that ends the last entry can leave an empty piece after it, which is not a line of
  // the log.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Whether `lines` holds `first`, and `second` somewhere after it.
bool HasInOrder(const std::vector<std::string>& lines, const std::string& first, const std::string& second) {
  // Lines must match whole, not in part, and other lines may stand between the two. The inner
  // search starts at i + 1, so one line cannot serve as both even when the two texts are equal.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == first)
      for (size_t j = i + 1; j < lines.size(); ++j)
        if (lines[j] == second) return true;
  return false;
}

// Does nothing in a build without AddressSanitizer. Call it after the library is unloaded and the
// test's own objects are gone, as the tests' inner scopes arrange.
void ExpectNoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
  // The recoverable check returns non-zero on a leak and lets the process go on, so the leak
  // becomes an ordinary test failure.
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

// Returns the simulator's device number, which the usbsim calls take. The serial number LP0001 is
// also the one the NVMINITDATA record of the export test carries, so change both together.
int AddLamixScanner(const InquiryBuilder& inquiry = InquiryBuilder()) {
  NvmWireBuilder nvm;
  nvm.serial("LP0001");
  return AddSimScannerOf(*FindBuildProfile(kLamixPlus), inquiry, nvm);
}

// The body runs in a child process, so the library and the simulator start without state from
// another test, and a crash in the driver ends only the child.
TEST(SingleDriverE2E, StubsLogAndSucceedWithAnyArguments) {
  EXPECT_IN_CHILD([] {
    ScopedDriverConfig config(2);
    {
      SingleDriver driver;
      ASSERT_EQ(0, driver.Call("InitializeDriver"));  // no scanner: the debug set-up still runs
      for (const char* name : kStubs) {
        // One signature of five pointers is used for every stub, whatever its declared parameters.
        // Passing null for all of them shows that a stub succeeds without needing its arguments.
        auto fn = driver.Get<int (*)(void*, void*, void*, void*, void*)>(name);
        ASSERT_NE(nullptr, fn);
        EXPECT_EQ(1, fn(nullptr, nullptr, nullptr, nullptr, nullptr)) << name;
      }
    }
    const std::vector<std::string> lines = LogLines(config, "qomuDll.txt");
    // For LampOn, for example, the line "In   0 : LampOn :" must come before "Out  1 : LampOn :".
    // The log holds the calls of all stubs, and the name in each line tells them apart.
    for (const char* name : kStubs)
      EXPECT_TRUE(
          HasInOrder(lines, std::string("In   0 : ") + name + " :", std::string("Out  1 : ") + name + " :"))
          << name;
    ExpectNoLeaks();
  });
}

// At level 2 each working export writes its entry line with 0 and its exit line with its result,
// and nothing of level 3 or 5.
TEST(SingleDriverE2E, EveryWorkingExportWritesItsEntryAndExitLines) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    const int device = AddLamixScanner(InquiryBuilder().byte(50, 0x40).be16(81, 16));
    // A scan to read: the calibration items of SetScanParameter and one sheet in the feeder.
    const uint8_t format[32] = {}, calibration[1] = {};
    ASSERT_EQ(0, usbsim_set_bytes(device, "calibration.format", format, sizeof format));
    ASSERT_EQ(0, usbsim_set_bytes(device, "read.0x62", calibration, sizeof calibration));
    ASSERT_EQ(0, usbsim_set_value(device, "feeder.pages", 1));
    ScopedDriverConfig config(2);
    {
      SingleDriver d;
      // The host's 76-byte scan parameter: 300-dpi colour, 16 pixels, 4 lines.
      uint8_t parameter[76] = {};
      // The values are copied in the machine's own byte order to fixed offsets of the record. A
      // line of 16 pixels at 24 bits is 48 bytes and the 4 lines are 192, so the 16 bytes that
      // ReadScan asks for below are there to be read.
      const uint16_t pixels = 16, lines = 4, dpi = 300;
      memcpy(parameter + 4, &pixels, 2);
      memcpy(parameter + 8, &pixels, 2);
      memcpy(parameter + 10, &lines, 2);
      parameter[12] = 4;
      parameter[14] = 24;
      memcpy(parameter + 32, &dpi, 2);
      memcpy(parameter + 34, &dpi, 2);
      uint8_t ability[148], image[16];
      uint8_t table[256] = {};
      uint8_t bytes[4] = {};
      int32_t code = 0;
      // Left unset here: the ReadNVMData row fills it and the WriteNVMData row after it writes the
      // same data back, so those two rows must keep their order.
      NVMDATA nvm;
      NVMINITDATA init;
      memset(&init, 0, sizeof init);
      init.dwSize = sizeof init;
      memcpy(init.SN, "LP0001", 6);
      READBUTTONINDEX buttons;
      BUTTONINFO info;
      // The rows are one session in order, not separate cases: the driver and scanner are
      // initialised first, SetScanParameter comes before StartScan, ReadScan, DoCancel and
      // StopScan, and TerminateDriver is last. The lambdas run only in the loop below and hold the
      // locals above by reference, so those must outlive the loop. StopScan is expected to return
      // 0, as it follows the cancel.
      const struct {
        std::function<int()> call;
        int result;
        const char* entry;
        const char* exit;
      } cases[] = {
          {[&] { return d.Call("InitializeDriver"); }, 1,
           "In   0 : InitializeDriver :", "Out  1 : InitializeDriver :"},
          {[&] { return d.Call("InitializeScanner"); }, 1,
           "In   0 : InitializeScanner :", "Out  1 : InitializeScanner :"},
          {[&] {
             // One buffer serves for all the output pointers, since this test looks at results and
             // log lines and not at the status bytes.
             return d.Get<int (*)(uint8_t*, uint8_t*, uint8_t*, uint8_t*)>("GetScannerStatus")(bytes, bytes,
                                                                                               bytes, bytes);
           },
           1, "In   0 : GetScannerStatus :", "Out  1 : GetScannerStatus :"},
          {[&] {
             return d.Get<int (*)(uint8_t*, uint8_t*, uint8_t*, int32_t*)>("GetScannerStatusEx")(
                 bytes, bytes, bytes, &code);
           },
           1, "In   0 : GetScannerStatusEx :", "Out  1 : GetScannerStatusEx : 0"},
          {[&] { return d.Get<int (*)(void*, int32_t*)>("GetLastStatusCode")(nullptr, &code); }, 1,
           "In   0 : GetLastStatusCode :", "Out  1 : GetLastStatusCode : status = 0"},
          {[&] { return d.Get<int (*)(const uint8_t*, uint32_t)>("SetGammaTable")(table, 1); }, 1,
           "In   0 : SetGammaTable :", "Out  1 : SetGammaTable :"},
          {[&] { return d.Get<int (*)(uint16_t, uint16_t, uint8_t)>("TuneScanLength")(0, 5, 1); }, 1,
           "In   0 : TuneScanLength : Portion = 1, Direction = 0, Line = 5", "Out  1 : TuneScanLength :"},
          {[&] { return d.Get<int (*)(uint16_t)>("SetPowerSaveTime")(15); }, 1,
           "In   0 : SetPowerSaveTime :", "Out  1 : SetPowerSaveTime :"},
          {[&] { return d.Get<int (*)(uint16_t)>("SendPowerOffTime")(240); }, 1,
           "In   0 : SendPowerOffTime :", "Out  1 : SendPowerOffTime :"},
          {[&] { return d.Get<int (*)(NVMDATA*)>("ReadNVMData")(&nvm); }, 1,
           "In   0 : ReadNVMData :", "Out  1 : ReadNVMData :"},
          {[&] { return d.Get<int (*)(const NVMDATA*)>("WriteNVMData")(&nvm); }, 1,
           "In   0 : WriteNVMData :", "Out  1 : WriteNVMData :"},
          {[&] { return d.Get<int (*)(const NVMINITDATA*)>("CheckNVMData")(&init); }, 1,
           "CheckNVMData In:: 0", "CheckNVMData Out:: 1"},
          {[&] { return d.Get<int (*)(const void*, uint32_t, uint16_t)>("SetNVRAMValue")("NAME", 4, 1); }, 1,
           "In   0 : SetNVRAMValue :", "Out  1 : SetNVRAMValue :"},
          {[&] { return d.Call("TestNVM"); }, 1, "TestNVM In:: 0", "TestNVM Out:: 1"},
          {[&] { return d.Get<int (*)(const NVMINITDATA*)>("InitializeNVM")(&init); }, 1,
           "InitializeNVM In:: 0", "InitializeNVM Out:: 1"},
          {[&] {
             return d.Get<int (*)(uint8_t, uint16_t, uint32_t, uint16_t, void*)>("GeneralOperation")(
                 1, 1, 3, 1, bytes);
           },
           1, "In   0 : GeneralOperation :", "Out  1 : GeneralOperation :"},
          {[&] { return d.Get<int (*)(void*)>("GetScannerAbility")(ability); }, 1,
           "In   0 : GetScannerAbility :", "Out  1 : GetScannerAbility :"},
          {[&] { return d.Get<int (*)(void*)>("GetScannerAbilityEx")(ability); }, 1,
           "In   0 : GetScannerAbilityEx :", "Out  1 : GetScannerAbilityEx :"},
          {[&] { return d.Get<int (*)(void*)>("SetScanParameter")(parameter); }, 1,
           "In   0 : SetScanParameter :", "Out  1 : SetScanParameter :"},
          {[&] { return d.Call("StartScan"); }, 1, "In   0 : StartScan :", "Out  1 : StartScan :"},
          {[&] {
             // The exit line carries the number of bytes read, so the 16 in the expected text
             // follows the size of `image` and must change with it.
             return d.Get<int (*)(void*, uint8_t*, uint32_t)>("ReadScan")(nullptr, image, sizeof image);
           },
           1, "In   0 : ReadScan :", "Out  1 : ReadScan : 16"},
          {[&] { return d.Get<void (*)()>("DoCancel")(), 1; }, 1,
           "In   0 : DoCancel :", "Out  1 : DoCancel :"},
          {[&] { return d.Call("StopScan"); }, 0, "In   0 : StopScan :", "Out  0 : StopScan :"},
          {[&] { return d.Get<int (*)(void*)>("DestroyDeviceList")(bytes); }, 1,
           "In   0 : DestroyDeviceList :", "Out  1 : DestroyDeviceList :"},
          {[&] { return d.Get<int (*)(READBUTTONINDEX*)>("_Z14ReadPushButtonP15READBUTTONINDEX")(&buttons); },
           0, "ReadPushButton In:: 0", "ReadPushButton Out:: 0"},
          {[&] { return d.Get<int (*)(BUTTONINFO*)>("_Z13InitialButtonP10BUTTONINFO")(&info); }, 1,
           "InitialButton In:: 0", "InitialButton Out:: 1"},
          {[&] { return d.Get<int (*)(void*)>("_Z12ResetScannerP16tagScanParameter")(nullptr); }, 1,
           "In   0 : ResetScanner :", "Out  1 : ResetScanner :"},
          {[&] { return d.Call("TerminateDriver"); }, 1,
           "In   0 : TerminateDriver :", "Out  1 : TerminateDriver :"},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Emptying the log before each call means that the lines found afterwards belong to this
        // call alone; an entry line left by an earlier row cannot satisfy the check.
        WriteFileText(config.Folder().file("qomuDll.txt"), "");
        EXPECT_EQ(c.result, c.call());
        const std::vector<std::string> lines = LogLines(config, "qomuDll.txt");
        EXPECT_TRUE(HasInOrder(lines, c.entry, c.exit));
        // The configuration asks for level 2, so lines of the higher levels must be absent even
        // from calls that start threads or talk to the scanner.
        for (const std::string& line : lines) {
          EXPECT_EQ(std::string::npos, line.find("StartLock")) << line;  // a level-3 line
          EXPECT_EQ(std::string::npos, line.find("DoIo")) << line;
          EXPECT_NE("Find New Device!", line);
        }
      }
      // `info` has no initial value, so the 3 has to come from the InitialButton row. Adding 0u
      // compares a plain unsigned value instead of handing the field itself to the macro by
      // reference.
      EXPECT_EQ(3u, info.dwButtonType + 0u);
      EXPECT_EQ(0, usbsim_violations(device));
    }
    ExpectNoLeaks();
  });
}

// The device search of InitializeDriver opens the scanner once; a second InitializeDriver and
// ResetScanner find it open and keep it. "Find New Device!" is a level-5 line.
TEST(SingleDriverE2E, TheScannerIsOpenedOnceAndKept) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    const int device = AddLamixScanner();
    ScopedDriverConfig config(5);
    {
      SingleDriver d;
      ASSERT_EQ(1, d.Call("InitializeDriver"));
      // The whole list of recorded calls is compared, so an additional open or reset, or a
      // different order, fails the test as surely as a missing call.
      const std::vector<int> opened = {USBSIM_REC_OPEN, USBSIM_REC_RESET, USBSIM_REC_SET_CONFIGURATION,
                                       USBSIM_REC_CLAIM};
      EXPECT_EQ(opened, SimCallKinds(device));
      EXPECT_EQ(1, d.Call("InitializeDriver"));
      EXPECT_EQ(1, d.Get<int (*)(void*)>("_Z12ResetScannerP16tagScanParameter")(nullptr));
      // The same list as before the two calls: neither the second InitializeDriver nor
      // ResetScanner added a record.
      EXPECT_EQ(opened, SimCallKinds(device));
      const std::vector<std::string> lines = LogLines(config, "qomuDll.txt");
      EXPECT_TRUE(HasInOrder(lines, "Out  1 : FindScanner :", "Find New Device!"));
    }
    // Unloading the library releases and closes the device.
    const std::vector<int> kinds = SimCallKinds(device);
    // Stops the test before the index below: with fewer than two records, size() - 2 would wrap
    // round to a huge number.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(USBSIM_REC_RELEASE, kinds[kinds.size() - 2]);
    EXPECT_EQ(USBSIM_REC_CLOSE, kinds.back());
    ExpectNoLeaks();
  });
}

// A colour request of 16 x 4 pixels at 300 dpi.
tagScanParameter SmallColourRequest() {
  // Fields not set here stay zero. The window's size is given in 300ths of an inch, so at 300 dpi
  // it equals the pixel and line counts; another resolution would need different numbers for the
  // two.
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = p.PixelNum = 16;
  p.Length = p.LineNum = 4;
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.XRes = p.YRes = 300;
  return p;
}

// The scanner as added, with the calibration items SetScanParameter reads, one sheet in the
// feeder and `rules`.
void RenewScanner(int device, const std::vector<std::string>& rules) {
  // Renewing between cases removes what the last case set, its rules included, while the driver
  // stays loaded. The calibration items and the sheet must therefore be given again each time. An
  // ASSERT that fails here leaves only this helper, not the calling test.
  ASSERT_EQ(0, usbsim_renew(device));
  const uint8_t format[32] = {}, calibration[1] = {};
  ASSERT_EQ(0, usbsim_set_bytes(device, "calibration.format", format, sizeof format));
  ASSERT_EQ(0, usbsim_set_bytes(device, "read.0x62", calibration, sizeof calibration));
  ASSERT_EQ(0, usbsim_set_value(device, "feeder.pages", 1));
  for (const std::string& rule : rules) ASSERT_EQ(0, usbsim_rule(device, rule.c_str())) << rule;
}

// Writes the simulator's rule for one row of the sense table: a row with ascAscq 0x3A00 and key 2,
// for SET_WINDOW, gives "SET_WINDOW: check 0x3A00 key=2".
std::string CheckRule(const char* command, const SingleSenseRow& row) {
  char rule[96];
  snprintf(rule, sizeof rule, "%s: check 0x%04X key=%d", command, row.ascAscq, row.key);
  return rule;
}

// A command the scanner refuses with a check condition fails SetScanParameter (SET WINDOW, the
// calibration READs) or StartScan (RESERVE UNIT, SCAN), and the status the host reads is the code
// of the scanner's sense, for every row of the sense table that gives one; a transfer that fails
// without sense gives the call's own code (2004, 30000). The end-of-page sense is no failure.
TEST(SingleDriverE2E, ARefusedCommandLeavesTheScannersCode) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    const int device = AddLamixScanner();
    std::string error;
    SingleDriverApi d = OpenSingleDriver(std::string(ZELK_LIB_DIR) + "/lib" + kLamixPlus + ".so", &error);
    ASSERT_EQ("", error);
    // The driver is initialised once for all cases, so each case also shows that the driver works
    // on after the refusal before it.
    ASSERT_EQ(1, d.InitializeDriver());
    const tagScanParameter p = SmallColourRequest();
    struct Case {
      std::vector<std::string> rules;
      bool atStart;  // refused by StartScan, else by SetScanParameter
      int32_t code;  // 0: no failure
    };
    // These five fail without sense data. The loop below adds five more cases for each row of the
    // sense table, three refused in SetScanParameter and two in StartScan.
    std::vector<Case> cases = {
        {{"SET_WINDOW: status 8"}, false, 2004},        {{"READ dt=0x60: fail data EIO"}, false, 2004},
        {{"READ dt=0x62: status 8"}, false, 2004},      {{"RESERVE_UNIT: status 8"}, true, 30000},
        {{"START_SCAN: fail status EPIPE"}, true, 30000},
    };
    for (const SingleSenseRow& row : kSingleSenseAscRows) {
      // 2022 is the code of the end-of-page sense. It becomes 0 here, and for code 0 the call must
      // return 1 and the status is not compared; with another code the call must return 0 and
      // LongStatus must give that code.
      const int32_t code = row.code == 2022 ? 0 : row.code;
      for (const char* command : {"SET_WINDOW", "READ dt=0x60", "READ dt=0x62"})
        cases.push_back({{CheckRule(command, row)}, false, code});
      for (const char* command : {"RESERVE_UNIT", "START_SCAN"}) cases.push_back({{CheckRule(command, row)}, true, code});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rules[0]);
      // Rules meant for StartScan are held back here and set only after SetScanParameter has
      // succeeded, so that the refusal meets the call under test.
      RenewScanner(device, c.atStart ? std::vector<std::string>() : c.rules);
      const int set = d.SetScanParameter(&p);
      if (!c.atStart) {
        EXPECT_EQ(c.code == 0 ? 1 : 0, set);
        if (c.code != 0) {
          EXPECT_EQ(c.code, d.LongStatus());
        }
        // StartScan was not called in this case, so there is nothing to stop.
        continue;
      }
      // A failure here ends the whole child, not just this case, because the scan cannot be
      // started without accepted parameters.
      ASSERT_EQ(1, set);
      for (const std::string& rule : c.rules) ASSERT_EQ(0, usbsim_rule(device, rule.c_str()));
      EXPECT_EQ(c.code == 0 ? 1 : 0, d.StartScan());
      if (c.code != 0) {
        EXPECT_EQ(c.code, d.LongStatus());
      }
      // Called whether or not StartScan succeeded, so that no scan stays open into the next case.
      // The status is read before it, while it is still that of StartScan.
      d.StopScan();
    }
    EXPECT_EQ(1, d.TerminateDriver());
    // SingleDriverApi has no destructor, so the test unloads the library itself, and does so
    // before the leak check.
    dlclose(d.handle);
    ExpectNoLeaks();
  });
}

// Level 7 deletes the logs of earlier runs at start-up; level 6 lets them grow on.
TEST(SingleDriverE2E, LevelSevenDeletesTheOldLogsAtStartUp) {
  for (const int level : {6, 7}) {
    SCOPED_TRACE(level);
    // Each level gets a child process of its own, because the deletion belongs to start-up and
    // needs a freshly loaded driver.
    EXPECT_IN_CHILD([level] {
      usbsim_reset();
      AddLamixScanner();
      ScopedDriverConfig config(level);
      const char* const logs[] = {"qomuDll.txt", "qomuParam.txt",       "qomuGammaTable.txt",
                                  "qomuVar.txt", "qomuImageThread.txt", "Image0.raw"};
      // The old logs must be in the folder before the library is loaded, or there would be nothing
      // for start-up to delete.
      for (const char* name : logs) WriteFileText(config.Folder().file(name), "old\n");
      {
        SingleDriver d;
        ASSERT_EQ(1, d.Call("InitializeDriver"));
      }
      for (const char* name : logs) {
        const std::string path = config.Folder().file(name);
        // Only the beginning is compared, because at level 6 the driver may append to the old
        // text. At level 7 a log may be gone or written anew without the old first line; both
        // count as deleted.
        const bool old = FileExists(path) && ReadFileText(path).find("old\n") == 0;
        EXPECT_EQ(level == 6, old) << name;
      }
    });
  }
}

}  // namespace
