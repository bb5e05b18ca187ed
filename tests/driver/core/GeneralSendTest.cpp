// The general send: the JPEG tables and their bounds, the MICR switch, the imprinter page
// settings, the counter, the button table, the fixed records of data types 0x6E and 0x50, the
// endorser's two items, and the tagged-data path with its big-endian copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DeviceServices.h"
#include "EngineFaults.h"
#include "IOThread.h"
#include "zelkapi_GeneralOperation.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The ten JPEG tables, saved before a test and put back after it.
struct SavedJpegTables {
  SavedJpegTables() {
    for (uint16_t tag = 0x4001; tag <= 0x400A; ++tag) {
      JpegTableSlot slot;
      FindJpegTable(tag, &slot);
      saved.emplace_back(slot.table, slot.table + slot.capacity);
    }
  }
  ~SavedJpegTables() {
    for (uint16_t tag = 0x4001; tag <= 0x400A; ++tag) {
      JpegTableSlot slot;
      FindJpegTable(tag, &slot);
      memcpy(slot.table, saved[tag - 0x4001].data(), slot.capacity);
    }
  }
  std::vector<Bytes> saved;
};

class GeneralSendTest : public DeviceServicesTest {
 protected:
  void TearDown() override {
    bEnableMicr = 0;
    FreeImprinterSettings();
    DeviceServicesTest::TearDown();
  }
  int Send(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, Bytes data) {
    return GeneralOperation(2, tag, type, count, data.data());
  }
  SavedJpegTables tables;
};

TEST_F(GeneralSendTest, JpegTablesTakeAtMostTheirLength) {
  Bytes quant(80);
  for (size_t i = 0; i < quant.size(); ++i) quant[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(1, Send(0x4001, 2, 80, quant));
  EXPECT_EQ(Bytes(quant.begin(), quant.begin() + 64), Bytes(bDQT_Y, bDQT_Y + 64));
  // A value table takes as many bytes as its length table's counts now add up to.
  Bytes lengths(16, 0);
  lengths[0] = 2;
  lengths[3] = 3;
  ASSERT_EQ(1, Send(0x4007, 2, 16, lengths));
  const Bytes before(bDHT_C_AC_V, bDHT_C_AC_V + 256);
  ASSERT_EQ(1, Send(0x4008, 2, 10, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  Bytes expected = before;
  for (int i = 0; i < 5; ++i) expected[i] = static_cast<uint8_t>(9 - i);
  EXPECT_EQ(expected, Bytes(bDHT_C_AC_V, bDHT_C_AC_V + 256));
  // Counts that add up to 300 take 256 bytes, and read back as 256.
  Bytes many(16, 0);
  many[15] = 150;
  many[14] = 150;
  ASSERT_EQ(1, Send(0x4003, 2, 16, many));
  Bytes values(300);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(1, Send(0x4004, 2, 300, values));
  EXPECT_EQ(Bytes(values.begin(), values.begin() + 256), Bytes(bDHT_Y_AC_V, bDHT_Y_AC_V + 256));
  Bytes back(300, 0xCC);
  ASSERT_EQ(1, GeneralOperation(1, 0x4004, 2, 300, back.data()));
  Bytes readBack(values.begin(), values.begin() + 256);
  readBack.resize(300, 0);
  EXPECT_EQ(readBack, back);
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralSendTest, MicrSwitchPageSettingsAndCounter) {
  ASSERT_EQ(1, Send(0x400B, 2, 1, {5}));
  EXPECT_EQ(5, bEnableMicr);
  ASSERT_EQ(1, Send(0x400C, 2, 3, {0x01, 0x18, 0x02}));
  ASSERT_EQ(3, wDriverParameterImprinter_PageSettingparameter_Num);
  EXPECT_EQ((Bytes{0x01, 0x18, 0x02}), Bytes(pDriverParameterImprinter_PageSettingParameter,
                                             pDriverParameterImprinter_PageSettingParameter + 3));
  EXPECT_TRUE(Blocks().empty());
  ASSERT_EQ(1, Send(0x400D, 2, 1, {0x42}));
  EXPECT_EQ((std::vector<std::string>{SendBlock(0xAC, 0, 1)}), Blocks());
  EXPECT_EQ(Bytes{0x42}, Sent(0));
  Rule(std::string("on SEND dt=0xAC: ") + kFailingOutcome);
  EXPECT_EQ(0, Send(0x400D, 2, 1, {0x42}));
  ExpectBusFailure();
}

// The host's button table: the size word, then 33-byte entries (number, value, three bytes).
Bytes ButtonTable(uint32_t sizeWord, const std::vector<uint8_t>& numbers) {
  Bytes table(4, 0);
  memcpy(table.data(), &sizeWord, 4);
  for (size_t i = 0; i < numbers.size(); ++i) {
    Bytes entry(33, 0xEE);
    entry[0] = numbers[i];
    entry[1] = static_cast<uint8_t>(0x10 + i);  // the value 0x2010 + i, host order
    entry[2] = 0x20;
    entry[3] = 0xA0;
    entry[4] = 0xA1;
    entry[5] = static_cast<uint8_t>(0xA2 + i);
    table.insert(table.end(), entry.begin(), entry.end());
  }
  return table;
}

Bytes ButtonRecord(size_t i) {
  Bytes record(32, 0);
  record[0] = 0x20;
  record[1] = static_cast<uint8_t>(0x10 + i);
  record[2] = 0xA0;
  record[3] = 0xA1;
  record[4] = static_cast<uint8_t>(0xA2 + i);
  return record;
}

TEST_F(GeneralSendTest, ButtonTableSendsARecordPerEntryUntilTheNumberingBreaks) {
  ScopedInquiry inquiry(InquiryBuilder().byte(92, 2));
  const Bytes good = ButtonTable(66, {1, 2});
  ASSERT_EQ(1, Send(0x4012, 2, static_cast<uint16_t>(good.size()), good));
  EXPECT_EQ((std::vector<std::string>{SendBlock(0xB3, 0, 32), SendBlock(0xB3, 1, 32)}), Blocks());
  EXPECT_EQ(ButtonRecord(0), Sent(0));
  EXPECT_EQ(ButtonRecord(1), Sent(1));

  usbsim_log_clear(device);
  const Bytes gap = ButtonTable(66, {1, 3});
  EXPECT_EQ(0, Send(0x4012, 2, static_cast<uint16_t>(gap.size()), gap));
  ExpectStatus(151, 2005);
  EXPECT_EQ((std::vector<std::string>{SendBlock(0xB3, 0, 32)}), Blocks());

  // A size word that promises more entries than the buffer holds, or no whole number of entries
  // that is not the button count, is refused before any exchange.
  const struct {
    uint32_t sizeWord;
    size_t bufferBytes;
  } refused[] = {{66, 40}, {66, 4 + 33 + 32}, {100, 200}, {10, 50}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.sizeWord);
    usbsim_log_clear(device);
    ClearStatusWords();
    Bytes table = ButtonTable(r.sizeWord, {1, 2, 3, 4, 5, 6});
    table.resize(r.bufferBytes);
    EXPECT_EQ(0, Send(0x4012, 2, static_cast<uint16_t>(table.size()), table));
    ExpectStatus(151, 2005);
    EXPECT_TRUE(Blocks().empty());
  }
  // 67 is no whole number of entries, but its two entries are the button count.
  usbsim_log_clear(device);
  const Bytes odd = ButtonTable(67, {1, 2});
  EXPECT_EQ(1, Send(0x4012, 2, static_cast<uint16_t>(odd.size()), odd));
  EXPECT_EQ(2u, Blocks().size());
  // No entries: nothing to send.
  usbsim_log_clear(device);
  EXPECT_EQ(1, Send(0x4012, 4, 1, Bytes(4, 0)));
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralSendTest, RecordsOfDataType6EInTheirByteOrders) {
  ScopedInquiry inquiry(InquiryBuilder().setBits(159, 0x10));
  Bytes r4017(16);
  for (int i = 0; i < 16; ++i) r4017[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(1, Send(0x4017, 2, 16, r4017));
  ASSERT_EQ(1, Send(0x4018, 3, 1, {0x34, 0x12}));
  Bytes r4019(260, 0);
  r4019[0] = 0x02;
  r4019[1] = 0x01;
  r4019[2] = 1;
  r4019[3] = 4;  // two 16-bit values
  r4019[6] = 0x0B;
  r4019[7] = 0x0A;
  r4019[8] = 0x0D;
  r4019[9] = 0x0C;
  r4019[10] = 0x0F;  // not part of the array
  r4019[11] = 0x0E;
  ASSERT_EQ(1, Send(0x4019, 2, 260, r4019));
  // Byte 2 other than 1 leaves the array as it is.
  Bytes r4019raw = r4019;
  r4019raw[2] = 0;
  ASSERT_EQ(1, Send(0x4019, 2, 12, Bytes(r4019raw.begin(), r4019raw.begin() + 12)));
  EXPECT_EQ((std::vector<std::string>{SendBlock(0x6E, 0, 16), SendBlock(0x6E, 1, 2), SendBlock(0x6E, 2, 260),
                                      SendBlock(0x6E, 2, 12)}),
            Blocks());
  EXPECT_EQ((Bytes{4, 3, 2, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), Sent(0));
  EXPECT_EQ((Bytes{0x12, 0x34}), Sent(1));
  Bytes wire4019 = r4019;
  std::swap(wire4019[0], wire4019[1]);
  std::swap(wire4019[6], wire4019[7]);
  std::swap(wire4019[8], wire4019[9]);
  EXPECT_EQ(wire4019, Sent(2));
  EXPECT_EQ((Bytes{0x01, 0x02, 0, 4, 0, 0, 0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E}), Sent(3));

  // A size beyond the record is refused before any exchange.
  const struct {
    uint16_t tag;
    uint16_t count;
  } tooLong[] = {{0x4017, 17}, {0x4018, 3}, {0x4019, 261}};
  usbsim_log_clear(device);
  for (const auto& t : tooLong) {
    SCOPED_TRACE(t.tag);
    ClearStatusWords();
    EXPECT_EQ(0, Send(t.tag, 2, t.count, Bytes(t.count, 1)));
    ExpectStatus(151, 2005);
  }
  EXPECT_TRUE(Blocks().empty());
  // Without INQUIRY byte 159 bit 4 nothing is sent.
  ScopedInquiry without((InquiryBuilder()));
  for (const auto& t : tooLong) EXPECT_EQ(1, Send(t.tag, 2, 2, {1, 2}));
  EXPECT_TRUE(Blocks().empty());
  // A failed SEND is the tag's failure.
  ScopedInquiry again(InquiryBuilder().setBits(159, 0x10));
  Rule(std::string("on SEND dt=0x6E: ") + kFailingOutcome);
  EXPECT_EQ(0, Send(0x4018, 3, 1, {1, 2}));
  ExpectBusFailure();
}

TEST_F(GeneralSendTest, RecordsOfDataType50GoThroughSendIOCommand) {
  ScopedInquiry inquiry(InquiryBuilder().setBits(159, 0x02));
  // The header, then two 14-byte records; in each the words at 0, 2, 4, 6, 8 and 12 turn.
  Bytes data(30);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  Bytes wire = data;
  std::swap(wire[0], wire[1]);
  for (int base : {2, 16})
    for (int at : {0, 2, 4, 6, 8, 12}) std::swap(wire[base + at], wire[base + at + 1]);
  ASSERT_EQ(1, GeneralOperation(2, 0x401B, 2, 30, data.data()));
  EXPECT_EQ((std::vector<std::string>{SendBlock(0x50, 0, 30)}), Blocks());
  EXPECT_EQ(wire, Sent(0));
  EXPECT_EQ(wire, data);  // turned in the caller's buffer
  // A record that would reach past the count is left as it is.
  usbsim_log_clear(device);
  Bytes shortData(14, 0x11);
  shortData[13] = 0x22;
  ASSERT_EQ(1, GeneralOperation(2, 0x401B, 2, 14, shortData.data()));
  Bytes shortWire(14, 0x11);
  shortWire[13] = 0x22;
  EXPECT_EQ(shortWire, Sent(0));
  // A failure is the result, with the error status untouched.
  Rule(std::string("on SEND dt=0x50: ") + kFailingOutcome);
  SetErrorStatus(1, 2);
  EXPECT_EQ(0, Send(0x401B, 2, 16, Bytes(16, 0)));
  ExpectStatus(1, 2);
  // Without INQUIRY byte 159 bit 1: 0 and nothing sent.
  ScopedInquiry without((InquiryBuilder()));
  usbsim_log_clear(device);
  EXPECT_EQ(0, Send(0x401B, 2, 16, Bytes(16, 0)));
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralSendTest, EndorserItemsGoThroughTheEndorserChannel) {
  // Without the endorser's capability nothing is sent.
  EXPECT_EQ(1, Send(0x4028, 2, 1, {7}));
  EXPECT_EQ(1, Send(0x4029, 3, 1, {0x34, 0x12}));
  EXPECT_TRUE(io->calls.empty());
  AttachEndorser(0x40 | 0x10);
  ASSERT_EQ(1, Send(0x4028, 2, 1, {7}));
  ASSERT_EQ(1, Send(0x4029, 3, 1, {0x34, 0x12}));
  ASSERT_EQ(2u, io->calls.size());
  EXPECT_EQ("2a 00 50 00 00 00 00 00 01 00", io->calls[0].command);
  EXPECT_EQ(Bytes{7}, io->calls[0].sent);
  EXPECT_EQ("2a 00 a9 00 00 00 00 00 02 00", io->calls[1].command);
  EXPECT_EQ((Bytes{0x12, 0x34}), io->calls[1].sent);
  // Read tags 88 and 89 ask the same channel.
  io->reply = {0x5D};
  Bytes value(1, 0);
  ASSERT_EQ(1, GeneralOperation(1, 88, 2, 1, value.data()));
  EXPECT_EQ(Bytes{0x5D}, value);
  EXPECT_EQ("28 00 50 00 00 00 00 00 01 00", io->calls[2].command);
  ASSERT_EQ(1, GeneralOperation(1, 89, 2, 1, value.data()));
  EXPECT_EQ(Bytes{1}, value);
  io->failAt = 3;
  EXPECT_EQ(0, Send(0x4028, 2, 1, {7}));
  ExpectStatus(io->GetStatus(), 2002);
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(GeneralSendTest, TaggedSendSendsABigEndianCopy) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes host = data;
  ASSERT_EQ(1, GeneralOperation(2, 0x0321, 3, 4, host.data()));
  ASSERT_EQ(1, GeneralOperation(2, 0x4013, 4, 2, host.data()));  // unlisted within the range
  ASSERT_EQ(1, GeneralOperation(2, 0x0321, 15, 1, host.data()));
  EXPECT_EQ(data, host);
  EXPECT_EQ((std::vector<std::string>{SendBlock(0xD2, 0x0321, 8), SendBlock(0xD2, 0x4013, 8),
                                      SendBlock(0xD2, 0x0321, 8)}),
            Blocks());
  EXPECT_EQ((Bytes{2, 1, 4, 3, 6, 5, 8, 7}), Sent(0));
  EXPECT_EQ((Bytes{4, 3, 2, 1, 8, 7, 6, 5}), Sent(1));
  EXPECT_EQ((Bytes{8, 7, 6, 5, 4, 3, 2, 1}), Sent(2));
  // Failures answer 1 and leave their status.
  Rule(std::string("on SEND dt=0xD2: ") + kFailingOutcome);
  EXPECT_EQ(1, GeneralOperation(2, 0x0321, 3, 4, host.data()));
  ExpectBusFailure();
  usbsim_log_clear(device);
  ClearStatusWords();
  {
    ScopedEngineAllocFailure noMemory(0);
    EXPECT_EQ(1, GeneralOperation(2, 0x0321, 3, 4, host.data()));
  }
  ExpectStatus(152, 2006);
  EXPECT_TRUE(Blocks().empty());
}

}  // namespace
