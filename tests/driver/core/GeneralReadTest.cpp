// The general read: the tags answered from INQUIRY fixtures and driver state, the tags that read a
// fixed record from the simulator's READ store, the skew-angle queue, and the tagged-data path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeviceServices.h"
#include "IOThread.h"
#include "TestProfile.h"
#include "zelkapi_GeneralOperation.h"
#include "zelkapi_scan.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The low byte comes first, so H16(0x1234) is {0x34, 0x12}, the way a little-endian host holds the
// value in the buffer that a read fills.
Bytes H16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes H32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The cases share the driver's global state, which outlives a test. bSkewAngle is therefore filled
// with 0xFF again, the value of a free slot, before the base class tears down.
class GeneralReadTest : public DeviceServicesTest {
 protected:
  void TearDown() override {
    memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
    DeviceServicesTest::TearDown();
  }
  // GeneralOperation read of `count` elements of `type` into a buffer that starts as 0xCC.
  Bytes Read(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, int expected = 1) {
    // One guard byte follows the count x element size bytes and has to keep its 0xCC. The fill
    // also tells written zeros from untouched bytes: where a test expects 0, the call must have
    // stored it. For an element type of size 0 the buffer is the guard byte alone.
    Bytes buffer(count * DdsElementSize(type) + 1, 0xCC);
    EXPECT_EQ(expected, GeneralOperation(1, tag, type, count, buffer.data())) << "tag " << tag;
    EXPECT_EQ(0xCC, buffer.back()) << "tag " << tag << " wrote past its buffer";
    buffer.pop_back();
    return buffer;
  }
  // ASSERT_EQ leaves only this helper, so after a failed set the test records the failure and runs
  // on.
  void SetItem(const std::string& name, const Bytes& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name.c_str(), bytes.data(), static_cast<int>(bytes.size())))
        << usbsim_error();
  }
};

// One row of the table below. `build` fills the INQUIRY reply; tag, type and count go to Read.
// `expected` is compared with the whole buffer, so it must hold count x element size bytes,
// padding included.
struct InquiryCase {
  const char* name;
  std::function<void(InquiryBuilder&)> build;
  uint16_t tag;
  DDS_DATA_TYPE type;
  uint16_t count;
  Bytes expected;
};

TEST_F(GeneralReadTest, TagsAnsweredFromTheInquiryReply) {
  // Each odd tag takes a word of its own: tag 1 reads bytes 138-139, tag 3 reads 134-135, tag 5
  // reads 140-141 and tag 7 reads 136-137. The four values differ so that a mixed-up offset shows.
  // Tags 2 and 6 still answer 120 with these words present.
  auto words = [](InquiryBuilder& b) {
    b.be16(138, 0x0111)
        .be16(134, 0x0222)
        .be16(136, 0x0333)
        .be16(140, 0x0444)
        .setBits(94, 0x04)
        .setBits(128, 0x10);
  };
  // The same two bits without the words: the odd tags then fall back to 120. With `none`, lacking
  // the bits as well, the rows that use it for tags 1, 4 and 6 expect 0.
  auto bitsOnly = [](InquiryBuilder& b) { b.setBits(94, 0x04).setBits(128, 0x10); };
  auto none = [](InquiryBuilder&) {};
  // Some rows come in pairs that pin down a single bit. Tag 30 gives 1 for byte 157 = 0x20 and 0
  // for its complement 0xDF, so no other bit of that byte may count; tags 38 and 94 are paired
  // likewise. Tag 10 returns at most 15 characters and then zeros, so the sixteenth letter is
  // dropped. Tag 11 joins three bytes, 0x01 0x23 0x45, into 0x012345, but gives 0 when the word at
  // 87 is 0x2000.
  const std::vector<InquiryCase> cases = {
      {"1 word", words, 1, 3, 1, H16(0x0111)},
      {"1 default", bitsOnly, 1, 3, 1, H16(120)},
      {"1 none", none, 1, 3, 1, H16(0)},
      {"2", words, 2, 3, 1, H16(120)},
      {"3 word", words, 3, 3, 1, H16(0x0222)},
      {"3 default", bitsOnly, 3, 3, 1, H16(120)},
      {"4", bitsOnly, 4, 3, 1, H16(120)},
      {"4 none", none, 4, 3, 1, H16(0)},
      {"5 word", words, 5, 3, 1, H16(0x0444)},
      {"5 default", bitsOnly, 5, 3, 1, H16(120)},
      {"6", words, 6, 3, 1, H16(120)},
      {"6 none", none, 6, 3, 1, H16(0)},
      {"7 word", words, 7, 3, 1, H16(0x0333)},
      {"7 default", bitsOnly, 7, 3, 1, H16(120)},
      {"8", bitsOnly, 8, 3, 1, H16(120)},
      {"2 in a one-byte buffer", bitsOnly, 2, 2, 1, Bytes{120}},
      {"10 sixteen letters", [](InquiryBuilder& b) { b.product("ABCDEFGHIJKLMNOP"); }, 10, 2, 20,
       Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0, 0, 0, 0, 0}},
      {"10 blanks cut", [](InquiryBuilder& b) { b.product("SCAN 1"); }, 10, 2, 8,
       Bytes{'S', 'C', 'A', 'N', ' ', '1', 0, 0}},
      {"10 all blank", [](InquiryBuilder& b) { b.product(""); }, 10, 2, 4, Bytes(4, 0)},
      {"11", [](InquiryBuilder& b) { b.be16(87, 0x0010).byte(130, 0x01).byte(131, 0x23).byte(132, 0x45); },
       11, 4, 1, H32(0x012345)},
      {"11 word not below", [](InquiryBuilder& b) { b.be16(87, 0x2000).byte(131, 0x10); }, 11, 4, 1, H32(0)},
      {"12 USB has no MICR", none, 12, 2, 1, Bytes{0}},
      {"13", [](InquiryBuilder& b) { b.be16(144, 0xBEEF); }, 13, 3, 1, H16(0xBEEF)},
      {"14", [](InquiryBuilder& b) { b.byte(146, 0x9C); }, 14, 2, 1, Bytes{0x9C}},
      {"19", [](InquiryBuilder& b) { b.be16(151, 0x1234); }, 19, 3, 1, H16(0x1234)},
      {"21", [](InquiryBuilder& b) { b.byte(156, 0xDF); }, 21, 2, 1, Bytes{2}},
      {"24", [](InquiryBuilder& b) { b.byte(155, 0xB7); }, 24, 2, 1, Bytes{0x0D}},
      {"26", [](InquiryBuilder& b) { b.byte(155, 0x80); }, 26, 2, 1, Bytes{1}},
      {"30", [](InquiryBuilder& b) { b.byte(157, 0x20); }, 30, 2, 1, Bytes{1}},
      {"30 clear", [](InquiryBuilder& b) { b.byte(157, 0xDF); }, 30, 2, 1, Bytes{0}},
      {"37", [](InquiryBuilder& b) { b.byte(157, 0x08); }, 37, 2, 1, Bytes{1}},
      {"38", [](InquiryBuilder& b) { b.byte(157, 0x02); }, 38, 2, 1, Bytes{1}},
      {"38 clear", [](InquiryBuilder& b) { b.byte(157, 0xFD); }, 38, 2, 1, Bytes{0}},
      {"40", [](InquiryBuilder& b) { b.byte(158, 0x80); }, 40, 2, 1, Bytes{1}},
      {"86", [](InquiryBuilder& b) { b.byte(164, 0x20); }, 86, 2, 1, Bytes{1}},
      {"94", [](InquiryBuilder& b) { b.byte(164, 0x08); }, 94, 2, 1, Bytes{1}},
      {"94 clear", [](InquiryBuilder& b) { b.byte(164, 0xF7); }, 94, 2, 1, Bytes{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InquiryBuilder builder;
    c.build(builder);
    // The reply lives until the end of the loop body, so each row is read under its own fixture.
    ScopedInquiry inquiry(builder);
    EXPECT_EQ(c.expected, Read(c.tag, c.type, c.count));
  }
  // The log is still empty after all the rows, so none of these tags sent a command to the
  // simulated scanner.
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralReadTest, TagsAnsweredFromDriverState) {
  bEndorserStatus = 1;
  bImprinterStatus = 2;
  EXPECT_EQ(Bytes{1}, Read(15, 2, 1));
  EXPECT_EQ(Bytes{2}, Read(18, 2, 1));
  bImprinterStatus = 0;
  bEnableMicr = 3;
  EXPECT_EQ(Bytes{3}, Read(0x400B, 2, 1));
  bEnableMicr = 0;
  // The JPEG tables: 64, 16, or the sum of the counts bytes.
  EXPECT_EQ(Bytes(bDQT_Y, bDQT_Y + 64), Read(0x4001, 2, 64));
  EXPECT_EQ(Bytes(bDQT_C, bDQT_C + 64), Read(0x4002, 2, 64));
  // The lengths 162 and 12 are what the counts in the 16-byte length tables add up to. They hold
  // only while the driver's initial tables are in place, so a test that sends other tables has to
  // restore them afterwards.
  const struct {
    uint16_t tag;
    const uint8_t* table;
    size_t length;
  } tables[] = {{0x4003, bDHT_Y_AC_L, 16}, {0x4004, bDHT_Y_AC_V, 162}, {0x4005, bDHT_Y_DC_L, 16},
                {0x4006, bDHT_Y_DC_V, 12}, {0x4007, bDHT_C_AC_L, 16},  {0x4008, bDHT_C_AC_V, 162},
                {0x4009, bDHT_C_DC_L, 16}, {0x400A, bDHT_C_DC_V, 12}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.tag);
    Bytes expected(t.table, t.table + t.length);
    // 200 bytes is more than any of these tables holds, so the rest of the buffer has to come back
    // as zeros.
    expected.resize(200, 0);
    EXPECT_EQ(expected, Read(t.tag, 2, 200));
  }
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralReadTest, Dumos94IsTaggedData) {
  ScopedBuildProfile dumos(FindBuildProfile("Dumos-0.9.2014.1014"));
  // Byte 164 has the bit that makes tag 94 answer 1 in the INQUIRY test above. The 0x77 from the
  // item below can therefore come only from the READ of data type 0xD2, with the tag 94 (0x5E) as
  // its qualifier. Bit 3 of byte 128 opens that tagged path.
  ScopedInquiry inquiry(InquiryBuilder().byte(164, 0x08).setBits(128, 0x08));
  SetItem("read.0xD2.0x005E", {0x77});
  EXPECT_EQ(Bytes{0x77}, Read(94, 2, 1));
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0xD2, 94, 1)}), Blocks());
}

TEST_F(GeneralReadTest, TagsThatReadAFixedRecord) {
  ScopedInquiry inquiry(InquiryBuilder().setBits(164, 0x20));
  SetItem("read.0xAC", {0x5C});
  EXPECT_EQ(Bytes{0x5C}, Read(25, 2, 1));
  Bytes calibration(64);
  for (int i = 0; i < 64; ++i) calibration[i] = static_cast<uint8_t>(i);
  SetItem("read.0xAD.0x0A0D", calibration);
  // Tag 27 reads the whole 64-byte record but returns only the 8 bytes at offsets 17 to 24.
  EXPECT_EQ(Bytes(calibration.begin() + 17, calibration.begin() + 25), Read(27, 2, 8));
  // The record is big-endian: 0x12 0x34 on the wire becomes the host value 0x1234.
  SetItem("read.0xAD.0x0005", {0x12, 0x34});
  EXPECT_EQ(H16(0x1234), Read(87, 3, 1));
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0xAC, 0x0A0D, 1), ReadBlock(0xAD, 0x0A0D, 64),
                                      ReadBlock(0xAD, 5, 2)}),
            Blocks());
  // A failed READ reads as zero and leaves the error status alone.
  Rule(std::string("on READ dt=0xAC: ") + kFailingOutcome);
  // The preset 1 and 2 would be overwritten if the failed READ reported its own error.
  SetErrorStatus(1, 2);
  EXPECT_EQ(Bytes{0}, Read(25, 2, 1));
  ExpectStatus(1, 2);
  // Without INQUIRY byte 164 bit 5, tag 87 reads nothing.
  ScopedInquiry without((InquiryBuilder()));
  // Drops the blocks of the earlier reads, so that the check for an empty log covers only the next
  // one.
  usbsim_log_clear(device);
  EXPECT_EQ(H16(0), Read(87, 3, 1));
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralReadTest, ButtonTableOneRecordPerButton) {
  // Byte 92 is the number of buttons, and one READ is made per button with the qualifiers 0, 1 and
  // 2.
  ScopedInquiry inquiry(InquiryBuilder().byte(92, 3));
  // A record starts with a big-endian value and three more bytes. The 0xFF in sixth place must not
  // reach the host's table.
  SetItem("read.0xB3.0x0000", {0x12, 0x34, 0xA1, 0xA2, 0xA3, 0xFF});
  SetItem("read.0xB3.0x0002", {0x00, 0x07, 0xC1, 0xC2, 0xC3});
  Rule(std::string("on READ dt=0xB3 q=1: ") + kFailingOutcome);
  const Bytes table = Read(39, 2, 4 + 99);
  // The table opens with the byte size of its entries in host order: 3 buttons x 33 bytes = 99.
  Bytes expected = H32(99);
  // A host entry is the button number, counted from 1, then the value in host order, three bytes
  // and zeros up to 33. Record 0 holds 0x1234, hence 0x34 0x12.
  Bytes entry0 = {1, 0x34, 0x12, 0xA1, 0xA2, 0xA3};
  Bytes entry2 = {3, 0x07, 0x00, 0xC1, 0xC2, 0xC3};
  entry0.resize(33, 0);
  entry2.resize(33, 0);
  expected.insert(expected.end(), entry0.begin(), entry0.end());
  // The failed READ of the second button leaves its 33 bytes zero, number included. The third
  // button is still read and keeps its own place.
  expected.insert(expected.end(), 33, 0);
  expected.insert(expected.end(), entry2.begin(), entry2.end());
  EXPECT_EQ(expected, table);
  const std::vector<std::string> blocks = Blocks();
  // Three READs and one REQUEST SENSE, which directly follows the READ that failed.
  ASSERT_EQ(4u, blocks.size());
  EXPECT_EQ(ReadBlock(0xB3, 0, 32), blocks[0]);
  EXPECT_EQ(ReadBlock(0xB3, 1, 32), blocks[1]);
  EXPECT_EQ(kRequestSense, blocks[2]);
  EXPECT_EQ(ReadBlock(0xB3, 2, 32), blocks[3]);
  // A shorter buffer takes the first bytes.
  EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 10), Read(39, 2, 10));
}

TEST_F(GeneralReadTest, SkewAnglesComeOutOldestFirst) {
  memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
  EXPECT_EQ((Bytes{0xFF, 0xFF}), Read(50, 3, 1));
  const uint8_t angles[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  memcpy(bSkewAngle, angles, sizeof angles);
  // Slots 198 and 199 are the end of the queue, so this pair shows whether the shift reaches the
  // last slot.
  bSkewAngle[198] = 0x09;  // the last slot is taken too
  bSkewAngle[199] = 0x0A;
  EXPECT_EQ((Bytes{0x01, 0x02}), Read(50, 3, 1));
  EXPECT_EQ((Bytes{0x03, 0x04}), Read(50, 3, 1));
  EXPECT_EQ((Bytes{0x05, 0x06}), Read(50, 3, 1));
  // Each read takes the first two bytes and moves the rest down by two. Three reads bring 0x09
  // from slot 198 to 192, and the six bytes freed at the end are 0xFF again.
  EXPECT_EQ(0x09, bSkewAngle[192]);
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Bytes(bSkewAngle + 194, bSkewAngle + 200));
  // The front pair is now free and is the answer, although 0x09 0x0A still waits at slot 192.
  EXPECT_EQ((Bytes{0xFF, 0xFF}), Read(50, 3, 1));
}

// A 260-byte record of data type 0x6E as the scanner sends it: value 0x0102, byte 2, an array of
// `words` big-endian 16-bit values 0x1000 + i.
Bytes Record6E(uint8_t words, uint8_t marker) {
  Bytes r(260, 0);
  r[0] = 0x01;
  r[1] = 0x02;
  r[2] = marker;
  // This byte holds the array's length in bytes, not words: 127 words give 254.
  r[3] = static_cast<uint8_t>(2 * words);
  r[4] = 0xEE;
  for (int i = 0; i < words; ++i) {
    r[6 + 2 * i] = 0x10;
    r[7 + 2 * i] = static_cast<uint8_t>(i);
  }
  // A marker in the last byte, which shows that the whole record is copied. With 127 words the
  // array fills bytes 6 to 259, so 0x5A replaces the low byte of the last word and is turned along
  // with it.
  r[259] = 0x5A;
  return r;
}

// The same record as the host gets it. The array is turned whatever `marker` is, and the test
// below uses 1, 0 and 9; on the send side tag 0x4019 turns its array only when byte 2 is 1.
Bytes Record6EHost(uint8_t words, uint8_t marker) {
  Bytes r = Record6E(words, marker);
  std::swap(r[0], r[1]);
  for (int i = 0; i < words; ++i) std::swap(r[6 + 2 * i], r[7 + 2 * i]);
  return r;
}

TEST_F(GeneralReadTest, RecordsOfDataType6E) {
  ScopedInquiry inquiry(InquiryBuilder().setBits(159, 0x10));
  SetItem("read.0x6E.0x0000", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  // Tag 51 turns the first four bytes as one 32-bit value and the next two as a 16-bit value, and
  // leaves 0x77 0x88 alone. The item has only 8 bytes, so the other 8 of the 16 read zero.
  Bytes tag51 = H32(0x11223344);
  Bytes tail = {0x66, 0x55, 0x77, 0x88};
  tag51.insert(tag51.end(), tail.begin(), tail.end());
  tag51.resize(16, 0);
  EXPECT_EQ(tag51, Read(51, 2, 16));
  SetItem("read.0x6E.0x0001", Record6E(3, 1));
  EXPECT_EQ(Record6EHost(3, 1), Read(52, 2, 260));
  Bytes two = Record6E(127, 0);
  Bytes second = Record6E(1, 9);
  two.insert(two.end(), second.begin(), second.end());
  SetItem("read.0x6E.0x0002", two);
  Bytes expected = Record6EHost(127, 0);
  Bytes secondHost = Record6EHost(1, 9);
  expected.insert(expected.end(), secondHost.begin(), secondHost.end());
  // Type 3 has two-byte elements, so 260 of them make 520 bytes: two whole records, fetched with a
  // single READ and each turned on its own.
  EXPECT_EQ(expected, Read(53, 3, 260));
  EXPECT_EQ(
      (std::vector<std::string>{ReadBlock(0x6E, 0, 16), ReadBlock(0x6E, 1, 260), ReadBlock(0x6E, 2, 520)}),
      Blocks());
  // Tag 53 needs whole records, and the scanner's support.
  usbsim_log_clear(device);
  // 300 is no multiple of 260: the call answers 0, zeroes the buffer and sends nothing.
  EXPECT_EQ(Bytes(300, 0), Read(53, 2, 300, 0));
  // The inner parentheses are needed: without them this line would declare a function and leave
  // the earlier reply in force. Without the support bit tag 53 answers 0, while tag 51 answers 1
  // with zeros.
  ScopedInquiry without((InquiryBuilder()));
  EXPECT_EQ(Bytes(260, 0), Read(53, 2, 260, 0));
  EXPECT_EQ(Bytes(16, 0), Read(51, 2, 16));
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralReadTest, RecordsOfDataTypes51And50) {
  ScopedInquiry inquiry(InquiryBuilder().setBits(159, 0x02));
  Bytes records(32);
  for (int i = 0; i < 32; ++i) records[i] = static_cast<uint8_t>(i);
  // In each 16-byte record the words at 0, 2, 4, 6, 8, 10 and 14 turn; 12 stays.
  Bytes host = records;
  for (int base : {0, 16})
    for (int at : {0, 2, 4, 6, 8, 10, 14}) std::swap(host[base + at], host[base + at + 1]);
  const struct {
    uint16_t valueTag, listTag;
    uint8_t dataType;
  } kinds[] = {{54, 55, 0x51}, {56, 57, 0x50}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.valueTag);
    char name[32];
    snprintf(name, sizeof name, "read.0x%02X.0x0000", k.dataType);
    SetItem(name, {0x12, 0x34});
    snprintf(name, sizeof name, "read.0x%02X.0x0001", k.dataType);
    SetItem(name, records);
    usbsim_log_clear(device);
    // Only the second byte of the two-byte record counts: 0x12 0x34 gives 0x0034.
    EXPECT_EQ(H16(0x0034), Read(k.valueTag, 3, 1));
    EXPECT_EQ(host, Read(k.listTag, 2, 32));
    // The count is the byte length; a buffer of another element type holds count x size bytes.
    Bytes longer = host;
    // 32 elements of two bytes make a 64-byte buffer, but the READ still asks for 32 bytes, and
    // the second half stays zero.
    longer.resize(64, 0);
    EXPECT_EQ(longer, Read(k.listTag, 3, 32));
    // An element type of size 0 gives a buffer of 0 bytes: nothing is written.
    EXPECT_EQ(Bytes(), Read(k.listTag, 99, 32));
    // The list READ appears three times: the call with the zero-size element type also goes to the
    // scanner, though it stores nothing.
    EXPECT_EQ((std::vector<std::string>{ReadBlock(k.dataType, 0, 2), ReadBlock(k.dataType, 1, 32),
                                        ReadBlock(k.dataType, 1, 32), ReadBlock(k.dataType, 1, 32)}),
              Blocks());
  }
}

TEST_F(GeneralReadTest, TaggedPathWithoutSupportReturnsZeros) {
  // Without bit 3 of INQUIRY byte 128 the call still answers 1, so a caller cannot tell missing
  // support from a value of zero.
  EXPECT_EQ(Bytes(8, 0), Read(0x1234, 4, 2));
  EXPECT_EQ(Bytes(4, 0), Read(11, 4, 1));  // tag 11 falls back to tagged data
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralReadTest, TaggedPathTurnsEveryElementToHostOrder) {
  ScopedInquiry inquiry(InquiryBuilder().setBits(128, 0x08));
  const Bytes wire = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  SetItem("read.0xD2.0x0123", wire);
  // The element type decides how many bytes turn together: pairs for type 3, fours for type 12,
  // eights for type 15. Types 5 and 13 have 8-byte elements made of two 4-byte halves, each turned
  // where it stands, so 01..08 becomes 04 03 02 01 08 07 06 05. The length of `expected` is also
  // the length the READ has to ask for.
  const struct {
    DDS_DATA_TYPE type;
    uint16_t count;
    Bytes expected;
  } cases[] = {
      {2, 16, wire},
      {3, 8, {2, 1, 4, 3, 6, 5, 8, 7, 0x12, 0x11, 0x14, 0x13, 0x16, 0x15, 0x18, 0x17}},
      {12, 4, {4, 3, 2, 1, 8, 7, 6, 5, 0x14, 0x13, 0x12, 0x11, 0x18, 0x17, 0x16, 0x15}},
      {5, 2, {4, 3, 2, 1, 8, 7, 6, 5, 0x14, 0x13, 0x12, 0x11, 0x18, 0x17, 0x16, 0x15}},
      {13, 2, {4, 3, 2, 1, 8, 7, 6, 5, 0x14, 0x13, 0x12, 0x11, 0x18, 0x17, 0x16, 0x15}},
      {15, 2, {8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}},
      {7, 1, {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    usbsim_log_clear(device);
    EXPECT_EQ(c.expected, Read(0x0123, c.type, c.count));
    EXPECT_EQ((std::vector<std::string>{ReadBlock(0xD2, 0x0123, static_cast<uint32_t>(c.expected.size()))}),
              Blocks());
  }
  // A READ the scanner refuses, or whose data phase fails, still answers 1, with a zero buffer
  // and the error status as it was.
  for (const char* outcome : {"check 0x8002 key=3", "fail data EIO", kFailingOutcome}) {
    SCOPED_TRACE(outcome);
    // Each outcome starts on a renewed device, so the item and the rule are set again afterwards.
    ASSERT_EQ(0, usbsim_renew(device));
    SetItem("read.0xD2.0x0123", wire);
    Rule(std::string("on READ dt=0xD2: ") + outcome);
    SetErrorStatus(151, 2005);
    Bytes buffer(16, 0xCC);
    EXPECT_EQ(1, GeneralOperation(1, 0x0123, 3, 8, buffer.data()));
    EXPECT_EQ(Bytes(16, 0), buffer);
    ExpectStatus(151, 2005);
  }
}

TEST_F(GeneralReadTest, OperationOtherThanReadOrSendTouchesNothing) {
  SetErrorStatus(1, 2);
  Bytes buffer(8, 0xCC);
  // Tags 1 and 0x4001 can both be read, so the 0 is due to the operation codes 3 and 0. The buffer
  // keeps its 0xCC: unlike a read that fails, this path does not even clear it.
  EXPECT_EQ(0, GeneralOperation(3, 1, 3, 4, buffer.data()));
  EXPECT_EQ(0, GeneralOperation(0, 0x4001, 2, 8, buffer.data()));
  EXPECT_EQ(Bytes(8, 0xCC), buffer);
  ExpectStatus(1, 2);
  EXPECT_TRUE(Blocks().empty());
}

}  // namespace
