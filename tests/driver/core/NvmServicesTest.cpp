// The NVM services against the simulator's NVM store and transcript: whole-record reads and
// writes with their qualifiers, the tag writer, the self-test, the serial check, the edge offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceServices.h"
#include "DriverLog.h"
#include "zelkapi_NVM.h"

namespace {

// The READ block expected for the whole record: byte 2 is the data type 0x69 and bytes 6 to 8 are
// the transfer length, 00 00 80 for 128 bytes. Tests compare it with Blocks(), which gives the
// exchanges with the scanner; exchanges with an endorser go to io->calls instead, so checking both
// shows which device was addressed.
const std::string kReadNvm = "28 00 69 00 0a 0d 00 00 80 00";

// The length is fixed at 128 because the driver sends the complete record even when one tag
// changes two bytes; only the qualifier tells the writes apart.
std::string NvmSend(uint8_t qualifier) { return SendBlock(0x85, qualifier, 128); }

// An NVM image with something in every group of fields.
NvmWireBuilder SampleNvm() {
  NvmWireBuilder nvm;
  nvm.serial("XA123").formalName("FORMAL");
  nvm.be(0, 0x01020304, 4).be(4, 11, 4).be(8, 12, 4).be(12, 13, 4);                             // counters
  // 0xFFF6 is -10 as a signed 16-bit number, so a reader that treated the edge offsets as unsigned
  // would give 65526.
  nvm.be(16, 0xFFF6, 2).be(18, 21, 2).be(20, 22, 2).be(22, 23, 2).be(24, 24, 2).be(26, 25, 2);  // edges
  nvm.be(28, 12, 2).be(30, 24, 2).be(32, 2014, 2).be(34, 1, 2).be(36, 2, 2).be(38, 2015, 2);    // dates
  nvm.be(40, 1001, 2).be(42, 1002, 2);  // magnifications
  // The counters at 73, 77 and 81 start at odd offsets, straight after single bytes, so the host
  // record has to be laid out without padding to match.
  nvm.be(70, 15, 2).be(73, 77, 4).be(77, 5, 4).be(81, 6, 4).be(122, 240, 2);
  nvm.text(86, "IDENT", 16);
  return nvm;
}

// The caller must keep at + n within the vector, since the iterators are not checked. Tests that
// slice Sent(0) therefore check or rely on a 128-byte record first.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n);
}

class NvmServicesTest : public DeviceServicesTest {
 protected:
  void SetUp() override {
    DeviceServicesTest::SetUp();
    SetNvm(SampleNvm());
  }
};

TEST_F(NvmServicesTest, ReadNvmDataGivesTheFieldsInHostOrder) {
  NVMDATA nvm;
  // The fill makes a field that the read leaves untouched visible: the zero expected in
  // Reserved[0] below could not come from the 0x5A bytes.
  memset(&nvm, 0x5A, sizeof nvm);
  ASSERT_EQ(1, ReadNVMData(&nvm));
  EXPECT_EQ(std::vector<std::string>{kReadNvm}, Blocks());
  EXPECT_EQ(0x01020304u, nvm.PadScanCount);
  EXPECT_EQ(-10, nvm.LeadingEdgeFletbed);
  EXPECT_EQ(2014, nvm.BornYear);
  // The braces make a temporary copy, so EXPECT_EQ gets no reference to the counter itself, which
  // lies at the odd offset 73.
  EXPECT_EQ(77u, uint32_t{nvm.RollerCount});
  EXPECT_EQ(240, nvm.PowerOffTime);
  EXPECT_STREQ("XA123", nvm.SN);
  EXPECT_EQ(0, nvm.Reserved[0]);  // cleared before the read
  EXPECT_TRUE(io->calls.empty());
}

TEST_F(NvmServicesTest, ReadNvmDataFailureGivesZeroWithTheBusStatus) {
  Rule(std::string("on READ dt=0x69: ") + kFailingOutcome);
  NVMDATA nvm;
  EXPECT_EQ(0, ReadNVMData(&nvm));
  ExpectBusFailure();
}

TEST_F(NvmServicesTest, ReadNvmDataTakesThePowerOffTimeOfAnEndorserThatKeepsOne) {
  // Bit 0x10 of byte42 makes the read ask the endorser too, and its time replaces the one from the
  // scanner. With 0x20 or 0x00 no such exchange takes place and the sample's 240 stays.
  const struct {
    uint8_t byte42;
    size_t calls;
    uint16_t powerOff;
  } cases[] = {{0x10, 1, 0x0102}, {0x20, 0, 240}, {0x00, 0, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte42));
    io->calls.clear();
    AttachEndorser(c.byte42);
    io->reply.assign(128, 0);
    // Bytes 22 and 23 of the endorser's reply hold the time in big-endian order, so 01 02 must
    // arrive as 0x0102, or 258.
    io->reply[22] = 0x01;
    io->reply[23] = 0x02;
    NVMDATA nvm;
    ASSERT_EQ(1, ReadNVMData(&nvm));
    ASSERT_EQ(c.calls, io->calls.size());
    if (c.calls) {
      EXPECT_EQ("28 00 69 00 00 00 00 00 80 00", io->calls[0].command);
    }
    EXPECT_EQ(c.powerOff, nvm.PowerOffTime);
  }
}

TEST_F(NvmServicesTest, WriteNvmDataSendsBigEndianWithTheModelsQualifier) {
  // Feature 8 alone decides the qualifier of a whole-record write: 2 with it, 0 without. Feature
  // 19 makes no difference here, unlike in the text tags of SetNVRAMValue, where it turns 19 into
  // 0.
  const struct {
    std::vector<Device_Features> features;
    uint8_t qualifier;
  } cases[] = {{{}, 0}, {{8}, 2}, {{19}, 0}, {{8, 19}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qualifier);
    UseModel(c.features);
    // Sent(0) and Blocks() count from the last clear, so without this the second case would look
    // at the first case's exchange.
    usbsim_log_clear(device);
    NVMDATA nvm;
    memset(&nvm, 0, sizeof nvm);
    nvm.PadScanCount = 0x0A0B0C0D;
    nvm.BornYear = 2015;
    nvm.LeadingEdgeFletbed = -2;
    strcpy(nvm.SN, "NEW-SN");
    // WriteNVMData has to swap the bytes in a record of its own. The copy taken here shows that
    // the caller's fields are still in host order afterwards, and serves again as the expected
    // result of the read-back.
    const NVMDATA copy = nvm;
    ASSERT_EQ(1, WriteNVMData(&nvm));
    EXPECT_EQ(std::vector<std::string>{NvmSend(c.qualifier)}, Blocks());
    const std::vector<uint8_t> wire = Sent(0);
    ASSERT_EQ(128u, wire.size());
    EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}), Slice(wire, 0, 4));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFE}), Slice(wire, 16, 2));
    EXPECT_EQ((std::vector<uint8_t>{0x07, 0xDF}), Slice(wire, 32, 2));
    EXPECT_EQ(0, memcmp(&copy, &nvm, sizeof nvm));  // the caller's record is not changed
    NVMDATA back;
    ASSERT_EQ(1, ReadNVMData(&back));
    EXPECT_EQ(0, memcmp(&copy, &back, sizeof back));
  }
}

TEST_F(NvmServicesTest, WriteLogsTheNewRecordAndItsOwnExitLine) {
  ScopedDriverLog log(1);
  NVMDATA nvm;
  memset(&nvm, 0, sizeof nvm);
  nvm.RollerCount = 99;
  // The qualifier given here goes into the block as it is, with no choice by model feature as in
  // WriteNVMData.
  ASSERT_EQ(1, WriteNVMDataWithQualifier(&nvm, 18));
  EXPECT_EQ(1, log.Count("NewNVMData.RollerCount = 99"));
  // The record logged on a write leaves out ScanSpeed, a line that LogNvmFields prints only when
  // its last argument is true.
  EXPECT_EQ(0, log.Count("NewNVMData.ScanSpeed"));
  EXPECT_EQ(1, log.Count("<= WriteNVMDataInternal ret=1"));
  EXPECT_EQ(std::vector<std::string>{NvmSend(18)}, Blocks());
}

// ---- SetNVRAMValue ----

// Read-modify-write tags: the host-order buffer lands at the tag's offset, big-endian in the store.
TEST_F(NvmServicesTest, TagWritesReadModifyWriteAtTheTagsOffset) {
  // Numbers are swapped by the width of each field, not over the whole buffer: tag 7 holds two
  // 16-bit values, so 9, 0, 8, 0 becomes 0, 9, 0, 8, while tag 8 is one 32-bit value and is
  // reversed completely. Text is copied unchanged. For tag 1 the qualifier is 19 by default, 0
  // with feature 19, and 2 when feature 8 is there as well.
  const struct {
    uint16_t tag;
    std::vector<Device_Features> features;
    std::vector<uint8_t> buffer;  // host order
    size_t offset;
    std::vector<uint8_t> stored;  // wire order
    uint8_t qualifier;
  } cases[] = {
      {1, {}, {'N', 'A', 'M', 'E'}, 102, {'N', 'A', 'M', 'E'}, 19},
      {1, {19}, {'N', 'A', 'M', 'E'}, 102, {'N', 'A', 'M', 'E'}, 0},
      {1, {8, 19}, {'N', 'A', 'M', 'E'}, 102, {'N', 'A', 'M', 'E'}, 2},
      {2, {}, {'I', 'D'}, 86, {'I', 'D'}, 19},
      {7, {}, {9, 0, 8, 0}, 34, {0, 9, 0, 8}, 18},
      {8, {}, {4, 3, 2, 1}, 0, {1, 2, 3, 4}, 18},
      {9, {}, {0x10, 0, 0, 0}, 73, {0, 0, 0, 0x10}, 18},
      {10, {}, {30, 0}, 70, {0, 30}, 18},
      {14, {}, {1}, 119, {1}, 19},
      {15, {}, {7}, 120, {7}, 19},
      {16, {}, {0x2C, 0x01}, 122, {0x01, 0x2C}, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Each case writes to the store, so the sample is loaded again to keep the bytes of one tag
    // out of the next comparison.
    SetNvm(SampleNvm());
    UseModel(c.features);
    usbsim_log_clear(device);
    std::vector<uint8_t> buffer = c.buffer;
    ASSERT_EQ(1, SetNVRAMValue(buffer.data(), static_cast<uint32_t>(buffer.size()), c.tag));
    EXPECT_EQ((std::vector<std::string>{kReadNvm, NvmSend(c.qualifier)}), Blocks());
    const std::vector<uint8_t> nvm = Item("nvm");
    EXPECT_EQ(c.stored, Slice(nvm, c.offset, c.stored.size()));
    EXPECT_EQ(0, memcmp(nvm.data() + 46, "XA123", 5));  // the rest of the record is kept
    EXPECT_TRUE(io->calls.empty());
  }
}

TEST_F(NvmServicesTest, TagZeroAndWholeRecordTagsWriteWithoutReading) {
  std::vector<uint8_t> buffer(128);
  buffer[0] = 0x04;  // PadScanCount 4 in host order
  buffer[46] = 'W';
  // Tags 3 to 6 send the caller's record with qualifiers 17 to 20. Tag 0 shares qualifier 20 with
  // tag 6 but sends 128 zeros, whatever the buffer holds.
  const struct {
    uint16_t tag;
    uint8_t qualifier;
    bool zero;
  } cases[] = {{0, 20, true}, {3, 17, false}, {4, 18, false}, {5, 19, false}, {6, 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    usbsim_log_clear(device);
    ASSERT_EQ(1, SetNVRAMValue(buffer.data(), 128, c.tag));
    EXPECT_EQ(std::vector<std::string>{NvmSend(c.qualifier)}, Blocks());
    std::vector<uint8_t> expected(128);
    if (!c.zero) {
      // The little-endian 4 from buffer[0] ends up in the last byte of the big-endian counter,
      // while the serial number's letter at 46 keeps its place.
      expected[3] = 0x04;
      expected[46] = 'W';
    }
    EXPECT_EQ(expected, Sent(0));
  }
}

TEST_F(NvmServicesTest, WholeRecordTagWithAShortBufferIsFollowedByZeros) {
  // PadScanCount 0x01020304, ADFSingleModeScanCount 0x05060708 and half of the next counter.
  const uint8_t buffer[10] = {4, 3, 2, 1, 8, 7, 6, 5, 0x0A, 0x09};
  ASSERT_EQ(1, SetNVRAMValue(const_cast<uint8_t*>(buffer), sizeof buffer, 3));
  std::vector<uint8_t> expected(128);
  // The third counter gets only the host bytes 0A 09. Padded with zeros it is 0x0000090A, which
  // goes out as 00 00 09 0A, so the padding must come before the swap.
  const uint8_t head[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x09, 0x0A};
  memcpy(expected.data(), head, sizeof head);
  EXPECT_EQ(expected, Sent(0));
}

TEST_F(NvmServicesTest, TagsThatDoNotFitTheRecordAreRefusedWithoutAnExchange) {
  std::vector<uint8_t> buffer(200, 0x41);
  // The limit is the tag's offset plus the size: tag 1 starts at 102, and 102 + 27 is 129, one
  // byte past the record; tag 16 gives 122 + 7, again 129. Tag 13 is refused here for a size other
  // than the six bytes it takes.
  const struct {
    uint16_t tag;
    uint32_t size;
  } cases[] = {{1, 27}, {3, 129}, {8, 129}, {16, 7}, {13, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Clearing the status for each case proves that the 151 and 2005 were set by this call and not
    // left by the one before.
    ClearStatusWords();
    EXPECT_EQ(0, SetNVRAMValue(buffer.data(), c.size, c.tag));
    ExpectStatus(151, 2005);
    EXPECT_TRUE(Blocks().empty());
    EXPECT_TRUE(io->calls.empty());
  }
  // The largest parts that fit are written.
  EXPECT_EQ(1, SetNVRAMValue(buffer.data(), 26, 1));
  // Tag 8 starts at offset 0, so it may cover the full 128 bytes, far beyond its own four-byte
  // counter.
  EXPECT_EQ(1, SetNVRAMValue(buffer.data(), 128, 8));
}

TEST_F(NvmServicesTest, TagsWithoutAnActionReturnOneAndSendNothing) {
  uint8_t buffer[32] = {};
  // Tags 11, 12 and 17 do exist, but with sizes of 4, 24 and 2 bytes. Any of the other sizes
  // listed is passed over with a result of 1, while tag 13 with a wrong size is refused with 0.
  // Tags 18 and 99 have no action at any size tried here.
  const struct {
    uint16_t tag;
    uint32_t size;
  } cases[] = {{11, 8}, {12, 4}, {17, 4}, {18, 2}, {99, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(1, SetNVRAMValue(buffer, c.size, c.tag));
    EXPECT_TRUE(Blocks().empty());
    EXPECT_TRUE(io->calls.empty());
  }
}

TEST_F(NvmServicesTest, EndorserTagsSendFieldRecordsBigEndian) {
  // A field record is an eight-byte head, then the data: a 32-bit field offset and a 32-bit
  // length, both big-endian. Tag 17 writes two bytes at offset 22, the place where ReadNVMData
  // finds the endorser's power-off time. The command's length covers the head too, so four bytes
  // of data give 8 + 4, or 0c.
  const struct {
    uint16_t tag;
    std::vector<uint8_t> buffer;
    std::string command;
    std::vector<uint8_t> record;
  } cases[] = {
      {11, {4, 3, 2, 1}, "2a 00 d1 00 00 12 00 00 0c 00", {0, 0, 0, 10, 0, 0, 0, 4, 1, 2, 3, 4}},
      {13, {1, 0, 2, 0, 3, 0}, "2a 00 d1 00 00 14 00 00 0e 00", {0, 0, 0, 48, 0, 0, 0, 6, 0, 1, 0, 2, 0, 3}},
      {17, {0xF0, 0}, "2a 00 d1 00 00 12 00 00 0a 00", {0, 0, 0, 22, 0, 0, 0, 2, 0, 0xF0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    io->calls.clear();
    std::vector<uint8_t> buffer = c.buffer;
    ASSERT_EQ(1, SetNVRAMValue(buffer.data(), static_cast<uint32_t>(buffer.size()), c.tag));
    ASSERT_EQ(1u, io->calls.size());
    EXPECT_EQ(c.command, io->calls[0].command);
    EXPECT_EQ(c.record, io->calls[0].sent);
    EXPECT_TRUE(Blocks().empty());
  }
  // Tag 12: the 24 bytes of the serial number unchanged.
  io->calls.clear();
  char serial[24] = "ENDORSER-SERIAL";
  ASSERT_EQ(1, SetNVRAMValue(serial, 24, 12));
  ASSERT_EQ(1u, io->calls.size());
  // The length 0x20 is 32: eight bytes of head and the 24 of the serial number. Being text, these
  // are not swapped.
  EXPECT_EQ("2a 00 d1 00 00 14 00 00 20 00", io->calls[0].command);
  EXPECT_EQ(0, memcmp(io->calls[0].sent.data() + 8, serial, 24));
}

TEST_F(NvmServicesTest, TagSixteenWritesTheEndorsersPowerOffTimeWhenItTakesOne) {
  // Bit 0x20 allows writing the time, as 0x10 allows reading it. The two are tested separately, so
  // an endorser may have one without the other.
  AttachEndorser(0x20);
  uint8_t minutes[2] = {0x2C, 0x01};  // 300 in host order
  ASSERT_EQ(1, SetNVRAMValue(minutes, 2, 16));
  ASSERT_EQ(1u, io->calls.size());
  EXPECT_EQ("2a 00 d1 00 00 12 00 00 0a 00", io->calls[0].command);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 22, 0, 0, 0, 2, 0x01, 0x2C}), io->calls[0].sent);
  EXPECT_TRUE(Blocks().empty());
  // A buffer shorter than the field is refused rather than read past.
  EXPECT_EQ(0, SetNVRAMValue(minutes, 1, 16));
  ExpectStatus(151, 2005);
  // The count is still the one from the accepted write, so the refusal came before any exchange.
  EXPECT_EQ(1u, io->calls.size());
  // An endorser without that ability leaves the time to the scanner's NVM.
  AttachEndorser(0x00);
  io->calls.clear();
  ASSERT_EQ(1, SetNVRAMValue(minutes, 2, 16));
  EXPECT_TRUE(io->calls.empty());
  EXPECT_EQ((std::vector<std::string>{kReadNvm, NvmSend(18)}), Blocks());
}

TEST_F(NvmServicesTest, TagReadFailureWritesNothing) {
  Rule(std::string("on READ dt=0x69: ") + kFailingOutcome);
  uint8_t name[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(0, SetNVRAMValue(name, 4, 1));
  // REQUEST SENSE follows the failed READ and no SEND comes after it. Sending a record that was
  // not read would overwrite the other fields.
  EXPECT_EQ((std::vector<std::string>{kReadNvm, kRequestSense}), Blocks());
  ExpectBusFailure();
}

// ---- TestNVM ----

TEST_F(NvmServicesTest, TestNvmWritesTheTestDatesAndPutsTheRecordBack) {
  const std::vector<uint8_t> original = Item("nvm");
  ASSERT_EQ(1, TestNVM());
  // The test is read, write, read back, restore. Sent() counts blocks and not writes, so index 1
  // is the test record and index 3 the restoring one.
  EXPECT_EQ((std::vector<std::string>{kReadNvm, NvmSend(20), kReadNvm, NvmSend(20)}), Blocks());
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}), Slice(Sent(1), 28, 12));
  EXPECT_EQ(original, Sent(3));
  EXPECT_EQ(original, Item("nvm"));
}

TEST_F(NvmServicesTest, TestNvmReportsAnNvmThatIgnoresTheWrite) {
  const std::vector<uint8_t> original = Item("nvm");
  // The simulator still accepts the SEND but keeps the old record, so only the read-back can
  // reveal it. The restoring write is sent even after the mismatch.
  ASSERT_EQ(0, usbsim_set_value(device, "nvm.ignore_writes", 1));
  EXPECT_EQ(0, TestNVM());
  ExpectStatus(123, 2999);
  EXPECT_EQ((std::vector<std::string>{kReadNvm, NvmSend(20), kReadNvm, NvmSend(20)}), Blocks());
  EXPECT_EQ(original, Item("nvm"));
}

TEST_F(NvmServicesTest, TestNvmFailures) {
  // A failed first READ writes nothing.
  Rule(std::string("on READ dt=0x69 #1: ") + kFailingOutcome);
  EXPECT_EQ(0, TestNVM());
  EXPECT_EQ((std::vector<std::string>{kReadNvm, kRequestSense}), Blocks());
  ExpectBusFailure();
  // A failed write-back leaves the test dates in the NVM: the test fails with the bus status.
  TearDown();
  // A new simulator starts with the sample record and without the rule for the first READ, which
  // would otherwise stop this half early.
  SetUp();
  Rule(std::string("on SEND dt=0x85 #2: ") + kFailingOutcome);
  EXPECT_EQ(0, TestNVM());
  ExpectBusFailure();
  // Read, write, read, the failing write and its REQUEST SENSE make five blocks.
  EXPECT_EQ(5u, Blocks().size());
}

// ---- CheckNVMData ----

TEST_F(NvmServicesTest, CheckNvmDataComparesTheSerialNumber) {
  // The whole string has to match: XA1234 is refused although it begins with the stored XA123. Two
  // empty serial numbers count as equal.
  const struct {
    const char* stored;
    const char* given;
    int result;
  } cases[] = {{"XA123", "XA123", 1}, {"XA123", "XA124", 0}, {"XA123", "XA1234", 0},
               {"XA123", "", 0},      {"", "", 1},           {"", "XA123", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + "/" + c.given);
    NvmWireBuilder nvm;
    nvm.serial(c.stored);
    SetNvm(nvm);
    ClearStatusWords();
    NVMINITDATA data;
    memset(&data, 0, sizeof data);
    strcpy(data.SN, c.given);
    EXPECT_EQ(c.result, CheckNVMData(&data));
    if (c.result)
      ExpectStatus(0, 0);
    else
      ExpectStatus(123, 2999);
  }
}

// ---- SendEdgeData ----

TEST_F(NvmServicesTest, SendEdgeDataStoresTheMethodsTwoOffsets) {
  const EdgeData edges = {101, 102, 103, 104, 105, 106};
  // Each method picks two of the six values and writes them to neighbouring fields: method 1 takes
  // the third and fifth, 103 and 105, for offsets 20 and 22. Method 0 takes the first two.
  const struct {
    uint8_t method;
    size_t offset;
    std::vector<uint8_t> stored;
  } cases[] = {{1, 20, {0, 103, 0, 105}}, {5, 24, {0, 104, 0, 106}}, {0, 16, {0, 101, 0, 102}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.method));
    SetNvm(SampleNvm());
    usbsim_log_clear(device);
    ASSERT_EQ(1, SendEdgeData(&edges, c.method));
    EXPECT_EQ((std::vector<std::string>{kReadNvm, NvmSend(20)}), Blocks());
    const NvmWireBuilder sample = SampleNvm();
    std::vector<uint8_t> expected(sample.bytes.begin() + 16, sample.bytes.begin() + 28);
    // The expected bytes begin at record offset 16, hence the subtraction: method 5 goes to 24 -
    // 16, or 8. The other eight bytes must still be the sample's.
    memcpy(expected.data() + (c.offset - 16), c.stored.data(), 4);
    EXPECT_EQ(expected, Slice(Item("nvm"), 16, 12));
  }
}

TEST_F(NvmServicesTest, SendEdgeDataWithAnUnknownMethodWritesNothing) {
  const EdgeData edges = {1, 2, 3, 4, 5, 6};
  // The preset status must survive: an unknown method gives 0 without setting a status of its own,
  // and only after the record has been read.
  SetErrorStatus(7, 3201);
  EXPECT_EQ(0, SendEdgeData(&edges, 3));
  ExpectStatus(7, 3201);
  EXPECT_EQ(std::vector<std::string>{kReadNvm}, Blocks());
}

TEST_F(NvmServicesTest, SendEdgeDataEndsWithTestUnitReadyOnFeatureEighteen) {
  UseModel({18});
  const EdgeData edges = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(1, SendEdgeData(&edges, 1));
  const std::vector<std::string> blocks = Blocks();
  ASSERT_EQ(3u, blocks.size());
  // A result of 0 from find means that the block starts with these bytes, so the unit check comes
  // last, after the READ and the SEND.
  EXPECT_EQ(0u, blocks[2].find("00 00 00 00 00 01"));
  // The result of the unit check is the result of the call, so a failure here gives 0 although the
  // record has already been sent.
  Rule(std::string("on TEST_UNIT_READY: ") + kFailingOutcome);
  EXPECT_EQ(0, SendEdgeData(&edges, 1));
  ExpectBusFailure();
}

}  // namespace
