// The USB transport over the simulator: the listing, the opening by ids and serial number, the
// device table match, and two threads sharing one bus object.
#include <gtest/gtest.h>
#include <usb.h>

#include <cstring>
#include <functional>
#include <thread>

#include "DriverLog.h"
#include "SimScanner.h"
#include "TestProfile.h"

namespace {

// Runs the USB transport against simulated scanners and judges it mainly by the simulator's record
// of calls. Tests add scanners, script their failures, then list or open them and compare the
// order of open, reset, configuration, claim, release and close. Rules and devices must be in
// place before the first listing or opening, because the busses are scanned once until the
// simulator is reset. The last test shares one bus object between two threads and uses scripted
// failures to show which thread received which status.
uint16_t OtherProductId() { return FindBuildProfile("Zutax-0.9.2015.327")->devices[0].productId; }

// The calls of a listing visit that succeeds in full. The claimed interface is released before the
// handle is closed.
std::vector<int> FullOpen() {
  return {USBSIM_REC_OPEN,  USBSIM_REC_RESET,   USBSIM_REC_SET_CONFIGURATION,
          USBSIM_REC_CLAIM, USBSIM_REC_RELEASE, USBSIM_REC_CLOSE};
}

// The simulator's devices and its one bus scan are shared by the process. Resetting on both sides
// keeps them from leaking into the next test, even after a failure.
class UsbIOTest : public ::testing::Test {
 protected:
  void SetUp() override { usbsim_reset(); }
  void TearDown() override { usbsim_reset(); }
};

TEST_F(UsbIOTest, ListingReadsNamesOfTableDevicesAndClosesEveryDevice) {
  InquiryBuilder inquiry;
  inquiry.product("DOCSCANNER A");
  // One listed device per row. `setup` changes the simulated scanner, and an empty `calls` means
  // that it must never be opened.
  const struct {
    const char* what;
    std::function<void(int)> setup;
    bool named;  // INQUIRY and NVM were read
    const char* serial;
    std::vector<int> calls;
  } devices[] = {
      {"scanner", [](int h) { usbsim_set_value(h, "config.value", 2); }, true, "XA123", FullOpen()},
      {"serial without terminator",
       [](int h) {
         NvmWireBuilder nvm;
         nvm.serial("SSSSSSSSSSSSSSSSSSSSSSSS");
         usbsim_set_bytes(h, "nvm", nvm.bytes.data(), 128);
       },
       true, "", FullOpen()},
      {"ids of no table row", nullptr, false, "", {}},
      {"bulk-in only", [](int h) { usbsim_set_endpoints(h, USBSIM_EP_BULK_IN); }, false, "", {}},
      {"no interrupt endpoint",
       [](int h) { usbsim_set_endpoints(h, USBSIM_EP_BULK_IN | USBSIM_EP_BULK_OUT); }, true, "XA123",
       FullOpen()},
      {"open fails", [](int h) { usbsim_rule(h, "usb_open: fail"); }, false, "", {USBSIM_REC_OPEN}},
      {"configuration fails",
       [](int h) { usbsim_rule(h, "usb_set_configuration: fail"); },
       false,
       "",
       {USBSIM_REC_OPEN, USBSIM_REC_RESET, USBSIM_REC_SET_CONFIGURATION, USBSIM_REC_CLOSE}},
      {"claim fails",
       [](int h) { usbsim_rule(h, "usb_claim_interface: fail"); },
       false,
       "",
       {USBSIM_REC_OPEN, USBSIM_REC_RESET, USBSIM_REC_SET_CONFIGURATION, USBSIM_REC_CLAIM, USBSIM_REC_CLOSE}},
      {"INQUIRY with a check condition", [](int h) { usbsim_rule(h, "on INQUIRY: status 2"); }, true, "XA123",
       FullOpen()},
  };
  std::vector<int> handles;
  for (const auto& d : devices) {
    // The comparison below expects the foreign product id at index 2, so this row must keep its
    // place in the array.
    int h = std::string(d.what) == "ids of no table row"
                ? usbsim_add(BuildProfile().devices[0].vendorId, OtherProductId(), "scsi10")
                : AddSimScanner("XA123", inquiry);
    // The row with foreign ids has no setup, and calling an empty std::function would throw.
    if (d.setup) d.setup(h);
    handles.push_back(h);
  }
  ScopedDriverLog log(2);
  // The listing allocates the array, and the caller frees it with delete[].
  ZelkDrvDeviceInformation* records = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CUsbIO::GetDeviceList(&records, &count));
  // A device that cannot be opened or identified is still listed with its ids; only its names stay
  // empty.
  ASSERT_EQ(std::size(devices), count);
  for (size_t i = 0; i < count; ++i) {
    const auto& d = devices[i];
    SCOPED_TRACE(d.what);
    const ZelkDrvDeviceInformation& r = records[i];
    EXPECT_EQ(static_cast<uint32_t>(kZelkBusUsb), r.dwBusType);
    EXPECT_EQ(BuildProfile().devices[0].vendorId, r.Address.Usb.wVendorId);
    EXPECT_EQ(i == 2 ? OtherProductId() : BuildProfile().devices[0].productId, r.Address.Usb.wProductId);
    EXPECT_STREQ("", r.szDeviceName);
    EXPECT_STREQ(d.named ? "MAKER" : "", r.szVendor);
    EXPECT_STREQ(d.named ? "DOCSCANNER A" : "", r.szProduct);
    EXPECT_EQ(d.named ? 0xA8 : 0, r.bSource);
    EXPECT_STREQ(d.serial, r.szSerialNumber);
    // Each failure undoes just what was reached: a failed open closes nothing, and a failed claim
    // closes without a release.
    EXPECT_EQ(d.calls, SimCallKinds(handles[i]));
    std::vector<std::string> expected;
    // An INQUIRY for 0x60 = 96 bytes, then a READ of type 0x69 for 0x80 = 128 bytes, the NVM that
    // holds the serial number.
    if (d.named) expected = {"12 00 00 00 60 00 00 00 00 00", "28 00 69 00 0a 0d 00 00 80 00"};
    EXPECT_EQ(expected, SimCommandBlocks(handles[i]));  // by DoSimpleIo: no REQUEST SENSE
  }
  EXPECT_EQ(2, SimTranscript(handles[0])[2].argument);  // the configuration's own value
  // The bulk-in only device causes this message. A missing interrupt endpoint gives just a
  // warning, and that device is still opened and named.
  EXPECT_EQ(1, log.Count("Not all pipe found"));
  EXPECT_EQ(1, log.Count("Warning: Interrupt End Point is missing..."));
  EXPECT_TRUE(log.Has(" device 2 USB ID="));
  delete[] records;
}

TEST_F(UsbIOTest, EmptyBusAndLateDevices) {
  // A junk pointer and a count of 7 show that a failed listing overwrites both outputs, so a
  // caller never sees stale values.
  ZelkDrvDeviceInformation* records = reinterpret_cast<ZelkDrvDeviceInformation*>(1);
  uint32_t count = 7;
  EXPECT_FALSE(CUsbIO::GetDeviceList(&records, &count));
  EXPECT_EQ(nullptr, records);
  EXPECT_EQ(0u, count);
  // The busses are scanned once: a device that comes later is not listed.
  usbsim_reset();
  AddSimScanner("A");
  ASSERT_TRUE(CUsbIO::GetDeviceList(&records, &count));
  delete[] records;
  EXPECT_EQ(1u, count);
  AddSimScanner("B");
  ASSERT_TRUE(CUsbIO::GetDeviceList(&records, &count));
  delete[] records;
  EXPECT_EQ(1u, count);
}

TEST_F(UsbIOTest, OpeningRunsOpenResetConfigurationClaimAndTerminateCloses) {
  int h = AddSimScanner("XA123");
  // A value other than the usual 1 shows that the configuration is taken from the descriptor and
  // not assumed.
  usbsim_set_value(h, "config.value", 3);
  ZelkDrvDeviceInformation record = UsbDeviceRecord();
  ScopedDriverLog log(2);
  std::unique_ptr<IoObject> io(CUsbIO::Create(&record));
  ASSERT_NE(nullptr, io);
  std::vector<SimRecord> t = SimTranscript(h);
  ASSERT_EQ(4u, t.size());
  EXPECT_EQ(
      (std::vector<int>{USBSIM_REC_OPEN, USBSIM_REC_RESET, USBSIM_REC_SET_CONFIGURATION, USBSIM_REC_CLAIM}),
      SimCallKinds(h));
  EXPECT_EQ(3, t[2].argument);
  EXPECT_EQ(0, t[3].argument);
  EXPECT_TRUE(log.Has("CUsbIO::InitializeDevice: find USB device "));
  EXPECT_TRUE(log.Has("  Initialize device use handle "));
  // The object keeps the record byte for byte, so the comparison covers the whole structure.
  EXPECT_EQ(0, memcmp(&record, &io->DeviceInfo, sizeof record));
  // Opening an open object again closes the first handle before it takes a new one.
  usbsim_log_clear(h);
  EXPECT_TRUE(io->InitializeDevice(&record));
  EXPECT_EQ((std::vector<int>{USBSIM_REC_RELEASE, USBSIM_REC_CLOSE, USBSIM_REC_OPEN, USBSIM_REC_RESET,
                              USBSIM_REC_SET_CONFIGURATION, USBSIM_REC_CLAIM}),
            SimCallKinds(h));
  usbsim_log_clear(h);
  EXPECT_TRUE(io->TerminateDevice());
  // A second terminate succeeds and makes no further USB call; the record below holds one release
  // and one close.
  EXPECT_TRUE(io->TerminateDevice());
  EXPECT_EQ((std::vector<int>{USBSIM_REC_RELEASE, USBSIM_REC_CLOSE}), SimCallKinds(h));
}

// A device whose descriptors lack configuration 0, interface 0 or its endpoints has no pipes.
TEST_F(UsbIOTest, DeviceWithoutDescriptorsHasNoPipes) {
  usb_interface_descriptor alt{};
  alt.bNumEndpoints = 2;  // but no endpoint table
  usb_interface interface { &alt, 1 };
  usb_config_descriptor config{};
  config.bNumInterfaces = 1;
  config.interface = &interface;
  struct usb_device device {};
  ScopedDriverLog log(1);
  // The loop covers a missing configuration and an interface whose endpoint table is null. With
  // the case of no interfaces after it, that makes the three messages counted below.
  for (usb_config_descriptor* c : {static_cast<usb_config_descriptor*>(nullptr), &config}) {
    device.config = c;
    // The handle starts null and must remain so, because a device without pipes is not to be left
    // open.
    LibUsbIoHandleStructure h{&device, nullptr, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(LibUsbInitializeZelkSCSIInterface(&h, LibUsbOpenStyle::kClassic));
    EXPECT_EQ(nullptr, h.pHandle);
  }
  config.bNumInterfaces = 0;
  LibUsbIoHandleStructure h{&device, nullptr, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(LibUsbInitializeZelkSCSIInterface(&h, LibUsbOpenStyle::kClassic));
  EXPECT_EQ(3, log.Count("Not all pipe found"));
  EXPECT_FALSE(LibUsbInitializeZelkSCSIInterface(nullptr, LibUsbOpenStyle::kClassic));
}

// Two scanners with the same ids: the record's serial number must occur within the scanner's.
TEST_F(UsbIOTest, OpeningPicksTheScannerByASerialSubstring) {
  // "A12" and "123" both occur within XA123. An empty serial takes the first scanner, and XA1234
  // is longer than either serial, so nothing is opened.
  const struct {
    const char* serial;
    int opened;  // index of the scanner left open; -1: none
  } cases[] = {{"A12", 1}, {"", 0}, {"123", 1}, {"B7", 0}, {"XA1234", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    usbsim_reset();
    int scanners[2] = {AddSimScanner("B77"), AddSimScanner("XA123")};
    ZelkDrvDeviceInformation record = UsbDeviceRecord(c.serial);
    CUsbIO io;
    // Cleared so that the 2019 checked below must come from this attempt.
    io.dwLongStatus = 0;
    EXPECT_EQ(c.opened >= 0, io.InitializeDevice(&record));
    // A scanner left open has the claim as its last call. One that was opened for comparison and
    // rejected ends with a close.
    for (int i = 0; i < 2; ++i) {
      std::vector<int> calls = SimCallKinds(scanners[i]);
      bool open = !calls.empty() && calls.back() == USBSIM_REC_CLAIM;
      EXPECT_EQ(i == c.opened, open) << i;
      // The NVM is read only to compare a serial number.
      EXPECT_EQ(c.serial[0] && (c.opened != 0 || i == 0) ? 1u : 0u, SimExchanges(scanners[i]).size()) << i;
    }
    if (c.opened < 0) {
      EXPECT_EQ(2019u, io.dwLongStatus);
      continue;
    }
    // Reads the NVM through the opened object itself, which proves which scanner it talks to. The
    // serial number starts at byte 46.
    uint8_t nvm[128];
    ASSERT_TRUE(io.Read(nvm, 128, 0x69, 0));
    EXPECT_STREQ(c.opened ? "XA123" : "B77", reinterpret_cast<char*>(nvm + 46));
  }
  // No scanner on the bus has this product id. InitializeDevice reports 2019, and Create hands
  // back null instead of an unopened object.
  ZelkDrvDeviceInformation other = UsbDeviceRecord("", OtherProductId());
  CUsbIO io;
  EXPECT_FALSE(io.InitializeDevice(&other));
  EXPECT_EQ(2019u, io.dwLongStatus);
  EXPECT_EQ(nullptr, CUsbIO::Create(&other));
}

TEST_F(UsbIOTest, DeviceTableMatchAndSerialFilter) {
  const ZelkDeviceRow& row = BuildProfile().devices[0];
  // Starting from a record that matches, each failing row changes one thing only: product id,
  // vendor id or bus type.
  const struct {
    uint32_t kind;
    uint16_t vendorId, productId;
    const char* serial;
    bool match;
  } cases[] = {
      {kZelkBusUsb, row.vendorId, row.productId, "", true},
      {kZelkBusUsb, row.vendorId, row.productId, "ANY", true},  // table rows have no filter
      {kZelkBusUsb, row.vendorId, OtherProductId(), "", false},
      {kZelkBusUsb, static_cast<uint16_t>(row.vendorId ^ 1), row.productId, "", false},
      {kZelkBusScsi, row.vendorId, row.productId, "", false},
  };
  for (const auto& c : cases) {
    ZelkDrvDeviceInformation r = UsbDeviceRecord(c.serial, c.productId);
    r.dwBusType = c.kind;
    r.Address.Usb.wVendorId = c.vendorId;
    EXPECT_EQ(c.match, MatchDefaultDeviceArray(&r)) << c.productId << " " << c.serial;
  }
  EXPECT_FALSE(MatchDefaultDeviceArray(nullptr));
  {  // a build with a USB and a TCP/IP row matches by its own product id
    const ZelkBuildProfile* muxix = FindBuildProfile("MuxixN_x64-0.9.2015.326");
    // The guard switches the build profile for this block only. `row` was taken before the switch,
    // so its product id belongs to the other build and must no longer match.
    ScopedBuildProfile guard(muxix);
    ZelkDrvDeviceInformation r = UsbDeviceRecord("", muxix->devices[0].productId);
    EXPECT_TRUE(MatchDefaultDeviceArray(&r));
    r.Address.Usb.wProductId = row.productId;
    EXPECT_FALSE(MatchDefaultDeviceArray(&r));
  }
  // The scanner's serial comes first and the filter second. An empty or null serial passes, as
  // does an empty filter; otherwise the filter must occur within the serial.
  EXPECT_TRUE(SerialPassesFilter("", "X"));
  EXPECT_TRUE(SerialPassesFilter(nullptr, "X"));
  EXPECT_TRUE(SerialPassesFilter("ABC", ""));
  EXPECT_TRUE(SerialPassesFilter("XA123B", "A12"));
  EXPECT_FALSE(SerialPassesFilter("B77", "A12"));
}

// Two threads share one bus object, as the host thread and the I/O thread do: the exchanges stay
// whole, a check condition's REQUEST SENSE follows it at once, and each thread reads the status
// of its own command while it holds the exchange lock.
TEST_F(UsbIOTest, TwoThreadsOnOneBusObject) {
  int h = AddSimScanner("XA123");
  // Ordinals of the commands that fail. Each failing READ carries its own ordinal in the sense
  // information, so a thread can show that it received the status of its own command.
  const int kReadFailures[] = {5, 15, 25, 35};
  const int kInquiryFailures[] = {7, 17, 27};
  for (int k : kReadFailures)
    usbsim_rule(h, ("on READ dt=0xA0 #" + std::to_string(k) +
                    ": status 2 sense key=3 asc=0x80 ascq=0x04 info=" + std::to_string(k))
                       .c_str());
  for (int k : kInquiryFailures)
    usbsim_rule(h,
                ("on INQUIRY #" + std::to_string(k) + ": status 2 sense key=5 asc=0x26 ascq=0x00").c_str());
  ZelkDrvDeviceInformation record = UsbDeviceRecord();
  std::unique_ptr<IoObject> io(CUsbIO::Create(&record));
  ASSERT_NE(nullptr, io);
  usbsim_log_clear(h);
  const int kRounds = 150;
  // The lists need no lock: one thread alone writes each, and they are read only after both
  // threads have been joined.
  std::vector<std::pair<uint32_t, uint32_t>> readFailures;  // long status, end-of-page size
  std::vector<uint32_t> inquiryFailures;
  auto reader = [&](bool checked) {
    for (int i = 0; i < kRounds; ++i) {
      uint8_t lamp = 0;
      // Here nothing is held around the call, so the exchange must stay whole through the bus
      // object's own locking.
      if (!checked) {
        io->Read(&lamp, 1, 0xA0, 0);
        continue;
      }
      // The guard spans both the command and the reading of its status. Released in between, it
      // would let the other thread's command overwrite dwLongStatus and dwEOPSize first.
      IoExchangeGuard guard(io.get());
      if (!io->Read(&lamp, 1, 0xA0, 0)) readFailures.emplace_back(io->dwLongStatus, io->dwEOPSize);
    }
  };
  auto asker = [&](bool checked) {
    for (int i = 0; i < kRounds; ++i) {
      uint8_t reply[96];
      if (!checked) {
        io->Inquiry(reply, 96);
        continue;
      }
      IoExchangeGuard guard(io.get());
      if (!io->Inquiry(reply, 96)) inquiryFailures.push_back(io->dwLongStatus);
    }
  };
  // The checked pass must come first. Its 150 rounds cover every scripted ordinal, the highest
  // being 35, so no failure falls into the unchecked pass, where it would not be recorded.
  for (bool checked : {true, false}) {
    std::thread a(reader, checked), b(asker, checked);
    a.join();
    b.join();
  }
  ASSERT_EQ(std::size(kReadFailures), readFailures.size());
  for (size_t i = 0; i < readFailures.size(); ++i) {
    // The scripted sense of the READ gives 2022 and that of the INQUIRY 2005, so a status taken
    // from the wrong thread would show here.
    EXPECT_EQ(2022u, readFailures[i].first);
    EXPECT_EQ(static_cast<uint32_t>(kReadFailures[i]), readFailures[i].second);
  }
  EXPECT_EQ(std::vector<uint32_t>(std::size(kInquiryFailures), 2005u), inquiryFailures);
  std::vector<SimRecord> t = SimExchanges(h);
  int senses = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(0, t[i].result);
    ASSERT_EQ(1u, t[i].status.size());
    // Status 2 is a check condition. The very next record must be REQUEST SENSE (0x03), with no
    // command of the other thread in between, or the sense data could be lost.
    if (t[i].status[0] == 2) {
      ASSERT_LT(i + 1, t.size());
      EXPECT_EQ(0x03, t[i + 1].command[0]) << i;
    }
    senses += t[i].command[0] == 0x03;
  }
  // Four failed READs and three failed INQUIRYs make seven REQUEST SENSE commands and no more.
  EXPECT_EQ(static_cast<int>(std::size(kReadFailures) + std::size(kInquiryFailures)), senses);
  EXPECT_EQ(0, usbsim_violations(h));
}

}  // namespace
