// The device services of a driver loaded by file name: the calibration cycle from InitializeDriver
// on through GetLastStatusCode, the NVM round trip, and the guard without a current device.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverHarness.h"
#include "SimScanner.h"
#include "UsbSimTranscript.h"

namespace {

template <typename Fn>
Fn Export(const DriverApi& api, const char* name) {
  Fn fn = reinterpret_cast<Fn>(dlsym(api.handle, name));
  EXPECT_NE(nullptr, reinterpret_cast<void*>(fn)) << "missing export " << name;
  return fn;
}

struct ServiceApi {
  explicit ServiceApi(const DriverApi& api)
      : DoCalibrationData(Export<int (*)()>(api, "DoCalibrationData")),
        ResetCalibrationData(Export<int (*)(uint16_t*)>(api, "ResetCalibrationData")),
        GetLastStatusCode(Export<int (*)(uint8_t*, int32_t*)>(api, "GetLastStatusCode")),
        ReadNVMData(Export<int (*)(NVMDATA*)>(api, "ReadNVMData")),
        WriteNVMData(Export<int (*)(const NVMDATA*)>(api, "WriteNVMData")),
        LampOn(Export<int (*)()>(api, "LampOn")) {}
  int32_t LastStatus() const {
    int32_t code = 12345;
    EXPECT_EQ(1, GetLastStatusCode(nullptr, &code));
    return code;
  }
  int (*DoCalibrationData)();
  int (*ResetCalibrationData)(uint16_t*);
  int (*GetLastStatusCode)(uint8_t*, int32_t*);
  int (*ReadNVMData)(NVMDATA*);
  int (*WriteNVMData)(const NVMDATA*);
  int (*LampOn)();
};

TEST(E2EDeviceServices, CalibrationCycleFromInitializeDriverOn) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    int device = AddSimScannerOf(ProfileOf(kDarul), InquiryBuilder(), NvmWireBuilder().serial("SER1"));
    ASSERT_EQ(0, usbsim_set_value(device, "calibration.busy_polls", 1));
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ServiceApi services(api);
    ASSERT_EQ(1, api.InitializeDriver());
    EXPECT_EQ(0, services.DoCalibrationData());
    EXPECT_EQ(3011, api.LongStatus());
    EXPECT_EQ(254, api.ShortStatus());
    ASSERT_EQ(1, api.InitializeScanner());
    ASSERT_EQ(0, services.DoCalibrationData());
    usbsim_log_clear(device);
    EXPECT_EQ(-2002, services.LastStatus());
    EXPECT_EQ(0, services.LastStatus());
    EXPECT_EQ((std::vector<std::string>{"2a 00 60 00 00 00 00 00 04 00", "28 00 6d 00 0a 0d 00 00 04 00",
                                        "28 00 6d 00 0a 0d 00 00 04 00"}),
              SimCommandBlocks(device));
    EXPECT_EQ(0, api.LongStatus());
    EXPECT_EQ(1, services.DoCalibrationData());
    uint16_t value = 0;
    ASSERT_EQ(1, services.ResetCalibrationData(&value));
    EXPECT_EQ(0, services.DoCalibrationData());
    // A new driver start clears the finished calibration too.
    ASSERT_EQ(1, api.TerminateDriver());
    ASSERT_EQ(1, api.InitializeDriver());
    EXPECT_EQ(0, services.DoCalibrationData());
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2EDeviceServices, NvmRoundTripAndTheGuard) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    int device = AddSimScannerOf(ProfileOf(kDarul), InquiryBuilder(), NvmWireBuilder().serial("SER1"));
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ServiceApi services(api);
    ASSERT_EQ(1, api.InitializeDriver());
    NVMDATA nvm;
    EXPECT_EQ(0, services.ReadNVMData(&nvm));  // no current device yet
    EXPECT_EQ(2019, api.LongStatus());
    EXPECT_EQ(0, services.LampOn());
    ASSERT_EQ(1, api.InitializeScanner());
    ASSERT_EQ(1, services.ReadNVMData(&nvm));
    EXPECT_STREQ("SER1", nvm.SN);
    nvm.BornYear = 2015;
    usbsim_log_clear(device);
    ASSERT_EQ(1, services.WriteNVMData(&nvm));
    const std::vector<std::string> blocks = SimCommandBlocks(device);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(0u, blocks[0].find("2a 00 85 00 00 0"));
    NVMDATA back;
    ASSERT_EQ(1, services.ReadNVMData(&back));
    EXPECT_EQ(0, memcmp(&nvm, &back, sizeof nvm));
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

}  // namespace
