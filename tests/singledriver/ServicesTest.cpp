// The single-model driver's status exports and device services against the scanner simulator:
// the busy check, gamma tables, scan-length tuning, the power timers, the NVM record, the buttons
// and the general operation.
#include <functional>
#include <initializer_list>

#include "FixedClock.h"
#include "SingleDriverFixture.h"
#include "ZelkClock.h"
#include "apiprocess.h"
#include "usbio.h"

namespace {

using ServicesTest = SingleDriverTest;

// Copying a raw range into a vector lets EXPECT_EQ compare the contents at once and print both
// sides when they differ.
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// The qualifier (bytes 4-5) of a SEND or READ block.
int Qualifier(const SimRecord& r) { return (r.command[4] << 8) | r.command[5]; }

// The exports copy gErrCode out, so the test sets the global directly and needs no scanner. Each
// output pointer may be null, and the result is still 1.
TEST_F(ServicesTest, StatusExportsReportTheCode) {
  gErrCode = 2023;
  uint8_t a = 9, b = 9, c = 9, code = 0;
  EXPECT_EQ(1, GetScannerStatus(&a, &b, &c, &code));
  // 2023 is 0x7E7, and the one-byte code has room for the low byte 0xE7 only. GetScannerStatusEx
  // below returns the full number through its 32-bit output.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0xE7}), (std::vector<uint8_t>{a, b, c, code}));
  EXPECT_EQ(1, GetScannerStatus(nullptr, nullptr, nullptr, nullptr));
  int32_t longCode = 0;
  a = b = c = 9;
  EXPECT_EQ(1, GetScannerStatusEx(&a, &b, &c, &longCode));
  EXPECT_EQ(2023, longCode);
  EXPECT_EQ(0, a + b + c);
  EXPECT_EQ(1, GetScannerStatusEx(nullptr, nullptr, nullptr, nullptr));
  // The two codes the scanner reports while it gets ready leave the caller's value as it was.
  for (int32_t error : {2009, 3011, 2023, 0}) {
    gErrCode = error;
    // -7 is none of the codes in the loop, so a value left alone can be told from a written 0.
    int32_t status = -7;
    EXPECT_EQ(1, GetLastStatusCode(nullptr, &status));
    EXPECT_EQ(error == 2009 || error == 3011 ? -7 : error, status) << error;
    EXPECT_EQ(1, GetLastStatusCode(nullptr, nullptr));
  }
}

// While a scan runs, every service with the busy check fails with 162 and sends nothing; the
// three without it still reach the scanner.
TEST_F(ServicesTest, DuringAScanTheServicesRefuseWith162) {
  // AttachScanner clears the simulator's log after attaching, so the emptiness check further down
  // sees nothing but traffic from the calls under test.
  AttachScanner();
  NVMDATA record{};
  NVMINITDATA init{};
  init.dwSize = sizeof init;
  READBUTTONINDEX buttons;
  BUTTONINFO info;
  uint8_t value[2] = {1, 2};
  const struct {
    const char* name;
    std::function<int()> run;
  } refused[] = {
      {"InitializeScanner", [] { return InitializeScanner(); }},
      {"TerminateDriver", [] { return TerminateDriver(); }},
      {"SetPowerSaveTime", [] { return SetPowerSaveTime(10); }},
      {"SendPowerOffTime", [] { return SendPowerOffTime(10); }},
      {"ReadNVMData", [&] { return ReadNVMData(&record); }},
      {"WriteNVMData", [&] { return WriteNVMData(&record); }},
      {"CheckNVMData", [&] { return CheckNVMData(&init); }},
      {"SetNVRAMValue tag 1", [&] { return SetNVRAMValue(value, 2, 1); }},
      {"SetNVRAMValue tag 3", [&] { return SetNVRAMValue(value, 2, 3); }},
      {"TestNVM", [] { return TestNVM(); }},
      {"InitializeNVM", [&] { return InitializeNVM(&init); }},
      {"ReadPushButton", [&] { return ReadPushButton(&buttons); }},
      {"InitialButton", [&] { return InitialButton(&info); }},
      {"StartLock", [] { return StartLock(); }},
  };
  memset(InquiryData, 0x5A, sizeof InquiryData);
  // Setting the flag by hand is enough to make the services busy; no scan thread is started.
  // TearDown clears it again through ResetSingleDriverState.
  lScanFlag = 1;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // The code is cleared before each call, or the 162 left by the previous row would let a
    // service pass that sets none.
    gErrCode = 0;
    EXPECT_EQ(0, c.run());
    EXPECT_EQ(162, gErrCode);
  }
  EXPECT_TRUE(Exchanges().empty());
  EXPECT_EQ(0x5A, InquiryData[0]);  // InitialButton left the running scan's INQUIRY data alone

  uint8_t table[256] = {};
  gErrCode = 0;
  // In mode 4 channel 1 takes a single gamma SEND, where mode 3 would take four. That gives the
  // total of 1 + 2 = 3 exchanges checked below.
  gCopyParameter.ScanMode = 4;
  EXPECT_EQ(1, SetGammaTable(table, 1));
  EXPECT_EQ(1, TuneScanLength(0, 10, 0));
  uint8_t out[2];
  EXPECT_EQ(1, GeneralOperation(1, 2, 3, 1, out));
  EXPECT_EQ(0, gErrCode);
  EXPECT_EQ(3u, Exchanges().size());  // the gamma SEND and the two tuning SENDs
  // EndLock succeeds although lScanFlag is still 1, whereas StartLock was refused in the table
  // above.
  EXPECT_EQ(1, EndLock());
}

// A null record pointer gives 0 with 2005 and no traffic.
TEST_F(ServicesTest, NullRecordsGive2005) {
  AttachScanner();
  const std::function<int()> calls[] = {
      [] { return SetGammaTable(nullptr, 0); },    [] { return ReadNVMData(nullptr); },
      [] { return WriteNVMData(nullptr); },        [] { return CheckNVMData(nullptr); },
      [] { return InitializeNVM(nullptr); },       [] { return ReadPushButton(nullptr); },
      [] { return InitialButton(nullptr); },       [] { return GeneralOperation(1, 1, 3, 1, nullptr); },
      [] { return SetNVRAMValue(nullptr, 4, 8); },
  };
  // The lambdas carry no names, so the index is printed to tell which call failed. Clearing
  // gErrCode each time ties the 2005 to that call.
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    gErrCode = 0;
    EXPECT_EQ(0, calls[i]()) << i;
    EXPECT_EQ(2005, gErrCode) << i;
  }
  EXPECT_TRUE(Exchanges().empty());
  EXPECT_EQ(1, DestroyDeviceList(reinterpret_cast<void*>(0x1234)));  // frees nothing
}

// (host ScanMode, channel) -> the gamma SENDs' qualifiers, the result and the code left.
TEST_F(ServicesTest, GammaTableSendsByModeAndChannel) {
  uint8_t table[256];
  // A falling table differs from an identity table in all entries, so a driver that sent the index
  // instead of the value would be caught.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  std::vector<uint8_t> wire(512, 0);
  // Each entry goes out as 16 bits, high byte first, with the high byte 0. Entry 0 is 255 and
  // becomes 00 FF, entry 1 is 254 and becomes 00 FE, which makes 512 bytes from 256.
  for (int i = 0; i < 256; ++i) wire[2 * i + 1] = table[i];
  // Modes 4 and 6 make one SEND picked by the channel: 0 and 1 give qualifier 0, 2 gives 1, 3
  // gives 2. Modes 0, 2 and 3 first send 0, 1, 2 and then the picked one. Only the low byte of the
  // channel counts, so 0x103 acts as 3. Channel 4 picks nothing and leaves 2999; the result is
  // then 0 in mode 4 but 1 in mode 2, after its three SENDs.
  const struct {
    uint8_t mode;
    uint32_t channel;
    std::vector<int> qualifiers;
    int result;
    int32_t code;
  } cases[] = {
      {4, 0, {0}, 1, 0},          {4, 1, {0}, 1, 0},          {4, 2, {1}, 1, 0},
      {4, 3, {2}, 1, 0},          {4, 0x103, {2}, 1, 0},      {6, 2, {1}, 1, 0},
      {4, 4, {}, 0, 2999},        {2, 4, {0, 1, 2}, 1, 2999}, {2, 3, {0, 1, 2, 2}, 1, 0},
      {0, 0, {0, 1, 2, 0}, 1, 0}, {3, 1, {0, 1, 2, 0}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " channel " << c.channel);
    usbsim_reset();
    ResetSingleDriverState();
    AttachScanner();
    // The mode has to be set after ResetSingleDriverState, which zeroes gCopyParameter.
    gCopyParameter.ScanMode = c.mode;
    EXPECT_EQ(c.result, SetGammaTable(table, c.channel));
    EXPECT_EQ(c.code, gErrCode);
    std::vector<int> qualifiers;
    for (const SimRecord& r : Exchanges()) {
      // Fourteen characters of hex text cover bytes 0 to 4. Byte 5 varies with the case and is
      // collected through Qualifier.
      EXPECT_EQ("2a 00 81 00 00", HexText(r.command).substr(0, 14));
      EXPECT_EQ(wire, r.dataOut);
      qualifiers.push_back(Qualifier(r));
    }
    EXPECT_EQ(c.qualifiers, qualifiers);
  }
}

// A failed last SEND sets 2999, unless the scanner's sense gave the failure its own code.
TEST_F(ServicesTest, AFailedGammaSendSets2999UnlessTheScannerSaidWhy) {
  uint8_t table[256] = {};
  for (const auto& c :
       {std::make_pair("SEND: fail data EIO", 2999), std::make_pair("SEND: check 0x8003", 2015)}) {
    usbsim_reset();
    ResetSingleDriverState();
    AttachScanner();
    // Mode 4 with channel 0 makes just one SEND, so the one that the rule fails is also the last.
    // The I/O error brings no sense and ends as 2999, while the check condition ends as 2015.
    gCopyParameter.ScanMode = 4;
    Rule(c.first);
    EXPECT_EQ(0, SetGammaTable(table, 0)) << c.first;
    EXPECT_EQ(c.second, gErrCode) << c.first;
  }
}

// Portion 5 stores nothing; both pairs go out from the stored values, 2 bytes each, or 4 with the
// direction difference in bit 1 when INQUIRY byte 128 has bit 4.
TEST_F(ServicesTest, TuneScanLengthSendsBothPairs) {
  // The first SEND carries elements 0 and 3, the second 1 and 2; the short form sends only 0 and
  // 1. So 100 travels with 400 (1, 144) and 200 with 300 (1, 44). Bit 0 of the qualifier is the
  // direction of the first element. Directions 1 and 2 are 0 and 1, so the second long block has
  // qualifier 2. Storing direction 0 in portion 2 makes them equal, and the qualifier falls to 0.
  const struct {
    bool longForm;
    uint8_t portion;
    std::vector<std::string> blocks;
    std::vector<std::vector<uint8_t>> data;
  } cases[] = {
      {false, 5, {"2a 00 95 00 00 01 00 00 02 00", "2a 00 96 00 00 00 00 00 02 00"}, {{0, 100}, {0, 200}}},
      {true,
       5,
       {"2a 00 95 00 00 01 00 00 04 00", "2a 00 96 00 00 02 00 00 04 00"},
       {{0, 100, 1, 144}, {0, 200, 1, 44}}},
      {false, 2, {"2a 00 95 00 00 01 00 00 02 00", "2a 00 96 00 00 00 00 00 02 00"}, {{0, 100}, {0, 200}}},
      {true,
       2,
       {"2a 00 95 00 00 01 00 00 04 00", "2a 00 96 00 00 00 00 00 04 00"},
       {{0, 100, 1, 144}, {0, 200, 0x12, 0x34}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "long " << c.longForm << " portion " << int(c.portion));
    usbsim_reset();
    ResetSingleDriverState();
    AttachScanner();
    // Four different lengths let each value on the wire be traced to one element. Only directions
    // 1 and 2 differ within a pair, so the difference bit shows up in the second block alone.
    const uint16_t lengths[4] = {100, 200, 300, 400}, directions[4] = {1, 0, 1, 1};
    memcpy(wTuneScanLength, lengths, sizeof lengths);
    memcpy(wTuneScanDirection, directions, sizeof directions);
    // The long form is chosen from the driver's own INQUIRY copy, so this must follow the reset
    // that zeroes InquiryData.
    if (c.longForm) InquiryData[128] = 0x10;
    EXPECT_EQ(1, TuneScanLength(0, 0x1234, c.portion));
    EXPECT_EQ(c.blocks, Blocks());
    std::vector<std::vector<uint8_t>> data;
    for (const SimRecord& r : Exchanges()) data.push_back(r.dataOut);
    EXPECT_EQ(c.data, data);
    // Portion 5 lies outside the four-element arrays, so only a stored portion can be looked up
    // here.
    if (c.portion < 4) {
      EXPECT_EQ(0x1234, wTuneScanLength[c.portion]);
      EXPECT_EQ(0, wTuneScanDirection[c.portion]);
    }
  }
}

TEST_F(ServicesTest, PowerTimersSendTheirValue) {
  AttachScanner();
  EXPECT_EQ(1, SetPowerSaveTime(0x1234));
  EXPECT_EQ(1, SendPowerOffTime(240));
  EXPECT_EQ((std::vector<std::string>{"2a 00 a2 00 00 00 00 00 02 00", "2a 00 a9 00 00 00 00 00 02 00"}),
            Blocks());
  // The value goes out high byte first and always fills two bytes: 0x1234 as 12 34, and 240 as 00
  // F0.
  EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34}), Exchanges()[0].dataOut);
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0xF0}), Exchanges()[1].dataOut);
}

// A record read and written back is stored unchanged; numbers arrive in host order.
TEST_F(ServicesTest, NvmRecordRoundTrips) {
  // The values cover what the conversion must get right: 0xFFF6 has to arrive as the signed number
  // -10, and the 32-bit value at 73 starts at an odd offset. The bytes of 0x01020304 and
  // 0x0A0B0C0D all differ, so a wrong byte order cannot go unnoticed.
  nvm.be(0, 0x01020304, 4).be(16, 0xFFF6, 2).be(28, 7, 2).be(70, 15, 2).be(73, 0x0A0B0C0D, 4).be(122, 240, 2);
  nvm.bytes[44] = 3;
  AttachScanner();
  const std::vector<uint8_t> before = DeviceNvm();
  NVMDATA record;
  ASSERT_EQ(1, ReadNVMData(&record));
  // The unary plus passes EXPECT_EQ a promoted copy of the field, so no reference is bound to a
  // member inside the record.
  EXPECT_EQ(0x01020304u, +record.PadScanCount);
  EXPECT_EQ(-10, +record.LeadingEdgeFletbed);
  EXPECT_EQ(7, +record.BornMonth);
  EXPECT_EQ(0x0A0B0C0Du, +record.RollerCount);
  EXPECT_EQ(240, +record.PowerOffTime);
  EXPECT_EQ(0, strncmp("LP0001", record.SN, 6));
  ASSERT_EQ(1, WriteNVMData(&record));
  EXPECT_EQ(before, DeviceNvm());
  // Each call moves the whole 128-byte record (0x80) in one block. The write has qualifier 0x14,
  // which is 20, the same as tags 0 and 6 of SetNVRAMValue.
  EXPECT_EQ((std::vector<std::string>{"28 00 69 00 0a 0d 00 00 80 00", "2a 00 85 00 00 14 00 00 80 00"}),
            Blocks());
}

// Each tag writes its field (host order in, wire order on the device) with its qualifier.
TEST_F(ServicesTest, SetNvramValueTagTable) {
  const uint32_t pad = 0x01020304;
  const uint16_t powerSave = 0x0506;
  const uint32_t roller = 0x0A0B0C0D;
  const uint16_t firstScan[3] = {12, 31, 2015};
  NVMDATA whole;
  memset(&whole, 0, sizeof whole);
  whole.FlatbedScanCount = 77;
  memcpy(whole.SN, "WHOLE", 5);
  // Each row passes source and length to SetNVRAMValue as they stand. The expect function edits a
  // copy of the device's bytes taken before the call, so bytes it leaves alone are checked to be
  // unchanged.
  struct Case {
    uint16_t tag;
    const void* source;
    uint32_t length;
    int qualifier;
    std::function<void(std::vector<uint8_t>&)> expect;  // the change to the device's bytes
  };
  // Tag 0 takes a null source with length 0 and clears the record, while a null source for tag 8
  // is refused with 2005. Tags 1, 2 and 7 to 10 change one field, and tags 3 to 6 replace the
  // record.
  const Case cases[] = {
      {0, nullptr, 0, 20, [](std::vector<uint8_t>& b) { b.assign(128, 0); }},
      {1, "NEWNAME", 7, 19, [](std::vector<uint8_t>& b) { memcpy(&b[102], "NEWNAME", 7); }},
      {2, "IDENT", 5, 19, [](std::vector<uint8_t>& b) { memcpy(&b[86], "IDENT", 5); }},
      {3, &whole, 128, 17, [&](std::vector<uint8_t>& b) { NvmToWire(whole, b.data()); }},
      {4, &whole, 128, 18, [&](std::vector<uint8_t>& b) { NvmToWire(whole, b.data()); }},
      {5, &whole, 20, 19,
       [&](std::vector<uint8_t>& b) {
         b.assign(128, 0);
         // FlatbedScanCount is a 32-bit number in bytes 12 to 15, so 77 shows up in the last of
         // them. The serial number starts at byte 46, beyond the 20 bytes given, and therefore
         // becomes 0.
         b[15] = 77;  // the first 20 bytes of the source, the rest 0
       }},
      {6, &whole, 128, 20, [&](std::vector<uint8_t>& b) { NvmToWire(whole, b.data()); }},
      {7, firstScan, 6, 18,
       [](std::vector<uint8_t>& b) {
         // The three host numbers 12, 31 and 2015 become 16-bit values with the high byte first;
         // 2015 is 0x07DF.
         const uint8_t dates[6] = {0, 12, 0, 31, 0x07, 0xDF};
         memcpy(&b[34], dates, 6);
       }},
      {8, &pad, 4, 18, [](std::vector<uint8_t>& b) { memcpy(&b[0], "\x01\x02\x03\x04", 4); }},
      {9, &roller, 4, 18, [](std::vector<uint8_t>& b) { memcpy(&b[73], "\x0A\x0B\x0C\x0D", 4); }},
      {10, &powerSave, 2, 18, [](std::vector<uint8_t>& b) { memcpy(&b[70], "\x05\x06", 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag);
    usbsim_reset();
    ResetSingleDriverState();
    // Two nonzero fields are put in before the scanner is attached, so a tag that should change
    // one field but wipes its neighbours fails the comparison.
    nvm.be(4, 9, 4).be(34, 1, 2);
    AttachScanner();
    std::vector<uint8_t> expected = DeviceNvm();
    c.expect(expected);
    EXPECT_EQ(1, SetNVRAMValue(c.source, c.length, c.tag));
    EXPECT_EQ(expected, DeviceNvm());
    const std::vector<SimRecord> x = Exchanges();
    ASSERT_FALSE(x.empty());
    EXPECT_EQ(0x85, x.back().command[2]);
    EXPECT_EQ(c.qualifier, Qualifier(x.back()));
    // A tag that changes one field must READ the record first to keep the other bytes, which makes
    // two exchanges. A tag that replaces the whole record needs only the SEND.
    const bool readsFirst = c.tag == 1 || c.tag == 2 || c.tag >= 7;
    EXPECT_EQ(readsFirst ? 2u : 1u, x.size());
  }
}

TEST_F(ServicesTest, SetNvramValueRefusesUnknownTagsAndOverlongSources) {
  AttachScanner();
  // With 129 bytes even the longest refused length stays inside the buffer.
  uint8_t source[129] = {};
  gErrCode = 0;
  // An unknown tag gives 0 and leaves gErrCode alone, unlike an overlong source, which sets 2005.
  EXPECT_EQ(0, SetNVRAMValue(source, 2, 11));
  EXPECT_EQ(0, gErrCode);
  // Each length is one more than the bytes from the tag's field to the end of the 128-byte record.
  // Tag 1 starts at 102, so 26 fit and 27 are refused; tag 9 starts at 73, so 55 fit and 56 are
  // refused.
  const struct {
    uint16_t tag;
    uint32_t length;
  } overlong[] = {{1, 27}, {2, 43}, {3, 129}, {7, 95}, {8, 129}, {9, 56}, {10, 59}};
  for (const auto& c : overlong) {
    gErrCode = 0;
    EXPECT_EQ(0, SetNVRAMValue(source, c.length, c.tag)) << c.tag;
    EXPECT_EQ(2005, gErrCode) << c.tag;
  }
  EXPECT_TRUE(Exchanges().empty());
  EXPECT_EQ(1, SetNVRAMValue(source, 26, 1));  // FormalName's 16 bytes and what follows, to the end
}

// TestNVM writes the six test dates, reads them back and restores the record: a mismatch sets
// 2999 only.
TEST_F(ServicesTest, TestNvmRestoresTheRecord) {
  for (int ignoredWrites : {0, 1}) {
    SCOPED_TRACE(ignoredWrites ? "the scanner keeps its old dates" : "the scanner stores the test dates");
    usbsim_reset();
    ResetSingleDriverState();
    // The old dates 7, 4 and 2015 differ from the test dates 1, 2 and 3, so a scanner that ignores
    // the write is noticed on reading back.
    nvm.be(28, 7, 2).be(30, 4, 2).be(32, 2015, 2);
    AttachScanner();
    usbsim_set_value(device, "nvm.ignore_writes", ignoredWrites);
    const std::vector<uint8_t> before = DeviceNvm();
    EXPECT_EQ(1, TestNVM());
    EXPECT_EQ(ignoredWrites ? 2999 : 0, gErrCode);
    EXPECT_EQ(before, DeviceNvm());
    // The four exchanges are the READ of the old record, the SEND with the test dates, the READ
    // that checks them and the SEND that restores. The two SENDs are therefore x[1] and x[3], and
    // the dates fill bytes 28 to 39.
    const std::vector<SimRecord> x = Exchanges();
    ASSERT_EQ(4u, x.size());
    const uint8_t testDates[12] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
    EXPECT_EQ(Bytes(testDates, 12),
              std::vector<uint8_t>(x[1].dataOut.begin() + 28, x[1].dataOut.begin() + 40));
    EXPECT_EQ(before, x[3].dataOut);
  }
  usbsim_reset();
  ResetSingleDriverState();
  AttachScanner();
  // When the first READ fails there is no record to restore later, so TestNVM must stop after that
  // one exchange and write nothing.
  Rule("READ: fail data EIO");
  EXPECT_EQ(0, TestNVM());
  EXPECT_EQ(1u, Exchanges().size());
}

TEST_F(ServicesTest, InitializeNvmKeepsTheEdgesAndDatesTheRecord) {
  // The record gets its date from this clock. A fixed one makes the six date bytes predictable.
  SetZelkLocalTimeSource(FixedServicesClock);
  for (const bool powerOff : {false, true}) {
    SCOPED_TRACE(powerOff ? "INQUIRY byte 149 bit 2" : "no power-off timer");
    usbsim_reset();
    ResetSingleDriverState();
    // The values at 16 and 26 are the first and last of the six edge values in bytes 16 to 27 and
    // must survive. Those at 0, 34 and 73 lie outside that range and must come back as 0.
    nvm.be(0, 500, 4).be(16, 0x0102, 2).be(26, 0x0B0C, 2).be(34, 9, 2).be(73, 42, 4);
    AttachScanner();
    if (powerOff) InquiryData[149] = 0x04;
    NVMINITDATA init;
    memset(&init, 0, sizeof init);
    init.dwSize = sizeof init;
    memcpy(init.SN, "NEW-SERIAL-0000000000024", 24);  // all 24 bytes, no terminator
    init.CCDType = 2;
    init.FunctionCode = 0x33;
    ASSERT_EQ(1, InitializeNVM(&init));
    std::vector<uint8_t> expected(128, 0);
    // The old bytes come from the builder, because the device already holds the new record at this
    // point.
    const std::vector<uint8_t> old(nvm.bytes.begin(), nvm.bytes.end());
    memcpy(&expected[16], &old[16], 12);               // the six edge values
    const uint8_t born[6] = {0, 7, 0, 7, 0x07, 0xDF};  // 2015-07-07
    memcpy(&expected[28], born, 6);
    expected[44] = 2;
    memcpy(&expected[46], "NEW-SERIAL-0000000000024", 24);
    expected[118] = 0x33;
    // The power-off time is the 16-bit value at 122, so 240 lands in its low byte, 123. Without
    // the INQUIRY bit it stays 0.
    if (powerOff) expected[123] = 240;
    EXPECT_EQ(expected, DeviceNvm());
    EXPECT_EQ(20, Qualifier(Exchanges().back()));
  }
  // Only as many bytes as the record's size are taken.
  usbsim_reset();
  ResetSingleDriverState();
  AttachScanner();
  NVMINITDATA init;
  // With all bytes at 0x41, a field that was taken shows 0x41 and one beyond the size shows 0. The
  // size is set afterwards, since the fill covers dwSize too.
  memset(&init, 0x41, sizeof init);
  init.dwSize = 50;
  ASSERT_EQ(1, InitializeNVM(&init));
  EXPECT_EQ(0x41, DeviceNvm()[44]);  // CCDType, byte 47 of the record
  EXPECT_EQ(0, DeviceNvm()[118]);    // FunctionCode, byte 54: beyond the size
  SetZelkLocalTimeSource(nullptr);
}

TEST_F(ServicesTest, CheckNvmDataComparesTheSerialNumber) {
  // A mismatch still returns 1, so the result is visible in gErrCode alone. "LP000" is a prefix of
  // the device's serial and must not count as equal.
  const struct {
    const char* deviceSerial;
    const char* hostSerial;
    int32_t code;
  } cases[] = {
      {"LP0001", "LP0001", 0},
      {"LP0001", "LP0002", 2999},
      {"LP0001", "LP000", 2999},
      {"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX", 0},  // 24 bytes, no terminator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostSerial);
    usbsim_reset();
    ResetSingleDriverState();
    // A fresh builder drops what the constructor or the previous row put in, so only this row's
    // serial is on the device.
    nvm = NvmWireBuilder();
    nvm.serial(c.deviceSerial);
    AttachScanner();
    NVMINITDATA record;
    memset(&record, 0, sizeof record);
    // The copy is capped at the field's size, so a serial of 24 characters fills it without a
    // terminator; a shorter one is followed by the zeros from memset.
    memcpy(record.SN, c.hostSerial, strnlen(c.hostSerial, sizeof record.SN));
    EXPECT_EQ(1, CheckNVMData(&record));
    EXPECT_EQ(c.code, gErrCode);
  }
}

TEST_F(ServicesTest, ButtonsFromTheInquiryReply) {
  for (const bool hasButtons : {false, true}) {
    SCOPED_TRACE(hasButtons ? "INQUIRY byte 50 bit 6" : "no buttons");
    usbsim_reset();
    ResetSingleDriverState();
    // Byte 92 is 5 in both passes, so the count of 0 without buttons shows that bit 6 of byte 50
    // decides.
    inquiry.byte(92, 5).byte(50, hasButtons ? 0x40 : 0);
    AttachScanner();
    BUTTONINFO info;
    // The 0xEE fill proves that InitialButton writes the reserved bytes as 0 instead of leaving
    // them.
    memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(1, InitialButton(&info));
    EXPECT_EQ(hasButtons ? 3u : 0u, +info.dwButtonType);
    EXPECT_EQ(hasButtons ? 5 : 0, +info.wButtonCount);
    EXPECT_EQ(hasButtons ? 4 : 0, +info.wField6);
    EXPECT_EQ(std::vector<uint8_t>(16, 0), Bytes(info.bReserved, 16));
    // The reset zeroed InquiryData, so finding the 5 here shows that the reply was stored, even
    // for a scanner without buttons.
    EXPECT_EQ(inquiry.bytes[92], InquiryData[92]);
  }
  READBUTTONINDEX index;
  memset(&index, 0xEE, sizeof index);
  // The result is 0, yet the 16 bytes are cleared, so a caller never sees the old contents of its
  // record.
  EXPECT_EQ(0, ReadPushButton(&index));
  EXPECT_EQ(std::vector<uint8_t>(16, 0), Bytes(reinterpret_cast<uint8_t*>(&index), 16));
}

// The general read answers the over-scan values of tags 1, 3, 5 and 7 from the ability reply when
// the scanner has them; every general operation sets wiaflag.
TEST_F(ServicesTest, GeneralOperationReadsTheOverScanValues) {
  const struct {
    uint16_t tag;
    uint32_t offset;
  } tags[] = {{1, 138}, {3, 134}, {5, 140}, {7, 136}};
  for (const auto& t : tags) {
    SCOPED_TRACE(t.tag);
    // No scanner is attached: the answer comes from the two INQUIRY buffers alone. The reset also
    // puts wiaflag back to 0, so each pass shows anew that the operation sets it.
    ResetSingleDriverState();
    // InquiryData says whether the scanner has the value, while MyInquiryData supplies it, high
    // byte first: 12 34 is returned as 0x1234 in host order.
    InquiryData[t.offset + 1] = 1;
    MyInquiryData[t.offset] = 0x12;
    MyInquiryData[t.offset + 1] = 0x34;
    uint8_t out[8];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(1, GeneralOperation(1, t.tag, 16, 4, out));  // type 16 has no size: nothing cleared
    EXPECT_EQ(1, wiaflag);
    uint16_t value;
    // The caller's buffer is made of bytes, so memcpy reads the 16-bit value without relying on
    // alignment.
    memcpy(&value, out, 2);
    EXPECT_EQ(0x1234, value);
    EXPECT_EQ(std::vector<uint8_t>(6, 0xAA), Bytes(out + 2, 6));
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(1, GeneralOperation(1, t.tag, 3, 3, out));  // three 16-bit elements cleared
    memcpy(&value, out, 2);
    EXPECT_EQ(0x1234, value);
    // Three elements of 2 bytes clear 6 bytes, and the value then fills the first 2. That leaves
    // four zeros, and the last 2 bytes of the buffer keep 0xAA.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0xAA, 0xAA}), Bytes(out + 2, 6));
    // A scanner without the value: nothing written.
    InquiryData[t.offset + 1] = 0;
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(1, GeneralOperation(1, t.tag, 16, 1, out));
    EXPECT_EQ(std::vector<uint8_t>(8, 0xAA), Bytes(out, 8));
  }
  uint8_t out[8] = {};
  EXPECT_EQ(1, GeneralOperation(2, 1, 3, 1, out));
  // Operations 1 and 2 are accepted, and 3 gives 0.
  EXPECT_EQ(0, GeneralOperation(3, 1, 3, 1, out));
  // The index is the type: 3 gives 2 and 5 gives 8. Types 0, 1 and 16 give 0.
  const uint32_t sizes[] = {0, 0, 1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8, 0};
  for (uint32_t type = 0; type < sizeof sizes / sizeof sizes[0]; ++type)
    EXPECT_EQ(sizes[type], DdsElementSize(type));
}

TEST_F(ServicesTest, InitializeScannerReadsTheInquiryReply) {
  inquiry.product("Telas");
  AttachScanner();
  ASSERT_EQ(1, InitializeScanner());
  // The reply must be stored byte for byte over its 165 bytes.
  EXPECT_EQ(0, memcmp(inquiry.data(), InquiryData, 165));
  // No reply: 162; a reply refused with sense keeps the scanner's code.
  Rule("INQUIRY: fail data EIO");
  EXPECT_EQ(0, InitializeScanner());
  EXPECT_EQ(162, gErrCode);
  usbsim_reset();
  ResetSingleDriverState();
  AttachScanner();
  Rule("INQUIRY: status 2 sense key=2 asc=0x04 ascq=0x01");
  EXPECT_EQ(0, InitializeScanner());
  EXPECT_EQ(2999, gErrCode);
  // The failed INQUIRY left 2999 behind, so the code is cleared to show that TerminateDriver sets
  // none.
  gErrCode = 0;
  EXPECT_EQ(1, TerminateDriver());
  EXPECT_EQ(0, gErrCode);
}

}  // namespace
