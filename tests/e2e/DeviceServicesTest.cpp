// The device services of a driver loaded by file name: the calibration cycle from InitializeDriver
// on through GetLastStatusCode, the NVM round trip, the guard without a current device, and the
// status words around GeneralOperation's tagged data.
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

// Looks the export up in the loaded driver. EXPECT is used because an ASSERT cannot stand in a
// function that returns a value, so a missing export fails the test but still comes back as a null
// pointer.
template <typename Fn>
Fn Export(const DriverApi& api, const char* name) {
  Fn fn = reinterpret_cast<Fn>(dlsym(api.handle, name));
  EXPECT_NE(nullptr, reinterpret_cast<void*>(fn)) << "missing export " << name;
  return fn;
}

// Binds exports that DriverApi has no members for. The pointers come from the driver's open
// handle, so they must not be called after UnloadDriver has closed it.
struct ServiceApi {
  explicit ServiceApi(const DriverApi& api)
      : DoCalibrationData(Export<int (*)()>(api, "DoCalibrationData")),
        ResetCalibrationData(Export<int (*)(uint16_t*)>(api, "ResetCalibrationData")),
        GetLastStatusCode(Export<int (*)(uint8_t*, int32_t*)>(api, "GetLastStatusCode")),
        ReadNVMData(Export<int (*)(NVMDATA*)>(api, "ReadNVMData")),
        WriteNVMData(Export<int (*)(const NVMDATA*)>(api, "WriteNVMData")),
        LampOn(Export<int (*)()>(api, "LampOn")),
        GeneralOperation(Export<int (*)(uint8_t, uint16_t, uint32_t, uint16_t, void*)>(api, "GeneralOperation")) {}
  int32_t LastStatus() const {
    // A start value that no check here expects, so a call that answers 1 without writing the code
    // shows up in the comparison.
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
  int (*GeneralOperation)(uint8_t, uint16_t, uint32_t, uint16_t, void*);
};

TEST(E2EDeviceServices, CalibrationCycleFromInitializeDriverOn) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    int device = AddSimScannerOf(ProfileOf(kDarul), InquiryBuilder(), NvmWireBuilder().serial("SER1"));
    // One busy poll makes the two LastStatus calls below differ: the first gives -2002 while the
    // calibration is busy, the second 0 once it has finished.
    ASSERT_EQ(0, usbsim_set_value(device, "calibration.busy_polls", 1));
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ServiceApi services(api);
    ASSERT_EQ(1, api.InitializeDriver());
    // Before InitializeScanner the 0 comes with the status pair 254/3011; afterwards the same 0
    // just says that no calibration has finished.
    EXPECT_EQ(0, services.DoCalibrationData());
    EXPECT_EQ(3011, api.LongStatus());
    EXPECT_EQ(254, api.ShortStatus());
    ASSERT_EQ(1, api.InitializeScanner());
    ASSERT_EQ(0, services.DoCalibrationData());
    // Drops the start-up exchanges, so that the log holds just what the two status calls send.
    usbsim_log_clear(device);
    EXPECT_EQ(-2002, services.LastStatus());
    EXPECT_EQ(0, services.LastStatus());
    // SEND (2a) goes out once and READ (28) twice, each with a transfer length of 4. Asking for
    // the status is thus what starts the calibration, and the second call polls without starting
    // it again.
    EXPECT_EQ((std::vector<std::string>{"2a 00 60 00 00 00 00 00 04 00", "28 00 6d 00 0a 0d 00 00 04 00",
                                        "28 00 6d 00 0a 0d 00 00 04 00"}),
              SimCommandBlocks(device));
    // The busy code -2002 went out through GetLastStatusCode alone and leaves no error in the
    // driver's status.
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
    // LampOn stands behind the same guard as the NVM calls and answers 0 until InitializeScanner
    // has bound a device.
    EXPECT_EQ(0, services.LampOn());
    ASSERT_EQ(1, api.InitializeScanner());
    ASSERT_EQ(1, services.ReadNVMData(&nvm));
    EXPECT_STREQ("SER1", nvm.SN);
    // Changing a field makes the record differ from the scanner's, so the comparison at the end
    // fails if the write never arrived.
    nvm.BornYear = 2015;
    usbsim_log_clear(device);
    ASSERT_EQ(1, services.WriteNVMData(&nvm));
    const std::vector<std::string> blocks = SimCommandBlocks(device);
    ASSERT_EQ(1u, blocks.size());
    // Compares the start of the block only, which leaves the low digit of byte 5 and the transfer
    // length open.
    EXPECT_EQ(0u, blocks[0].find("2a 00 85 00 00 0"));
    NVMDATA back;
    ASSERT_EQ(1, services.ReadNVMData(&back));
    EXPECT_EQ(0, memcmp(&nvm, &back, sizeof nvm));
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

// A tagged READ that the scanner refuses or whose transfer fails answers 1 with a zero buffer and
// leaves the status pair as it was; a failed tagged SEND sets the pair to the exchange's status.
TEST(E2EDeviceServices, ARefusedTaggedReadLeavesTheStatus) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    const char* const kDoril = "Doril_x64-0.9.2015.707";
    const int device = AddSimScannerOf(ProfileOf(kDoril), InquiryBuilder().setBits(128, 0x08), NvmWireBuilder());
    const uint8_t wire[4] = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(0, usbsim_set_bytes(device, "read.0xD2.0x0123", wire, sizeof wire));
    DriverApi api = LoadDriver(DeliverablePath(kDoril));
    ServiceApi services(api);
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    std::vector<uint8_t> buffer(4, 0xCC);
    // Operation 1 reads and 2 sends. The count of 2 is in 16-bit items, so 4 bytes are filled, and
    // each item is swapped from wire order: 12 34 56 78 arrives as 34 12 78 56.
    ASSERT_EQ(1, services.GeneralOperation(1, 0x0123, 3, 2, buffer.data()));
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56}), buffer);
    for (const char* rule : {"READ dt=0xD2: check 0x8002 key=3", "READ dt=0xD2: fail data EIO"}) {
      SCOPED_TRACE(rule);
      ASSERT_EQ(0, usbsim_renew(device));
      // The data is there for the taking, so the zeros expected below come from the failed READ
      // and not from a missing value.
      ASSERT_EQ(0, usbsim_set_bytes(device, "read.0xD2.0x0123", wire, sizeof wire));
      uint8_t table[2] = {};  // a button table too short for its size: 151/2005
      // Plants a known error first; with a status of 0 beforehand, a READ that cleared the pair
      // could not be told from one that left it alone.
      ASSERT_EQ(0, services.GeneralOperation(2, 0x4012, 2, sizeof table, table));
      ASSERT_EQ(2005, api.LongStatus());
      ASSERT_EQ(0, usbsim_rule(device, rule));
      buffer.assign(4, 0xCC);
      EXPECT_EQ(1, services.GeneralOperation(1, 0x0123, 3, 2, buffer.data()));
      EXPECT_EQ(std::vector<uint8_t>(4, 0), buffer);
      EXPECT_EQ(151, api.ShortStatus());
      EXPECT_EQ(2005, api.LongStatus());
    }
    ASSERT_EQ(0, usbsim_rule(device, "SEND dt=0xD2: check 0x8002 key=3"));
    // The answer is 1 although the SEND is refused, so the failure can be seen only in the status
    // pair.
    EXPECT_EQ(1, services.GeneralOperation(2, 0x0123, 3, 2, buffer.data()));
    EXPECT_EQ(104, api.ShortStatus());
    EXPECT_EQ(2014, api.LongStatus());
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

}  // namespace
