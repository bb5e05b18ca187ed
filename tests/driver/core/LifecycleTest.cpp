// The device initialisation and the lifecycle state, against the scanner simulator: INQUIRY with
// its retry, the accessory state, the NVM, the endorser, the ultrasonic sensors; the device list
// of every transport; InitializeDriver and TerminateDriver; the export guards.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "CPixtrel.h"
#include "CScannerManager.h"
#include "DriverLog.h"
#include "SimScanner.h"
#include "TestModel.h"
#include "TestProfile.h"
#include "UsbSimTranscript.h"
#include "zelkapi.h"
#include "zelkapi_scan.h"

// Runs the device initialisation on simulated buses, then the device list, the export wrappers and
// the exported lifecycle calls, and reads the results mostly from the driver's global variables.
// The DeviceInitTest fixture and the endorser test point pIo and pScanner at their own objects and
// call InternalInitializeScanner directly, while the DriverLifecycle tests let InitializeDriver
// and InitializeScanner create them. The globals and the simulator outlive a test, so replies and
// failure rules are set before the call under test, and pointers to local objects are cleared
// before those objects go.
extern "C" int InitializeDriver();
extern "C" int InitializeScanner();
extern "C" int TerminateDriver();
extern "C" int SelectDevice(const char*);

namespace {

// The blocks are hex text, so the prefix "12 00" counts INQUIRY commands whatever their length
// byte. A block shorter than the prefix compares unequal and is not counted.
int CountBlocks(int device, const std::string& prefix) {
  int n = 0;
  for (const std::string& block : SimCommandBlocks(device)) n += block.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// The simulator's scanner is the current device, with a test model of the features given.
class DeviceInitTest : public SimScannerTest {
 protected:
  // The base class sets up first, because io is taken from it. pIo only borrows that object.
  void SetUp() override {
    SimScannerTest::SetUp();
    pIo = io.get();
    ClearStatusWords();
  }
  // The driver's pointers are cleared before the base class tears down, so they never point at a
  // destroyed bus object. The sensor areas and the endorser status are globals that an
  // initialisation leaves behind and that would otherwise reach the next test.
  void TearDown() override {
    pIo = nullptr;
    pScanner = nullptr;
    FreeUltraSonicConcernAreas();
    bUltraSonicSensorCount = 0;
    bEndorserStatus = 0;
    ClearStatusWords();
    SimScannerTest::TearDown();
  }
  // The fixture owns the model and pScanner only borrows it, so a second call replaces both before
  // the driver runs again. Clearing the log just before the call makes the recorded blocks those
  // of this initialisation alone.
  bool Initialize(std::vector<Device_Features> features) {
    model = std::make_unique<TestModel>(std::move(features));
    pScanner = model.get();
    usbsim_log_clear(device);
    return InternalInitializeScanner();
  }
  // The length is the number of reply bytes the simulator holds, 165 for the full block. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  void SetInquiry(const InquiryBuilder& q, int length = 165) {
    ASSERT_EQ(0, usbsim_set_bytes(device, "inquiry", q.data(), length));
  }
  std::unique_ptr<TestModel> model;
};

TEST_F(DeviceInitTest, ReadsInquiryAndNvmAndClearsTheSentFlags) {
  NvmWireBuilder nvm;
  // The value 0x01020304 is stored at offset 0 in wire order and must come out as the host number
  // 16909060, which the log line below shows in decimal. Four different bytes make a wrong byte
  // order visible.
  nvm.serial("XA123").formalName("FORMAL").be(0, 0x01020304, 4).be(28, 12, 2);
  ASSERT_EQ(0, usbsim_set_bytes(device, "nvm", nvm.bytes.data(), 128));
  // The flags and the parameters start out set, so that the checks at the end can tell a real
  // clearing from values that were zero anyway.
  blHadSendScanParameter = blHadSendGammaTable = true;
  memset(&gFirmwareScanParameter, 0x77, sizeof gFirmwareScanParameter);
  ScopedDriverLog log(1);
  ASSERT_TRUE(Initialize({}));
  // Byte 4 of an INQUIRY is its length: first 5 bytes, then 0xA5, which is 165. The NVM read
  // carries its length in bytes 6 to 8, where 00 00 80 is 128.
  const std::vector<std::string> expected = {"12 00 00 00 05 00 00 00 00 00", "12 00 00 00 a5 00 00 00 00 00",
                                             "28 00 69 00 0a 0d 00 00 80 00"};
  EXPECT_EQ(expected, SimCommandBlocks(device));
  EXPECT_EQ(0, memcmp(&InquiryData, inquiry.data(), sizeof InquiryData));
  EXPECT_EQ(0x01020304u, NvmScanner.PadScanCount);
  EXPECT_EQ(12, NvmScanner.BornMonth);
  EXPECT_EQ(1, log.Count("NVMData.PadScanCount = 16909060"));
  EXPECT_EQ(1, log.Count("NVMData.SN = XA123"));
  EXPECT_EQ(1, log.Count("NVMData.FormalName = FORMAL"));
  EXPECT_FALSE(blHadSendScanParameter);
  EXPECT_FALSE(blHadSendGammaTable);
  const tagScanParameter zero{};
  EXPECT_EQ(0, memcmp(&zero, &gFirmwareScanParameter, sizeof zero));
}

// A device with a 96-byte reply, initialised after one with 165 bytes, keeps none of its bytes.
TEST_F(DeviceInitTest, ShorterInquiryLeavesTheRestZero) {
  ASSERT_TRUE(Initialize({}));
  // Marks the 69 bytes from 96 to 164, the part the shorter reply does not cover, so that
  // leftovers show up as 0xEE.
  memset(reinterpret_cast<uint8_t*>(&InquiryData) + 96, 0xEE, 69);
  InquiryBuilder shortReply;
  // The additional length counts the bytes after the first five, so 96 - 5 gives 91.
  shortReply.additionalLength(91);
  SetInquiry(shortReply, 96);
  ASSERT_TRUE(Initialize({}));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&InquiryData);
  EXPECT_EQ(0, memcmp(bytes, shortReply.data(), 96));
  for (int i = 96; i < 165; ++i) ASSERT_EQ(0, bytes[i]) << i;
}

// Without feature 42 the first failure ends the initialisation after one INQUIRY. With it, a
// failure of the first one alone costs a repeat and is followed by the second, longer INQUIRY,
// three in total. When the repeat fails as well, it stops at two.
TEST_F(DeviceInitTest, FeatureFortyTwoSendsAFailedInquiryOnceMore) {
  const struct {
    std::vector<Device_Features> features;
    const char* rule;
    bool ok;
    int inquiries;
  } cases[] = {
      {{}, "on INQUIRY #1: status 1", false, 1},
      {{42}, "on INQUIRY #1: status 1", true, 3},
      {{42}, "on INQUIRY: status 1", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inquiries);
    // GoogleTest runs these two once per test, so the loop calls them itself to give a row its own
    // device, free of the previous row's rule.
    TearDown();
    SetUp();
    Rule(c.rule);
    EXPECT_EQ(c.ok, Initialize(c.features));
    EXPECT_EQ(c.inquiries, CountBlocks(device, "12 00"));
    EXPECT_EQ(c.ok ? 0 : 2023, dwStatusLong);
    EXPECT_EQ(c.ok ? 0u : 250u, dwStatus);
  }
}

TEST_F(DeviceInitTest, FeatureFortyReadsNoNvm) {
  // The fill shows that skipping the read still zeroes the structure, so no data of an earlier
  // scanner is left in it.
  memset(&NvmScanner, 0xAA, sizeof NvmScanner);
  ASSERT_TRUE(Initialize({40}));
  EXPECT_EQ(0, CountBlocks(device, "28 00 69"));
  const NVMDATA zero{};
  EXPECT_EQ(0, memcmp(&zero, &NvmScanner, sizeof zero));
}

// The exact long status is left open. What must hold is that it is set and that the short status
// is the one derived from it.
TEST_F(DeviceInitTest, FailedNvmReadFailsWithTheBusStatus) {
  Rule("on READ dt=0x69: status 2 sense key=3 asc=0x80 ascq=0x04");
  EXPECT_FALSE(Initialize({}));
  EXPECT_NE(0, dwStatusLong);
  EXPECT_EQ(ZELKObj::GetShortStatusFromLong(dwStatusLong), dwStatus);
}

// Feature 46 with INQUIRY byte 93 bit 7 reads the accessory state; a scanner that offers none of
// the sources 0x80, 0x20 and 0x08 counts as equipped.
TEST_F(DeviceInitTest, AccessoryState) {
  // The three source bits together are 0xA8. Byte 62 as 0x40 has none of them, so a reply of 0x00
  // becomes state 0x01, while 0xE0 and 0x08 do have one and the reply stays as read. The last two
  // rows each lack one of the two conditions, so nothing is read and the state is zero.
  const struct {
    std::vector<Device_Features> features;
    uint8_t byte93, byte62, reply0;
    bool read;
    uint8_t state0;
  } cases[] = {
      {{46}, 0x80, 0x40, 0x00, true, 0x01},  {{46}, 0x80, 0xE0, 0x00, true, 0x00},
      {{46}, 0x80, 0x08, 0x00, true, 0x00},  {{46}, 0x80, 0xE0, 0x03, true, 0x03},
      {{46}, 0x00, 0x40, 0x00, false, 0x00}, {{}, 0x80, 0x40, 0x01, false, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte62));
    TearDown();
    SetUp();
    SetInquiry(InquiryBuilder().byte(93, c.byte93).byte(62, c.byte62));
    const uint8_t reply[8] = {c.reply0, 0x11, 0, 0, 0, 0, 0, 0x22};
    ASSERT_EQ(0, usbsim_set_bytes(device, "read.0x64", reply, 8));
    // The fill proves that the state is also cleared when no read takes place.
    memset(bAccessoriyState, 0x55, sizeof bAccessoriyState);
    ASSERT_TRUE(Initialize(c.features));
    EXPECT_EQ(c.read ? 1 : 0, CountBlocks(device, "28 00 64 00 0a 0d 00 00 08 00"));
    EXPECT_EQ(c.state0, bAccessoriyState[0]);
    // The last of the eight bytes shows that the reply was stored in full.
    EXPECT_EQ(c.read ? 0x22 : 0, bAccessoriyState[7]);
  }
  // With a new device, a failed accessory read must make the whole initialisation fail, not just
  // leave the state empty.
  TearDown();
  SetUp();
  SetInquiry(InquiryBuilder().byte(93, 0x80));
  Rule("on READ dt=0x64: status 1");
  EXPECT_FALSE(Initialize({46}));
  EXPECT_EQ(2023, dwStatusLong);
}

TEST_F(DeviceInitTest, UltrasonicSensors) {
  // Byte 128 says whether there are sensors at all, so the last row counts 0 although byte 147
  // says 3. A count of 0 in byte 147 is taken as one sensor. The array exists only with 0x04 in
  // byte 133.
  const struct {
    uint8_t byte128, byte147, byte133, count;
    bool array;
  } cases[] = {
      {0x01, 0, 0x04, 1, true},
      {0x01, 3, 0x04, 3, true},
      {0x01, 3, 0x00, 3, false},
      {0x00, 3, 0x04, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte147));
    SetInquiry(InquiryBuilder().byte(128, c.byte128).byte(147, c.byte147).byte(133, c.byte133));
    ASSERT_TRUE(Initialize({}));
    EXPECT_EQ(c.count, bUltraSonicSensorCount);
    ASSERT_EQ(c.array, ppUltraSonicConcernAreaParameterArray != nullptr);
    // The array flag is tested first because the pointer is null in the rows without an array. New
    // entries must be null, since the driver releases what it finds there.
    for (uint32_t i = 0; c.array && i < c.count; ++i) {
      EXPECT_EQ(nullptr, ppUltraSonicConcernAreaParameterArray[i]);
      ppUltraSonicConcernAreaParameterArray[i] = new uint8_t[12]();  // freed by the next one
    }
  }
}

// A bus object with an endorser and an imprinter, which this transport never reports.
class EndorserIo : public IoObject {
 public:
  // Answers just the number of bytes asked for, so the same reply serves the 5-byte and the
  // 165-byte INQUIRY. Other reads return zeros, and these commands are not recorded, which leaves
  // the endorser's traffic alone in blocks.
  bool DoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t) override {
    if (command[0] == 0x12) {
      InquiryBuilder q;
      memcpy(buffer, q.data(), inLength);
    } else if (buffer && inLength) {
      memset(buffer, 0, inLength);
    }
    return true;
  }
  bool GetButtonStatus(uint8_t*) override { return true; }
  uint8_t GetEndorserStatus() override { return 1; }
  uint8_t GetImprinterStatus() override { return imprinter; }
  bool EndorserInquiry(uint8_t* buffer, uint32_t length) override {
    memset(buffer, 0, length);
    // The four characters at byte 32 have no terminator of their own, so version must point to at
    // least four characters.
    memcpy(buffer + 32, version, 4);
    return true;
  }
  // The fill 0x5E marks data that came through this channel. A later command with output replaces
  // what sent holds.
  bool EndoserDoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) override {
    blocks.push_back(HexText(command, 10));
    if (inLength) memset(buffer, 0x5E, inLength);
    if (outLength) sent.assign(buffer, buffer + outLength);
    return true;
  }
  uint8_t imprinter = 1;
  const char* version = "1.23";
  std::vector<std::string> blocks;
  std::vector<uint8_t> sent;
};

TEST(DeviceInitEndorser, ReadsTheEndorserAndSendsTheDate) {
  const struct {
    uint8_t imprinter;
    const char* version;
    uint16_t expected;
    size_t blocks;
  } cases[] = {{1, "1.23", 123, 2}, {1, "1x23", 0, 2}, {0, "1.23", 0, 1}};
  // "1.23" becomes 123. "1x23" has no dot in second place and gives 0, yet the date is still sent.
  // Without an imprinter the version stays 0 and the NVM read is the only endorser command.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EndorserIo io;
    io.imprinter = c.imprinter;
    io.version = c.version;
    TestModel model;
    pIo = &io;
    pScanner = &model;
    // Starts from 0, so that the 123 of the first row cannot reach the rows that expect 0.
    wImprinterVersion = 0;
    const time_t before = time(nullptr);
    ASSERT_TRUE(InternalInitializeScanner());
    EXPECT_EQ(1, bEndorserStatus);
    EXPECT_EQ(c.expected, wImprinterVersion);
    ASSERT_EQ(c.blocks, io.blocks.size());
    EXPECT_EQ("28 00 69 00 00 00 00 00 80 00", io.blocks[0]);
    // The last byte of the block shows that all 128 bytes arrived.
    EXPECT_EQ(0x5E, NvmEndorser[127]);
    if (c.blocks == 2) {
      EXPECT_EQ("2a 00 48 00 00 00 00 00 07 00", io.blocks[1]);
      ASSERT_EQ(7u, io.sent.size());
      struct tm local;
      localtime_r(&before, &local);
      // The year is sent high byte first. The later fields are not compared, because the clock can
      // move on between taking the time and sending it.
      EXPECT_EQ(local.tm_year + 1900, io.sent[0] << 8 | io.sent[1]);
      EXPECT_EQ(local.tm_mon + 1, io.sent[2]);
    }
    // io and model end with this pass of the loop, so the driver must not keep their addresses.
    pIo = nullptr;
    pScanner = nullptr;
  }
  // The endorser's page abort: an endorser and a model with feature 47.
  TestModel with47({47}), without;
  // bEndorserStatus is still 1 from the loop, so the first two queries differ in the model alone
  // and the third in the endorser alone.
  pScanner = &with47;
  EXPECT_TRUE(EndorserPageAbortQuery());
  pScanner = &without;
  EXPECT_FALSE(EndorserPageAbortQuery());
  bEndorserStatus = 0;
  pScanner = &with47;
  EXPECT_FALSE(EndorserPageAbortQuery());
  pScanner = nullptr;
}

// The device list: every matching device that opens, with a model from the row's factory.
TEST(ScannerManager, ListsTheMatchingDevicesThatOpen) {
  usbsim_reset();
  int first = AddSimScanner("S1");
  int foreign = usbsim_add(0x1111, 0x2222, "scsi10");
  int second = AddSimScanner("S3");
  CScannerManager manager;
  EXPECT_EQ(2u, manager.GetDeviceCount());
  // No exchange at all means that a device with unknown ids is passed over without being talked
  // to.
  EXPECT_EQ(0, usbsim_exchange_count(foreign));
  IoObject* io = nullptr;
  CScanner* scanner = nullptr;
  manager.GetScannerData(&io, &scanner, "");
  ASSERT_NE(nullptr, io);
  ASSERT_NE(nullptr, scanner);
  char name[kDeviceNameSize];
  manager.FillDeviceName(io, scanner, name);
  EXPECT_EQ(std::string(":S1"), std::string(name).substr(strlen(name) - 3));
  IoObject* io3 = nullptr;
  CScanner* scanner3 = nullptr;
  // Cuts the two characters of "S1" from the full name and puts "S3" there, which selects the
  // second scanner by its serial number.
  manager.GetScannerData(&io3, &scanner3, (std::string(name, strlen(name) - 2) + "S3").c_str());
  EXPECT_NE(io, io3);
  EXPECT_NE(nullptr, scanner3);
  // An unknown name must overwrite both outputs with null. They still hold the previous result
  // here, so an untouched output would fail the checks.
  manager.GetScannerData(&io3, &scanner3, "usb:0x1111:0x2222");
  EXPECT_EQ(nullptr, io3);
  EXPECT_EQ(nullptr, scanner3);
  manager.FillDeviceName(io, nullptr, name);
  EXPECT_STREQ("", name);
  DeviceInformation* list = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(manager.GetDeviceInformationArray(&list, &count));
  ASSERT_EQ(2u, count);
  EXPECT_STREQ("S3", list[1].szSerialNumber);
  // The array belongs to the caller, who frees it with delete[].
  delete[] list;
  // Deleting the items closes every device.
  manager.DeleteAllItem();
  EXPECT_EQ(0u, manager.GetDeviceCount());
  EXPECT_EQ("close", SimTranscriptLines(first).back());
  EXPECT_EQ("close", SimTranscriptLines(second).back());
  // The call succeeds on an empty list and must set both outputs, since list still holds the
  // address freed above.
  ASSERT_TRUE(manager.GetDeviceInformationArray(&list, &count));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0u, count);
  usbsim_reset();
}

// A device that cannot be opened is left out.
TEST(ScannerManager, LeavesOutADeviceThatDoesNotOpen) {
  usbsim_reset();
  int closed = AddSimScanner("S2");
  // The rule has to be in place before the manager is constructed, because the constructor
  // searches and opens the devices.
  ASSERT_EQ(0, usbsim_rule(closed, "on usb_open: fail")) << usbsim_error();
  CScannerManager manager;
  EXPECT_EQ(0u, manager.GetDeviceCount());
  IoObject* io = nullptr;
  CScanner* scanner = nullptr;
  manager.GetDefaultScannerData(&io, &scanner);
  EXPECT_EQ(nullptr, io);
  EXPECT_EQ(nullptr, scanner);
  usbsim_reset();
}

// A row whose class the build lacks creates no model: the opened device is closed again.
TEST(ScannerManager, RowWithoutFactoryKeepsNothing) {
  ZelkBuildProfile profile = BuildProfile();
  profile.devices[0].modelClass = "CNoSuchModel";
  // The guard refers to the local profile, so it is declared after it and is destroyed first.
  ScopedBuildProfile guard(&profile);
  usbsim_reset();
  int device = AddSimScanner("S1");
  CScannerManager manager;
  EXPECT_EQ(0u, manager.GetDeviceCount());
  EXPECT_EQ("close", SimTranscriptLines(device).back());
  usbsim_reset();
}

TEST(ExportGuard, CatchesEverythingAndRefusesWithoutDevice) {
  ClearStatusWords();
  // The second argument is the short status used for an exhausted memory, here 152. Other
  // exceptions ignore it: the runtime_error below gives 250 and 2023 although another code is
  // passed.
  EXPECT_EQ(0, RunExport("T", kShortInitOutOfMemory, []() -> int { throw std::bad_alloc(); }));
  EXPECT_EQ(152u, dwStatus);
  EXPECT_EQ(2006, dwStatusLong);
  EXPECT_EQ(0, RunExport("T", kShortOutOfMemory, []() -> int { throw std::runtime_error("x"); }));
  EXPECT_EQ(250u, dwStatus);
  EXPECT_EQ(2023, dwStatusLong);
  // Shows that the body is not entered without a device, rather than merely having its result
  // dropped.
  bool ran = false;
  pIo = nullptr;
  EXPECT_EQ(0, RunDeviceExport("T", [&] {
              ran = true;
              return 1;
            }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(129u, dwStatus);
  EXPECT_EQ(2019, dwStatusLong);
  ClearStatusWords();
}

// InitializeDriver twice keeps one binding and one set of synchronisation objects; TerminateDriver
// releases everything the lifecycle holds.
TEST(DriverLifecycle, InitializeTwiceThenTerminate) {
  usbsim_reset();
  // These bytes describe two sensors with an array, which makes index 1 valid further down.
  AddSimScanner("S1", InquiryBuilder().byte(128, 1).byte(147, 2).byte(133, 0x04));
  ASSERT_EQ(1, InitializeDriver());
  CPixtrel* binding = pPixtrel;
  ASSERT_NE(nullptr, binding);
  ASSERT_NE(nullptr, binding->hLibrary);
  EXPECT_TRUE(blDriverSyncCreated);
  // Puts marks in state that the second InitializeDriver must reset, while the binding has to stay
  // the same object.
  gSaveScanParameter.XRes = 300;
  bGammaTable[1][0] = 9;
  dwStatusLong = 2005;
  ASSERT_EQ(1, InitializeDriver());
  EXPECT_EQ(binding, pPixtrel);
  EXPECT_EQ(0, gSaveScanParameter.XRes);
  EXPECT_EQ(0, bGammaTable[1][0]);
  EXPECT_EQ(0, dwStatusLong);
  EXPECT_TRUE(IsEndorserPageAbort() == false);

  ASSERT_EQ(1, InitializeScanner());
  EXPECT_NE(nullptr, pManager);
  EXPECT_TRUE(HasCurrentDevice());
  ASSERT_NE(nullptr, ppUltraSonicConcernAreaParameterArray);
  ppUltraSonicConcernAreaParameterArray[1] = new uint8_t[12]();
  // The buffers come from new[] and are stored together with their sizes, as TerminateDriver has
  // to release the one and zero the other.
  pDriverParameterImprinter_SendDigitFont = new uint8_t[10];
  dwImprinterSendDigitFontSize = 10;
  pImprinterPrintOutDataBuffer = new uint8_t[4];
  dwImprinterPrintOutDataSize = 4;
  DriverParameterImprinter_Enable[0] = 1;

  EXPECT_EQ(1, TerminateDriver());
  EXPECT_EQ(nullptr, pManager);
  EXPECT_EQ(nullptr, pIo);
  EXPECT_EQ(nullptr, pScanner);
  EXPECT_EQ(nullptr, pPixtrel);
  EXPECT_FALSE(blDriverSyncCreated);
  EXPECT_EQ(nullptr, ppUltraSonicConcernAreaParameterArray);
  EXPECT_EQ(nullptr, pDriverParameterImprinter_SendDigitFont);
  EXPECT_EQ(0u, dwImprinterSendDigitFontSize);
  EXPECT_EQ(0u, dwImprinterPrintOutDataSize);
  EXPECT_EQ(0, DriverParameterImprinter_Enable[0]);
  usbsim_reset();
}

// A failed InitializeScanner leaves no current device.
TEST(DriverLifecycle, FailedInitializeScannerLeavesNoDevice) {
  usbsim_reset();
  int device = AddSimScanner("S1");
  ASSERT_EQ(1, InitializeDriver());
  ASSERT_EQ(1, InitializeScanner());
  // The rule comes after a successful initialisation, so there is a current device that the
  // failure has to drop.
  ASSERT_EQ(0, usbsim_rule(device, "on INQUIRY: status 1")) << usbsim_error();
  EXPECT_EQ(0, InitializeScanner());
  EXPECT_FALSE(HasCurrentDevice());
  EXPECT_EQ(2023, dwStatusLong);
  // SelectDevice runs the device initialisation when it switches, and reports its failure.
  EXPECT_EQ(0, SelectDevice(""));
  EXPECT_EQ(2023, dwStatusLong);
  // Runs before the reset, so the driver lets go of what it holds while the simulator still has
  // its device.
  TerminateDriver();
  usbsim_reset();
}

}  // namespace
