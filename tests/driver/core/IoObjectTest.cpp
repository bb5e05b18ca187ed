// The command set over the simulated scanner: command blocks, INQUIRY, the sense length, the
// window flags, DoIo's outcomes, the page read, the refused lengths and the absent accessories.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "SimScanner.h"

namespace {

// Sense text for the simulator rules of the ReadImage table. Rows using it as the front condition
// expect status 2022 and a size of 1000, the value after info=.
const char kEndOfPage1000[] = "key=3 asc=0x80 ascq=0x04 info=1000";

// Zeroed window data of the given length. Byte 7 is 0x47 = 71, the bytes that follow the first
// eight in a 79-byte window, and it stays 71 for the shorter windows too. The length test keeps
// the write inside a vector of fewer than eight bytes.
std::vector<uint8_t> Window(uint32_t length) {
  std::vector<uint8_t> w(length, 0);
  if (length >= 8) w[7] = 0x47;
  return w;
}

// Shows the command block as the bus object now holds it, while SimCommandBlocks shows what
// reached the device.
std::string Template(const CUsbIO& io, IoCommand c) { return HexText(io.bCommand[c], kCommandBlockSize); }

class IoObjectTest : public SimScannerTest {
 protected:
  // Starts over with a new simulator and bus object.
  void Fresh() {
    // Table rows call this so that simulator rules, the exchange log and the flags of io do not
    // carry over from the row before. Rules must therefore be added after Fresh, not before it.
    TearDown();
    SetUp();
  }
  // The data-in lengths of the exchanges so far.
  std::vector<int> DataInLengths() {
    // One entry per exchange in the order sent, so a refused call gives an empty list.
    std::vector<int> out;
    for (const SimRecord& r : SimExchanges(device)) out.push_back(r.dataIn);
    return out;
  }
};

TEST_F(IoObjectTest, CommandBlocksAreByteExact) {
  // Unit 2 gets its own record, which the INQUIRY step below reads first for 5 bytes and then for
  // the 96 asked.
  usbsim_set_bytes(device, "inquiry.lun2", inquiry.data(), 165);
  std::vector<uint8_t> window = Window(79);
  window[40] = 3;  // compression: REQUEST SENSE asks 32 bytes once a scan has started
  uint8_t buffer[512] = {};
  // The order of the steps matters, since io is shared by them all. REQUEST SENSE asks 0x16 = 22
  // bytes at first, 0x20 = 32 after SetWindow with compression 3 and a START SCAN, and 22 again
  // after ReleaseUnit. Its result is masked with "|| true" because just the block is under test.
  const struct {
    const char* what;
    std::function<bool()> call;
    std::vector<std::string> blocks;
  } steps[] = {
      {"TestUnit()", [&] { return io->TestUnit(); }, {"00 00 00 00 00 00 00 00 00 00"}},
      {"TestUnit(0x5A)", [&] { return io->TestUnit(0x5A); }, {"00 00 00 00 00 5a 00 00 00 00"}},
      {"RequestSense", [&] { return io->RequestSense() || true; }, {"03 00 00 00 16 00 00 00 00 00"}},
      {"MediaCheck", [&] { return io->MediaCheck(7, 4, buffer); }, {"08 00 00 07 04 00 00 00 00 00"}},
      {"Inquiry unit 2",
       [&] { return io->Inquiry(buffer, 96, 2); },
       {"12 40 00 00 05 00 00 00 00 00", "12 40 00 00 60 00 00 00 00 00"}},
      {"ReserveUnit", [&] { return io->ReserveUnit(); }, {"16 00 00 00 00 00 00 00 00 00"}},
      {"SetWindow", [&] { return io->SetWindow(window.data(), 79); }, {"24 00 00 00 00 00 00 00 4f 00"}},
      {"StartScan first", [&] { return io->StartScan(true, false); }, {"1b 00 00 00 00 80 00 00 00 00"}},
      {"StartScan second", [&] { return io->StartScan(false, true); }, {"1b 00 00 00 00 40 00 00 00 00"}},
      {"StartScan both", [&] { return io->StartScan(true, true); }, {"1b 00 00 00 00 c0 00 00 00 00"}},
      {"RequestSense compressed",
       [&] { return io->RequestSense() || true; },
       {"03 00 00 00 20 00 00 00 00 00"}},
      {"ReleaseUnit", [&] { return io->ReleaseUnit(0xB5); }, {"17 00 00 00 00 b5 00 00 00 00"}},
      {"RequestSense released",
       [&] { return io->RequestSense() || true; },
       {"03 00 00 00 16 00 00 00 00 00"}},
      {"Read", [&] { return io->Read(buffer, 0x123, 0x69, 0x0A0D, 7); }, {"28 00 69 07 0a 0d 00 01 23 00"}},
      {"Read default qualifier",
       [&] { return io->Read(buffer, 8, 0x69, 0); },
       {"28 00 69 00 0a 0d 00 00 08 00"}},
      {"Send", [&] { return io->Send(buffer, 0x10, 0x85, 0x11); }, {"2a 00 85 00 00 11 00 00 10 00"}},
      {"ObjectPosition", [&] { return io->ObjectPosition(0x0D); }, {"31 05 00 00 00 00 00 00 00 00"}},
  };
  // In the READ steps the length goes big-endian into bytes 6 to 8, so 0x123 becomes 00 01 23. The
  // qualifier 0x0A0D fills bytes 4 and 5, and the last argument goes into byte 3. The second READ
  // shows that byte 3 returns to 0 and does not keep the 7 of the call before.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Clears the log but not io, so each step is compared with its own blocks while the scan state
    // lives on.
    usbsim_log_clear(device);
    EXPECT_TRUE(s.call());
    EXPECT_EQ(s.blocks, SimCommandBlocks(device));
  }
  // Each template keeps the bytes its last call put there.
  EXPECT_EQ("00 00 00 00 00 5a 00 00 00 00", Template(*io, kCmdTestUnitReady));
  // Inquiry sent two blocks, and the template holds the second: unit 2 in the top three bits of
  // byte 1 (2 << 5 = 0x40) and the length 0x60.
  EXPECT_EQ("12 40 00 00 60 00 00 00 00 00", Template(*io, kCmdInquiry));
  EXPECT_EQ("1b 00 00 00 00 c0 00 00 00 00", Template(*io, kCmdStartScan));
  EXPECT_EQ("28 00 69 00 0a 0d 00 00 08 00", Template(*io, kCmdRead));
  // The shared constant blocks are separate from the templates: after the unit 2 call byte 1 is
  // still 00 here. The NVM block asks 0x80 = 128 bytes, the size of the nvm buffers in these
  // tests.
  EXPECT_EQ("12 00 00 00 60 00 00 00 00 00", HexText(IoObject::bInquiryCommand, kCommandBlockSize));
  EXPECT_EQ("28 00 69 00 0a 0d 00 00 80 00", HexText(IoObject::bReadNVMCommand, kCommandBlockSize));
}

TEST_F(IoObjectTest, InquiryReadsTheHeadThenTheReply) {
  // The first read takes 5 bytes to learn the additional length, and the second takes the smaller
  // of the length asked and that value plus 5. With 60 in byte 4 and 165 asked, it reads 65; with
  // 160 and 255 asked, it reads 165. Unit 8 does not fit three bits, and lengths 0 and 256 are
  // refused as well.
  const struct {
    uint8_t additional;  // byte 4 of the unit's record
    uint32_t length;
    uint8_t unit;
    std::vector<int> reads;  // data-in lengths; none: refused
  } cases[] = {
      {160, 165, 0, {5, 165}}, {160, 96, 0, {5, 96}}, {60, 165, 0, {5, 65}}, {160, 3, 0, {5, 3}},
      {160, 255, 0, {5, 165}}, {160, 165, 8, {}},     {160, 0, 0, {}},       {160, 256, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes of unit " << int(c.unit));
    InquiryBuilder record;
    record.additionalLength(c.additional);
    usbsim_set_bytes(device, "inquiry", record.data(), 165);
    usbsim_log_clear(device);
    // When 3 bytes are asked, the 5-byte head is larger than this buffer, so Inquiry has to read
    // the head somewhere else. Length 0 still gets one byte, so that data() is a real pointer and
    // the refusal comes from the length.
    std::vector<uint8_t> buffer(c.length ? c.length : 1, 0xEE);  // exactly the length asked
    // Starting from 0 proves that the 2005 checked below was set by this call.
    io->dwLongStatus = 0;
    bool ok = io->Inquiry(buffer.data(), c.length, c.unit);
    EXPECT_EQ(c.reads, DataInLengths());
    if (c.reads.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(2005u, io->dwLongStatus);
      continue;
    }
    EXPECT_TRUE(ok);
    // The second read decides how many bytes are valid; the rest of the buffer is not compared.
    const size_t n = static_cast<size_t>(c.reads[1]);
    EXPECT_EQ(std::vector<uint8_t>(record.bytes.begin(), record.bytes.begin() + n),
              std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
  }
}

TEST_F(IoObjectTest, InquiryDumpsTheReplyAtLevelOne) {
  ScopedDriverLog log(1);
  uint8_t buffer[165];
  ASSERT_TRUE(io->Inquiry(buffer, 165));
  EXPECT_EQ(1, log.Count("Dump Inquiry"));
  EXPECT_TRUE(log.Has("0000 : 06 00 00 00 a0 00 00 00 4d 41 4b 45 52 20 20 20 "));
  // With INQUIRY now failing, the dump count must stay at 1: a reply is dumped after success, not
  // after a failed command.
  Rule("on INQUIRY: status 1");
  EXPECT_FALSE(io->Inquiry(buffer, 165));
  EXPECT_EQ(1, log.Count("Dump Inquiry"));
}

// REQUEST SENSE asks 32 bytes while a compressed scan runs (window compression 2 or 3 and a
// successful START SCAN, until RELEASE UNIT), else 22. The 22-byte form leaves bytes 22 to 31.
TEST_F(IoObjectTest, SenseLengthFollowsTheWindowAndTheScan) {
  // Each row breaks or keeps one condition for the long form. In the last row the scan started and
  // was not released, yet 22 bytes are asked, because a 39-byte window has no byte 40 and clears
  // the compression flag. The length is thus worked out when the sense is requested, not fixed at
  // START SCAN.
  const struct {
    const char* what;
    uint8_t compression;
    bool startScan, startFails, release, shortWindowAfter;
    uint8_t senseLength;
  } cases[] = {
      {"no scan", 3, false, false, false, false, 22},
      {"compression 3, scanning", 3, true, false, false, false, 32},
      {"compression 2, scanning", 2, true, false, false, false, 32},
      {"compression 1, scanning", 1, true, false, false, false, 22},
      {"START SCAN failed", 3, true, true, false, false, 22},
      {"after RELEASE UNIT", 3, true, false, true, false, 22},
      {"a short window clears", 3, true, false, false, true, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::vector<uint8_t> window = Window(79);
    window[40] = c.compression;
    io->SetWindow(window.data(), 79);
    // The rule has to be in place before StartScan; a failed start must leave the short form in
    // use although the window asks for compression.
    if (c.startFails) Rule("on START_SCAN: status 1");
    if (c.startScan) {
      EXPECT_EQ(!c.startFails, io->StartScan(true, false));
    }
    if (c.release) io->ReleaseUnit(0);
    if (c.shortWindowAfter) {
      std::vector<uint8_t> shortWindow = Window(39);
      io->SetWindow(shortWindow.data(), 39);
      EXPECT_EQ(0, io->blCompression);
      EXPECT_EQ(0, io->blMultiFeedContinue);
    }
    Rule(
        "on READ dt=0x69: status 2 sense key=3 asc=0x80 ascq=0x04 info=9 width=2480 height=3508 "
        "size=0x123456");
    // Drops the window and scan commands, so the log holds just the failing READ and the REQUEST
    // SENSE that follows it.
    usbsim_log_clear(device);
    uint8_t nvm[128];
    EXPECT_FALSE(ReadNvm(nvm));
    EXPECT_EQ(2022u, io->dwLongStatus);
    EXPECT_EQ(9u, io->dwEOPSize);
    std::vector<SimRecord> t = SimExchanges(device);
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(0x03, t[1].command[0]);
    // Byte 4 of the block is the length asked, and dataIn the length that really moved; both must
    // agree with the row.
    EXPECT_EQ(c.senseLength, t[1].command[4]);
    EXPECT_EQ(c.senseLength, t[1].dataIn);
    // The compressed-page values come from bytes 22 to 31, which only the long form carries.
    EXPECT_EQ(c.senseLength == 32 ? 2480u : 0u, io->dwCompressedWidth);
    EXPECT_EQ(c.senseLength == 32 ? 3508u : 0u, io->dwCompressedHeight);
    EXPECT_EQ(c.senseLength == 32 ? 0x123456u : 0u, io->dwCompressedSize);
  }
  // A later short sense keeps what a long one left in bytes 22 to 31.
  std::vector<uint8_t> window = Window(79);
  // No Fresh here: the simulator of the last row and its READ rule are still in force, so this
  // READ fails again, now with a long sense that brings the width 2480.
  window[40] = 3;
  io->SetWindow(window.data(), 79);
  io->StartScan(true, false);
  uint8_t nvm[128];
  EXPECT_FALSE(ReadNvm(nvm));
  // The log is not cleared in this part, so back() picks the REQUEST SENSE of the latest failure.
  EXPECT_EQ(32, SimExchanges(device).back().dataIn);
  io->ReleaseUnit(0);
  Rule("on READ dt=0x69: status 2 sense key=3 asc=0x80 ascq=0x04 info=9");
  EXPECT_FALSE(ReadNvm(nvm));
  EXPECT_EQ(22, SimExchanges(device).back().dataIn);
  EXPECT_EQ(2480u, io->dwCompressedWidth);
}

// Flags read from a window only where the byte lies inside the data given; the buffers here
// have exactly the length passed, so reading past it is caught.
TEST_F(IoObjectTest, WindowFlagsComeFromBytesInsideTheWindow) {
  // Byte 40 needs a length of at least 41, and byte 65 at least 66, which is why the rows sit on
  // both sides of these limits. Compression 2 and 3 are stored as 1, other values tried as 0.
  // Multifeed continue is bit 0x40 of byte 65: 0xBF has every bit but that one and gives 0.
  const struct {
    uint32_t length;
    uint8_t byte40, byte65;
    uint8_t compression, multifeedContinue;
  } cases[] = {
      {39, 3, 0x40, 0, 0}, {40, 3, 0x40, 0, 0}, {41, 3, 0x40, 1, 0}, {41, 1, 0, 0, 0},
      {65, 2, 0x40, 1, 0}, {66, 2, 0x40, 1, 1}, {79, 0, 0x40, 0, 1}, {79, 2, 0xBF, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> full = Window(79);
    full[40] = c.byte40;
    full[65] = c.byte65;
    std::vector<uint8_t> window(full.begin(), full.begin() + c.length);
    // Both flags start at 1, so an expected 0 shows that SetWindow clears a flag when its byte is
    // absent and does not keep the value of an earlier window. blFirstRead starts at 0 for the
    // same kind of proof.
    io->blCompression = io->blMultiFeedContinue = 1;
    io->blFirstRead = 0;
    EXPECT_TRUE(io->SetWindow(window.data(), c.length));
    EXPECT_EQ(c.compression, io->blCompression);
    EXPECT_EQ(c.multifeedContinue, io->blMultiFeedContinue);
    EXPECT_EQ(1, io->blFirstRead);
  }
  Rule("on SET_WINDOW: status 1");
  io->blFirstRead = 0;
  std::vector<uint8_t> window = Window(79);
  EXPECT_FALSE(io->SetWindow(window.data(), 79));
  EXPECT_EQ(1, io->blFirstRead);  // set whatever the result
}

TEST_F(IoObjectTest, DoIoOutcomes) {
  const uint8_t sentinel = 0x5C;
  std::vector<uint8_t> data(16, 0x42);
  // Status 0 leaves dwLongStatus and dwEOPSize alone. Status 2 leads to REQUEST SENSE, which
  // overwrites both: key 1 counts as success and writes zeros, while the end-of-page sense gives
  // 2022 and the info value. This holds even if REQUEST SENSE itself ends with status 2. Other
  // statuses and transport failures give 2023 without asking for sense. Short and empty reads are
  // repeated, but not without end: two empty reads pass, a million fail.
  const struct {
    const char* rule;
    const char* secondRule;
    bool send;  // SEND 16 bytes instead of READ of the NVM
    bool ok;
    uint32_t longStatus;  // 77: left alone
    uint32_t eopSize;
    bool requestSense;
    const char* logLine;
  } cases[] = {
      {nullptr, nullptr, false, true, 77, 5, false, nullptr},
      {"on READ: status 2 sense key=1", nullptr, false, true, 0, 0, true, nullptr},
      {"on READ: status 2 sense key=3 asc=0x80 ascq=0x04 info=0x1234", nullptr, false, false, 2022, 0x1234,
       true, nullptr},
      {"on READ: status 2 sense key=3 asc=0x80 ascq=0x04 info=0x1234", "on REQUEST_SENSE: status 2", false,
       false, 2022, 0x1234, true, nullptr},
      {"on READ: status 1", nullptr, false, false, 2023, 5, false, "Status return 1, undefined value"},
      {"on READ: status 0x81", nullptr, false, false, 2023, 5, false, "Status return 129, undefined value"},
      {"on READ: fail command EPIPE", nullptr, false, false, 2023, 5, false, "DoIo: Write command error"},
      {"on READ: fail data ETIMEDOUT", nullptr, false, false, 2023, 5, false, "DoIo : Read data error"},
      {"on READ: fail status ENODEV", nullptr, false, false, 2023, 5, false, "DoIO: Read status from error"},
      {"on SEND: fail data EPIPE", nullptr, true, false, 2023, 5, false, " DoIO: Write data error"},
      {"on READ: chunk 7", nullptr, false, true, 77, 5, false, "LibUsbReadFile : Read data return = 7"},
      {"on READ: empty 2", nullptr, false, true, 77, 5, false, "LibUsbReadFile : Read data return = 0"},
      {"on READ: empty 1000000", nullptr, false, false, 2023, 5, false,
       "LibUsbReadFile : Read data from pipe error. error = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule ? c.rule : "no rule");
    Fresh();
    ScopedDriverLog log(3);
    if (c.rule) Rule(c.rule);
    if (c.secondRule) Rule(c.secondRule);
    // The values 77 and 5 are markers: finding them afterwards means DoIo did not write the field.
    io->dwLongStatus = 77;
    io->dwEOPSize = 5;
    uint8_t nvm[128];
    memset(nvm, sentinel, sizeof nvm);
    bool ok = c.send ? io->Send(data.data(), 16, 0x10, 0) : ReadNvm(nvm);
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.longStatus, io->dwLongStatus);
    EXPECT_EQ(c.eopSize, io->dwEOPSize);
    std::vector<SimRecord> t = SimExchanges(device);
    // A count of one also shows that DoIo does not send a failed command a second time.
    ASSERT_EQ(c.requestSense ? 2u : 1u, t.size());
    if (c.requestSense) {
      EXPECT_EQ(0x03, t[1].command[0]);
    }
    if (c.ok && !c.send) {
      uint8_t expected[128];
      usbsim_get_bytes(device, "nvm", expected, 128);
      EXPECT_EQ(0, memcmp(expected, nvm, 128));  // the data arrive whole, in chunks or not
    }
    if (c.logLine) {
      EXPECT_TRUE(log.Has(c.logLine)) << log.Text();
    }
    EXPECT_TRUE(log.Has(c.ok ? "<=CUsbIO::DoIo ret=1" : "<=CUsbIO::DoIo ret=0"));
  }
}

TEST_F(IoObjectTest, DoSimpleIoCountsStatusZeroAndTwoAndSetsNoStatus) {
  io.reset();  // the listing's own handle instead of the bus object's
  const struct {
    const char* rule;
    bool ok;
  } cases[] = {{nullptr, true},
               {"on READ: status 2 sense key=3 asc=0x80 ascq=0x03", true},
               {"on READ: status 1", false},
               {"on READ: fail data EIO", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule ? c.rule : "no rule");
    // Resets the simulator directly instead of calling Fresh, which would build a new bus object
    // next to the handle opened here.
    usbsim_reset();
    device = AddSimScanner("XA123");
    if (c.rule) Rule(c.rule);
    LibUsbIOListDeviceHandleStruct* list = LibUsbCreateListDeviceHandle();
    LibUsbIoHandleStructure* h = LibUsbCreateHandleFromListDeviceHandle(list, 0);
    ASSERT_TRUE(LibUsbInitializeZelkSCSIInterface(h, LibUsbOpenStyle::kClassic));
    // One scanner was added, so index 1 lies past the end of the list and yields null.
    EXPECT_EQ(nullptr, LibUsbCreateHandleFromListDeviceHandle(list, 1));
    usbsim_log_clear(device);
    uint8_t block[10], nvm[128];
    // DoSimpleIo gets a local copy, which keeps the shared constant block out of its reach.
    memcpy(block, IoObject::bReadNVMCommand, 10);
    // Status 2 counts as success here and the caller is not told of the condition, unlike in DoIo,
    // which would fetch the sense.
    EXPECT_EQ(c.ok, CUsbIO::DoSimpleIo(h, block, nvm, 128, 0));
    EXPECT_EQ(1u, SimExchanges(device).size());  // no REQUEST SENSE
    // The handle was made from the list, so it is closed before the list is.
    LibUsbCloseHandle(h);
    LibUsbCloseListUsbDeviceHandle(list);
  }
}

// ReadImage folds the conditions of the front and rear READs into one result and size.
TEST_F(IoObjectTest, ReadImageFoldsBothSides) {
  const uint32_t kSize = 2048;
  const char* kMultifeed = "key=3 asc=0x80 ascq=0x05";
  // A front condition that stops the page (jam, multifeed without the continue bit, read abort
  // without endorser) gives size 0 and skips the rear READ. Otherwise both sides are read and the
  // front's status wins: 64002 over 64003. An end-of-page size is passed on but cut to the
  // transfer size, so 5000 becomes 2048. With an endorser abort, a front read abort keeps the full
  // size, while a rear one gives 0.
  const struct {
    const char* what;
    const char* front;  // sense of the front READ (null: no check condition)
    const char* rear;
    bool frontBuffer, rearBuffer, continueBit, endorser;
    bool ok;
    uint32_t status, size;
    int reads;
    const char* log;
  } cases[] = {
      {"front EOP, full rear", kEndOfPage1000, nullptr, true, true, false, false, false, 2022, 1000, 2,
       "IoObject::ReadImage() detect error : Front EOP=1 RearEOP=0, not both page have EOP"},
      {"multifeed, go on", kMultifeed, nullptr, true, true, true, false, false, 3101, kSize, 2, nullptr},
      {"multifeed, stop", kMultifeed, nullptr, true, true, false, false, false, 3101, 0, 1,
       "IoObject::ReadImage() Error Code Front=3101, Rear=0"},
      {"rear multifeed, go on", nullptr, kMultifeed, true, true, true, false, false, 3101, kSize, 2, nullptr},
      {"rear 64003", nullptr, "key=3 asc=0x80 ascq=0x0C", true, true, false, false, false, 64003, kSize, 2,
       nullptr},
      {"front 64002, rear 64003", "asc=0x80 ascq=0x0B", "asc=0x80 ascq=0x0C", true, true, false, false, false,
       64002, kSize, 2, "IoObject::ReadImage() Error Code Front=64002, Rear=64003"},
      {"EOP sizes differ", kEndOfPage1000, "key=3 asc=0x80 ascq=0x04 info=1500", true, true, false, false,
       false, 2022, 1000, 2,
       "IoObject::ReadImage() detect error : Front EOP size=1000 RearEOP size=1500, both page does different "
       "EOP "
       "size"},
      {"front EOP above size", "key=3 asc=0x80 ascq=0x04 info=5000", nullptr, true, false, false, false,
       false, 2022, kSize, 1,
       "IoObject::ReadImage() detect error : Front EOP size=5000 exceed transfer size, change to 2048"},
      {"rear EOP above size", nullptr, "key=3 asc=0x80 ascq=0x04 info=5000", false, true, false, false, false,
       2022, kSize, 1,
       "IoObject::ReadImage() detect error : Rear EOP size=5000 exceed transfer size, change to 2048"},
      {"EOP and multifeed, go on", "key=3 asc=0x80 ascq=0x15 info=700", nullptr, true, true, true, false,
       false, 2027, 700, 2, nullptr},
      {"EOP and multifeed, stop", "key=3 asc=0x80 ascq=0x15 info=700", nullptr, true, true, false, false,
       false, 2027, 0, 1, nullptr},
      {"front start of page", "key=3 asc=0x80 ascq=0x0A info=600", nullptr, true, true, false, false, false,
       2022, 600, 2, nullptr},
      {"read abort, endorser", "key=11", nullptr, true, true, false, true, false, 2010, kSize, 2, nullptr},
      {"read abort, no endorser", "key=11", nullptr, true, true, false, false, false, 2010, 0, 1, nullptr},
      {"rear read abort, endorser", nullptr, "key=11", true, true, false, true, false, 2010, 0, 2, nullptr},
      {"front jam", "key=3 asc=0x80 ascq=0x01", nullptr, true, true, false, false, false, 2013, 0, 1,
       nullptr},
      {"rear only", nullptr, nullptr, false, true, false, false, true, 0, kSize, 1, nullptr},
      {"both whole", nullptr, nullptr, true, true, false, false, true, 0, kSize, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    ScopedDriverLog log(1);
    Rule("image 2048 fill=0x33 repeat=2");
    int read = 0;
    // "-" marks a side without a buffer, and null a READ without a condition. The counter advances
    // just for sides that are read, because the rule number counts READs on the wire: in "rear EOP
    // above size" the rear READ is #1.
    for (const char* sense : {c.frontBuffer ? c.front : "-", c.rearBuffer ? c.rear : "-"}) {
      if (sense && std::string(sense) == "-") continue;
      ++read;
      if (sense) Rule(("on READ dt=0x00 #" + std::to_string(read) + ": status 2 sense " + sense).c_str());
    }
    if (c.endorser) SetEndorserAbortQuery([] { return true; });
    io->blMultiFeedContinue = c.continueBit;
    std::vector<uint8_t> front(kSize, 0), rear(kSize, 0);
    // An arbitrary start value, so that both 0 and 2048 must have been written by ReadImage.
    uint32_t size = 12345;
    bool ok = io->ReadImage(c.frontBuffer ? front.data() : nullptr, c.rearBuffer ? rear.data() : nullptr,
                            kSize, 0, &size);
    // The query is set through a free function and not on io, so it is removed here before the
    // next row runs.
    SetEndorserAbortQuery(nullptr);
    EXPECT_EQ(c.ok, ok);
    // The status column matters for failing rows; a successful READ may leave dwLongStatus as it
    // was.
    if (!c.ok) {
      EXPECT_EQ(c.status, io->dwLongStatus);
    }
    EXPECT_EQ(c.size, size);
    std::vector<std::string> blocks = SimCommandBlocks(device);
    int reads = 0;
    for (const std::string& b : blocks)
      if (b.rfind("28", 0) == 0) {
        // Counts the READs and skips REQUEST SENSE, whose block begins with 03. The length 2048 =
        // 0x800 appears as 00 08 00, and front and rear use the same block, so their order alone
        // tells them apart.
        ++reads;
        EXPECT_EQ("28 00 00 00 0a 0d 00 08 00 00", b);  // image data, read type 0, both sides
      }
    EXPECT_EQ(c.reads, reads);
    if (c.log) {
      EXPECT_TRUE(log.Has(c.log)) << log.Text();
    }
    if (c.frontBuffer) {
      // The front data must arrive even when its READ ended with a check condition.
      EXPECT_EQ(0x33, front[0]);
    }
  }
}

TEST_F(IoObjectTest, FirstReadFlagAndTheStoredMultifeed) {
  Rule("image 16 repeat=10");
  uint8_t buffer[128];
  std::vector<uint8_t> window = Window(79);
  window[65] = 0x40;  // go on after a multiple feed
  io->SetWindow(window.data(), 79);
  EXPECT_EQ(1, io->blFirstRead);
  EXPECT_EQ(1, io->blMultiFeedContinue);
  // A multiple feed reported before the first image READ is kept for that READ.
  io->dwLongStatus = 3101;
  // FilterAfterIo turns the pending 3101 into bMultiFeedEvent when blFirstRead and
  // blMultiFeedContinue are both set, and reports through reset that it cleared the status.
  bool reset = false;
  EXPECT_TRUE(io->FilterAfterIo(nullptr, nullptr, 0, 0, &reset));
  EXPECT_TRUE(reset);
  EXPECT_EQ(0u, io->dwLongStatus);
  EXPECT_EQ(1, io->bMultiFeedEvent);
  EXPECT_TRUE(ReadNvm(buffer));  // not image data: the event waits
  EXPECT_EQ(1, io->blFirstRead);
  // The first image READ fails with the stored 3101 and uses the event up, so the same READ below
  // succeeds: the multiple feed is reported once.
  EXPECT_FALSE(io->Read(buffer, 16, 0, 0));
  EXPECT_EQ(3101u, io->dwLongStatus);
  EXPECT_EQ(0, io->bMultiFeedEvent);
  EXPECT_EQ(0, io->blFirstRead);
  EXPECT_TRUE(io->Read(buffer, 16, 0, 0));
  // After the first READ, or without the window bit, nothing is stored.
  io->dwLongStatus = 3101;
  io->FilterAfterIo(nullptr, nullptr, 0, 0, &reset);
  // reset was true from the first call, so false here shows that FilterAfterIo writes it in both
  // cases.
  EXPECT_FALSE(reset);
  EXPECT_EQ(3101u, io->dwLongStatus);
  Rule("on RELEASE_UNIT: status 1");
  EXPECT_FALSE(io->ReleaseUnit(0));
  EXPECT_EQ(1, io->blFirstRead);  // set whatever the result
  // ReleaseUnit has just set blFirstRead again, which leaves the missing window bit as the reason
  // why nothing is stored.
  io->blMultiFeedContinue = 0;
  io->FilterAfterIo(nullptr, nullptr, 0, 0, &reset);
  EXPECT_FALSE(reset);
  // START SCAN notes its result; RELEASE UNIT clears it.
  EXPECT_TRUE(io->StartScan(false, false));
  EXPECT_EQ(1, io->blScanStarted);
  io->ReleaseUnit(0);
  EXPECT_EQ(0, io->blScanStarted);
  Rule("on START_SCAN: status 1");
  EXPECT_FALSE(io->StartScan(false, false));
  EXPECT_EQ(0, io->blScanStarted);
}

// Lengths the command block cannot carry are refused before anything is sent.
TEST_F(IoObjectTest, LengthsBeyondTheBlockAreRefused) {
  // Each length is one more than its field can hold: three bytes end at 0xFFFFFF, the single byte
  // of MEDIA CHECK at 255. The null pointers are never used, as the refusal comes first.
  const struct {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"READ of 0x1000000", [&] { return io->Read(nullptr, 0x1000000, 0, 0); }},
      {"READ with qualifier", [&] { return io->Read(nullptr, 0x1000000, 0x69, 0x0A0D, 0); }},
      {"SEND of 0x1000000", [&] { return io->Send(nullptr, 0x1000000, 0x10, 0); }},
      {"SET WINDOW of 0x1000000", [&] { return io->SetWindow(nullptr, 0x1000000); }},
      {"MEDIA CHECK of 256", [&] { return io->MediaCheck(0, 256, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io->dwLongStatus = 0;
    EXPECT_FALSE(c.call());
    EXPECT_EQ(2005u, io->dwLongStatus);
    EXPECT_EQ(0, usbsim_exchange_count(device));
  }
  uint8_t buffer[255];
  // 255 is the largest length that fits and travels as ff in byte 4.
  EXPECT_TRUE(io->MediaCheck(0, 255, buffer));
  EXPECT_EQ(std::vector<std::string>{"08 00 00 00 ff 00 00 00 00 00"}, SimCommandBlocks(device));
}

TEST_F(IoObjectTest, AccessoriesAnswerNothingPresentAndMoveNoData) {
  uint8_t buffer[16];
  uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
  // The 0xAA fill shows how far each call writes: exactly the length asked becomes zero, and the
  // next byte keeps aa.
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_TRUE(io->EndorserInquiry(buffer, 8));
  EXPECT_EQ(HexText(std::vector<uint8_t>(8, 0)), HexText(buffer, 8));
  EXPECT_EQ(0xAA, buffer[8]);
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_TRUE(io->EndoserDoIo(data, buffer, 4, 0));
  EXPECT_EQ("00 00 00 00 aa", HexText(buffer, 5));
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_TRUE(io->ImprinterDoIo(data, buffer, 3, 0));
  EXPECT_EQ("00 00 00 aa", HexText(buffer, 4));
  T_MICR_DATA micr;
  // Filled with nonzero bytes, so the zero fields and the null pointer below must come from
  // GetMicrData.
  memset(&micr, 0xAA, sizeof micr);
  EXPECT_TRUE(io->GetMicrData(&micr));
  EXPECT_EQ(0u, micr.RecordNo);
  EXPECT_EQ(0u, micr.FontType);
  EXPECT_EQ(nullptr, micr.pMicrData);
  EXPECT_EQ(0, io->GetEndorserStatus());
  EXPECT_EQ(0, io->GetImprinterStatus());
  EXPECT_EQ(0u, io->GetMicrStatus());
  EXPECT_FALSE(io->IsEndorserError());
  EXPECT_FALSE(io->IsMicrOK());
  EXPECT_FALSE(io->IsMicrReady());
  EXPECT_TRUE(io->SetImprinterParameter(nullptr, nullptr, nullptr));
  EXPECT_TRUE(io->ProcessEndoserData());
  EXPECT_TRUE(io->PrepareReadImage());
  EXPECT_TRUE(io->FinishReadImage());
  EXPECT_TRUE(io->FilterBeforeIo(nullptr, nullptr, 0, 0));
  // The imprinter SEND fills the SEND template as SEND does, and goes nowhere.
  EXPECT_TRUE(io->ImprinterSend(0x48, 7, data));
  EXPECT_EQ("2a 00 48 00 00 00 00 00 07 00", Template(*io, kCmdSend));
  // The form with four arguments puts 0x12 into the qualifier bytes 4 and 5; the shorter form
  // above leaves them 0.
  EXPECT_TRUE(io->ImprinterSend(0x48, 0x12, 7, data));
  EXPECT_EQ("2a 00 48 00 00 12 00 00 07 00", Template(*io, kCmdSend));
  // Covers the whole test: none of the accessory calls above reached the device.
  EXPECT_EQ(0, usbsim_exchange_count(device));
}

TEST_F(IoObjectTest, FixedTextsTimeoutsAndHelpers) {
  {
    // The log must exist before the object does, because the timeout line checked below is written
    // before SetTimeout is called.
    ScopedDriverLog log(2);
    CUsbIO fresh;
    EXPECT_STREQ("USB Unlink", fresh.szLinkText);
    EXPECT_STREQ("USB", fresh.szBusText);
    EXPECT_EQ(0u, fresh.dwReadTimeout);
    EXPECT_EQ(0u, fresh.dwWriteTimeout);
    // Byte 0 is left out, since it holds the operation code; the other nine bytes of a new
    // object's templates are zero.
    for (uint32_t c = 0; c < kIoCommandCount; ++c)
      for (uint32_t i = 1; i < kCommandBlockSize; ++i) EXPECT_EQ(0, fresh.bCommand[c][i]);
    EXPECT_TRUE(log.Has("  Timeout--> In=0 Out=0"));
    fresh.SetTimeout(100, 200);
    EXPECT_EQ(100u, fresh.dwReadTimeout);
    EXPECT_EQ(200u, fresh.dwWriteTimeout);
    uint8_t buttons[8];
    memset(buttons, 0xFF, sizeof buttons);
    EXPECT_TRUE(fresh.GetButtonStatus(buttons));
    EXPECT_EQ(HexText(std::vector<uint8_t>(8, 0)), HexText(buttons, 8));
    EXPECT_FALSE(fresh.DoIo(const_cast<uint8_t*>(IoObject::bInquiryCommand), buttons, 0, 0));  // nothing open
    EXPECT_EQ(2023u, fresh.dwLongStatus);
  }
  EXPECT_STREQ("USB", io->szLinkText);  // the speed text once open
  EXPECT_TRUE(io->CheckDevice());

  char field[8] = {'A', 'B', 'C', 0, 'D', 'E', 'F', 'G'};
  // A terminator inside the field makes it valid, whatever follows. Without one in the given
  // length, the whole field is zeroed and the result is false.
  EXPECT_TRUE(IoObject::CheckAndFixString(field, 8));
  EXPECT_STREQ("ABC", field);
  char full[4] = {'W', 'X', 'Y', 'Z'};
  EXPECT_FALSE(IoObject::CheckAndFixString(full, 4));
  EXPECT_EQ(std::string(4, '\0'), std::string(full, 4));

  char name[64];
  // Letters and digits of the device name are kept, while ':', '-' and the space are dropped. The
  // result is cut to the buffer with room for the terminator: the prefix has 24 characters, so 27
  // bytes leave space for "ab" of "abcdef".
  IoObject::GetLockName("usb:0x1:A-b 9", name, sizeof name);
  EXPECT_STREQ("Global\\ZELKDrv2006ACCESSusb0x1Ab9", name);
  char small[10];
  IoObject::GetLockName("abc", small, sizeof small);
  EXPECT_STREQ("Global\\ZE", small);
  char tight[27];
  IoObject::GetLockName("abcdef", tight, sizeof tight);
  EXPECT_STREQ("Global\\ZELKDrv2006ACCESSab", tight);
}

// A transport that reports the device lost, to show that IoLockStart opens it again once.
class LostDeviceIo : public IoObject {
 public:
  // Counts the attempts and copies the record, so the test can check which device was asked for;
  // openWorks decides the result.
  bool InitializeDevice(ZelkDrvDeviceInformation* info) override {
    ++opens;
    reopenedWith = *info;
    return openWorks;
  }
  // Answers come from the scripted list in order, and once it is empty the device counts as
  // present.
  bool CheckDevice() override { return checks.empty() ? true : Next(); }
  bool DoIo(uint8_t*, uint8_t*, uint32_t, uint32_t) override { return true; }
  bool GetButtonStatus(uint8_t*) override { return true; }
  // Takes the first answer off the list, which must not be empty; CheckDevice tests that
  // beforehand.
  bool Next() {
    bool v = checks.front();
    checks.erase(checks.begin());
    return v;
  }
  std::vector<bool> checks;
  bool openWorks = true;
  int opens = 0;
  ZelkDrvDeviceInformation reopenedWith{};
};

TEST(IoLockStart, ClearsTheStatusAndReopensALostDeviceOnce) {
  // {false, true} is a lost device found again after one reopening. Three false answers still give
  // one opening, and the spare ones keep a further check from falling back to true. In the last
  // row the list is empty after the first check, so the failure must come from the opening itself.
  const struct {
    std::vector<bool> checks;
    bool openWorks;
    bool ok;
    int opens;
  } cases[] = {
      {{true}, true, true, 0},
      {{false, true}, true, true, 1},
      {{false, false, false}, true, false, 1},
      {{false}, false, false, 1},
  };
  for (const auto& c : cases) {
    LostDeviceIo io;
    EXPECT_STREQ("Unknown", io.szLinkText);  // until a transport sets them
    EXPECT_STREQ("Unknown", io.szBusText);
    // IoLockStart reopens from DeviceInfo, so the serial number set here has to turn up in
    // reopenedWith.
    io.DeviceInfo = UsbDeviceRecord("A12");
    io.checks = c.checks;
    io.openWorks = c.openWorks;
    // A leftover status, which a successful IoLockStart must reset to 0.
    io.dwLongStatus = 99;
    EXPECT_EQ(c.ok, io.IoLockStart());
    EXPECT_EQ(c.opens, io.opens);
    if (c.ok) {
      EXPECT_EQ(0u, io.dwLongStatus);
    }
    if (c.opens) {
      EXPECT_STREQ("A12", io.reopenedWith.szSerialNumber);
    }
    EXPECT_TRUE(io.IoLockEnd());
  }
}

}  // namespace
