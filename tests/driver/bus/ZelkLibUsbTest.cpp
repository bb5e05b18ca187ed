// The shared libusb helpers in the two open styles: the classic drivers' (reset, the pipes on one
// line, failures without libusb's error number, a device logged by the walk only when its ids
// match) and the job driver's (no reset, the control endpoint named, a line per pipe, the error
// numbers, every device logged by the walk).
#include <gtest/gtest.h>
#include <usb.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "SimScannerDevices.h"
#include "TestProfile.h"
#include "UsbSimTranscript.h"
#include "bus/ZelkLibUsb.h"

namespace {

// Checks the shared libusb helpers against the USB simulator, running the same steps in the
// classic and the job open style. One test reads the pipes of a hand-built descriptor tree, one
// opens a simulated scanner with and without a failing step, and one walks two devices to reach
// the second. Each compares the log messages, and the latter two also compare the calls the
// simulator recorded. The simulator is reset around each test so that devices and failure rules do
// not carry over.
class ZelkLibUsbTest : public ::testing::Test {
 protected:
  void SetUp() override { usbsim_reset(); }
  void TearDown() override { usbsim_reset(); }
};

const char kPrefix[] = "LibUsbInitializeZelkSCSIInterface - ";

// Interface 0 of a hand-built device (configuration value 1, never opened: the simulator opens
// only its own devices) with a control, a bulk-in, a bulk-out and an interrupt-in endpoint.
TEST_F(ZelkLibUsbTest, EachStyleLogsThePipesItsOwnWay) {
  usb_endpoint_descriptor endpoints[4] = {};
  // Each pair is an endpoint address and its transfer type. Bit 7 of the address gives the
  // direction: 0x81 is endpoint 1 inwards, 0x02 is endpoint 2 outwards.
  const uint8_t kinds[4][2] = {{0x00, USB_ENDPOINT_TYPE_CONTROL},
                               {0x81, USB_ENDPOINT_TYPE_BULK},
                               {0x02, USB_ENDPOINT_TYPE_BULK},
                               {0x83, USB_ENDPOINT_TYPE_INTERRUPT}};
  for (int i = 0; i < 4; ++i) {
    endpoints[i].bEndpointAddress = kinds[i][0];
    endpoints[i].bmAttributes = kinds[i][1];
  }
  usb_interface_descriptor alt{};
  alt.bNumEndpoints = 4;
  alt.endpoint = endpoints;
  // One alternate setting. The descriptors point at each other on the stack, so they have to stay
  // in scope until the last helper call below.
  usb_interface interface { &alt, 1 };
  usb_config_descriptor config{};
  config.bNumInterfaces = 1;
  config.bConfigurationValue = 1;
  config.interface = &interface;
  struct usb_device device {};
  device.config = &config;
  device.descriptor.idVendor = 0x1234;
  device.descriptor.idProduct = 0x5678;
  const std::string p = kPrefix;
  // The line for endpoint 0 stops before its type, because the styles name a control endpoint
  // differently; the loop appends "X " or "Control ".
  const std::vector<std::string> endpointLines = {
      p + "End point 0 Direction: Out Type: ", p + "End point 1 Direction: In Type: Bulk ",
      p + "End point 2 Direction: Out Type: Bulk ", p + "End point 3 Direction: In Type: Interrupt "};
  const std::string cannotOpen =
      "CUsbIO::LibUsbInitializeZelkSCSIInterface: Can not open usb device 1234:5678";
  const struct {
    LibUsbOpenStyle style;
    const char* controlType;
    std::vector<std::string> pipeLines;
  } cases[] = {
      {LibUsbOpenStyle::kClassic, "X", {p + "Configuration 1 Interface 0 BulkIn 81 BulkOut 2 Interrupt 83"}},
      {LibUsbOpenStyle::kJob,
       "Control",
       {p + "Configuration Value = 1", p + "Interface value  = 0", p + "Control Pipe Index = 00",
        p + "Bulk In Pipe Index = 81", p + "Bulk Out Pipe Index = 02", p + "Interrupt in pipe index=83"}},
  };
  for (const auto& c : cases) {
    ScopedDriverLog log(2);
    // A fresh handle with zeroed endpoint addresses for each style, so the values checked below
    // come from this pass alone.
    LibUsbIoHandleStructure h{&device, nullptr, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(LibUsbInitializeZelkSCSIInterface(&h, c.style));
    std::vector<std::string> expected = endpointLines;
    expected[0] += std::string(c.controlType) + " ";
    // The order matters in the comparison: the endpoint lines, then the style's pipe summary, then
    // the failed open.
    expected.insert(expected.end(), c.pipeLines.begin(), c.pipeLines.end());
    expected.push_back(cannotOpen);
    EXPECT_EQ(expected, log.Messages()) << c.controlType;
    // The pipes are found before the open is tried, so the addresses are filled in although the
    // call returned false.
    EXPECT_EQ(0x81u, h.dwBulkIn);
    EXPECT_EQ(0x02u, h.dwBulkOut);
    EXPECT_EQ(0x83u, h.dwInterruptIn);
    EXPECT_EQ(nullptr, h.pHandle);
  }
}

// A simulated scanner opened in each style, and failing its configuration or its claim.
TEST_F(ZelkLibUsbTest, OnlyTheClassicStyleResetsAndOnlyTheJobStyleLogsErrorNumbers) {
  const std::string p = "CUsbIO::LibUsbInitializeZelkSCSIInterface: ";
  // Each row lists the calls up to and including the one that fails: a failing configuration
  // leaves no "claim" in the transcript. The job style's numbers are negated errno values, -5 for
  // EIO and -16 for EBUSY.
  const struct {
    const char* what;
    LibUsbOpenStyle style;
    const char* rule;
    bool opens;
    std::vector<std::string> calls;
    std::string failure;  // the level-1 line of a failed open
  } cases[] = {
      {"classic", LibUsbOpenStyle::kClassic, nullptr, true, {"open", "reset", "configuration", "claim"}, ""},
      {"job", LibUsbOpenStyle::kJob, nullptr, true, {"open", "configuration", "claim"}, ""},
      {"classic, configuration fails",
       LibUsbOpenStyle::kClassic,
       "usb_set_configuration: fail EIO",
       false,
       {"open", "reset", "configuration"},
       p + "usb_set_configuration failure for configuration value 1"},
      {"job, configuration fails",
       LibUsbOpenStyle::kJob,
       "usb_set_configuration: fail EIO",
       false,
       {"open", "configuration"},
       p + "usb_set_configuration failure for configuration value 1, errno = -5"},
      {"classic, claim fails",
       LibUsbOpenStyle::kClassic,
       "usb_claim_interface: fail EBUSY",
       false,
       {"open", "reset", "configuration", "claim"},
       p + "usb_claim_interface failure for interface 0"},
      {"job, claim fails",
       LibUsbOpenStyle::kJob,
       "usb_claim_interface: fail EBUSY",
       false,
       {"open", "configuration", "claim"},
       p + "usb_claim_interface failure for interface 0, errno = -16"},
  };
  for (const auto& c : cases) {
    // Removes the previous row's device together with its failure rule, so that index 0 of the
    // list is the scanner added next.
    usbsim_reset();
    const int device = AddSimScanner("S1");
    // The expected failure messages name configuration value 1, so the simulated device has to
    // report it.
    usbsim_set_value(device, "config.value", 1);
    if (c.rule) {
      ASSERT_EQ(0, usbsim_rule(device, c.rule)) << usbsim_error();
    }
    // Drops whatever was recorded while the device was set up; the transcript then holds just the
    // calls of the open.
    usbsim_log_clear(device);
    ScopedDriverLog log(1);
    LibUsbIOListDeviceHandleStruct* list = LibUsbCreateListDeviceHandle();
    LibUsbIoHandleStructure* h = LibUsbCreateHandleFromListDeviceHandle(list, 0);
    ASSERT_NE(nullptr, h) << c.what;
    EXPECT_EQ(c.opens, LibUsbInitializeZelkSCSIInterface(h, c.style)) << c.what;
    EXPECT_EQ(c.calls, SimTranscriptLines(device)) << c.what;
    // Taken before the handle is closed, so that closing cannot add lines to the comparison.
    const std::vector<std::string> lines = log.Messages();
    if (c.opens)
      EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines[0]);
    else
      EXPECT_EQ(std::vector<std::string>{c.failure}, lines) << c.what;
    LibUsbCloseHandle(h);
    LibUsbCloseListUsbDeviceHandle(list);
  }
}

// Two devices, the first of other ids: both styles open the second; the classic walk logs only
// the device whose ids match, the job driver's every device it looks at.
TEST_F(ZelkLibUsbTest, TheWalkLogsTheDevicesOfItsStyle) {
  // A profile with other device ids than the running build's; the walk has to pass its scanner
  // over to reach the second one.
  const ZelkBuildProfile& other = *FindBuildProfile("Zutax-0.9.2015.327");
  const int first = AddSimScannerOf(other, InquiryBuilder(), NvmWireBuilder());
  const int second = AddSimScanner("S2");
  const ZelkDeviceRow& row = BuildProfile().devices[0];
  char checkFirst[80], checkSecond[80];
  // The number after "device" is the position in the walk, 0 for the first scanner and 1 for the
  // second. The ids are four upper-case hex digits.
  snprintf(checkFirst, sizeof checkFirst, "CUsbIO::InitializeDevice  check device 0 USB ID %04X:%04X",
           other.devices[0].vendorId, other.devices[0].productId);
  snprintf(checkSecond, sizeof checkSecond, "CUsbIO::InitializeDevice  check device 1 USB ID %04X:%04X",
           row.vendorId, row.productId);
  for (LibUsbOpenStyle style : {LibUsbOpenStyle::kClassic, LibUsbOpenStyle::kJob}) {
    usbsim_log_clear(first);
    usbsim_log_clear(second);
    ScopedDriverLog log(2);
    // Counts how often the helper asks the callback to accept a device. One call means the scanner
    // with the other ids was not offered.
    int asked = 0;
    LibUsbIoHandleStructure* h =
        LibUsbOpenFirstDevice(row.vendorId, row.productId, style, [&](LibUsbIoHandleStructure*) {
          ++asked;
          return true;
        });
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, asked);
    EXPECT_EQ(style == LibUsbOpenStyle::kJob ? 1 : 0, log.Count(checkFirst));
    EXPECT_EQ(1, log.Count(checkSecond));
    // An empty transcript shows that the first device was only looked at and not opened, even in
    // the job style, which logs it.
    EXPECT_TRUE(SimTranscriptLines(first).empty());
    const std::vector<std::string> opened =
        style == LibUsbOpenStyle::kJob ? std::vector<std::string>{"open", "configuration", "claim"}
                                       : std::vector<std::string>{"open", "reset", "configuration", "claim"};
    EXPECT_EQ(opened, SimTranscriptLines(second));
    // Closed so that the next style can open the same scanner; the clearing at the top of the loop
    // removes any trace of the close.
    LibUsbCloseHandle(h);
  }
}

}  // namespace
