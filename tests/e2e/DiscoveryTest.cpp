// The device list and selection exports of a driver loaded by file name: GetDeviceList in its
// modes, SelectDevice before and after InitializeScanner, and GetOperatingDeviceName.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverHarness.h"
#include "DriverLog.h"
#include "SimScanner.h"
#include "UsbSimTranscript.h"

namespace {

// Scanners of the reference build with the serial numbers given, on a fresh simulator.
std::vector<int> AddScanners(const std::vector<const char*>& serials, const char* build = kDarul) {
  usbsim_reset();
  // Filled in the order of the serials, so devices[i] is the simulator's handle for serials[i].
  std::vector<int> devices;
  for (const char* serial : serials)
    devices.push_back(AddSimScannerOf(ProfileOf(build), InquiryBuilder(), NvmWireBuilder().serial(serial)));
  return devices;
}

// The device name that the driver reports as current.
std::string OperatingName(const DriverApi& api) {
  char name[256];
  EXPECT_EQ(1, api.GetOperatingDeviceName(name, sizeof name));
  return name;
}

// Tells whether the driver sent this device an INQUIRY (12) with an allocation length of a5, 165
// bytes. The tests take it as the sign that the device was bound. It sees only what was logged
// since the last usbsim_log_clear, and the whole block must match.
bool SentFullInquiry(int device) {
  for (const std::string& block : SimCommandBlocks(device))
    if (block == "12 00 00 00 a5 00 00 00 00 00") return true;
  return false;
}

TEST(E2EDeviceList, WorksBeforeInitializeDriverAndClosesTheLogAgain) {
  EXPECT_IN_CHILD([] {
    AddScanners({"SER1"});
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    {
      // InitializeDriver has not run yet, so the entry and exit lines counted below need
      // GetDeviceList to open the log by itself. The inner block ends this configuration before
      // the next one is made.
      ScopedDriverConfig config(1);
      DeviceInformation* list = nullptr;
      uint32_t count = 0;
      ASSERT_EQ(1, api.GetDeviceList(&list, &count, 0));
      EXPECT_EQ(1u, count);
      EXPECT_EQ(1, api.DestroyDeviceList(list));
      EXPECT_EQ(1, config.Count("=> GetDeviceList "));
      EXPECT_EQ(1, config.Count("<= GetDeviceList ret=1"));
    }
    // A closed log is opened afresh by InitializeDriver, from the configuration of that moment.
    ScopedDriverConfig later(1);
    EXPECT_EQ(1, api.InitializeDriver());
    EXPECT_TRUE(later.Has("=> InitializeDriver "));
    EXPECT_EQ(1, api.TerminateDriver());
    UnloadDriver(&api);
  });
}

TEST(E2EDeviceList, ModeZeroListsTheConnectedScanners) {
  EXPECT_IN_CHILD([] {
    AddScanners({"SER1", "SER2"});
    const ZelkDeviceRow& row = ProfileOf(kDarul).devices[0];
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    DeviceInformation* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(1, api.GetDeviceList(&list, &count, 0));
    ASSERT_EQ(2u, count);
    // The list is one array that the host walks by index, so the record size is part of the binary
    // interface; another size would shift each entry after the first.
    ASSERT_EQ(1024u, sizeof list[0]);
    const char* serials[] = {"SER1", "SER2"};
    for (uint32_t i = 0; i < count; ++i) {
      const DeviceInformation& d = list[i];
      EXPECT_EQ(UsbDeviceName(kDarul, serials[i]), d.szDeviceName);
      EXPECT_STREQ("MAKER", d.szVendor);
      EXPECT_STREQ("DOCSCANNER", d.szProduct);
      EXPECT_STREQ(serials[i], d.szSerialNumber);
      // The ids lie in bAddress with the low byte first, vendor in bytes 0 and 1 and product in 2
      // and 3: an id of 0x1234 would be stored as 34 12.
      EXPECT_EQ(row.vendorId, d.bAddress[0] | d.bAddress[1] << 8);
      EXPECT_EQ(row.productId, d.bAddress[2] | d.bAddress[3] << 8);
      EXPECT_EQ(1u, d.dwBusType);
      EXPECT_EQ(0xA8, d.bSource);
    }
    // The name is in upper-case hexadecimal with the build's ids.
    char expected[64];
    // Spelled out here without UsbDeviceName, so that a mistake in that helper cannot hide the
    // same mistake in the driver.
    snprintf(expected, sizeof expected, "usb:0x%04X:0x%04X:SER1", row.vendorId, row.productId);
    EXPECT_STREQ(expected, list[0].szDeviceName);
    EXPECT_EQ(1, api.DestroyDeviceList(list));
    // Comes after DestroyDeviceList, since a list still held at this point would count as a leak.
    ExpectNoLeaks();
    UnloadDriver(&api);
  });
}

TEST(E2EDeviceList, ModeOneListsTheDeviceTable) {
  // For each build the entries expected in order; names[i] and kinds[i] describe the same entry.
  // Kind 1 goes with a usb name and 513 with the tcpip name.
  const struct {
    const char* build;
    std::vector<std::string> names;
    std::vector<uint32_t> kinds;
  } cases[] = {
      {kDarul, {UsbDeviceName(kDarul, "")}, {1}},
      {"MuxixN_x64-0.9.2015.326",
       {UsbDeviceName("MuxixN_x64-0.9.2015.326", ""), "tcpip:0.0.0.0:0::"},
       {1, 513}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    EXPECT_IN_CHILD([&] {
      // A scanner with a serial number is connected, yet the checks below expect empty serial and
      // vendor fields: mode 1 describes the build's table and not what is plugged in.
      AddScanners({"SER1"}, c.build);
      DriverApi api = LoadDriver(DeliverablePath(c.build));
      DeviceInformation* list = nullptr;
      uint32_t count = 0;
      ASSERT_EQ(1, api.GetDeviceList(&list, &count, 1));
      ASSERT_EQ(c.names.size(), count);
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(c.names[i], list[i].szDeviceName);
        EXPECT_EQ(c.kinds[i], list[i].dwBusType);
        EXPECT_STREQ("", list[i].szSerialNumber);
        EXPECT_STREQ("", list[i].szVendor);
        // Mode 0 gives 0xA8 here for a connected scanner; an entry from the table has 0.
        EXPECT_EQ(0, list[i].bSource);
      }
      const ZelkDeviceRow& row = ProfileOf(c.build).devices[0];
      EXPECT_EQ(row.productId, list[0].bAddress[2] | list[0].bAddress[3] << 8);
      api.DestroyDeviceList(list);
      UnloadDriver(&api);
    });
  }
}

TEST(E2EDeviceList, OtherModesGiveNoList) {
  EXPECT_IN_CHILD([] {
    AddScanners({"SER1"});
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    // A non-null pointer and a count of 7 go in, so the null and the 0 checked below must have
    // been written by the driver. The pointer is never dereferenced.
    DeviceInformation* list = reinterpret_cast<DeviceInformation*>(&api);
    uint32_t count = 7;
    EXPECT_EQ(1, api.GetDeviceList(&list, &count, 2));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, count);
    UnloadDriver(&api);
  });
}

TEST(E2ESelectDevice, BeforeInitializeScannerNamesTheDeviceToBind) {
  EXPECT_IN_CHILD([] {
    std::vector<int> devices = AddScanners({"SER1", "SER2"});
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    // There is no device to switch to yet, so the call just keeps the name and answers 1;
    // InitializeScanner acts on it.
    EXPECT_EQ(1, api.SelectDevice(UsbDeviceName(kDarul, "SER2").c_str()));
    ASSERT_EQ(1, api.InitializeScanner());
    EXPECT_EQ(UsbDeviceName(kDarul, "SER2"), OperatingName(api));
    // SER1 comes first in the list, so this shows that the driver went straight to SER2 and did
    // not bind the first device and then switch.
    EXPECT_FALSE(SentFullInquiry(devices[0]));
    EXPECT_TRUE(SentFullInquiry(devices[1]));
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2ESelectDevice, AfterInitializeScannerSwitchesByName) {
  EXPECT_IN_CHILD([] {
    std::vector<int> devices = AddScanners({"SER1", "SER2"});
    const ZelkDeviceRow& row = ProfileOf(kDarul).devices[0];
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    // With no name selected beforehand, InitializeScanner binds the first device.
    EXPECT_EQ(UsbDeviceName(kDarul, "SER1"), OperatingName(api));

    // Upper-case bus word and hexadecimal prefixes name the same device.
    char upper[64];
    snprintf(upper, sizeof upper, "USB:0X%04X:0X%04X:SER2", row.vendorId, row.productId);
    // Cleared so that the INQUIRY found below can only come from this selection.
    usbsim_log_clear(devices[1]);
    EXPECT_EQ(1, api.SelectDevice(upper));
    EXPECT_EQ(UsbDeviceName(kDarul, "SER2"), OperatingName(api));
    EXPECT_TRUE(SentFullInquiry(devices[1]));

    // Selecting the current device again exchanges nothing.
    usbsim_log_clear(devices[0]);
    // Both logs are emptied, so a count of 0 for each device covers the repeated selection alone.
    usbsim_log_clear(devices[1]);
    EXPECT_EQ(1, api.SelectDevice(UsbDeviceName(kDarul, "SER2").c_str()));
    EXPECT_EQ(0, usbsim_exchange_count(devices[0]));
    EXPECT_EQ(0, usbsim_exchange_count(devices[1]));

    // An empty name is the first device; so is an empty serial field, which every device matches.
    EXPECT_EQ(1, api.SelectDevice(""));
    EXPECT_EQ(UsbDeviceName(kDarul, "SER1"), OperatingName(api));
    // Goes back to SER2 first; otherwise SER1 would already be current and the next selection
    // would prove nothing.
    EXPECT_EQ(1, api.SelectDevice(UsbDeviceName(kDarul, "SER2").c_str()));
    EXPECT_EQ(1, api.SelectDevice((UsbDeviceName(kDarul, "") + ":").c_str()));
    EXPECT_EQ(UsbDeviceName(kDarul, "SER1"), OperatingName(api));
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

// A serial field "X" matches only the devices whose serial number is empty or occurs within "X".
TEST(E2ESelectDevice, SerialFieldFiltersTheDevices) {
  EXPECT_IN_CHILD([] {
    AddScanners({"AB", "X"});
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    // The first device is passed over because "AB" does not occur within "X"; the second matches.
    // Were the serial field ignored, "AB" would be selected.
    EXPECT_EQ(1, api.SelectDevice((UsbDeviceName(kDarul, "") + ":X").c_str()));
    EXPECT_EQ(UsbDeviceName(kDarul, "X"), OperatingName(api));
    // Neither "AB" nor "X" occurs within "Y", so no device is left and the call fails with 2019.
    EXPECT_EQ(0, api.SelectDevice((UsbDeviceName(kDarul, "") + ":Y").c_str()));
    EXPECT_EQ(2019, api.LongStatus());
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2ESelectDevice, UnknownAndOverlongNamesSelectNothing) {
  // 300 characters: the device's ids and a serial field that the filter cuts to 127 characters.
  const std::string base = UsbDeviceName(kDarul, "") + ":";
  const std::string overlong = base + std::string(300 - base.size(), 'Z');
  // Three ways to miss: ids that the connected scanner does not have, a text that is no device
  // name, and the right ids with a serial field in which "SER1" does not occur.
  for (const std::string& name : {std::string("usb:0x0001:0x0002"), std::string("nothing"), overlong}) {
    SCOPED_TRACE(name.substr(0, 40));
    EXPECT_IN_CHILD([&] {
      std::vector<int> devices = AddScanners({"SER1"});
      DriverApi api = LoadDriver(DeliverablePath(kDarul));
      ASSERT_EQ(1, api.InitializeDriver());
      ASSERT_EQ(1, api.InitializeScanner());
      EXPECT_EQ(0, api.SelectDevice(name.c_str()));
      EXPECT_EQ(129, api.ShortStatus());
      EXPECT_EQ(2019, api.LongStatus());
      // A failed selection keeps the current device, so the host can go on with SER1.
      EXPECT_EQ(UsbDeviceName(kDarul, "SER1"), OperatingName(api));
      api.TerminateDriver();
      // Before InitializeScanner the name is only kept, and then binds nothing.
      ASSERT_EQ(1, api.InitializeDriver());
      // The same name that failed above answers 1 here, because nothing is looked up yet. The
      // error surfaces in InitializeScanner, which does not fall back to the first device.
      EXPECT_EQ(1, api.SelectDevice(name.c_str()));
      EXPECT_EQ(0, api.InitializeScanner());
      EXPECT_EQ(2019, api.LongStatus());
      api.TerminateDriver();
      UnloadDriver(&api);
    });
  }
}

TEST(E2EOperatingDeviceName, CutsToTheBufferAndWritesNothingForLengthZero) {
  EXPECT_IN_CHILD([] {
    AddScanners({"SER1"});
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    char buffer[16];
    memset(buffer, 0x55, sizeof buffer);
    // The length counts the terminator: 8 leaves room for 7 characters and the zero, and buffer[8]
    // must keep its fill byte.
    EXPECT_EQ(1, api.GetOperatingDeviceName(buffer, 8));
    EXPECT_EQ(UsbDeviceName(kDarul, "SER1").substr(0, 7), std::string(buffer));
    EXPECT_EQ(0x55, static_cast<uint8_t>(buffer[8]));
    memset(buffer, 0x55, sizeof buffer);
    // Starting 4 bytes in leaves fill bytes on both sides, so a write just before or after the
    // block is caught too, such as a terminator put at index -1 for length 0.
    char* block = buffer + 4;
    EXPECT_EQ(1, api.GetOperatingDeviceName(block, 0));
    for (uint8_t b : buffer) EXPECT_EQ(0x55, b);
    api.TerminateDriver();
    // Without a device list the name is empty.
    memset(buffer, 0x55, sizeof buffer);
    // After TerminateDriver the call still answers 1, so a host has to test for an empty name to
    // learn that there is no device.
    EXPECT_EQ(1, api.GetOperatingDeviceName(buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    UnloadDriver(&api);
  });
}

}  // namespace
