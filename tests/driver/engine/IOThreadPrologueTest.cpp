// The IO thread's job prologue against the scanner simulator: the order of its device steps, each
// step's command block and data, the rules that skip the window and the gamma tables, and a failed
// step; and the per-job read scheme of each duplex mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CExtPipe.h"
#include "DeviceStepFixture.h"
#include "EngineFaults.h"
#include "IOThread.h"
#include "PipePacketHeader.h"
#include "ScanDeviceData.h"
#include "zelkapi_background.h"

// Runs the IO thread's job prologue against a simulated scanner and checks what reached the
// device. A test sets inquiry bits, model features and driver globals, calls the prologue through
// Run, and reads the simulator's log back as short tokens, command blocks or sent data. The
// prologue reports failure by throwing an IOThreadStage, which Run turns into false and the
// failure test hands on to IOThreadFailure, whose packets it reads from a pipe. What was sent is
// remembered in globals between runs, so SetUp must clear them and a test clears the log before it
// looks at a second run. The last tests need no device: they check pure calculations for read
// schemes, skew slots and block pieces.
extern "C" int StartScanJob();

namespace {

// The bit of the scan parameter's ext value that asks for the ultrasonic areas; without it the
// prologue sends no 0x8C, even when a record is stored.
enum : uint16_t { kUltraSonicAreas = 0x10 };

// Each exchange as a token: "W" for SET WINDOW, "S8B"/"R8B" for SEND/READ with their data type;
// a run of equal tokens is written once.
std::vector<std::string> Steps(int device) {
  std::vector<std::string> out;
  char text[8];
  for (const SimRecord& r : SimExchanges(device)) {
    // A record without a command block has no operation code, so reading command[0] below would go
    // out of bounds.
    if (r.command.empty()) continue;
    const int op = r.command[0];
    if (op == 0x24) {
      snprintf(text, sizeof text, "W");
    } else if (op == 0x2A || op == 0x28) {
      // Byte 2 of a SEND or READ block is the data type code. A SEND of type 0x8B becomes "S8B",
      // which with its terminator fits easily in the 8 bytes.
      snprintf(text, sizeof text, "%c%02X", op == 0x2A ? 'S' : 'R', r.command[2]);
    } else {
      snprintf(text, sizeof text, "%02X", op);
    }
    // Since runs collapse, the two 0x8C sends of a two-sensor scanner show as one "S8C". Tests
    // that care about the number of sends compare Sends() instead.
    if (out.empty() || out.back() != text) out.push_back(text);
  }
  return out;
}

using Tokens = std::vector<std::string>;

class PrologueTest : public DeviceStepTest {
 protected:
  void SetUp() override {
    DeviceStepTest::SetUp();
    // These globals outlive a test, so each optional step starts without data and a test turns on
    // what it needs.
    memset(wTuneScanLength, 0, sizeof wTuneScanLength);
    memset(wTuneScanDirection, 0, sizeof wTuneScanDirection);
    memset(bD2ASICSend2DConvolutionData, 0, kConvolutionDataSize);
    wStripColor = 0;
    // With both flags false the first run of a test has to send the window and the gamma tables,
    // whatever the test before it left behind.
    blHadSendScanParameter = false;
    blHadSendGammaTable = false;
    // The scanner is calibrated: the format's state 3 asks for nothing more.
    std::vector<uint8_t> format(32, 0);
    format[0] = 0, format[1] = 2, format[2] = 1, format[3] = 1, format[4] = 3;
    SetBytes("calibration.format", format);
  }
  void TearDown() override {
    // The records hang on driver globals that the base class is not given, so they are released
    // here, before its own teardown.
    ClearUltraSonic();
    DeviceStepTest::TearDown();
  }
  // Changing the inquiry bytes is not enough; the prologue sees the new bits after
  // MakeInquiryCurrent, so a test may call this between two runs.
  void SetInquiry(int at, uint8_t bits) {
    inquiry.setBits(at, bits);
    MakeInquiryCurrent();
  }
  // Two sensors; sensor 0 has a stored record of `record`, sensor 1 none.
  void UltraSonic(const std::vector<uint8_t>& record) {
    ClearUltraSonic();
    bUltraSonicSensorCount = 2;
    // The trailing parentheses zero the array, so sensor 1 keeps a null record, and its size stays
    // 0 from the clearing above.
    ppUltraSonicConcernAreaParameterArray = new uint8_t*[2]();
    ppUltraSonicConcernAreaParameterArray[0] = new uint8_t[record.size()];
    memcpy(ppUltraSonicConcernAreaParameterArray[0], record.data(), record.size());
    dwUltraSonicConcernAreaSize[0] = static_cast<uint32_t>(record.size());
  }
  void ClearUltraSonic() {
    if (ppUltraSonicConcernAreaParameterArray) {
      // The count must still be the one the array was allocated with, so it is reset after this
      // loop and not before. Deleting a sensor's null record does nothing.
      for (uint32_t i = 0; i < bUltraSonicSensorCount; ++i) delete[] ppUltraSonicConcernAreaParameterArray[i];
      delete[] ppUltraSonicConcernAreaParameterArray;
    }
    ppUltraSonicConcernAreaParameterArray = nullptr;
    bUltraSonicSensorCount = 0;
    memset(dwUltraSonicConcernAreaSize, 0, sizeof dwUltraSonicConcernAreaSize);
  }
  // Runs the prologue for `p`; false when it stopped with stage 0.
  bool Run(const tagScanParameter& p, uint8_t* tables = nullptr) {
    // The prologue also works from these globals, so they must hold the same parameter as the job
    // values computed from it.
    gNewScanParameter = p;
    gSaveScanParameter = p;
    uint8_t local[kJpegTableBytes] = {};
    const IoJobValues v = ComputeIoJobValues(p, 0, 0, false, false, 0);
    try {
      // A caller that wants to see the JPEG tables passes its own buffer; otherwise they land in a
      // zeroed local one and are dropped.
      RunJobPrologue(v, tables ? tables : local);
    } catch (const IOThreadStage& s) {
      // Other stages belong to later parts of the job, so a different number here means that the
      // failure was raised under the wrong stage.
      EXPECT_EQ(s.stage, kStagePrologue);
      return false;
    }
    return true;
  }
};

// Turns on every optional step at once so that their relative order shows. The tuning lengths stay
// zero from SetUp, yet S95 and S96 are expected: a zero length does not suppress those steps.
TEST_F(PrologueTest, EveryStepInItsOrder) {
  UseModel({17});
  SetInquiry(94, 0x06);
  SetInquiry(133, 0x04);
  UltraSonic({0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8});
  bD2ASICSend2DConvolutionData[0] = 1;
  for (int i = 1; i < 13; ++i) bD2ASICSend2DConvolutionData[i] = static_cast<uint8_t>(0xA0 + i);
  wStripColor = 0x0102;
  // The two tables get separate value ranges, 0 to 63 and 100 to 163, so a swapped or repeated
  // table would show in the data.
  for (int i = 0; i < 64; ++i) bDQT_Y[i] = static_cast<uint8_t>(i), bDQT_C[i] = static_cast<uint8_t>(100 + i);
  const tagScanParameter p =
      ScanParameterBuilder().mode(8, 8).method(1).compression(0x80).ext(kUltraSonicAreas).record;
  ASSERT_TRUE(Run(p));
  EXPECT_EQ(Steps(device), (Tokens{"W", "S95", "S96", "S8B", "R60", "S83", "S81", "S97", "SC3", "S8C"}));

  // The transfer length in the block is 0x4f, or 79, the size of the window data built below.
  EXPECT_EQ(Blocks(0x24), std::vector<std::string>{"24 00 00 00 00 00 00 00 4f 00"});
  uint8_t window[79];
  BuildWindowBlock(p, window);
  // Bytes 6 and 7 hold the length of what follows the 8-byte header, high byte first: 0x0047 is
  // 71, and 8 + 71 gives the 79 bytes sent.
  EXPECT_EQ(window[6], 0x00);
  EXPECT_EQ(window[7], 0x47);
  EXPECT_EQ(SimExchanges(device)[0].dataOut, std::vector<uint8_t>(window, window + 79));
  EXPECT_TRUE(blHadSendScanParameter);
  // The copy of what the scanner now holds must match byte for byte, since a later job is compared
  // with it to decide whether the window can be skipped.
  EXPECT_EQ(0, memcmp(&gFirmwareScanParameter, &p, sizeof p));
  EXPECT_TRUE(blHadSendGammaTable);

  std::vector<uint8_t> tables(bDQT_Y, bDQT_Y + 64);
  tables.insert(tables.end(), bDQT_C, bDQT_C + 64);
  EXPECT_EQ(Sends(0x8B), (std::vector<Sent>{{0x0D0A, tables}}));
  // The strip colour travels in the command block, where Sends() reports it as the first value;
  // the data is a single zero byte.
  EXPECT_EQ(Sends(0x97), (std::vector<Sent>{{0x0102, {0}}}));
  // Byte 0 of the convolution array is not sent. The data is the 12 bytes from index 1, 0xA1 to
  // 0xAC.
  EXPECT_EQ(
      Sends(0xC3),
      (std::vector<Sent>{{0, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC}}}));
  // Sensor 1 has no stored record but still gets a send: a bare 4-byte head with its index in byte
  // 1 and no areas.
  EXPECT_EQ(Sends(0x8C), (std::vector<Sent>{{0, {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}}, {0, {0, 1, 0, 0}}}));
}

TEST_F(PrologueTest, ScanLengthTuningInTheTwoAndFourByteForms) {
  SetInquiry(94, 0x04);
  UseModel({43});
  wTuneScanLength[0] = 0x1234, wTuneScanLength[1] = 0x2345, wTuneScanLength[2] = 0x3456,
  wTuneScanLength[3] = 0x4567;
  wTuneScanDirection[0] = 1, wTuneScanDirection[1] = 1, wTuneScanDirection[2] = 1, wTuneScanDirection[3] = 0;
  const tagScanParameter p = ScanParameterBuilder().mode(2, 8).method(1).record;
  ASSERT_TRUE(Run(p));
  // The short form carries one length per send, high byte first: entry 0 goes with 0x95 and entry
  // 1 with 0x96, each with its direction as the value beside the data.
  EXPECT_EQ(Sends(0x95), (std::vector<Sent>{{1, {0x12, 0x34}}}));
  EXPECT_EQ(Sends(0x96), (std::vector<Sent>{{1, {0x23, 0x45}}}));
  usbsim_log_clear(device);
  SetInquiry(128, 0x10);
  ASSERT_TRUE(Run(p));
  // In the long form 0x95 pairs entries 0 and 3, and 0x96 pairs entries 1 and 2. Directions 1 and
  // 0 differ, so bit 1 joins the first direction: 1 | 2 = 3. Entries 1 and 2 both have direction
  // 1, so 0x96 keeps the value 1.
  EXPECT_EQ(Sends(0x95), (std::vector<Sent>{{3, {0x12, 0x34, 0x45, 0x67}}}));  // directions differ: bit 1
  EXPECT_EQ(Sends(0x96), (std::vector<Sent>{{1, {0x23, 0x45, 0x34, 0x56}}}));
  usbsim_log_clear(device);
  ASSERT_TRUE(Run(ScanParameterBuilder().mode(2, 8).method(0).record));  // flatbed: no tuning
  EXPECT_TRUE(Sends(0x95).empty());
}

TEST_F(PrologueTest, ScannerTablesAreReadBackUnlessTheDriversAreAskedFor) {
  UseModel({43});
  std::vector<uint8_t> scanner(128);
  for (int i = 0; i < 128; ++i) scanner[i] = static_cast<uint8_t>(255 - i);
  SetBytes("read.0x8B", scanner);
  uint8_t tables[kJpegTableBytes] = {};
  ASSERT_TRUE(Run(ScanParameterBuilder().mode(8, 8).compression(0x40).record, tables));
  // The length field reads 0x000080, 128 bytes: both 64-byte tables come back in one READ.
  EXPECT_EQ(Blocks(0x28), std::vector<std::string>{"28 00 8b 00 0a 0d 00 00 80 00"});
  EXPECT_EQ(std::vector<uint8_t>(tables, tables + 128), scanner);
  // With compression 0x40 the driver's tables stay home, whereas the 0x80 job in the first test
  // sends them.
  EXPECT_TRUE(Sends(0x8B).empty());
}

TEST_F(PrologueTest, WindowAndGammaAreSkippedWhileTheScannerKeepsThem) {
  UseModel({43});
  SetInquiry(50, 0x06);
  // The same record is used for the first three runs, so any difference between their steps comes
  // from remembered state and not from the job.
  const tagScanParameter p = ScanParameterBuilder().mode(2, 8).record;
  ASSERT_TRUE(Run(p));
  EXPECT_EQ(Steps(device), (Tokens{"W", "S81"}));
  // Same parameter: the window is kept; the gamma tables still changed since no background attempt.
  usbsim_log_clear(device);
  ASSERT_TRUE(Run(p));
  EXPECT_EQ(Steps(device), (Tokens{"S81"}));
  blGammaTableChanged = 0;  // a background attempt cleared it
  usbsim_log_clear(device);
  ASSERT_TRUE(Run(p));
  EXPECT_TRUE(Steps(device).empty());
  // Another parameter sends the window, and a window makes the gamma tables go out again.
  usbsim_log_clear(device);
  ASSERT_TRUE(Run(ScanParameterBuilder().mode(2, 8).resolution(200, 200).record));
  EXPECT_EQ(Steps(device), (Tokens{"W", "S81"}));
  usbsim_log_clear(device);
  // The parameter equals the one just sent, so without this call the window would be kept.
  // Starting a scan job makes the prologue send it again, and the gamma tables follow.
  StartScanJob();
  ASSERT_TRUE(Run(ScanParameterBuilder().mode(2, 8).resolution(200, 200).record));
  EXPECT_EQ(Steps(device), (Tokens{"W", "S81"}));
  // A model with a window per page sends it in every job.
  UseModel({43, 16});
  usbsim_log_clear(device);
  // Neither the parameter nor the job has changed since the last run, so the window goes out
  // because of the model's feature 16 alone.
  ASSERT_TRUE(Run(ScanParameterBuilder().mode(2, 8).resolution(200, 200).record));
  EXPECT_EQ(Steps(device), (Tokens{"W", "S81"}));
}

TEST_F(PrologueTest, AFailedStepEndsThePrologueThere) {
  SetInquiry(94, 0x04);
  // Status 2 is CHECK CONDITION, which makes the driver fetch the sense data with REQUEST SENSE,
  // the "03" in the expected steps.
  Rule("on SEND dt=0x95: status 2 sense key=4 asc=0x44");
  EXPECT_FALSE(Run(ScanParameterBuilder().mode(2, 8).method(1).record));
  EXPECT_EQ(Steps(device), (Tokens{"W", "S95", "03"}));  // the sense is read, nothing follows
}

TEST_F(PrologueTest, StoredUltraSonicRecordIsSentWithItsStoredLength) {
  UseModel({43});
  SetInquiry(133, 0x04);
  // The record claims 5 areas but was stored with one.
  UltraSonic({0, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8});
  // The 12 stored bytes are a 4-byte head and one 8-byte area. Trusting the claimed 5 areas would
  // need 4 + 5 * 8 = 44 bytes and read far past the allocation, so the stored size decides.
  ASSERT_TRUE(Run(ScanParameterBuilder().mode(2, 8).method(1).ext(kUltraSonicAreas).record));
  EXPECT_EQ(Sends(0x8C), (std::vector<Sent>{{0, {0, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8}}, {0, {0, 1, 0, 0}}}));
  usbsim_log_clear(device);
  ASSERT_TRUE(Run(ScanParameterBuilder().mode(2, 8).method(1).record));  // areas not asked for
  EXPECT_TRUE(Sends(0x8C).empty());
}

TEST_F(PrologueTest, SwappedSidesSwapThePaddingHalvesInDuplex) {
  UseModel({43});
  // Flattens three of the gamma tables so that the two halves of the padding values come out
  // different; the ASSERT below guards that assumption.
  for (int i = 0; i < 256; ++i) bGammaTable[5][i] = bGammaTable[6][i] = bGammaTable[7][i] = 0x10;
  const tagScanParameter p = ScanParameterBuilder().mode(4, 24).method(4).record;
  ASSERT_TRUE(Run(p));
  uint8_t plain[kPaddingValueCount];
  // The next run overwrites bPaddingValues, so the unswapped values must be copied first.
  memcpy(plain, bPaddingValues, sizeof plain);
  ASSERT_NE(0, memcmp(plain, plain + 3, 3)) << "the halves must differ for the swap to show";
  SetInquiry(158, 0x01);
  ASSERT_TRUE(Run(p));
  // The six values are two groups of three, and the swap exchanges the groups while keeping the
  // order inside each.
  const uint8_t swapped[kPaddingValueCount] = {plain[3], plain[4], plain[5], plain[0], plain[1], plain[2]};
  EXPECT_EQ(0, memcmp(bPaddingValues, swapped, sizeof swapped));
}

// The prologue's failure as the IO thread closes it: RELEASE UNIT 1 and three packets.
class FailurePathTest : public PrologueTest {
 protected:
  void SetUp() override {
    PrologueTest::SetUp();
    pipe.reset(new CExtPipe(1 << 12, 1 << 16, meminfo.Policy()));
    // The IO thread code writes through this global, while the fixture's unique_ptr keeps
    // ownership.
    pIOPipe = pipe.get();
  }
  void TearDown() override {
    // The pipe is destroyed together with the fixture, after TearDown, so the global is cleared
    // first and never points at a dead pipe.
    pIOPipe = nullptr;
    PrologueTest::TearDown();
  }
  // Takes the next header out of the pipe, so the order of calls in a test is the order in which
  // the packets were written.
  PipePacketHeader Packet() {
    PipePacketHeader h;
    EXPECT_TRUE(pipe->Read(sizeof h, reinterpret_cast<uint8_t*>(&h)));
    return h;
  }
  // Declared before the pipe because members are destroyed in reverse: the pipe goes first, while
  // the fixture that gave it its policy still exists.
  MeminfoFixture meminfo = MeminfoFixture::Values(4000000, 0, 0);
  std::unique_ptr<CExtPipe> pipe;
};

TEST_F(FailurePathTest, FailedTuningGivesReleaseUnitAndThreeClosingPackets) {
  SetInquiry(94, 0x04);
  Rule("on SEND dt=0x95: status 2 sense key=4 asc=0x44");
  bIOThreadADFStatus = 1;
  dwIoThreadMessage = 187, dwIoThreadMessageLong = 3101;  // a pending message is not this packet's
  blIsBackgroundComplete = false;
  // The prologue is called directly and not through Run, which would swallow the stage that
  // IOThreadFailure needs.
  gNewScanParameter = ScanParameterBuilder().mode(2, 8).method(1).record;
  uint8_t tables[kJpegTableBytes];
  try {
    RunJobPrologue(ComputeIoJobValues(gNewScanParameter, 0, 0, false, false, 0), tables);
    FAIL() << "the prologue should fail";
  } catch (const IOThreadStage& s) {
    // Read before IOThreadFailure, which issues a RELEASE UNIT of its own; the packet must report
    // the step that failed.
    const uint32_t busShort = pIo->GetStatus(), busLong = pIo->dwLongStatus;
    // A zero here would let the comparison below pass without proving that the bus status was
    // passed on.
    ASSERT_NE(busLong, 0u);
    IOThreadFailure(s, false);
    EXPECT_EQ(Blocks(0x17), std::vector<std::string>{"17 00 00 00 00 01 00 00 00 00"});
    const PipePacketHeader status = Packet();
    EXPECT_EQ(status.dwType, kPacketImage);
    EXPECT_EQ(status.dwSize, 0u);
    EXPECT_EQ(status.dwStatus, busShort);
    EXPECT_EQ(status.dwStatusLong, busLong);
    EXPECT_EQ(status.dwMessageStatus, 0u);
    EXPECT_EQ(status.bADFStatus, 1);
    EXPECT_EQ(status.blEndOfJob, 0);
    const PipePacketHeader eop = Packet();
    EXPECT_EQ(eop.dwType, kPacketEndOfPage);
    // The error travels in the first packet alone; the two that close the page and the job carry
    // status 0.
    EXPECT_EQ(eop.dwStatus, 0u);
    EXPECT_EQ(pipe->GetFigures().dwCurrentPageCount, 1u);
    const PipePacketHeader end = Packet();
    EXPECT_EQ(end.dwType, kPacketPageStatus);
    EXPECT_EQ(end.blEndOfJob, 1);
    EXPECT_EQ(end.dwStatusLong, 0u);
    EXPECT_TRUE(blIsBackgroundComplete);
  }
  // After a cancel or read error in the page loop the status packet says "Read Abort".
  IOThreadFailure(IOThreadStage{kStageReading}, true);
  const PipePacketHeader aborted = Packet();
  EXPECT_EQ(aborted.dwStatus, 159u);
  EXPECT_EQ(aborted.dwStatusLong, 2010u);
  // The next packet with a message carries the pending one once.
  PipePacketHeader h = IoPacketWithMessage(kPacketImage, 0);
  EXPECT_EQ(h.dwMessageStatus, 187u);
  EXPECT_EQ(h.dwMessageStatusLong, 3101u);
  // Building a packet with a message uses the message up, so a second packet shows 0.
  EXPECT_EQ(IoPacketWithMessage(kPacketImage, 0).dwMessageStatus, 0u);
}

TEST(IoJobValuesTest, ReadSchemePerDuplexMode) {
  struct Case {
    uint8_t method;
    uint32_t mode;
    IoReadScheme scheme;
    // Where one pass delivers both sides the limit counts sheets, rounded up: 5 pages become 3.
    // The successive schemes keep 5 and instead take 2 pages per start.
    uint32_t pageLimit, pagesPerStart;
    // The last argument of ComputeIoJobValues is 1000, one side's page size. Schemes that
    // interleave both sides in one page expect 2 * 1000 = 2000.
    int64_t expected;
    bool carry, rearPath;
  } const cases[] = {
      {0, 0, kReadOneSide, 5, 1, 1000, true, false},
      {5, 0, kReadOneSide, 5, 1, 1000, true, true},
      {4, 0, kReadTwoTransfers, 3, 1, 1000, true, false},
      {4, 1, kReadInterleaved, 3, 1, 2000, true, false},
      {13, 2, kReadInterleavedWhole, 3, 1, 2000, false, false},
      {4, 3, kReadInterleavedWhole, 3, 1, 2000, false, false},
      {4, 4, kReadSuccessive, 5, 2, 1000, true, false},
      {4, 5, kReadSuccessiveHeld, 5, 2, 1000, true, false},
      {4, 9, kReadOneSide, 5, 1, 1000, true, false},
  };
  for (const Case& c : cases) {
    // to_string makes the 8-bit method a number; streamed as it is, it would print as a character.
    // A failure is then labelled "13/2", for example.
    SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.mode));
    const tagScanParameter p =
        ScanParameterBuilder().pixels(100).mode(2, 8).method(c.method).pages(5).ext(0x2000).record;
    // Mode 9, the last case, is not a known duplex mode and falls back to reading one side, with
    // the page limit left at 5.
    const IoJobValues v = ComputeIoJobValues(p, c.mode, 1, false, false, 1000);
    EXPECT_EQ(v.scheme, c.scheme);
    EXPECT_EQ(v.pageLimit, c.pageLimit);
    EXPECT_EQ(v.pagesPerStart, c.pagesPerStart);
    EXPECT_EQ(v.expectedPageSize, c.expected);
    EXPECT_EQ(v.carryRemainder, c.carry);
    EXPECT_EQ(v.rearPath, c.rearPath);
    EXPECT_EQ(v.bytesPerLine, 100u);
    EXPECT_EQ(v.twoLineBytes, 200u);
  }
  const tagScanParameter simplex = ScanParameterBuilder().mode(2, 8).method(1).ext(0x6000).record;
  const IoJobValues v = ComputeIoJobValues(simplex, 0, 1, true, true, 10);
  EXPECT_FALSE(v.carryRemainder);  // feature 38 drops the remainder outside duplex
  EXPECT_TRUE(v.preview);
  EXPECT_TRUE(v.feeder);
  EXPECT_TRUE(v.r2Style);
}

TEST(PagePartsTest, SkewAngleGoesIntoSlotZeroOrTheFirstFreeSlotAndNeverPastTheTable) {
  uint8_t table[200];
  memset(table, 0xFF, sizeof table);
  EXPECT_EQ(ChooseSkewAngleSlot(table, sizeof table), 0);
  // A slot is two bytes and its first byte decides: 0xFF there means free. Slot 1 counts as taken
  // although its second byte is still 0xFF, so the first free one is slot 2 at byte 4.
  table[0] = 0x01, table[2] = 0x00, table[6] = 0x02;  // slots 0, 1 and 3 taken
  EXPECT_EQ(ChooseSkewAngleSlot(table, sizeof table), 2);
  memset(table, 0, sizeof table);
  EXPECT_EQ(ChooseSkewAngleSlot(table, sizeof table), -1);
  // Byte 198 starts slot 99, the last of the 100 slots in 200 bytes, so the search must reach the
  // end of the table but not beyond.
  table[198] = 0xFF;
  EXPECT_EQ(ChooseSkewAngleSlot(table, sizeof table), 99);
}

TEST(PagePartsTest, PiecesOfABlockWithSeveralPageEndsStayInsideTheBlock) {
  struct Case {
    uint32_t previous, boundary, valid;
    bool ok;
    uint32_t offset, length;
  } const cases[] = {
      {0, 300, 1000, true, 0, 300},        {300, 700, 1000, true, 300, 400},
      {700, 1000, 1000, true, 700, 300},   {300, 300, 1000, true, 300, 0},
      {700, 500, 1000, false, 0, 0},       {0, 1001, 1000, false, 0, 0},
      {0, 0xFFFFFFFFu, 1000, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.previous) + "-" + std::to_string(c.boundary));
    BlockPiece piece{0, 0};
    // A piece runs from the previous page end to this one: 300 to 700 gives offset 300 and length
    // 400. A boundary below the previous one or above the valid bytes is refused and the piece
    // stays 0, 0; an equal boundary is accepted as an empty piece.
    EXPECT_EQ(MultipleEopPiece(c.previous, c.boundary, c.valid, &piece), c.ok);
    EXPECT_EQ(piece.offset, c.offset);
    EXPECT_EQ(piece.length, c.length);
  }
  BlockPiece last{0, 0};
  ASSERT_TRUE(LastMultipleEopPiece(700, 900, &last));
  EXPECT_EQ(last.offset, 700u);
  EXPECT_EQ(last.length, 200u);
  // The start lies past the 900 valid bytes, and 900 - 950 in unsigned arithmetic would wrap to a
  // length of nearly 4 GB.
  EXPECT_FALSE(LastMultipleEopPiece(950, 900, &last));
}

}  // namespace
