// The simulated bus: the bus list, default ids, late attach, endpoints and the device calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "TestProfile.h"
#include "UsbSimTestKit.h"
#include "UsbSimTranscript.h"

namespace {

const ZelkDeviceRow& ReferenceRow() { return BuildProfile().devices[0]; }
// A product id of another build, so that no test repeats a number.
uint16_t OtherProductId() { return FindBuildProfile("Zutax-0.9.2015.327")->devices[0].productId; }

class UsbSimBus : public ::testing::Test {
 protected:
  void SetUp() override { usbsim_reset(); }
  void TearDown() override { usbsim_reset(); }
};

TEST_F(UsbSimBus, ListIsBuiltFromAttachedDevicesInOrder) {
  EXPECT_EQ(nullptr, usb_get_busses());  // nothing scanned yet
  int a = usbsim_add(0, 0, "scsi10");
  int b = usbsim_add(0, OtherProductId(), "scsi10");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::vector<struct usb_device*> devices = ScanBus();
  ASSERT_EQ(2u, devices.size());
  EXPECT_EQ(ReferenceRow().vendorId, devices[0]->descriptor.idVendor);  // the defaults: the table's ids
  EXPECT_EQ(ReferenceRow().productId, devices[0]->descriptor.idProduct);
  EXPECT_EQ(ReferenceRow().vendorId, devices[1]->descriptor.idVendor);
  EXPECT_EQ(OtherProductId(), devices[1]->descriptor.idProduct);
  struct usb_bus* bus = usb_get_busses();
  ASSERT_NE(nullptr, bus);
  EXPECT_EQ(nullptr, bus->next);
  EXPECT_EQ(bus, devices[0]->bus);
  EXPECT_EQ(devices[0], devices[1]->prev);
  EXPECT_EQ(1, devices[0]->descriptor.bNumConfigurations);
}

TEST_F(UsbSimBus, DeviceAttachedLaterStaysUnseenUntilTheNextScan) {
  usbsim_add(0, 0, "scsi10");
  ASSERT_EQ(1u, ScanBus().size());
  int late = usbsim_add(0, OtherProductId(), "scsi10");
  // A caller that scans only while the list is empty sees the list of the first scan.
  ASSERT_NE(nullptr, usb_get_busses());
  EXPECT_EQ(1u, ListedDevices().size());
  EXPECT_EQ(1, usb_find_devices());  // an explicit rescan counts one change
  EXPECT_EQ(2u, ListedDevices().size());
  usbsim_attach(late, 0);
  EXPECT_EQ(1u, ScanBus().size());
  usbsim_reset();
  EXPECT_EQ(nullptr, usb_get_busses());
  EXPECT_TRUE(ScanBus().empty());  // a bus without devices
  EXPECT_NE(nullptr, usb_get_busses());
}

// A handle kept over usbsim_reset still answers (its device is dead, not freed); once the caller
// has closed it, usbsim_purge frees the removed devices, and the bus goes on with new ones, whose
// handles start from 1 again (a fuzz loop finds its scenario's device under the same handle for
// every input).
TEST_F(UsbSimBus, ResetKeepsRemovedDevicesUntilPurged) {
  usbsim_add(0, 0, "scsi10");
  usbsim_add(0, 0, "scsi10");
  usbsim_reset();
  usbsim_purge();
  ASSERT_EQ(1, usbsim_add(0, 0, "scsi10"));
  std::vector<struct usb_device*> devices = ScanBus();
  ASSERT_EQ(1u, devices.size());
  usb_dev_handle* kept = usb_open(devices[0]);
  ASSERT_NE(nullptr, kept);
  usbsim_reset();
  EXPECT_EQ(-ENODEV, usb_reset(kept));
  EXPECT_EQ(0, usb_close(kept));
  usbsim_purge();
  const int fresh = usbsim_add(0, 0, "scsi10");
  ASSERT_EQ(1, fresh);
  devices = ScanBus();
  ASSERT_EQ(1u, devices.size());
  usb_dev_handle* h = usb_open(devices[0]);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, usb_reset(h));
  EXPECT_EQ(0, usb_close(h));
  EXPECT_EQ(3, usbsim_exchange_count(fresh));  // the open, reset and close of the new device
}

// A renewed device is a new one of its ids, its items, values, rules, feeder, transcript and
// violations gone, while a handle claimed on it before stays open and claimed; a half-done
// exchange is dropped.
TEST_F(UsbSimBus, RenewKeepsOpenHandlesOnANewDevice) {
  const int h = usbsim_add(0, OtherProductId(), "scsi10");
  RawDevice raw(ScanBus().at(0));
  ASSERT_NE(nullptr, raw.h);
  const uint8_t inquiry[165] = {0x06, 0, 0, 0, 160, 0, 0, 0, 'O', 'L', 'D'};
  ASSERT_EQ(0, usbsim_set_bytes(h, "inquiry", inquiry, sizeof inquiry));
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(0, usbsim_set_bytes(h, "read.0x60", data, sizeof data));
  ASSERT_EQ(0, usbsim_set_value(h, "feeder.pages", 3));
  ASSERT_EQ(0, usbsim_set_value(h, "lamp", 0));
  ASSERT_EQ(0, usbsim_set_endpoints(h, USBSIM_EP_BULK_IN | USBSIM_EP_BULK_OUT));
  ASSERT_EQ(0, usbsim_rule(h, "INQUIRY: status 2"));
  EXPECT_EQ(2, raw.Command(Block({0x12, 0, 0, 0, 36}), 36).statusByte);
  ASSERT_EQ(10, raw.Write(ReadBlock(0x60, 0, 4)));  // left in its data phase

  ASSERT_EQ(0, usbsim_renew(h));
  EXPECT_EQ(0, usbsim_exchange_count(h));
  EXPECT_EQ(0, usbsim_violations(h));
  EXPECT_EQ(-1, usbsim_get_bytes(h, "read.0x60", nullptr, 0));
  uint8_t now[165] = {};
  ASSERT_EQ(165, usbsim_get_bytes(h, "inquiry", now, sizeof now));
  EXPECT_NE(0, memcmp(now + 8, "OLD", 3));  // the personality's default record
  // Its ids stay, and the handle opened before reaches the new device: no rule, no pending data.
  EXPECT_EQ(OtherProductId(), ScanBus().at(0)->descriptor.idProduct);
  const RawDevice::Reply r = raw.Command(Block({0x12, 0, 0, 0, 36}), 36);
  EXPECT_EQ(0, r.statusByte);
  EXPECT_EQ(std::vector<uint8_t>(now, now + 36), r.in);
  EXPECT_EQ(0, raw.Command(Block({0x1B}), 0).statusByte);                        // START SCAN: no feeder set
  EXPECT_EQ(std::vector<uint8_t>{1}, raw.Command(ReadBlock(0xA0, 0, 1), 1).in);  // the lamp ready
  EXPECT_EQ(0, usbsim_violations(h));
  EXPECT_EQ(-1, usbsim_renew(h + 100));
}

TEST_F(UsbSimBus, EndpointsOfInterfaceZero) {
  const struct {
    int mask;
    std::vector<std::pair<int, int>> endpoints;  // address, attributes
  } cases[] = {
      {USBSIM_EP_ALL, {{0x81, 2}, {0x02, 2}, {0x83, 3}}},
      {USBSIM_EP_BULK_IN | USBSIM_EP_BULK_OUT, {{0x81, 2}, {0x02, 2}}},
      {USBSIM_EP_BULK_IN, {{0x81, 2}}},
      {USBSIM_EP_BULK_OUT | USBSIM_EP_INTERRUPT_IN, {{0x02, 2}, {0x83, 3}}},
      {0, {}},
  };
  int h = usbsim_add(0, 0, "scsi10");
  usbsim_set_value(h, "config.value", 3);
  struct usb_device* dev = ScanBus().at(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    usbsim_set_endpoints(h, c.mask);
    ASSERT_NE(nullptr, dev->config);
    EXPECT_EQ(3, dev->config[0].bConfigurationValue);
    ASSERT_EQ(1, dev->config[0].interface[0].num_altsetting);
    const usb_interface_descriptor& alt = dev->config[0].interface[0].altsetting[0];
    EXPECT_EQ(0, alt.bInterfaceNumber);
    EXPECT_EQ(0, alt.bAlternateSetting);
    ASSERT_EQ(c.endpoints.size(), alt.bNumEndpoints);
    for (size_t i = 0; i < c.endpoints.size(); ++i) {
      EXPECT_EQ(c.endpoints[i].first, alt.endpoint[i].bEndpointAddress);
      EXPECT_EQ(c.endpoints[i].second, alt.endpoint[i].bmAttributes);
    }
  }
}

TEST_F(UsbSimBus, DeviceCallsAreRecordedInOrder) {
  int h = usbsim_add(0, 0, "scsi10");
  usbsim_set_value(h, "config.value", 2);
  struct usb_device* dev = ScanBus().at(0);
  usb_dev_handle* u = usb_open(dev);
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(dev, usb_device(u));
  EXPECT_EQ(0, usb_reset(u));
  EXPECT_EQ(-EINVAL, usb_set_configuration(u, 1));  // not the device's value
  EXPECT_EQ(0, usb_set_configuration(u, 2));
  EXPECT_EQ(-EINVAL, usb_claim_interface(u, 1));
  EXPECT_EQ(0, usb_claim_interface(u, 0));
  EXPECT_EQ(0, usb_release_interface(u, 0));
  EXPECT_EQ(0, usb_close(u));
  std::vector<SimRecord> t = SimTranscript(h);
  const int kinds[] = {
      USBSIM_REC_OPEN,  USBSIM_REC_RESET, USBSIM_REC_SET_CONFIGURATION, USBSIM_REC_SET_CONFIGURATION,
      USBSIM_REC_CLAIM, USBSIM_REC_CLAIM, USBSIM_REC_RELEASE,           USBSIM_REC_CLOSE};
  const int arguments[] = {0, 0, 1, 2, 1, 0, 0, 0};
  const int results[] = {0, 0, -EINVAL, 0, -EINVAL, 0, 0, 0};
  ASSERT_EQ(8u, t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kinds[i], t[i].kind);
    EXPECT_EQ(arguments[i], t[i].argument);
    EXPECT_EQ(results[i], t[i].result);
  }
}

TEST_F(UsbSimBus, DeviceRulesMakeOpenConfigurationAndClaimFail) {
  const struct {
    const char* rule;
    int failingKind;
    int error;
  } cases[] = {
      {"on usb_open: fail", USBSIM_REC_OPEN, -EIO},
      {"usb_set_configuration: fail ENODEV", USBSIM_REC_SET_CONFIGURATION, -ENODEV},
      {"on usb_claim_interface #2: fail EBUSY", USBSIM_REC_CLAIM, -EBUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    usbsim_reset();
    int h = usbsim_add(0, 0, "scsi10");
    ASSERT_EQ(0, usbsim_rule(h, c.rule)) << usbsim_error();
    struct usb_device* dev = ScanBus().at(0);
    for (int round = 0; round < 2; ++round) {
      usb_dev_handle* u = usb_open(dev);
      if (u) {
        usb_set_configuration(u, 1);
        usb_claim_interface(u, 0);
        usb_close(u);
      }
    }
    int failures = 0;
    for (const SimRecord& r : SimTranscript(h)) {
      if (r.result == 0) continue;
      ++failures;
      EXPECT_EQ(c.failingKind, r.kind);
      EXPECT_EQ(c.error, r.result);
    }
    EXPECT_EQ(c.failingKind == USBSIM_REC_CLAIM ? 1 : 2, failures);
  }
}

TEST_F(UsbSimBus, BulkTransfersNeedAnOfferedEndpointAndAClaim) {
  int h = usbsim_add(0, 0, "scsi10");
  struct usb_device* dev = ScanBus().at(0);
  usb_dev_handle* u = usb_open(dev);
  char block[10] = {};
  EXPECT_EQ(-EBUSY, usb_bulk_write(u, 0x02, block, 10, 0));  // not claimed
  usb_claim_interface(u, 0);
  EXPECT_EQ(-EINVAL, usb_bulk_write(u, 0x01, block, 10, 0));  // no such endpoint
  usbsim_set_endpoints(h, USBSIM_EP_BULK_OUT);
  EXPECT_EQ(-EINVAL, usb_bulk_read(u, 0x81, block, 1, 0));
  EXPECT_EQ(3, usbsim_violations(h));
  usbsim_set_endpoints(h, USBSIM_EP_ALL);
  EXPECT_EQ(10, usb_bulk_write(u, 0x02, block, 10, 0));  // TEST UNIT READY
  EXPECT_EQ(1, usb_bulk_read(u, 0x01, block, 1, 0));     // the IN bit is implied on reads
  usb_close(u);
  usbsim_reset();
  EXPECT_EQ(nullptr, usb_open(dev));  // a device removed by reset answers nothing
}

TEST_F(UsbSimBus, ApiRefusesUnknownDevicesItemsAndPersonalities) {
  int h = usbsim_add(0, 0, "scsi10");
  uint8_t byte = 0;
  EXPECT_EQ(-1, usbsim_add(0, 0, "telepathy"));
  EXPECT_NE(std::string::npos, std::string(usbsim_error()).find("telepathy"));
  EXPECT_EQ(-1, usbsim_attach(h + 100, 1));
  EXPECT_EQ(-1, usbsim_set_bytes(h, "inquiry.lun8", &byte, 1));
  EXPECT_EQ(-1, usbsim_set_bytes(h, "read.0x100", &byte, 1));
  EXPECT_EQ(-1, usbsim_set_value(h, "lamp.colour", 1));
  EXPECT_EQ(-1, usbsim_get_bytes(h, "oem", &byte, 1));   // not set
  EXPECT_EQ(128, usbsim_get_bytes(h, "nvm", &byte, 1));  // the full length; one byte copied
  EXPECT_EQ(-1, usbsim_exchange_get(h, 0, nullptr));
}

}  // namespace
