// The job driver's USB transport against the simulator's cdb12 scanner: the failures of one
// exchange, the controller id on data and status, check conditions and their sense, the listing,
// the opening of a device and its string descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "TranscriptMatcher.h"
#include "jobdriver/JobDeviceTable.h"

namespace {

class JobUsbIO : public JobSimScannerTest {};

// Each failure ends the exchange with 0, -2023 and its log line.
TEST_F(JobUsbIO, ExchangeFailuresGiveSystemError) {
  Item("read.0x69", std::vector<uint8_t>(128, 0x55));
  const struct {
    const char* rule;
    bool send;
    const char* line;
    bool inStep;  // the pipes stay in step for the next command
  } cases[] = {
      {"on READ: fail command EIO", false, "DoIo: Write command error", true},
      {"on READ: fail data EPIPE", false, "DoIo : Read data error", true},
      {"on SEND: fail data EIO", true, " DoIO: Write data error", true},
      {"on READ: fail status ETIMEDOUT", false, "DoIO: Read status from error", true},
      {"on READ: id status 0x1235", false, "Control ID not match.", true},
      {"on READ: status 1", false, "Status return 1, undefined value", true},
      {"on READ: status 3", false, "Status return 3, undefined value", true},
      {"on READ: empty 1000000", false, "LibUsbReadFile : Read data from pipe error. error = 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    SetUp();
    Item("read.0x69", std::vector<uint8_t>(128, 0x55));
    Rule(c.rule);
    ScopedDriverLog log(1);
    std::vector<uint8_t> data(128);
    EXPECT_FALSE(c.send ? io->Send(data.data(), 128, 0x85) : io->Read(data.data(), 128, 0x69));
    EXPECT_EQ(kJobSystemError, io->GetLongStatus());
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(1u, SimExchanges(device).size());  // no REQUEST SENSE
    if (!c.inStep) continue;
    EXPECT_TRUE(io->MediaCheck(data.data(), 5, 0));
    EXPECT_EQ(0, usbsim_violations(device));
  }
}

// A device not ready yet answers empty reads: each phase is read again until its bytes arrive, and
// the pipes stay in step.
TEST_F(JobUsbIO, EmptyReadsAreReadAgain) {
  Item("read.0x69", std::vector<uint8_t>(128, 0x55));
  Rule("on READ: empty 3");
  std::vector<uint8_t> data(128);
  EXPECT_TRUE(io->Read(data.data(), 128, 0x69));
  EXPECT_EQ(std::vector<uint8_t>(126, 0x55),
            std::vector<uint8_t>(data.begin() + 2, data.end()));  // after the id
  EXPECT_TRUE(io->MediaCheck(data.data(), 5, 0));
  EXPECT_EQ(0, usbsim_violations(device));
}

// With controller id 0x0001: the data of READ types that carry the id must begin 00 01; image,
// background, test and page-end data, sense and media-check data are never checked.
TEST_F(JobUsbIO, DataIdIsCheckedOnlyWhereTheDataCarryIt) {
  const struct {
    const char* name;
    uint16_t type;     // READ type; 0xE3 / 0xE8 for REQUEST SENSE / MEDIA CHECK
    const char* rule;  // an id in the data other than the block's
    bool ok;
  } cases[] = {
      {"READ 0x69, id 00 01", 0x69, nullptr, true},
      {"READ 0x69, id 01 00", 0x69, "on READ: id data 0x0100", false},
      {"READ 0x00", 0x00, nullptr, true},
      {"READ 0x9A", 0x9A, nullptr, true},
      {"READ 0x9B", 0x9B, nullptr, true},
      {"READ 0x42", 0x42, nullptr, true},
      {"REQUEST SENSE", 0xE3, "on REQUEST_SENSE: id data 0x0100", true},
      {"MEDIA CHECK", 0xE8, "on MEDIA_CHECK: id data 0x0100", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    SetJobCtrlId(0x0001);
    device = AddJobSimScanner();
    ZelkDrvDeviceInformation record = JobUsbRecord();
    io.reset(static_cast<CUsbIO*>(CUsbIO::Create(&record)));
    ASSERT_NE(nullptr, io);
    char item[16];
    snprintf(item, sizeof item, "read.0x%x", c.type);
    Item(item, {0x01, 0x00, 0xAA, 0xBB});  // bare data begin 01 00; the id-carrying types get 00 01
    if (c.rule) Rule(c.rule);
    ScopedDriverLog log(1);
    uint8_t data[64] = {};
    bool ok = c.type == 0xE3   ? io->RequestSense(0)
              : c.type == 0xE8 ? io->MediaCheck(data, 5, 0)
                               : io->Read(data, 4, c.type);
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.ok ? 0 : kJobSystemError, io->GetLongStatus());
    EXPECT_EQ(!c.ok, log.Has("Control ID not match."));
  }
}

// A check condition draws REQUEST SENSE (selector 0), whose sense gives the code; a sense without
// a condition lets the command succeed; a check condition on REQUEST SENSE itself succeeds.
TEST_F(JobUsbIO, CheckConditionsAskForSense) {
  Item("read.0x69", std::vector<uint8_t>(16, 0));
  const struct {
    const char* rule;
    bool requestSense;
    bool ok;
    int32_t status;
  } cases[] = {
      {"on READ: check 0x8003", false, false, kJobNoPaper},
      {"on READ: status 2 sense key=0 asc=0 ascq=0", false, true, 0},
      {"on READ: status 2 sense key=2", false, false, kJobWarmUp},
      {"on REQUEST_SENSE: status 2", true, true, 0},  // no second sense
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    SetUp();
    Item("read.0x69", std::vector<uint8_t>(16, 0));
    Rule(c.rule);
    uint8_t data[16];
    EXPECT_EQ(c.ok, c.requestSense ? io->RequestSense(0) : io->Read(data, 16, 0x69));
    EXPECT_EQ(c.status, io->GetLongStatus());
    CommandSequence expected;
    if (!c.requestSense) expected.Add("READ 0x69 of 16 bytes", "a8 12 34 00 69 00 00 00 00 00 10 00");
    expected.Add("REQUEST SENSE, selector 0", "e3 12 34 00 00 00 00 00 00 00 2c 00");
    const std::vector<SimRecord> r = SimExchanges(device);
    EXPECT_TRUE(TranscriptHolds(r, expected));
    EXPECT_EQ(44, r.back().dataIn);
  }
}

// The end-of-page sense of an image READ: its size and image values reach the bus object, and the
// page read reports the valid bytes of the block.
TEST_F(JobUsbIO, PageEndSenseReachesThePageRead) {
  Rule("image 4096 fill=0x5A");
  Rule(
      "image 4096 fill=0x5A sense key=0 asc=0x80 ascq=0x04 info=1000 width=100 height=10 size=1000 dri=4 "
      "bpl=100 mode=2");
  std::vector<uint8_t> block(4096);
  uint32_t size = 0;
  EXPECT_TRUE(io->ReadImage(nullptr, block.data(), nullptr, 4096, 0, &size));
  EXPECT_EQ(4096u, size);
  EXPECT_FALSE(io->ReadImage(nullptr, block.data(), nullptr, 4096, 0, &size));
  EXPECT_EQ(kJobEndOfPage, io->GetLongStatus());
  EXPECT_EQ(1000u, size);
  const IoImageInformation info = io->GetImageInformation();
  EXPECT_EQ(100u, info.Width);
  EXPECT_EQ(10u, info.Height);
  EXPECT_EQ(1000u, info.ImageSize);
  EXPECT_EQ(4, info.JPEGDRI);
  EXPECT_EQ(100u, info.BytesPerLine);
  EXPECT_EQ(2u, info.ScanMode);
  EXPECT_EQ(0x5A, block[999]);
}

// The listing: a matching scanner gives its INQUIRY texts; a device no row matches, or without a
// bulk-out pipe, is listed with its ids only and never opened; one whose INQUIRY fails is left
// out; a missing interrupt pipe only warns.
TEST(JobListing, ListsTheBusAsThePartsOfEachDeviceAllow) {
  ScopedBuildProfile profile(JobBuildProfile());
  const uint16_t vid = JobBuildProfile()->devices[0].vendorId, pid = JobBuildProfile()->devices[0].productId;
  SetJobCtrlId(0x1234);
  const std::string longVendor(63, 'V'), tooLongVendor(80, 'V');
  const struct {
    const char* name;
    uint16_t productId;
    int endpoints;
    const char* rule;
    JobInquiryBuilder inquiry;
    bool listed;
    const char* vendor;
    const char* serial;
    bool opened;
  } devices[] = {
      {"scanner", pid, USBSIM_EP_ALL, nullptr, JobInquiryBuilder("S1"), true, "MAKER", "S1", true},
      {"other ids", static_cast<uint16_t>(pid + 0x10), USBSIM_EP_ALL, nullptr, JobInquiryBuilder("S2"), true,
       "", "", false},
      {"no bulk-out", pid, USBSIM_EP_BULK_IN | USBSIM_EP_INTERRUPT_IN, nullptr, JobInquiryBuilder("S3"), true,
       "", "", false},
      {"INQUIRY fails", pid, USBSIM_EP_ALL, "on INQUIRY #2: status 1", JobInquiryBuilder("S4"), false, "", "",
       true},
      {"INQUIRY without the id", pid, USBSIM_EP_ALL, "on INQUIRY: id data 0x4321", JobInquiryBuilder("S5"),
       false, "", "", true},
      {"no interrupt pipe", pid, USBSIM_EP_BULK_IN | USBSIM_EP_BULK_OUT, nullptr, JobInquiryBuilder("S6"),
       true, "MAKER", "S6", true},
      // 300 bytes: 256 are read, the serial at 200 with them.
      {"long reply", pid, USBSIM_EP_ALL, nullptr, JobInquiryBuilder("", 300).textAt(14, 200, "LONG7"), true,
       "MAKER", "LONG7", true},
      // The serial beyond the bytes read stays empty; a text is cut to its field.
      {"serial past 256", pid, USBSIM_EP_ALL, nullptr,
       JobInquiryBuilder("", 300).textAt(14, 280, "FAR").textAt(8, 150, tooLongVendor.c_str()), true,
       longVendor.c_str(), "", true},
  };
  usbsim_reset();
  std::vector<int> handles;
  for (const auto& d : devices) {
    const int h = usbsim_add(vid, d.productId, "cdb12");
    usbsim_set_endpoints(h, d.endpoints);
    usbsim_set_bytes(h, "inquiry", d.inquiry.data(), d.inquiry.size());
    if (d.rule) {
      EXPECT_EQ(0, usbsim_rule(h, d.rule)) << usbsim_error();
    }
    handles.push_back(h);
  }
  ScopedDriverLog log(2);
  ZelkDrvDeviceInformation* list = nullptr;
  uint32_t count = 99;
  EXPECT_TRUE(CUsbIO::GetDeviceList(&list, &count));
  std::vector<const char*> expectedNames;
  size_t k = 0;
  for (size_t i = 0; i < std::size(devices); ++i) {
    const auto& d = devices[i];
    SCOPED_TRACE(d.name);
    const std::vector<int> calls = SimCallKinds(handles[i]);
    EXPECT_EQ(d.opened, std::count(calls.begin(), calls.end(), USBSIM_REC_OPEN) == 1);
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), USBSIM_REC_RESET));
    EXPECT_EQ(0, usbsim_violations(handles[i]));
    if (!d.listed) continue;
    ASSERT_LT(k, count);
    const ZelkDrvDeviceInformation& r = list[k++];
    EXPECT_EQ(static_cast<uint32_t>(kZelkBusUsb), r.dwBusType);
    EXPECT_EQ(vid, r.Address.Usb.wVendorId);
    EXPECT_EQ(d.productId, r.Address.Usb.wProductId);
    EXPECT_STREQ(d.vendor, r.VendorName);
    EXPECT_STREQ(d.serial, r.SerialNumber);
    EXPECT_STREQ(d.opened ? "JOBSCANNER" : "", r.ModelName);
    EXPECT_EQ(0u, r.blDeviceBusy);
  }
  EXPECT_EQ(k, count);
  EXPECT_EQ(2, log.Count("Have error!! Don't add it to list"));
  EXPECT_TRUE(log.Has("Warning: Interrupt End Point is missing..."));
  EXPECT_TRUE(log.Has("Not all pipe found"));
  const std::vector<SimRecord> longReply = SimExchanges(handles[6]);
  ASSERT_EQ(2u, longReply.size());
  EXPECT_EQ("e2 12 34 00 00 00 00 00 00 00 00 00", HexText(longReply[1].command));
  EXPECT_EQ(256, longReply[1].dataIn);
  delete[] list;

  usbsim_reset();
  list = reinterpret_cast<ZelkDrvDeviceInformation*>(&count);
  EXPECT_FALSE(CUsbIO::GetDeviceList(&list, &count));  // an empty bus
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(CUsbIO::GetDeviceList(nullptr, nullptr));
  SetJobCtrlId(0);
}

// Opening: usb_open, usb_set_configuration with the configuration's value, usb_claim_interface,
// never usb_reset; by serial number the device whose INQUIRY has it; no match leaves nothing open.
TEST(JobOpening, TakesTheDeviceTheRecordNames) {
  ScopedBuildProfile profile(JobBuildProfile());
  SetJobCtrlId(0x1234);
  const struct {
    const char* serial;
    int taken;  // index of the device opened, -1 none
  } cases[] = {{"", 1}, {"B77", 2}, {"A12", 1}, {"C99", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    usbsim_reset();
    const int h[3] = {AddJobSimScanner(JobInquiryBuilder("A12")), AddJobSimScanner(JobInquiryBuilder("A12")),
                      AddJobSimScanner(JobInquiryBuilder("B77"))};
    ASSERT_EQ(0, usbsim_rule(h[0], "usb_claim_interface: fail EBUSY"));
    for (int d : h) usbsim_set_value(d, "config.value", 3);
    ZelkDrvDeviceInformation record = JobUsbRecord(c.serial);
    CUsbIO io;
    EXPECT_STREQ("USB Unlink", io.InterfaceText);
    EXPECT_STREQ("USB", io.InterfaceName);
    EXPECT_EQ(c.taken >= 0, io.InitializeDevice(&record));
    EXPECT_EQ(c.taken >= 0 ? 0 : kJobNoScanner, io.GetLongStatus());
    if (c.taken >= 0) {
      EXPECT_STREQ("USB", io.InterfaceText);
      EXPECT_STREQ(c.serial, io.DeviceInformation.SerialNumber);
      const std::vector<SimRecord> calls = SimTranscript(h[c.taken]);
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(USBSIM_REC_OPEN, calls[0].kind);
      EXPECT_EQ(USBSIM_REC_SET_CONFIGURATION, calls[1].kind);
      EXPECT_EQ(3, calls[1].argument);
      EXPECT_EQ(USBSIM_REC_CLAIM, calls[2].kind);
      EXPECT_EQ(0, calls[2].argument);
      for (int d : h) usbsim_log_clear(d);
      EXPECT_TRUE(io.RequestSense(0));  // the commands go to the device taken
      EXPECT_EQ(1u, SimExchanges(h[c.taken]).size());
    }
    for (int i = 0; i < 3; ++i) {
      const std::vector<int> calls = SimCallKinds(h[i]);
      EXPECT_EQ(0, std::count(calls.begin(), calls.end(), USBSIM_REC_RESET)) << i;
      if (i == c.taken) continue;
      // Every device opened and not taken is closed again.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), USBSIM_REC_OPEN),
                std::count(calls.begin(), calls.end(), USBSIM_REC_CLOSE))
          << i;
    }
    EXPECT_TRUE(io.TerminateDevice());
    EXPECT_EQ(nullptr, io.pLibUsbHandle);
  }
  SetJobCtrlId(0);
}

TEST(JobOpening, CreateGivesAnOpenObjectOrNull) {
  ScopedBuildProfile profile(JobBuildProfile());
  usbsim_reset();
  AddJobSimScanner(JobInquiryBuilder("A12"));
  ZelkDrvDeviceInformation wanted = JobUsbRecord("A12"), missing = JobUsbRecord("", 0x7777);
  std::unique_ptr<IoObject> io(CUsbIO::Create(&wanted));
  ASSERT_NE(nullptr, io);
  EXPECT_TRUE(io->CheckDevice());
  EXPECT_TRUE(io->IoLockStart());
  EXPECT_EQ(nullptr, CUsbIO::Create(&missing));
  uint8_t buttons[8];
  memset(buttons, 0xFF, sizeof buttons);
  EXPECT_TRUE(io->GetButtonStatus(buttons));
  EXPECT_EQ(0, buttons[0] | buttons[7]);
  usbsim_reset();
}

// The string descriptors of the device descriptor, at most 64 bytes into each buffer given.
TEST_F(JobUsbIO, DeviceStringsFillTheBuffersGiven) {
  const std::string product(70, 'P');
  usbsim_set_bytes(device, "string.1", "MAKER", 5);
  usbsim_set_bytes(device, "string.2", product.data(), static_cast<int>(product.size()));
  char vendor[80], name[80], serial[80];
  memset(serial, 'x', sizeof serial);
  EXPECT_TRUE(CUsbIO::GetDeviceString(io->pLibUsbHandle, vendor, name, serial));
  EXPECT_STREQ("MAKER", vendor);
  EXPECT_EQ(std::string(63, 'P'), name);
  EXPECT_STREQ("", serial);  // the device has none
  EXPECT_TRUE(CUsbIO::GetDeviceString(io->pLibUsbHandle, nullptr, name, nullptr));
  EXPECT_FALSE(CUsbIO::GetDeviceString(nullptr, vendor, name, serial));
}

// The job driver's device table: the build's USB row with serial numbers compared equal.
TEST(JobDeviceTable, HoldsTheBuildsRowAndMatchesSerialsExactly) {
  ScopedBuildProfile profile(JobBuildProfile());
  const CDeviceDescription* table = GetDeviceConfigurationArray();
  EXPECT_STREQ("CBulus", table[0].szClassName);
  EXPECT_EQ(static_cast<uint32_t>(kZelkBusUsb), table[0].dwBusType);
  EXPECT_EQ(static_cast<uint32_t>(kZelkBusNone), table[1].dwBusType);
  ZelkDrvDeviceInformation record = JobUsbRecord("B77");
  EXPECT_TRUE(MatchDefaultDeviceArray(&record));
  EXPECT_FALSE(MatchDefaultDeviceArray(nullptr));
  const ZelkDrvDeviceInformation other = JobUsbRecord("", 0x7777);
  EXPECT_FALSE(MatchDefaultDeviceArray(&other));
  CDeviceDescription row(kZelkBusUsb, "CBulus", nullptr, record.Address.Usb.wVendorId,
                         record.Address.Usb.wProductId);
  snprintf(row.szFilter, sizeof row.szFilter, "B77");
  EXPECT_TRUE(row.CheckMatch(&record));
  for (const char* serial : {"b77", "B7", "XB77", ""}) {
    SCOPED_TRACE(serial);
    snprintf(record.SerialNumber, sizeof record.SerialNumber, "%s", serial);
    EXPECT_EQ(serial[0] == '\0', row.CheckMatch(&record));  // equal, case counting; no serial passes
  }
}

}  // namespace
