// InitializeNVM with its endorser and OEM blocks, and the block services themselves, against the
// simulator's NVM and OEM stores and the recording endorser channel, at a fixed clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceServices.h"
#include "DriverLog.h"
#include "TestProfile.h"
#include "zelkapi_NVM.h"

namespace {

// Checks how InitializeNVM reads the scanner's 128-byte record, builds a new one from the host's
// NVMINITDATA and writes it back, followed by the endorser's fields and the OEM block where the
// device has them. The fixture loads a known record first; a test then chooses the model, INQUIRY
// or build profile, makes the call, and compares the commands sent with the bytes stored. Numbers
// travel high byte first except in parts of the small OEM form, so expected values are mostly
// written as single bytes.
const std::string kReadNvm = "28 00 69 00 0a 0d 00 00 80 00";

// The range from at to at + n must lie inside the vector, as nothing checks it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n);
}

// The first byte is the most significant: 0x07, 0xDF gives 7 * 256 + 223 = 2015. With more than
// four bytes the first ones would be shifted out.
uint32_t Be(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// The numbers and texts set here are non-zero, so a field that InitializeNVM clears can be told
// from one it keeps.
NvmWireBuilder CurrentNvm() {
  NvmWireBuilder nvm;
  nvm.serial("OLD-SERIAL").formalName("FORMAL").text(86, "IDENT", 16);
  for (int at = 0; at < 16; at += 4) nvm.be(at, 1000 + at, 4);     // counters
  for (int at = 16; at < 28; at += 2) nvm.be(at, 0xFF00 + at, 2);  // edge offsets
  nvm.be(28, 1, 2).be(30, 2, 2).be(32, 2001, 2).be(34, 3, 2).be(36, 4, 2).be(38, 2002, 2);
  nvm.be(40, 1001, 2).be(42, 1002, 2);  // magnifications
  nvm.be(44, 0x33, 1).be(70, 5, 2).be(72, 1, 1).be(73, 7, 4).be(77, 8, 4).be(81, 9, 4);
  nvm.be(118, 0x44, 1).be(119, 1, 1).be(120, 2, 1).be(121, 3, 1).be(122, 60, 2);
  return nvm;
}

// The size is only what dwSize claims, so a test can pretend that the host passed a shorter
// structure. A serial number that fills SN is stored without a terminator.
NVMINITDATA InitData(const char* serial, uint32_t size = sizeof(NVMINITDATA)) {
  NVMINITDATA d;
  memset(&d, 0, sizeof d);
  d.dwSize = size;
  memcpy(d.SN, serial, strnlen(serial, sizeof d.SN));
  d.CCDType = 7;
  d.FunctionCode = 9;
  return d;
}

class NvmInitializeTest : public DeviceServicesTest {
 protected:
  void SetUp() override {
    DeviceServicesTest::SetUp();
    // Loads the record after the base class has set up the device that stores it.
    SetNvm(CurrentNvm());
  }
};

TEST_F(NvmInitializeTest, NewRecordKeepsTheEdgesAndHoldsTodayAndTheHostsValues) {
  NVMINITDATA data = InitData("NEW-SERIAL-0001");
  ASSERT_EQ(1, InitializeNVM(&data));
  EXPECT_EQ((std::vector<std::string>{kReadNvm, SendBlock(0x85, 20, 128)}), Blocks());
  const std::vector<uint8_t> nvm = Item("nvm");
  // Starts from zeros, so whatever is not filled in below must have been cleared: the counters,
  // the names and the magnifications among them.
  std::vector<uint8_t> expected(128);
  const NvmWireBuilder current = CurrentNvm();
  memcpy(expected.data() + 16, current.bytes.data() + 16, 12);  // edge offsets
  // The year is 0x07DF, which is 2015.
  const uint8_t born[6] = {0, 7, 0, 7, 0x07, 0xDF};             // 7 July 2015
  memcpy(expected.data() + 28, born, sizeof born);
  expected[44] = 7;                                     // CCDType
  memcpy(expected.data() + 46, "NEW-SERIAL-0001", 15);  // SN
  // The field is two bytes wide from offset 70, so its value 15 stands in the second one.
  expected[71] = 15;                                    // PowerSavingTime
  expected[118] = 9;                                    // FunctionCode
  EXPECT_EQ(expected, nvm);                             // PowerOffTime 0: INQUIRY byte 149 bit 2 is clear
}

TEST_F(NvmInitializeTest, PowerTimesFollowFeatureSixtyThreeAndTheInquiry) {
  // Feature 63 fixes the times at 14 and 120 whatever byte 149 says. Without it the saving time is
  // 15, and the off time is 240 only if bit 2 is set. 0xFB has every bit except that one and gives
  // 0.
  const struct {
    std::vector<Device_Features> features;
    uint8_t byte149;
    uint32_t saving, off;
  } cases[] = {{{63}, 0x00, 14, 120}, {{63}, 0x04, 14, 120}, {{}, 0x04, 15, 240}, {{}, 0xFB, 15, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte149));
    UseModel(c.features);
    // The guard needs a name, since a temporary would put the old INQUIRY data back before
    // InitializeNVM runs.
    ScopedInquiry inquiry(InquiryBuilder().byte(149, c.byte149));
    NVMINITDATA data = InitData("S");
    ASSERT_EQ(1, InitializeNVM(&data));
    const std::vector<uint8_t> nvm = Item("nvm");
    EXPECT_EQ(c.saving, Be(nvm, 70, 2));
    EXPECT_EQ(c.off, Be(nvm, 122, 2));
  }
}

TEST_F(NvmInitializeTest, OnlyTheBuildThatKeepsThemKeepsTheMagnifications) {
  for (const char* build : {"MuxixN_x64-0.9.2015.326", "Darul-0.9.2015.707"}) {
    SCOPED_TRACE(build);
    const bool keeps = std::string(build).find("MuxixN") == 0;
    ScopedBuildProfile profile(FindBuildProfile(build));
    // The previous pass wrote a new record over the stored one, so the known magnifications are
    // loaded again.
    SetNvm(CurrentNvm());
    NVMINITDATA data = InitData("S");
    ASSERT_EQ(1, InitializeNVM(&data));
    const std::vector<uint8_t> nvm = Item("nvm");
    EXPECT_EQ(keeps ? 1001u : 0u, Be(nvm, 40, 2));
    EXPECT_EQ(keeps ? 1002u : 0u, Be(nvm, 42, 2));
  }
}

TEST_F(NvmInitializeTest, SizeZeroStillTakesTheSerialNumber) {
  // The fields are filled in but dwSize says 0, so the CCD type and the function code count as not
  // supplied.
  NVMINITDATA data = InitData("SERIAL-ZERO", 0);
  ASSERT_EQ(1, InitializeNVM(&data));
  const std::vector<uint8_t> nvm = Item("nvm");
  EXPECT_EQ(0, memcmp(nvm.data() + 46, "SERIAL-ZERO", 11));
  EXPECT_EQ(0, nvm[44]);   // CCDType
  EXPECT_EQ(0, nvm[118]);  // FunctionCode
  // A size that ends before byte 54 gives the function code 0 and keeps the CCD type.
  data = InitData("S", 50);
  ASSERT_EQ(1, InitializeNVM(&data));
  // The CCD type lies within the first 50 bytes and is therefore still taken.
  EXPECT_EQ(7, Item("nvm")[44]);
  EXPECT_EQ(0, Item("nvm")[118]);
}

TEST_F(NvmInitializeTest, FailuresStopTheInitialisation) {
  Rule(std::string("on READ dt=0x69: ") + kFailingOutcome);
  NVMINITDATA data = InitData("S");
  EXPECT_EQ(0, InitializeNVM(&data));
  // The failed read is followed by the sense request alone. No write goes out, so the stored
  // record is not replaced on the strength of data that never arrived.
  EXPECT_EQ((std::vector<std::string>{kReadNvm, kRequestSense}), Blocks());
  ExpectBusFailure();
}

// ---- the endorser block ----

TEST_F(NvmInitializeTest, EndorserBlockIsWrittenFieldByFieldInOrder) {
  // With 0x10 the endorser's block is read before the writes, twelve calls in total, and the last
  // field becomes 240. With 0x00 there are the eleven writes only and that field is 0.
  for (uint8_t byte42 : {0x10, 0x00}) {
    SCOPED_TRACE(int(byte42));
    AttachEndorser(byte42);
    io->calls.clear();
    NVMINITDATA data = InitData("ENDORSED-SERIAL-24-BYTES");
    ASSERT_EQ(1, InitializeNVM(&data));
    const size_t first = byte42 ? 1 : 0;  // ReadNVMData reads the endorser's block first
    ASSERT_EQ(first + 11, io->calls.size());
    // One row stands for one command, and the order of the rows is the order expected on the
    // channel. The value at offset 18 is 0x044AA200, or 72,000,000. The serial number fills its 24
    // bytes without a terminator.
    const struct {
      uint32_t offset, length;
      uint8_t qualifier;
      std::vector<uint8_t> value;
    } writes[] = {
        {10, 4, 18, {0, 0, 0, 0}},
        {14, 4, 18, {0, 0, 0, 0}},
        {18, 4, 18, {0x04, 0x4A, 0xA2, 0x00}},
        {42, 2, 20, {0, 0}},
        {44, 2, 20, {0, 0}},
        {46, 2, 20, {0, 0}},
        {80, 24, 20, std::vector<uint8_t>(data.SN, data.SN + 24)},
        {104, 2, 20, {0, 7}},
        {106, 2, 20, {0, 7}},
        {108, 2, 20, {0x07, 0xDF}},
        {22, 2, 18, {0, static_cast<uint8_t>(byte42 ? 240 : 0)}},
    };
    for (size_t i = 0; i < 11; ++i) {
      SCOPED_TRACE(writes[i].offset);
      const RecordingEndorserIo::Call& call = io->calls[first + i];
      // A record is a four-byte offset, a four-byte length and the value, so the transfer is 8
      // bytes longer than the value: 32 for the serial number.
      EXPECT_EQ(SendBlock(0xD1, writes[i].qualifier, 8 + writes[i].length), call.command);
      // The offsets and lengths in the table are below 256, so the last byte of each number is
      // enough.
      std::vector<uint8_t> record = {0, 0, 0, static_cast<uint8_t>(writes[i].offset),
                                     0, 0, 0, static_cast<uint8_t>(writes[i].length)};
      record.insert(record.end(), writes[i].value.begin(), writes[i].value.end());
      EXPECT_EQ(record, call.sent);
    }
  }
}

TEST_F(NvmInitializeTest, AFailedEndorserWriteEndsTheInitialisation) {
  AttachEndorser(0x00);
  // The count starts at zero: two calls succeed, the third fails, and the remaining eight writes
  // are not attempted.
  io->failAt = 2;
  NVMINITDATA data = InitData("S");
  EXPECT_EQ(0, InitializeNVM(&data));
  EXPECT_EQ(3u, io->calls.size());
  ExpectStatus(162, 2002);
}

TEST_F(NvmInitializeTest, EndorserFieldWriteRecord) {
  const uint8_t data[56] = {1, 2, 3, 4};
  ASSERT_EQ(1, WriteEndorserNVRAMInternal(0x01020304, 4, data, 0x1234));
  ASSERT_EQ(1u, io->calls.size());
  // The qualifier 0x1234 fills bytes 4 and 5, high byte first. The length is 8 + 4 = 12, or 0x0c.
  EXPECT_EQ("2a 00 d1 00 12 34 00 00 0c 00", io->calls[0].command);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 4, 1, 2, 3, 4}), io->calls[0].sent);
  // The largest value allowed: 56 bytes and the 8 in front of them make 64, or 0x40.
  ASSERT_EQ(1, WriteEndorserNVRAMInternal(0, 56, data, 20));
  EXPECT_EQ(64u, io->calls[1].sent.size());
  EXPECT_EQ("2a 00 d1 00 00 14 00 00 40 00", io->calls[1].command);
  // More than 56 bytes would not fit the field-write record.
  EXPECT_EQ(0, WriteEndorserNVRAMInternal(0, 57, data, 20));
  ExpectStatus(151, 2005);
  // The count is unchanged, so the refusal comes before anything is sent.
  EXPECT_EQ(2u, io->calls.size());
}

TEST_F(NvmInitializeTest, ReadEndorserNvmDataConvertsAndLogsTheNumbers) {
  io->reply.assign(128, 0);
  // Read high byte first, the roller count is 0x00010002, which is 65538 in the log.
  const uint8_t roller[4] = {0, 1, 0, 2}, month[2] = {0, 12};
  memcpy(io->reply.data() + 10, roller, 4);
  memcpy(io->reply.data() + 104, month, 2);
  memcpy(io->reply.data() + 80, "END-SN", 6);
  uint8_t block[128];
  // The fill lets the check of byte 127 show that the block was written up to its end.
  memset(block, 0xEE, sizeof block);
  ScopedDriverLog log(1);
  ASSERT_EQ(1, ReadEndorserNVMData(block));
  ASSERT_EQ(1u, io->calls.size());
  EXPECT_EQ("28 00 69 00 00 00 00 00 80 00", io->calls[0].command);
  uint32_t rollerCount;
  uint16_t bornMonth;
  // Copied out with memcpy, because offset 10 is not aligned for a four-byte number.
  memcpy(&rollerCount, block + 10, 4);
  memcpy(&bornMonth, block + 104, 2);
  EXPECT_EQ(0x00010002u, rollerCount);
  EXPECT_EQ(12, bornMonth);
  EXPECT_EQ(0, block[127]);
  EXPECT_EQ(1, log.Count(" Roller Count = 65538"));
  EXPECT_EQ(1, log.Count(" Born month = 12"));
  EXPECT_EQ(1, log.Count(" SN = END-SN"));
}

// ---- the OEM block ----

// The 176-byte block built by hand from the block's table, in wire order.
std::vector<uint8_t> GoldenOemBlock(const char* serial, const char* product) {
  // Starts from zeros, so a byte not set below is expected to be zero on the wire.
  std::vector<uint8_t> b(176);
  b[12] = 7;
  b[13] = 7;
  b[14] = 15;
  // The block takes the first 14 characters of the serial number, so the caller's text must have
  // at least that many.
  memcpy(b.data() + 25, serial, 14);
  const uint16_t vendor = BuildProfile().devices[0].vendorId, id = BuildProfile().devices[0].productId;
  // The sum is cut to 16 bits, so a carry out of the top is lost.
  const uint16_t sum = static_cast<uint16_t>(vendor + id);
  const uint8_t ids[6] = {uint8_t(vendor >> 8), uint8_t(vendor),   uint8_t(id >> 8),
                          uint8_t(id),          uint8_t(sum >> 8), uint8_t(sum)};
  memcpy(b.data() + 96, ids, 6);
  b[103] = 15;
  memcpy(b.data() + 104, "Zomasin-Kitoxen", 15);
  const size_t length = strlen(product);
  // The length is that of the text itself, for example 3 for "ABC", and the text follows without a
  // terminator.
  b[129] = static_cast<uint8_t>(length);
  memcpy(b.data() + 130, product, length);
  // The checksum is the low byte of the sum of bytes 0 to 174: a sum of 0x1234 would store 0x34.
  // It comes last because it covers everything set before it.
  uint32_t total = 0;
  for (int i = 0; i < 175; ++i) total += b[i];
  b[175] = static_cast<uint8_t>(total);
  return b;
}

TEST_F(NvmInitializeTest, OemBlockMatchesTheBlockBuiltByHand) {
  // The products are a short one, one of the full 16 characters and one with inner spaces, which
  // must not be shortened or merged.
  const struct {
    const char* inquiryProduct;
    const char* stored;
  } cases[] = {{"ABC", "ABC"}, {"SIXTEEN-LETTERS!", "SIXTEEN-LETTERS!"}, {"A B  C", "A B  C"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inquiryProduct);
    UseModel({56, 65});
    ScopedInquiry inquiry(InquiryBuilder().product(c.inquiryProduct));
    usbsim_log_clear(device);
    NVMINITDATA data = InitData("ABCDEFGHIJKLMNOPQRSTUVWX");
    ASSERT_EQ(1, InitializeNVM(&data));
    EXPECT_EQ((std::vector<std::string>{kReadNvm, SendBlock(0x85, 20, 128), SendBlock(0x85, 0xF0, 176)}),
              Blocks());
    EXPECT_EQ(GoldenOemBlock("ABCDEFGHIJKLMNOPQRSTUVWX", c.stored), Sent(2));
    EXPECT_EQ(Sent(2), Item("oem"));
  }
}

TEST_F(NvmInitializeTest, OemBlockNeedsFeatureFiftySixAndAForm) {
  // Feature 56 switches the block on, and 64 or 65 chooses its form. With only one half of the
  // pair there are two commands, the NVM read and its write.
  const struct {
    std::vector<Device_Features> features;
    size_t blocks;
  } cases[] = {{{65}, 2}, {{56}, 2}, {{56, 64}, 3}};
  for (const auto& c : cases) {
    UseModel(c.features);
    usbsim_log_clear(device);
    NVMINITDATA data = InitData("S");
    ASSERT_EQ(1, InitializeNVM(&data));
    EXPECT_EQ(c.blocks, Blocks().size());
  }
  // The model of the last row is still in use and the log still holds its three commands.
  EXPECT_EQ(SendBlock(0x85, 0xF0, 160), Blocks()[2]);
  const std::vector<uint8_t> small = Sent(2);
  // The 160-byte form: the ids, the vendor text's length and the product length in host order.
  const uint16_t vendor = BuildProfile().devices[0].vendorId;
  // Low byte first here, unlike the large form, where the same ids go high byte first.
  EXPECT_EQ(uint8_t(vendor), small[96]);
  EXPECT_EQ(uint8_t(vendor >> 8), small[97]);
  EXPECT_EQ((std::vector<uint8_t>{15, 0}), Slice(small, 102, 2));
  // The small form ends 16 bytes earlier, so its checksum covers bytes 0 to 158 and stands in byte
  // 159.
  uint32_t total = 0;
  for (int i = 0; i < 159; ++i) total += small[i];
  EXPECT_EQ(static_cast<uint8_t>(total), small[159]);
}

TEST_F(NvmInitializeTest, SmallOemFormConvertsOnlyItsListedNumbers) {
  UseModel({56, 64});
  uint8_t block[160];
  // Each byte holds its own offset, so the wire shows directly where a byte came from: the number
  // at 4 goes out as 7, 6, 5, 4.
  for (int i = 0; i < 160; ++i) block[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(1, WriteFesarNVMData(block));
  const std::vector<uint8_t> wire = Sent(0);
  ASSERT_EQ(160u, wire.size());
  for (size_t at : {0, 4, 8, 40, 44, 48, 64, 68, 72}) {
    SCOPED_TRACE(at);
    EXPECT_EQ((std::vector<uint8_t>{uint8_t(at + 3), uint8_t(at + 2), uint8_t(at + 1), uint8_t(at)}),
              Slice(wire, at, 4));
  }
  // These are two-byte numbers. A swapped pair has its second byte in front, so offset 52 must
  // hold 53.
  for (size_t at : {52, 54, 56, 80, 82, 84}) EXPECT_EQ(static_cast<uint8_t>(at + 1), wire[at]) << at;
  for (size_t at : {58, 59, 60, 61, 62, 63, 96, 97, 98, 99, 100, 101, 102, 103, 128, 129, 159})
    EXPECT_EQ(static_cast<uint8_t>(at), wire[at]) << at;  // host order, and the checksum, unchanged
  // The large form converts those too.
  UseModel({56, 65});
  uint8_t large[176];
  for (int i = 0; i < 176; ++i) large[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(1, WriteFesarNVMData(large));
  const std::vector<uint8_t> wide = Sent(1);
  // A two-byte number at 58 and a four-byte number at 60, turned round separately.
  EXPECT_EQ((std::vector<uint8_t>{59, 58, 63, 62, 61, 60}), Slice(wide, 58, 6));
  EXPECT_EQ((std::vector<uint8_t>{97, 96, 129, 128}),
            (std::vector<uint8_t>{wide[96], wide[97], wide[128], wide[129]}));
  // The checksum is sent as the caller left it. Recomputing it over bytes 0 to 174 would give
  // 15225, whose low byte is 121 and not 175.
  EXPECT_EQ(175, wide[175]);
}

TEST_F(NvmInitializeTest, ReadFesarNvmDataNeedsTheFeatures) {
  // A size of 0 means that the block does not apply. The call still succeeds, but it sends no
  // command and leaves the caller's buffer as it was, so success alone does not prove that data
  // was read.
  const struct {
    std::vector<Device_Features> features;
    uint32_t size;
  } cases[] = {{{}, 0}, {{64, 65}, 0}, {{56}, 0}, {{56, 64}, 160}, {{56, 65}, 176}};
  std::vector<uint8_t> oem(176);
  oem[0] = 0x01;  // 0x01000000 big-endian
  // In the large form bytes 58 and 59 are the number 0x0200, whose low byte 0 comes first in host
  // order. The small form leaves the 2 where it is.
  oem[58] = 0x02;
  ASSERT_EQ(0, usbsim_set_bytes(device, "oem", oem.data(), 176));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    UseModel(c.features);
    usbsim_log_clear(device);
    uint8_t block[176];
    memset(block, 0xAA, sizeof block);
    ASSERT_EQ(1, ReadFesarNVMData(block));
    if (c.size == 0) {
      EXPECT_TRUE(Blocks().empty());
      EXPECT_EQ(0xAA, block[0]);
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{ReadBlock(0x69, 0xF0, c.size)}, Blocks());
    uint32_t first;
    memcpy(&first, block, 4);
    EXPECT_EQ(0x01000000u, first);
    EXPECT_EQ(c.size == 176 ? 0 : 2, block[58]);  // a number only in the large form
  }
}

}  // namespace
