// The job-driver deliverables loaded by file name as a host loads them, on the scanner simulator:
// the controller id on every command, driver open and close, the device list, handles, device
// open, abilities, status and the NVM, each case in a child process with the driver's log read
// back and, in sanitized trees, no leak after ZELKTerminateDriver.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverLog.h"
#include "JobCallbackRecorder.h"
#include "JobDriverHarness.h"
#include "UsbSimTranscript.h"

namespace {

// Runs `body` in a child with the simulator reset, the driver's log configured at level 1 and the
// build loaded; unloads the driver and checks for leaks afterwards.
void WithJobDriver(const char* build, const std::function<void(JobDriverApi&, DriverLogFolder&)>& body) {
  EXPECT_IN_CHILD([&] {
    usbsim_reset();
    ScopedDriverConfig config(1);
    JobDriverApi api = LoadJobDriver(DeliverablePath(build));
    ASSERT_NE(nullptr, api.handle);
    body(api, config);
    UnloadJobDriver(&api);
    ExpectNoLeaks();
  });
}

std::string Hex2(const std::vector<uint8_t>& bytes, size_t at) { return HexText(&bytes[at], 2); }

class JobDriverBuilds : public ::testing::TestWithParam<const char*> {};

// Whatever form the argument has, the controller id 0x1234 stands in bytes 1-2 of every command of
// the listing and the open, and in the first two bytes of every status.
TEST(JobDriver, ControllerIdOfEveryForm) {
  for (const uint32_t argument : {0x12340000u, 0x00001234u, 0xABCD1234u}) {
    SCOPED_TRACE(argument);
    WithJobDriver(kBulus, [&](JobDriverApi& api, DriverLogFolder&) {
      const int device = AddJobScannerOf(kBulus, "ID1", JobInquiryBuilder().byte(89, 0x10),
                                         JobNvmBuilder(2).distinct().bytes);
      ASSERT_EQ(0, api.InitializeDriver(argument));
      EXPECT_EQ(1u, api.Open());
      const std::vector<SimRecord> records = SimExchanges(device);
      ASSERT_GE(records.size(), 6u);  // listing, open (INQUIRY twice, the NVM head and block)
      for (const SimRecord& r : records) {
        EXPECT_EQ("12 34", Hex2(r.command, 1)) << HexText(r.command);
        ASSERT_EQ(3u, r.status.size());
        EXPECT_EQ("12 34", Hex2(r.status, 0));
      }
      EXPECT_EQ(0, api.TerminateDriver());
    });
  }
}

// Closing twice returns 0 both times; then every handle call returns -2019 with its entry and exit
// lines (the log written line by line once it is closed).
TEST(JobDriver, CloseTwiceThenEveryHandleCallFindsNoScanner) {
  WithJobDriver(kBulus, [](JobDriverApi& api, DriverLogFolder& log) {
    AddJobScannerOf(kBulus, "C1");
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    uint32_t handle = api.Open();
    ASSERT_EQ(1u, handle);
    EXPECT_EQ(0, api.TerminateDriver());
    EXPECT_EQ(0, api.TerminateDriver());
    uint8_t data[300] = {};
    uintptr_t out = 0;
    void* ability = nullptr;
    NVMINIT_UNION init{};
    init.Version = 200;
    const struct {
      const char* entry;
      const char* exit;
      std::function<int32_t()> call;
    } calls[] = {
        {"=> ZELKTerminateDevice -------> HDevice = 1", "<= ZELKTerminateDevice ret=-2019",
         [&] { return api.TerminateDevice(0, &handle); }},
        {"=> ZELKResetDevice", "<= ZELKResetDevice ret=-2019", [&] { return api.ResetDevice(0, &handle); }},
        {"=> ZELKGetDeviceAbility -------> HDevice = 1", "<= ZELKGetDeviceAbility ret=-2019",
         [&] { return api.GetDeviceAbility(0, &handle, &ability); }},
        {"=> ZELKDeviceStatus -------> HDevice = 1", "<= ZELKDeviceStatus ret=-2019",
         [&] { return api.DeviceStatus(0, &handle); }},
        {"=>ZELKStopJob -------> HDevice = 1", "<=ZELKStopJob out = -2019",
         [&] { return api.StopJob(0, &handle); }},
        {"=> ZELKReadNVMData -------> HDevice = 1", "<= ZELKReadNVMData ret=-2019",
         [&] { return api.ReadNVMData(0, &handle, &out, 0); }},
        {"=> ZELKWriteNVMData -------> HDevice = 1", "<= ZELKWriteNVMData ret=-2019",
         [&] { return api.WriteNVMData(0, &handle, 0, 0, data, 1); }},
        {"=> InitializeNVM", "<= InitializeNVM ret=-2019",
         [&] { return api.InitializeNVM(0, &handle, &init); }},
        {"=> TestNVM -------> HDevice = 1", "<= TestNVM ret=-2019", [&] { return api.TestNVM(0, &handle); }},
    };
    for (const auto& c : calls) {
      SCOPED_TRACE(c.entry);
      log.Clear();
      EXPECT_EQ(kJobNoScanner, c.call());
      EXPECT_EQ(1, log.Count(c.entry)) << log.Text();
      EXPECT_EQ(1, log.Count(c.exit));
    }
    EXPECT_EQ(kJobNoScanner, api.InitializeDevice(0, nullptr, &handle));
  });
}

// Handle 0, a handle never issued and a null handle pointer: -2019 with both lines.
TEST(JobDriver, HandlesThatStandForNoDevice) {
  WithJobDriver(kBulus, [](JobDriverApi& api, DriverLogFolder& log) {
    AddJobScannerOf(kBulus, "H1");
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    ASSERT_EQ(1u, api.Open());
    uint32_t zero = 0, never = 5;
    for (uint32_t* handle : {&zero, &never, static_cast<uint32_t*>(nullptr)}) {
      log.Clear();
      EXPECT_EQ(kJobNoScanner, api.DeviceStatus(0, handle));
      EXPECT_TRUE(log.Has("=> ZELKDeviceStatus -------> HDevice = ")) << log.Text();
      EXPECT_TRUE(log.Has("<= ZELKDeviceStatus ret=-2019"));
    }
    EXPECT_EQ(0, api.TerminateDriver());
  });
}

// No device: 0, a count of 0 and a head without entries, with the driver closed or open.
TEST_P(JobDriverBuilds, DeviceListOfNoDevice) {
  WithJobDriver(GetParam(), [](JobDriverApi& api, DriverLogFolder&) {
    for (const bool open : {false, true}) {
      if (open) {
        ASSERT_EQ(0, api.InitializeDriver(0x1234));
      }
      DEVLIST* list = nullptr;
      uint32_t count = 9;
      EXPECT_EQ(0, api.GetDeviceList(0, &list, &count));
      EXPECT_EQ(0u, count);
      ASSERT_NE(nullptr, list);
      EXPECT_EQ(0, list->wReserved);
      EXPECT_EQ(nullptr, list->pEntries);
    }
    EXPECT_EQ(0, api.TerminateDriver());
  });
}

// Three devices: three entries linked in order, the build's ids in each name, the serial numbers
// telling them apart. With the driver closed a temporary manager lists them and the list outlives
// it; with the driver open the list is the manager's, logged entry by entry.
TEST_P(JobDriverBuilds, DeviceListOfThreeDevices) {
  const char* build = GetParam();
  WithJobDriver(build, [build](JobDriverApi& api, DriverLogFolder& log) {
    const char* serials[] = {"S-1", "S-2", "S-3"};
    for (const char* s : serials) AddJobScannerOf(build, s);
    const ZelkDeviceRow& row = ProfileOf(build).devices[0];
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open);
      if (open) {
        ASSERT_EQ(0, api.InitializeDriver(0x1234));
      }
      log.Clear();
      DEVLIST* list = nullptr;
      uint32_t count = 0;
      EXPECT_EQ(0, api.GetDeviceList(0, &list, &count));
      ASSERT_EQ(3u, count);
      const DEVLIST_ENTRY* e = list->pEntries;
      for (const char* s : serials) {
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(UsbDeviceName(build, s), e->DeviceName);
        EXPECT_STREQ(s, e->SerialNumber);
        EXPECT_STREQ("JOBSCANNER", e->ModelName);
        EXPECT_STREQ("usb", e->Interface);
        EXPECT_EQ(row.vendorId, e->VID);
        EXPECT_EQ(row.productId, e->PID);
        if (open) {
          EXPECT_TRUE(log.Has(" DeviceName = " + UsbDeviceName(build, s))) << log.Text();
        }
        e = e->next;
      }
      EXPECT_EQ(nullptr, e);
      EXPECT_EQ(0, api.GetDeviceList(0, nullptr, nullptr));  // null outputs are skipped
    }
    EXPECT_EQ(0, api.TerminateDriver());
  });
}

// Device open on the wire with the NVM block; the first device for a null target; the same
// target twice, the second time a reset; an unknown target; no handle pointer; a failed transfer.
TEST_P(JobDriverBuilds, InitializeDevice) {
  const char* build = GetParam();
  WithJobDriver(build, [build](JobDriverApi& api, DriverLogFolder&) {
    const int device =
        AddJobScannerOf(build, "O1", JobInquiryBuilder().byte(89, 0x10), JobNvmBuilder(2).distinct().bytes);
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    usbsim_log_clear(device);
    const uint32_t handle = api.Open();
    ASSERT_EQ(1u, handle);
    const std::vector<std::string> open = {
        "e2 12 34 00 00 00 00 00 00 00 05 00", "e2 12 34 00 00 00 00 00 00 00 a0 00",
        "a8 12 34 00 69 00 00 00 00 00 05 00", "a8 12 34 00 69 00 00 00 00 01 06 00"};
    EXPECT_EQ(open, SimCommandBlocks(device));
    usbsim_log_clear(device);
    EXPECT_EQ(handle, api.Open(UsbDeviceName(build, "o1").c_str()));
    std::vector<std::string> reset = open;
    reset.push_back("ff 12 34 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(reset, SimCommandBlocks(device));
    uint32_t untouched = 44;
    EXPECT_EQ(kJobNoScanner, api.InitializeDevice(0, const_cast<char*>("usb:0x1:0x2"), &untouched));
    EXPECT_EQ(44u, untouched);
    EXPECT_EQ(kJobParameterError, api.InitializeDevice(0, nullptr, nullptr));
    EXPECT_EQ(0, api.TerminateDriver());

    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    ASSERT_EQ(0, usbsim_rule(device, "on INQUIRY: fail data EIO"));
    uint32_t failed = 0;
    EXPECT_EQ(kJobSystemError, api.InitializeDevice(0, nullptr, &failed));
    EXPECT_EQ(0, api.TerminateDriver());
  });
}

// The ability record of the build's pointer size, a refused reply version with its line, and a
// second request that frees the first record.
TEST_P(JobDriverBuilds, AbilityStatusAndNvm) {
  const char* build = GetParam();
  WithJobDriver(build, [build](JobDriverApi& api, DriverLogFolder& log) {
    const JobNvmBuilder nvm = JobNvmBuilder(2).distinct();
    const int device =
        AddJobScannerOf(build, "A1", JobInquiryBuilder().byte(89, 0x1E).byte(98, 0x40), nvm.bytes);
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    uint32_t handle = api.Open();
    ASSERT_EQ(1u, handle);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(0, api.GetDeviceAbility(0, &handle, &first));
    ASSERT_EQ(0, api.GetDeviceAbility(0, &handle, &second));
    const DEVICEABILITY200* a = static_cast<const DEVICEABILITY200*>(second);
    EXPECT_EQ(200, +a->Version);
    EXPECT_EQ(sizeof(void*) == 4 ? 222 : 242, +a->Size);
    EXPECT_STREQ("JOBSCANNER", a->ModelName);
    EXPECT_EQ(0x4u, +a->CapabilityFlagsA);

    usbsim_log_clear(device);
    EXPECT_EQ(0, api.DeviceStatus(0, &handle));
    EXPECT_EQ((std::vector<std::string>{"e3 12 34 00 00 00 00 00 00 00 2c 01"}), SimCommandBlocks(device));
    ASSERT_EQ(0, usbsim_rule(device, "on REQUEST_SENSE: sense key=3 asc=0x80 ascq=0x01"));
    EXPECT_EQ(kJobPaperJam, api.DeviceStatus(0, &handle));

    uintptr_t out = 0;
    ASSERT_EQ(0, api.ReadNVMData(0, &handle, &out, 0));
    const NVMDATA_V2* block = reinterpret_cast<const NVMDATA_V2*>(out);
    EXPECT_EQ(200, +block->Version);
    EXPECT_EQ(262, +block->Size);
    NVMDATA_V2 copy;
    memcpy(&copy, block, sizeof copy);
    usbsim_log_clear(device);
    ASSERT_EQ(0, api.WriteNVMData(0, &handle, 0, 0, &copy, 1));
    ASSERT_EQ(1u, SimExchanges(device).size());
    EXPECT_EQ(HexText(nvm.WholeWrite(0x1234, 20)), HexText(SimExchanges(device)[0].dataOut));
    std::vector<uint8_t> now(262);
    usbsim_get_bytes(device, "read.0x69", now.data(), 262);
    EXPECT_EQ(nvm.bytes, now);

    // Today's date goes into the block that ZELKInitializeNVM writes.
    time_t t = time(nullptr);
    struct tm today;
    localtime_r(&t, &today);
    NVMINIT_UNION init{};
    init.Version = 200;
    usbsim_log_clear(device);
    ASSERT_EQ(0, api.InitializeNVM(0, &handle, &init));
    const std::vector<uint8_t> sent = SimExchanges(device).back().dataOut;
    const auto word = [&](const char* field) {
      const size_t at = static_cast<size_t>(nvm.At(field) + 2);
      return (sent[at] << 8) | sent[at + 1];
    };
    EXPECT_EQ(today.tm_year + 1900, word("BornYear"));
    EXPECT_EQ(today.tm_mon + 1, word("BornMonth"));
    EXPECT_EQ(15, word("PowerSavingTime"));

    JobInquiryBuilder v1;
    v1.version(1);
    usbsim_set_bytes(device, "inquiry", v1.data(), v1.size());
    log.Clear();
    EXPECT_EQ(kJobParameterError, api.GetDeviceAbility(0, &handle, &first));
    EXPECT_TRUE(log.Has("Error , not support inquiry version: 1")) << log.Text();
    EXPECT_EQ(0, api.TerminateDriver());
  });
}

// The parameter exports through the file: the lamp read and the stored parameter, the lamp
// switched on (-2009, then ready), a refused parameter with its line, the processing and gamma
// setters that send nothing.
TEST_P(JobDriverBuilds, ParameterExports) {
  const char* build = GetParam();
  WithJobDriver(build, [build](JobDriverApi& api, DriverLogFolder& log) {
    const int device = AddJobScannerOf(build, "S1",
                                       JobInquiryBuilder()
                                           .scanMethods(0xFF)
                                           .maxResolution(600)
                                           .maxVertical(600, 600)
                                           .minResolution(50)
                                           .byte(88, 0x20)
                                           .byte(98, 1));
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    uint32_t handle = api.Open();
    ASSERT_EQ(1u, handle);
    SCANPARAMETER_UNION p{};
    p.Version = 200;
    p.Size = sizeof p;
    p.Width = p.PixelNum = 2550;
    p.Length = p.LineNum = 3300;
    p.XRes = p.YRes = 300;
    p.ScanMode = 2;
    p.ScanMethod = 1;
    p.BitsPerPixel = 8;
    usbsim_log_clear(device);
    EXPECT_EQ(0, api.SetParameter(0, &handle, &p));
    EXPECT_EQ((std::vector<std::string>{"a8 12 34 00 a0 00 00 00 00 00 05 00"}), SimCommandBlocks(device));

    usbsim_set_value(device, "lamp", 0);
    usbsim_log_clear(device);
    EXPECT_EQ(kJobWarmUp, api.SetParameter(0, &handle, &p));
    ASSERT_EQ(2u, SimExchanges(device).size());
    EXPECT_EQ("aa 12 34 00 a0 00 00 00 00 00 05 00", HexText(SimExchanges(device)[1].command));
    EXPECT_EQ("00 00 01 05 01", HexText(SimExchanges(device)[1].dataOut));
    EXPECT_EQ(0, api.SetParameter(0, &handle, &p));
    // A lamp the scanner refuses to switch on leaves the code of its sense (a cover open).
    usbsim_set_value(device, "lamp", 0);
    ASSERT_EQ(0, usbsim_rule(device, "SEND: check 0x8002 key=3"));
    EXPECT_EQ(-2014, api.SetParameter(0, &handle, &p));
    usbsim_set_value(device, "lamp", 1);
    EXPECT_EQ(0, api.SetParameter(0, &handle, &p));

    p.PixelNum = 2551;
    p.ScanMode = 0x8000000;
    EXPECT_EQ(kJobParameterError, api.SetParameter(0, &handle, &p));
    EXPECT_TRUE(log.Has("Check Scan Parameter error = Unknown scan mode")) << log.Text();

    usbsim_log_clear(device);
    HWIMAGEPROCPARAMETER_UNION hw{};
    hw.Version = 200;
    hw.Rotate = 1;
    EXPECT_EQ(0, api.SetHWProcess(0, &handle, &hw, 0));
    EXPECT_EQ(kJobParameterError, api.SetHWProcess(0, &handle, &hw, 3));
    std::vector<uint8_t> table(256, 9);
    EXPECT_EQ(0, api.SetGamma(0, &handle, table.data(), 256, 8, 0, 0));
    EXPECT_EQ(kJobParameterError, api.SetGamma(0, &handle, table.data(), 256, 8, 0, 3));
    EXPECT_TRUE(SimExchanges(device).empty());
    EXPECT_TRUE(log.Has(" Turn on HW image process"));
    EXPECT_TRUE(log.Has("<= ZELKSetGamma ret=-2005"));
    EXPECT_EQ(0, api.TerminateDriver());
  });
}

INSTANTIATE_TEST_SUITE_P(JobBuilds, JobDriverBuilds, ::testing::Values(kBulus, kMetos),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 5);
                         });

// A fixed-page gray job through each build's exports: ZELKStartJob, ZELKSetParameter, ZELKStartScan
// with a recording callback, ZELKStopScan and ZELKStopJob. Four calls of 50,000 bytes and 50 lines,
// the last with the end of page, the simulator's bytes in order; no leak after the driver is closed.
TEST_P(JobDriverBuilds, FixedPagesThroughTheExports) {
  const char* build = GetParam();
  WithJobDriver(build, [build](JobDriverApi& api, DriverLogFolder&) {
    const int device = AddJobFeederScannerOf(build, "F1");
    ASSERT_EQ(0, usbsim_rule(device, "image 1048576 fill=ramp repeat=10000"));
    ASSERT_EQ(0, usbsim_rule(device, "READ dt=0 #3: check 0x8004 info=26000 width=1000 height=200 bpl=1000"));
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    uint32_t handle = api.Open();
    ASSERT_EQ(1u, handle);
    SCANPARAMETER_UNION p = FixedGrayFeederPage(100, 1000, 200);
    p.JobPages = 1;
    ASSERT_EQ(0, api.StartJob(0, &handle));
    ASSERT_EQ(0, api.SetParameter(0, &handle, &p));
    JobCallbackRecorder recorder;
    ASSERT_EQ(0, api.StartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 50000));
    ASSERT_TRUE(recorder.WaitForLastCall());
    EXPECT_EQ(0, api.StopScan(0, &handle, 0));
    EXPECT_EQ(0, api.StopJob(0, &handle));
    const std::vector<JobCallbackCall> calls = recorder.Calls();
    ASSERT_EQ(4u, calls.size());
    std::vector<uint8_t> expected;
    for (uint32_t n : {87000u, 87000u, 26000u})
      for (uint32_t i = 0; i < n; ++i) expected.push_back(static_cast<uint8_t>(i));
    for (size_t k = 0; k < calls.size(); ++k) {
      EXPECT_EQ(50000u, calls[k].size);
      EXPECT_EQ(50, calls[k].lines);
      EXPECT_EQ(k == 3, calls[k].Has(-2022));
    }
    EXPECT_EQ(expected, recorder.Bytes());
    EXPECT_EQ(0, usbsim_violations(device));
    EXPECT_EQ(0, api.TerminateDriver());
  });
}

}  // namespace
