// The single-model transport against the scanner simulator: the device search, the command
// blocks on the wire, the transaction's outcomes and the sense table.
#include <functional>
#include <initializer_list>
#include <vector>

#include "SingleDriverFixture.h"
#include "SingleSenseRows.h"
#include "usbio.h"
#include "usbio_linux_libusb.h"

namespace {

using TransportTest = SingleDriverTest;

// The transcript line of each device call and exchange of a device.
std::vector<std::string> CallLines(int device) { return SimTranscriptLines(device); }

// Three decoys surround the wanted scanner, which is the third device added. One has another
// profile's ids, one has the right ids but no bulk-out endpoint, and one is an equal match added
// later. The search must pass the first two without opening them and stop before the last, so all
// three transcripts stay empty.
TEST_F(TransportTest, FindScannerOpensTheFirstDeviceOfTheBuildsIdsAndKeepsIt) {
  const ZelkBuildProfile& darul = *FindBuildProfile("Darul-0.9.2015.707");
  const int other = AddSimScannerOf(darul, inquiry, nvm);  // another model's ids
  const int noBulkOut = AddSimScannerOf(BuildProfile(), inquiry, nvm);
  usbsim_set_endpoints(noBulkOut, USBSIM_EP_BULK_IN | USBSIM_EP_INTERRUPT_IN);
  AttachScanner();
  // An unusual value, so that the check on the third call shows the number was read from the
  // device and is not a fixed 1.
  usbsim_set_value(device, "config.value", 3);
  const int second = AddSimScannerOf(BuildProfile(), inquiry, nvm);
  // AttachScanner clears only its own scanner's transcript, so the other three are cleared here.
  for (int d : {other, noBulkOut, second}) usbsim_log_clear(d);

  ASSERT_EQ(1, FindScanner());
  EXPECT_EQ((std::vector<std::string>{"open", "reset", "configuration", "claim"}), CallLines(device));
  const std::vector<SimRecord> calls = SimTranscript(device);
  EXPECT_EQ(3, calls[2].argument);  // the configuration's value
  EXPECT_EQ(0, calls[3].argument);  // interface 0
  for (int skipped : {other, noBulkOut, second}) EXPECT_TRUE(CallLines(skipped).empty()) << skipped;

  // A second search, and a transfer, find the device open and claimed.
  ASSERT_EQ(1, FindScanner());
  uint8_t reply[165];
  ASSERT_EQ(1, Inquiry(reply, sizeof reply, 0));
  // Four opening calls and the two blocks of one INQUIRY make six lines; a second open or claim
  // would add more. Index 4 is the INQUIRY's first block, which asks for 5 bytes.
  const std::vector<std::string> after = CallLines(device);
  ASSERT_EQ(6u, after.size());
  EXPECT_EQ("12 00 00 00 05 00 00 00 00 00", after[4]);
}

TEST_F(TransportTest, ADeviceThatCannotBeClaimedIsClosedAndTheSearchGoesOn) {
  AttachScanner();
  // The rule binds to the fixture's device only, so the scanner added next can still be claimed.
  Rule("usb_claim_interface: fail EBUSY");
  const int good = AddSimScannerOf(BuildProfile(), inquiry, nvm);
  ASSERT_EQ(1, FindScanner());
  // The failed claim is followed by a close with no release, as the interface was never held; the
  // handle must not stay open while the search moves on.
  EXPECT_EQ((std::vector<std::string>{"open", "reset", "configuration", "claim", "close"}),
            CallLines(device));
  EXPECT_EQ((std::vector<std::string>{"open", "reset", "configuration", "claim"}), CallLines(good));
}

// The wrapper's own operations over the shared helpers: every device listed with its count, a
// handle for each index of the list, the ids, the open with the reset, the close and the speed.
TEST_F(TransportTest, TheLibUsbWrapperListsOpensAndClosesDevices) {
  // Added first, so it takes index 0 of the list and the build's own scanner index 1: the list is
  // not filtered by ids.
  const int other = AddSimScannerOf(*FindBuildProfile("Darul-0.9.2015.707"), inquiry, nvm);
  AttachScanner();
  usbsim_log_clear(other);
  ZelkLibUsb usb;
  EXPECT_EQ(1, usb.Initialize());
  // A start value that cannot be the answer, so the 2 below must have been written by the call.
  uint32_t count = 99;
  LibUsbListDeviceHandleStructure* list = usb.CreateListDeviceHandle(0, 0, &count);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(2u, count);
  // Valid indexes are 0 and 1; the count itself is the first one past the end and gives null.
  EXPECT_EQ(nullptr, usb.CreateHandleFromListDeviceHandle(list, 2));
  LibUsbHandleStructure* first = usb.CreateHandleFromListDeviceHandle(list, 0);
  LibUsbHandleStructure* mine = usb.CreateHandleFromListDeviceHandle(list, 1);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, mine);
  // Both start at 1, so a sum of 0 proves that the call with a null handle succeeds and writes
  // zero to both.
  uint16_t vendorId = 1, productId = 1;
  EXPECT_EQ(1, usb.GetUsbID(nullptr, &vendorId, &productId));
  EXPECT_EQ(0, vendorId + productId);
  EXPECT_EQ(1, usb.GetUsbID(mine, &vendorId, &productId));
  EXPECT_EQ(BuildProfile().devices[0].vendorId, vendorId);
  EXPECT_EQ(BuildProfile().devices[0].productId, productId);
  // This is the step that opens, resets, configures and claims; listing the device and reading its
  // ids leave nothing in the transcript before "open".
  EXPECT_EQ(1, usb.InitializeInterface(mine));
  EXPECT_STREQ("USB", usb.GetUsbSpeed(mine));
  // Deleting an opened handle gives up the interface first and then closes the device, the last
  // two calls expected below.
  usb.DeleteHandleFromListDeviceHandle(mine);
  usb.DeleteHandleFromListDeviceHandle(first);  // never opened: no device call
  usb.DeleteListDeviceHandle(list);
  EXPECT_EQ((std::vector<std::string>{"open", "reset", "configuration", "claim", "release", "close"}),
            CallLines(device));
  EXPECT_TRUE(CallLines(other).empty());
}

TEST_F(TransportTest, WithoutAScannerATransferFailsWith2023) {
  EXPECT_EQ(0, FindScanner());
  uint8_t nvmBytes[128];
  EXPECT_EQ(0, Read(nvmBytes, sizeof nvmBytes, 0x69, kQualifierDefault));
  EXPECT_EQ(2023, gErrCode);
}

// Each command as its blocks on the wire.
TEST_F(TransportTest, CommandBlocksOnTheWire) {
  // Unit 2 answers with the same bytes as the standard INQUIRY, so its case differs in the blocks:
  // the unit sits in the top three bits of byte 1 (2 << 5 = 0x40).
  uint8_t lun2[165];
  memcpy(lun2, inquiry.data(), sizeof lun2);
  uint8_t window[79] = {};
  // The length of the descriptor behind the 8-byte header: 8 + 71 = 79 bytes, the 4f in the SET
  // WINDOW block.
  window[7] = 71;
  uint8_t buffer[512] = {};
  // Each call is held as a lambda so that it runs after the reset in the loop, not while the table
  // is built. In the READ and SEND blocks, bytes 6-8 carry the length, high byte first: 512 gives
  // 00 02 00 and 128 gives 00 00 80.
  const struct {
    const char* name;
    std::function<int()> run;
    std::vector<std::string> blocks;
  } cases[] = {
      {"INQUIRY",
       [&] { return Inquiry(buffer, 165, 0); },
       {"12 00 00 00 05 00 00 00 00 00", "12 00 00 00 a5 00 00 00 00 00"}},
      {"INQUIRY of unit 2, 100 bytes",
       [&] { return Inquiry(buffer, 100, 2); },
       {"12 40 00 00 05 00 00 00 00 00", "12 40 00 00 64 00 00 00 00 00"}},
      {"REQUEST SENSE",
       [&] {
         // REQUEST SENSE is normally a step inside a transaction, so the lock is taken here as the
         // enclosing transaction would; it is held until the lambda returns.
         DeviceTransactionLock lock;
         return RequestSense();
       },
       {"03 00 00 00 16 00 00 00 00 00"}},
      {"READ NVM",
       [&] { return Read(buffer, 128, 0x69, kQualifierDefault); },
       {"28 00 69 00 0a 0d 00 00 80 00"}},
      {"READ with its extra byte",
       [&] { return Read(buffer, 128, 0x69, kQualifierDefault, 0x5A); },
       {"28 00 69 5a 0a 0d 00 00 80 00"}},
      {"SEND gamma", [&] { return Send(buffer, 512, 0x81, 2); }, {"2a 00 81 00 00 02 00 02 00 00"}},
      {"SEND NVM", [&] { return Send(buffer, 128, 0x85, 20); }, {"2a 00 85 00 00 14 00 00 80 00"}},
      {"SEND power save", [&] { return Send(buffer, 2, 0xA2, 0); }, {"2a 00 a2 00 00 00 00 00 02 00"}},
      {"RESERVE UNIT", [&] { return ReserveUnit(); }, {"16 00 00 00 00 00 00 00 00 00"}},
      {"RELEASE UNIT after a cancel", [&] { return ReleaseUnit(3); }, {"17 00 00 00 00 03 00 00 00 00"}},
      {"SCAN", [&] { return Scan(1, 0); }, {"1b 00 00 00 00 80 00 00 00 00"}},
      {"SCAN with both", [&] { return Scan(1, 1); }, {"1b 00 00 00 00 c0 00 00 00 00"}},
      {"SET WINDOW", [&] { return SetWindow(window, sizeof window); }, {"24 00 00 00 00 00 00 00 4f 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new scanner and a closed driver, so no block or open handle carries
    // over from the case before.
    usbsim_reset();
    ResetSingleDriverState();
    AttachScanner();
    usbsim_set_bytes(device, "inquiry.lun2", lun2, sizeof lun2);
    usbsim_log_clear(device);
    EXPECT_EQ(1, c.run());
    std::vector<std::string> blocks = Blocks();
    EXPECT_EQ(c.blocks, blocks);
    EXPECT_EQ(0, usbsim_violations(device));
  }
}

TEST_F(TransportTest, InquiryRefusesBadArgumentsWithoutTraffic) {
  AttachScanner();
  uint8_t buffer[300];
  // Each row breaks one limit: unit 8 does not fit three bits, a length of 0 asks for nothing, and
  // 256 does not fit the block's single length byte. The buffer holds 300 bytes, so its size is
  // not the reason for a refusal.
  const struct { uint32_t length, unit; } cases[] = {{165, 8}, {0, 0}, {256, 0}};
  for (const auto& c : cases) {
    // Cleared on every pass, or the 2005 of the previous row would satisfy the check.
    gErrCode = 0;
    EXPECT_EQ(0, Inquiry(buffer, c.length, c.unit));
    EXPECT_EQ(2005, gErrCode);
  }
  EXPECT_TRUE(Blocks().empty());
}

// A caller's buffer shorter than the 5-byte first reply is never written past its end.
TEST_F(TransportTest, InquiryIntoAShortBufferReadsItsLengthOnly) {
  AttachScanner();
  // Exactly 3 bytes on the heap, so storing the 5-byte first reply here would overrun it.
  std::vector<uint8_t> buffer(3);
  ASSERT_EQ(1, Inquiry(buffer.data(), 3, 0));
  EXPECT_EQ((std::vector<std::string>{"12 00 00 00 05 00 00 00 00 00", "12 00 00 00 03 00 00 00 00 00"}),
            Blocks());
  EXPECT_EQ(inquiry.bytes[0], buffer[0]);
}

TEST_F(TransportTest, AReadOfNothingSendsTheBlockAndReadsTheStatus) {
  AttachScanner();
  ASSERT_EQ(1, Read(nullptr, 0, 0x69, kQualifierDefault));
  const std::vector<SimRecord> x = Exchanges();
  ASSERT_EQ(1u, x.size());
  EXPECT_EQ("28 00 69 00 0a 0d 00 00 00 00", HexText(x[0].command));
  EXPECT_EQ(0, x[0].dataIn);
  // The status byte is read even without a data phase; left unread, it would be taken for the
  // start of the next reply.
  EXPECT_EQ(1u, x[0].status.size());
}

// The outcomes of one transaction: its result, gErrCode, and whether a caller's own code may
// replace the device's.
TEST_F(TransportTest, TransactionOutcomes) {
  const struct {
    const char* rule;
    int result;
    // A result of 1 does not imply code 0: end of page succeeds with 2022.
    int32_t code;
    // True only when the transaction failed and sense data gave the code; a success after REQUEST
    // SENSE leaves it false.
    bool fromSense;
    // Counts command blocks: a check condition adds its REQUEST SENSE, while reading again after
    // an empty read stays within the same exchange.
    size_t exchanges;
  } cases[] = {
      {nullptr, 1, 0, false, 1},
      {"READ: status 8", 0, 2023, false, 1},
      {"READ: fail data EIO", 0, 2023, false, 1},
      {"READ: fail status EPIPE", 0, 2023, false, 1},
      {"READ: empty 1", 1, 0, false, 1},               // an empty read is read again
      {"READ: empty 1000000", 0, 2023, false, 1},      // but a device answering only empty ones fails
      {"READ: check 0x8004", 1, 2022, false, 2},       // end of page
      {"READ: status 2 sense key=1", 1, 0, false, 2},  // recovered: code 0
      {"READ: status 2 sense key=3 asc=0x80 ascq=0x01", 0, 2013, true, 2},
      {"READ: status 2 sense key=2", 0, 2009, true, 2},
      {"READ: status 2 sense code=0x71 key=3", 0, 113, true, 2},
      {"READ: status 2\nREQUEST_SENSE: fail data EIO", 0, 2023, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule ? c.rule : "no rule");
    usbsim_reset();
    ResetSingleDriverState();
    AttachScanner();
    if (c.rule) {
      // A row may hold several rules split by newlines. In the last row the newline is at 14, so
      // the first rule is characters 0-13 and the next starts at 15; the final piece ends at the
      // string's size.
      std::string rules = c.rule;
      for (size_t at = 0, end; at < rules.size(); at = end + 1) {
        end = rules.find('\n', at);
        if (end == std::string::npos) end = rules.size();
        Rule(rules.substr(at, end - at).c_str());
      }
    }
    uint8_t buffer[128];
    EXPECT_EQ(c.result, Read(buffer, sizeof buffer, 0x69, kQualifierDefault));
    EXPECT_EQ(c.code, gErrCode);
    EXPECT_EQ(c.fromSense, LastFailureFromSense());
    // 30000 plays the caller's own code and matches no row. It overwrites gErrCode, even a 0 after
    // success, unless the sense data set it, so this must follow the checks above.
    SetErrorUnlessFromSense(30000);
    EXPECT_EQ(c.fromSense ? c.code : 30000, gErrCode);
    EXPECT_EQ(c.exchanges, Exchanges().size());
  }
}

TEST_F(TransportTest, AFailureBeforeAnyTransferIsNotTheDevices) {
  AttachScanner();
  Rule("READ: status 2 sense key=2");
  uint8_t buffer[128];
  ASSERT_EQ(0, Read(buffer, sizeof buffer, 0x69, kQualifierDefault));
  ASSERT_TRUE(LastFailureFromSense());
  // 0x1000000 is one more than 24 bits can hold. The refusal must also clear the flag left by the
  // first READ, or a caller could not put its own code in place of 2005.
  EXPECT_EQ(0, Read(buffer, 0x1000000, 0x00, kQualifierDefault));  // longer than the block's 24 bits
  EXPECT_EQ(2005, gErrCode);
  EXPECT_FALSE(LastFailureFromSense());
  EXPECT_EQ(1u + 1u, Exchanges().size());  // the first READ and its REQUEST SENSE only
}

// Every sense key and every ASC/ASCQ row of the table.
struct SenseCase {
  uint8_t response;
  uint8_t key;
  // ASC in the high byte and ASCQ in the low one: 0x8004 is stored as 0x80 in sense byte 12 and
  // 0x04 in byte 13.
  uint16_t ascAscq;
  int32_t code;
};

// Works on the driver's globals alone, without the fixture's scanner or its resets, so the test
// itself clears what it reads.
class SenseTableTest : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseTableTest, GivesItsCode) {
  const SenseCase& c = GetParam();
  memset(SenseData, 0, sizeof SenseData);
  SenseData[0] = c.response;
  SenseData[2] = c.key;
  SenseData[12] = static_cast<uint8_t>(c.ascAscq >> 8);
  SenseData[13] = static_cast<uint8_t>(c.ascAscq);
  // No row expects -1, so a row with code 0 proves that ProcessSense wrote it.
  gErrCode = -1;
  // The result is 1 even for sense data that means a failure; only gErrCode tells the outcome.
  EXPECT_EQ(1, ProcessSense());
  EXPECT_EQ(c.code, gErrCode);
}

// The last rows cover the edges: key 0x12 counts as 2 (its low four bits), 0xF0 acts like 0x70,
// 0x71 gives 113 whatever its key 2 would give, response 0 gives 0 despite a key and a pair, and
// the pair 0x0401 gives 2999 instead of the 2009 of key 2 alone.
INSTANTIATE_TEST_SUITE_P(Keys, SenseTableTest,
                         ::testing::Values(SenseCase{0x70, 0, 0, 2999}, SenseCase{0x70, 1, 0, 0},
                                           SenseCase{0x70, 2, 0, 2009}, SenseCase{0x70, 3, 0, 2004},
                                           SenseCase{0x70, 4, 0, 2004}, SenseCase{0x70, 5, 0, 2005},
                                           SenseCase{0x70, 6, 0, 2004}, SenseCase{0x70, 7, 0, 0},
                                           SenseCase{0x70, 9, 0, 2004}, SenseCase{0x70, 10, 0, 0},
                                           SenseCase{0x70, 11, 0, 2010}, SenseCase{0x7F, 0x12, 0, 2009},
                                           SenseCase{0xF0, 2, 0, 2009}, SenseCase{0x71, 2, 0, 113},
                                           SenseCase{0x00, 2, 0x8004, 0}, SenseCase{0x70, 2, 0x0401, 2999}));

// Builds one case per row of the shared table, so a row added there is tested without a change
// here.
std::vector<SenseCase> AscAscqCases() {
  std::vector<SenseCase> cases;
  for (const SingleSenseRow& row : kSingleSenseAscRows) cases.push_back({0x70, row.key, row.ascAscq, row.code});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AscAscq, SenseTableTest, ::testing::ValuesIn(AscAscqCases()));

}  // namespace
