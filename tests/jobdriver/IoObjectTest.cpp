// The job driver's 12-byte command set: the templates on the wire, the two-step INQUIRY, SET WINDOW
// and its multi-feed flag, the length limits, the page read's status folding, the device check and
// the slots that move nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "jobdriver/IoObject.h"

namespace {

// A bus object without a device: DoIo records each block with its lengths and succeeds.
class RecordingIo : public IoObject {
 public:
  // The block is kept as hex text, so a failed comparison prints readable bytes. The two lengths
  // tell the direction: in is what the host wants to receive, out is what it sends.
  struct Call {
    std::string block;
    uint32_t in, out;
  };
  // The data pointer is ignored, so a caller's buffer stays as the test filled it, and a length
  // larger than the buffer does no harm here.
  bool DoIo(uint8_t* command, uint8_t*, uint32_t inLength, uint32_t outLength) override {
    calls.push_back({HexText(command, kJobCommandBlockSize), inLength, outLength});
    return true;
  }
  bool GetButtonStatus(uint8_t*) override { return true; }
  std::vector<Call> calls;
};

// Sets the job controller id for one test and puts it back to 0 at scope end, so later tests don't
// inherit it. It restores 0 rather than the earlier value, so guards can't be nested. Declare it
// before the bus object, whose command templates carry the id.
class IdGuard {
 public:
  explicit IdGuard(uint16_t id) { SetJobCtrlId(id); }
  ~IdGuard() { SetJobCtrlId(0); }
};

TEST(JobIoObject, EveryTemplateCarriesTheControllerId) {
  IdGuard id(0x0102);
  RecordingIo io;
  const uint8_t* templates[] = {io.bRequestSenseCmd, io.bMediaCheckCmd,  io.bInquiryCmd,
                                io.bReserveUnitCmd,  io.bReleaseUnitCmd, io.bSetWindowCmd,
                                io.bReadCmd,         io.bSendCmd,        io.bResetCmd};
  // Parallel to the templates array: entry i here is the first byte of template i, so a template
  // added or moved there needs the same change here and in the loop's count of 9.
  const uint8_t opcodes[] = {0xE3, 0xE8, 0xE2, 0xE6, 0xE7, 0xE4, 0xA8, 0xAA, 0xFF};
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    // All 12 bytes are compared, not just the opcode and the id. The id goes high byte first,
    // 0x0102 as 01 02, and the other nine bytes must be zero until an operation fills them in.
    std::vector<uint8_t> expected(12, 0);
    expected[0] = opcodes[i];
    expected[1] = 0x01;
    expected[2] = 0x02;
    EXPECT_EQ(HexText(expected), HexText(templates[i], 12));
  }
  uint16_t out = 0;
  EXPECT_TRUE(io.GetCtrlID(&out));
  EXPECT_EQ(0x0102, out);
  EXPECT_STREQ("Unknown", io.InterfaceText);
  EXPECT_STREQ("Unknown", io.InterfaceName);
  EXPECT_EQ(0, io.GetLongStatus());
}

// Every operation's block as the device receives it, carried by the vendor control transfer.
class JobCommandBlocks : public JobSimScannerTest {};

// In the expected blocks the data type stands in byte 4, the length ends at byte 10 with its high
// byte first, and the mode is byte 11. READ of 0x1234 bytes gives 12 34 in bytes 9 and 10; SEND of
// 264 = 0x0108 gives 01 08. INQUIRY is the one operation here that sends two blocks.
TEST_F(JobCommandBlocks, EachOperationSendsItsBlockByControlTransfer) {
  // The reply holds as many bytes as the READ case below asks for, so that case ends as a full
  // read without a short transfer.
  Item("read.0x9a", std::vector<uint8_t>(0x1234, 0x11));
  std::vector<uint8_t> buffer(0x1234), window(96, 0), sendData(264, 0x22);
  window[0] = 0x12, window[1] = 0x34, window[2] = 2, window[4] = 96;  // id, version and length
  const struct {
    const char* name;
    std::function<bool()> call;
    std::vector<std::string> blocks;
  } cases[] = {
      {"REQUEST SENSE", [&] { return io->RequestSense(0); }, {"e3 12 34 00 00 00 00 00 00 00 2c 00"}},
      {"REQUEST SENSE(1)", [&] { return io->RequestSense(1); }, {"e3 12 34 00 00 00 00 00 00 00 2c 01"}},
      {"MEDIA CHECK",
       [&] { return io->MediaCheck(buffer.data(), 5, 0); },
       {"e8 12 34 00 00 00 00 00 00 00 05 00"}},
      {"INQUIRY",
       [&] { return io->Inquiry(buffer.data(), 0x80, 0); },
       {"e2 12 34 00 00 00 00 00 00 00 05 00", "e2 12 34 00 00 00 00 00 00 00 80 00"}},
      {"RESERVE UNIT(2)", [&] { return io->ReserveUnit(2); }, {"e6 12 34 00 00 00 00 00 00 00 00 02"}},
      {"RELEASE UNIT(0)", [&] { return io->ReleaseUnit(0); }, {"e7 12 34 00 00 00 00 00 00 00 00 00"}},
      {"RESET", [&] { return io->ResetScanner(); }, {"ff 12 34 00 00 00 00 00 00 00 00 00"}},
      {"SET WINDOW(96)",
       [&] { return io->SetWindow(window.data(), 96); },
       {"e4 12 34 00 00 00 00 00 00 00 60 00"}},
      {"READ 0x9A",
       [&] { return io->Read(buffer.data(), 0x1234, 0x9A); },
       {"a8 12 34 00 9a 00 00 00 00 12 34 00"}},
      {"SEND 0x81",
       [&] { return io->Send(sendData.data(), 264, 0x81); },
       {"aa 12 34 00 81 00 00 00 00 01 08 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before the call so that the records counted below belong to this case alone.
    usbsim_log_clear(device);
    EXPECT_TRUE(c.call());
    const std::vector<SimRecord> records = SimExchanges(device);
    // Must be an ASSERT: the loop below indexes c.blocks by the record number and would run past
    // its end if more records came.
    ASSERT_EQ(c.blocks.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(c.blocks[i], HexText(records[i].command));
      // Request type 0x40 is a vendor request from host to device, here with request 4 and with
      // value and index 0.
      EXPECT_EQ((std::array<int, 4>{{0x40, 4, 0, 0}}), records[i].control);
      EXPECT_EQ("12 34 00", HexText(records[i].status));
    }
  }
  // Relies on SEND being the last row of the table, since the log then still holds its exchange. A
  // case added after it would break this check.
  EXPECT_EQ(264u, SimExchanges(device).back().dataOut.size());
  EXPECT_EQ(0, usbsim_violations(device));
}

// The return value alone doesn't show the refusal: a caller has to look at the long status as well
// to tell a refused length from a completed inquiry.
TEST_F(JobCommandBlocks, InquiryRefusesALengthOutsideFiveTo256WithStatusButResultOne) {
  uint8_t buffer[300] = {};
  // 0 and 4 lie under the lower limit, the 5 bytes of the reply's head; 257 is the first length
  // above the upper one.
  for (uint32_t length : {0u, 4u, 257u}) {
    SCOPED_TRACE(length);
    // Without this reset the error left by the previous length would satisfy the check for the
    // next one.
    io->SetLongStatus(0);
    EXPECT_TRUE(io->Inquiry(buffer, length, 0));  // pinned: 1, with the status set
    EXPECT_EQ(kJobParameterError, io->GetLongStatus());
  }
  EXPECT_TRUE(SimExchanges(device).empty());
}

// A reply of 300 bytes asked for 256: the second block announces 0 (for 256) and 256 bytes come.
TEST_F(JobCommandBlocks, InquiryReadsAtMost256BytesAndDumpsThem) {
  Item("inquiry", JobInquiryBuilder("J001", 300).bytes);
  ScopedDriverLog log(1);
  std::vector<uint8_t> buffer(256);
  ASSERT_TRUE(io->Inquiry(buffer.data(), 256, 0));
  const std::vector<SimRecord> r = SimExchanges(device);
  ASSERT_EQ(2u, r.size());
  // The first step fetches the 5-byte head, whose bytes 3 and 4 give the full length. The second
  // step asks for the smaller of that and the caller's length: min(300, 256) = 256, which leaves
  // 00 in the block's byte 10.
  EXPECT_EQ(5, r[0].dataIn);
  EXPECT_EQ("e2 12 34 00 00 00 00 00 00 00 00 00", HexText(r[1].command));
  EXPECT_EQ(256, r[1].dataIn);
  EXPECT_EQ(0x01, buffer[3]);  // 300 = 0x012C
  EXPECT_EQ(0x2C, buffer[4]);
  EXPECT_TRUE(log.Has("Dump Inquiry  --  Version = 2"));
  EXPECT_TRUE(log.Has("00f0 : "));  // the dump reaches the 256th byte
  EXPECT_EQ(0, usbsim_violations(device));
}

// A reply that gives no length is read as its head: the block announces 5, not 0 (256).
TEST_F(JobCommandBlocks, InquiryWithoutALengthReadsItsHead) {
  JobInquiryBuilder inquiry("J001", 8);
  // Overwrites the length in bytes 3 and 4 of the head, the field from which the second step takes
  // its size.
  inquiry.be16(3, 0);
  Item("inquiry", inquiry.bytes);
  std::vector<uint8_t> buffer(256);
  ASSERT_TRUE(io->Inquiry(buffer.data(), 256, 0));
  const std::vector<SimRecord> r = SimExchanges(device);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("e2 12 34 00 00 00 00 00 00 00 05 00", HexText(r[1].command));
  EXPECT_EQ(0, usbsim_violations(device));
}

// The flag is 1 when the window reaches byte 62 and bit 0x08 of that byte is clear. So 0x10 gives
// 1, 0x18 and 0x08 give 0, and a 62-byte window, which ends at byte 61, gives 0.
TEST(JobIoObject, SetWindowSetsTheMultiFeedFlagFromByte62) {
  IdGuard id(0x1234);
  const struct {
    uint32_t length;
    uint8_t byte62;
    uint8_t flag;
  } cases[] = {{62, 0x00, 0}, {63, 0x00, 1}, {96, 0x10, 1}, {96, 0x18, 0}, {96, 0x08, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    RecordingIo io;
    // Starts from the opposite value, so the check fails if SetWindow leaves the flag alone. This
    // matters for the 62-byte window too, which must clear a flag set earlier.
    io.blWindowMultiFeedContinue = 1 - c.flag;
    std::vector<uint8_t> window(c.length, 0);
    if (c.length > 62) window[62] = c.byte62;
    EXPECT_TRUE(io.SetWindow(window.data(), c.length));
    EXPECT_EQ(c.flag, io.blWindowMultiFeedContinue);
    ASSERT_EQ(1u, io.calls.size());
    EXPECT_EQ(c.length, io.calls[0].out);
  }
}

// A length the block cannot announce is refused before anything is sent.
TEST(JobIoObject, LengthsBeyondTheBlocksFieldsAreRefused) {
  RecordingIo io;
  uint8_t buffer[8] = {};
  // MEDIA CHECK has one byte for its length, so 256 is the first value refused and 255 below is
  // the last accepted.
  EXPECT_FALSE(io.MediaCheck(buffer, 256, 0));
  EXPECT_EQ(kJobParameterError, io.GetLongStatus());
  io.SetLongStatus(0);
  // 0x1000000 is the first length that needs more than three bytes. The buffer has only 8, so the
  // refusal must come before any of the data is read.
  EXPECT_FALSE(io.SetWindow(buffer, 0x1000000));
  EXPECT_EQ(kJobParameterError, io.GetLongStatus());
  EXPECT_TRUE(io.calls.empty());
  EXPECT_TRUE(io.MediaCheck(buffer, 255, 2));  // mode 2 sends its bytes
  // An empty window is accepted and still sends its block, with no data behind it.
  EXPECT_TRUE(io.SetWindow(buffer, 0));
  ASSERT_EQ(2u, io.calls.size());
  EXPECT_EQ(255u, io.calls[0].out);
  EXPECT_EQ(0u, io.calls[0].in);
}

// A bus object whose READs end as a script says: each gives a long status and an end-of-page
// size, or succeeds.
class ScriptedReadIo : public IoObject {
 public:
  // A code of 0 means the READ succeeds, and eop is then ignored. Other codes become the long
  // status, with eop as the size the device reported.
  struct Step {
    int32_t code;
    uint32_t eop;
  };
  bool Read(uint8_t*, uint32_t, uint16_t) override {
    // READs past the end of the script succeed but are still counted, so a test sees an unexpected
    // extra read in the counter instead of a crash.
    const Step s = reads < script.size() ? script[reads] : Step{0, 0};
    ++reads;
    // A good READ leaves the long status and the results as they were, so a status set by the
    // front is still there after a good rear.
    if (s.code == 0) return true;
    SetLongStatus(s.code);
    Results().dwEOPSize = s.eop;
    return false;
  }
  bool DoIo(uint8_t*, uint8_t*, uint32_t, uint32_t) override { return true; }
  bool GetButtonStatus(uint8_t*) override { return true; }
  std::vector<Step> script;
  size_t reads = 0;
};

// The script's first step answers the front and the second the rear, so each row shows how two
// READ results become one return value, one size and one status.
TEST(JobIoObject, ReadImageFoldsTheTwoSides) {
  const uint32_t kBlock = 0x1000;
  const struct {
    const char* name;
    std::vector<ScriptedReadIo::Step> script;
    bool rear;
    uint8_t continueFlag;
    // 1 with a rear buffer given means the front's error ended the page before the rear was read.
    // A multi-feed does that unless continueFlag is set; a transfer failure does it even with the
    // flag set.
    size_t reads;
    bool ok;
    // A size above the block is cut to it, 0x5000 to 0x1000. A page stopped by an error gives 0,
    // and a side that ends without a size of its own counts as a full block.
    uint32_t size;
    // Not always the scripted code: a start of page is reported as an end of page, and a rear
    // -64002 after a good front leaves 0 although the call returns false.
    int32_t status;
    // A null pointer means that the log isn't checked for this row, not that nothing is logged.
    const char* line;
  } cases[] = {
      {"front EOP, rear good",
       {{kJobEndOfPage, 0x800}, {0, 0}},
       true,
       0,
       2,
       false,
       0x800,
       kJobEndOfPage,
       "Front EOP=1 RearEOP=0, not both page have EOP"},
      {"both EOP, sizes differ",
       {{kJobEndOfPage, 0x800}, {kJobEndOfPage, 0x700}},
       true,
       0,
       2,
       false,
       0x800,
       kJobEndOfPage,
       "Front EOP size=2048 RearEOP size=1792, both page does different EOP size"},
      {"front start of page", {{kJobStartOfPage, 0x10}}, false, 0, 1, false, 0x10, kJobEndOfPage, nullptr},
      {"front multi-feed, no continue",
       {{kJobMultiFeed, 0}},
       true,
       0,
       1,
       false,
       0,
       kJobMultiFeed,
       "Error Code Front=-3101, Rear=0"},
      {"front multi-feed, continue",
       {{kJobMultiFeed, 0}, {0, 0}},
       true,
       1,
       2,
       false,
       kBlock,
       kJobMultiFeed,
       nullptr},
      {"front EOP+multi-feed, continue",
       {{kJobEndOfPageMultiFeed, 0x20}, {0, 0}},
       true,
       1,
       2,
       false,
       0x20,
       kJobEndOfPageMultiFeed,
       nullptr},
      {"rear EOP+multi-feed, continue",
       {{0, 0}, {kJobEndOfPageMultiFeed, 0x20}},
       true,
       1,
       2,
       false,
       kBlock,
       kJobEndOfPageMultiFeed,
       nullptr},
      {"rear EOP+multi-feed, no continue",
       {{0, 0}, {kJobEndOfPageMultiFeed, 0x20}},
       true,
       0,
       2,
       false,
       0,
       kJobEndOfPageMultiFeed,
       "Error Code Front=0, Rear=-60000"},
      {"front good, rear -64002",
       {{0, 0}, {kJobMultipleSopEop, 0}},
       true,
       0,
       2,
       false,
       kBlock,
       0,
       "Error Code Front=0, Rear=-64002"},
      {"front -64003", {{kJobMultipleEop, 0}, {0, 0}}, true, 0, 2, false, kBlock, kJobMultipleEop, nullptr},
      {"EOP beyond the block",
       {{kJobEndOfPage, 0x5000}},
       false,
       0,
       1,
       false,
       kBlock,
       kJobEndOfPage,
       "Front EOP size=20480 exceed transfer size, change to 4096"},
      {"end of file", {{kJobEndOfFile, 0x30}, {0, 0}}, true, 0, 2, false, 0x30, kJobEndOfFile, nullptr},
      {"end of file beyond the block",
       {{kJobEndOfFile, 0x5000}},
       false,
       0,
       1,
       false,
       kBlock,
       kJobEndOfFile,
       "Front EOF size=20480 exceed transfer size, change to 4096"},
      {"transfer failure",
       {{kJobSystemError, 0}},
       true,
       1,
       1,
       false,
       0,
       kJobSystemError,
       "Error Code Front=-2023, Rear=0"},
      {"both good", {{0, 0}, {0, 0}}, true, 0, 2, true, kBlock, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDriverLog log(1);
    ScriptedReadIo io;
    io.script = c.script;
    io.blWindowMultiFeedContinue = c.continueFlag;
    uint8_t front[kBlock], rear[kBlock];
    // A value that no row expects, so a row that wants 0 proves that ReadImage writes the size
    // even when it fails.
    uint32_t size = 12345;
    EXPECT_EQ(c.ok, io.ReadImage(nullptr, front, c.rear ? rear : nullptr, kBlock, 0, &size));
    EXPECT_EQ(c.reads, io.reads);
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.status, io.GetLongStatus());
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
  }
}

// With no front buffer the first scripted step goes to the rear, and its 0x40, below the 0x100
// block, is reported uncut.
TEST(JobIoObject, ReadImageOfTheRearAloneReportsTheRearsLength) {
  ScriptedReadIo io;
  io.script = {{kJobEndOfPage, 0x40}};
  uint8_t rear[0x100];
  uint32_t size = 0;
  EXPECT_FALSE(io.ReadImage(nullptr, nullptr, rear, sizeof rear, 0, &size));
  EXPECT_EQ(0x40u, size);
  EXPECT_EQ(kJobEndOfPage, io.GetLongStatus());
}

// The slots of the channels this transport lacks: they move nothing and answer "not there".
TEST(JobIoObject, SlotsWithoutAChannelMoveNothing) {
  RecordingIo io;
  uint8_t block[12] = {};
  const struct {
    const char* name;
    std::function<bool(uint8_t*, uint32_t)> call;
  } zeroing[] = {
      {"EndorserInquiry", [&](uint8_t* d, uint32_t n) { return io.EndorserInquiry(d, n); }},
      {"EndoserDoIo", [&](uint8_t* d, uint32_t n) { return io.EndoserDoIo(block, d, n, 0); }},
      {"ImprinterDoIo", [&](uint8_t* d, uint32_t n) { return io.ImprinterDoIo(block, d, n, 0); }},
  };
  for (const auto& z : zeroing) {
    SCOPED_TRACE(z.name);
    uint8_t data[16];
    // The filler shows both halves of the rule: the 10 bytes asked for become zero, and the 6
    // after them must keep 0xAB.
    memset(data, 0xAB, sizeof data);
    EXPECT_TRUE(z.call(data, 10));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i < 10 ? 0 : 0xAB, data[i]) << i;
  }
  EXPECT_EQ(0, io.GetEndorserStatus());
  EXPECT_FALSE(io.IsEndorserError());
  EXPECT_FALSE(io.IsMicrOK());
  EXPECT_EQ(0u, io.GetMicrStatus());
  EXPECT_FALSE(io.IsMicrReady());
  EXPECT_EQ(0, io.GetImprinterStatus());
  T_MICR_DATA micr;
  // Filled with ones so that the zero record number and the null data pointer below must have been
  // written by GetMicrData.
  memset(&micr, 0xFF, sizeof micr);
  EXPECT_TRUE(io.GetMicrData(&micr));
  EXPECT_EQ(0u, micr.RecordNo);
  EXPECT_EQ(nullptr, micr.pMicrData);
  io.SetEnableMicr(1);
  EXPECT_TRUE(io.SetImprinterParameter(nullptr, nullptr, nullptr));
  uint8_t data[8] = {1, 2, 3};
  EXPECT_TRUE(io.ImprinterSend(0x81, 8, data));
  EXPECT_TRUE(io.ImprinterSend(0x81, 7, 8, data));
  EXPECT_EQ(1, data[0]);  // sent data stay as they are
  EXPECT_TRUE(io.DoIoPass(data, 8, 0));
  EXPECT_TRUE(io.FilterBeforeIo(block, data, 8, 0));
  // Starts as true because FilterAfterIo has to write false itself; a slot that ignored the
  // pointer would fail here.
  bool reset = true;
  EXPECT_TRUE(io.FilterAfterIo(block, data, 8, 0, &reset));
  EXPECT_FALSE(reset);
  EXPECT_TRUE(io.ProcessEndoserData());
  EXPECT_TRUE(io.PrepareReadImage());
  EXPECT_TRUE(io.FinishReadImage());
  EXPECT_EQ(0u, io.WaitSemaphoreInScanJob());
  io.ReleaseSemaphoreInScanJob();
  // Covers all the calls above at once: none of them, the DoIo-like slots included, reached the
  // bus object's DoIo.
  EXPECT_TRUE(io.calls.empty());
}

TEST(JobIoObject, SemaphoreNameIsCutToItsBuffer) {
  RecordingIo io;
  ScopedDriverLog log(2);
  char out[32];
  io.GetSemaphoreName("scan", out, sizeof out);
  EXPECT_STREQ("scan_sem", out);
  EXPECT_TRUE(log.Has(" GetSemaphoreName, Input=scan , Output=scan_sem"));
  char tiny[6];
  // Leaves no terminator in the buffer, so the cut name compares equal only if GetSemaphoreName
  // ends it itself: five characters of scanner_sem and the zero fill the 6 bytes.
  memset(tiny, 'x', sizeof tiny);
  io.GetSemaphoreName("scanner", tiny, sizeof tiny);
  EXPECT_STREQ("scann", tiny);
  io.GetSemaphoreName("scan", nullptr, 0);  // nothing to write into
}

// A bus object whose device check fails a given number of times; its reopen can fail too.
class CheckedIo : public RecordingIo {
 public:
  // The count is compared before it is raised: with failingChecks = 1 the first check sees 0 and
  // fails, the second sees 1 and passes.
  bool CheckDevice() override { return checks++ >= failingChecks; }
  bool InitializeDevice(ZelkDrvDeviceInformation* info) override {
    // Counted before the outcome is known, so a failed reopen shows up in opens as well.
    ++opens;
    return reopenWorks && IoObject::InitializeDevice(info);
  }
  int failingChecks = 0, checks = 0, opens = 0;
  bool reopenWorks = true;
};

// A failed check leads to one reopen and then another check. With 1000 failures the reopen works
// but the device still doesn't answer, so the start fails without a second try.
TEST(JobIoObject, IoLockStartClearsTheStatusAndReopensALostDeviceOnce) {
  const struct {
    int failing;
    bool reopenWorks;
    bool ok;
    int opens;
  } cases[] = {{0, true, true, 0}, {1, true, true, 1}, {1, false, false, 1}, {1000, true, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    CheckedIo io;
    io.failingChecks = c.failing;
    io.reopenWorks = c.reopenWorks;
    io.SetLongStatus(kJobSystemError);
    EXPECT_EQ(c.ok, io.IoLockStart());
    EXPECT_EQ(c.opens, io.opens);
    // The old error is cleared even when the start fails, so a caller learns of a lost device from
    // the return value and not from the status.
    EXPECT_EQ(0, io.GetLongStatus());
    EXPECT_TRUE(io.IoLockEnd());
  }
}

}  // namespace
