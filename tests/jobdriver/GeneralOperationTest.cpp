// ZELKGeneralOperation on a simulated scanner: the read tags from the INQUIRY reply (values,
// switches, tables cut at the end of the kept data), the item's JPEG tables against libjpeg-turbo's
// standard tables, the small device records read and sent with their byte orders, the refusals
// and unknown tags; and ZELKSCSICommand, which logs its phases and moves nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "JpegOracle.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/zelkapi_GeneralOperation.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum : uint32_t { kTypeByte = 2, kTypeWord = 3, kTypeLong = 4 };

std::string ReadBlock(uint8_t type, uint32_t length) { return JobTransferBlock(0xA8, type, length); }
std::string SendBlock(uint8_t type, uint32_t length) { return JobTransferBlock(0xAA, type, length); }

uint16_t Word(const uint8_t* p) { return job_records::HostU16(p); }
uint32_t Long(const uint8_t* p) { return job_records::HostU32(p); }

class JobGeneralOperation : public JobOpenDeviceTest {
 protected:
  // Reads `count` elements of `type` of `tag` into a buffer first filled with 0xCC.
  int32_t Read(uint32_t tag, uint32_t type, uint32_t count, Bytes* out) {
    out->assign(count * DdsElementSize(type), 0xCC);
    return ZELKGeneralOperation(0, &handle, 1, tag, type, count, out->data());
  }
  int32_t Send(uint32_t tag, uint32_t type, uint32_t count, Bytes data) {
    return ZELKGeneralOperation(0, &handle, 2, tag, type, count, data.data());
  }
  ScopedDriverLog log{1};
};

// The item's JPEG tables, each read as up to 256 bytes: the quantisation tables, code counts and
// as many code values as the counts add up to, then zeros; a count of 32 gives the first 32.
TEST_F(JobGeneralOperation, JpegTablesAreTheStandardTables) {
  Open();
  const LibjpegStandardTables jpeg;
  const struct {
    uint32_t tag;
    Bytes expected;
  } tables[] = {
      {9, jpeg.quant[0]},     {10, jpeg.quant[1]},    {11, jpeg.acCounts[0]}, {12, jpeg.acValues[0]},
      {13, jpeg.dcCounts[0]}, {14, jpeg.dcValues[0]}, {15, jpeg.acCounts[1]}, {16, jpeg.acValues[1]},
      {17, jpeg.dcCounts[1]}, {18, jpeg.dcValues[1]},
  };
  ASSERT_EQ(162u, tables[3].expected.size());
  for (const auto& t : tables) {
    SCOPED_TRACE(t.tag);
    Bytes out;
    ASSERT_EQ(0, Read(t.tag, kTypeByte, 256, &out));
    Bytes expected = t.expected;
    expected.resize(256, 0);
    EXPECT_EQ(HexText(expected), HexText(out));
    ASSERT_EQ(0, Read(t.tag, kTypeByte, 32, &out));
    EXPECT_EQ(HexText(Bytes(expected.begin(), expected.begin() + 32)), HexText(out));
  }
  EXPECT_TRUE(SimExchanges(device).empty());
  Bytes out;
  ASSERT_EQ(0, Read(9, kTypeByte, 64, &out));
  EXPECT_EQ(HexText(jpeg.quant[0]), HexText(out));
}

// Tags 1 to 8: the values of INQUIRY bytes 80 to 87 when byte 91 switches them on; odd tags take
// kinds 0 and 1, even tags kind 1 only; bits 14-15 never reach the host.
TEST_F(JobGeneralOperation, InquiryValuesByKindAndSwitch) {
  const struct {
    uint32_t firstTag;
    int at;
    uint8_t switches;
    uint16_t word;
    uint16_t odd, even;
  } cases[] = {
      {1, 80, 0x01, 0x4123, 0x0123, 0x0123}, {1, 80, 0x01, 0x0123, 0x0123, 0},
      {1, 80, 0x01, 0x8123, 0, 0},           {1, 80, 0x01, 0xC123, 0, 0},
      {1, 80, 0x02, 0x4123, 0, 0},           {3, 82, 0x01, 0x7FFF, 0x3FFF, 0x3FFF},
      {5, 84, 0x02, 0x0042, 0x0042, 0},      {5, 84, 0x01, 0x0042, 0, 0},
      {7, 86, 0x03, 0x4001, 0x0001, 0x0001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.firstTag << " word " << std::hex << c.word << " switches "
                                    << int(c.switches));
    usbsim_reset();
    Open(JobInquiryBuilder().be16(c.at, c.word).byte(91, c.switches));
    Bytes out;
    ASSERT_EQ(0, Read(c.firstTag, kTypeWord, 1, &out));
    EXPECT_EQ(c.odd, Word(out.data()));
    ASSERT_EQ(0, Read(c.firstTag + 1, kTypeWord, 1, &out));
    EXPECT_EQ(c.even, Word(out.data()));
  }
}

// Tags 20 to 24 follow byte 96: bits 7, 6 and 5 as 0 or 1, and READ 0x9D for tags 22 (its 16-bit
// value, host order) and 24 (its byte 6) only while bit 6 or bit 5 is set.
TEST_F(JobGeneralOperation, DeviceValueTagsFollowByte96) {
  for (uint8_t bits : {0x00, 0x80, 0x40, 0x20, 0xE0}) {
    SCOPED_TRACE(int(bits));
    usbsim_reset();
    Open(JobInquiryBuilder().byte(96, bits));
    Item("read.0x9D", {0, 0, 0xEE, 0xEE, 0xAB, 0xCD, 0x5A});
    Bytes out;
    ASSERT_EQ(0, Read(20, kTypeByte, 1, &out));
    EXPECT_EQ((bits & 0x80) ? 1 : 0, out[0]);
    ASSERT_EQ(0, Read(21, kTypeByte, 1, &out));
    EXPECT_EQ((bits & 0x40) ? 1 : 0, out[0]);
    ASSERT_EQ(0, Read(23, kTypeByte, 1, &out));
    EXPECT_EQ((bits & 0x20) ? 1 : 0, out[0]);
    EXPECT_TRUE(SimExchanges(device).empty());
    ASSERT_EQ(0, Read(22, kTypeWord, 1, &out));
    EXPECT_EQ((bits & 0x40) ? 0xABCD : 0, Word(out.data()));
    ASSERT_EQ(0, Read(24, kTypeByte, 1, &out));
    EXPECT_EQ((bits & 0x20) ? 0x5A : 0, out[0]);
    std::vector<std::string> expected;
    if (bits & 0x40) expected.push_back("a8 12 34 00 9d 00 00 00 00 00 07 00");
    if (bits & 0x20) expected.push_back("a8 12 34 00 9d 00 00 00 00 00 07 00");
    EXPECT_EQ(expected, SimCommandBlocks(device));
  }
}

// A failed READ of a tag is the export's failure: the bus object's code, the value left 0.
TEST_F(JobGeneralOperation, FailedReadGivesTheDevicesCode) {
  Open(JobInquiryBuilder().byte(96, 0x40));
  Item("read.0x9D", {0, 0, 0, 0, 0xAB, 0xCD, 0});
  Rule("READ dt=0x9D: check 0x8001");
  Bytes out;
  EXPECT_EQ(kJobPaperJam, Read(22, kTypeWord, 1, &out));
  EXPECT_EQ(0, Word(out.data()));
  EXPECT_TRUE(log.Has("<= ZELKGeneralOperation ret=-2013"));
  // Operation 3 answers the item's code as it stands.
  EXPECT_EQ(kJobPaperJam, ZELKGeneralOperation(0, &handle, 3, 22, kTypeWord, 1, out.data()));
  EXPECT_TRUE(log.Has("  Operation=Unknow, Tag=22, DataType=3 , Data Count=1"));
}

// Tags 25 to 27 (byte 96 bit 4): READ 0xE0 (bytes 4-19, its 32-bit and 16-bit values in host
// order), READ 0xE1 (one entry), READ 0xE2 of the entries the size holds (none for a size that is
// no multiple of 260, and then nothing is read).
TEST_F(JobGeneralOperation, RecordTagsInHostOrder) {
  Open(JobInquiryBuilder().byte(96, 0x10));
  Bytes e0(20, 0);
  for (size_t i = 4; i < 20; ++i) e0[i] = static_cast<uint8_t>(i);
  Item("read.0xE0", e0);
  auto entry = [](uint16_t value, uint8_t kind, uint8_t byteCount, uint8_t seed) {
    Bytes e(260, seed);
    e[0] = static_cast<uint8_t>(value >> 8);
    e[1] = static_cast<uint8_t>(value);
    e[2] = kind;
    e[3] = byteCount;
    for (int i = 0; i < byteCount / 2; ++i) {
      e[static_cast<size_t>(6 + 2 * i)] = static_cast<uint8_t>(seed + i);
      e[static_cast<size_t>(7 + 2 * i)] = static_cast<uint8_t>(0x80 + i);
    }
    return e;
  };
  // What the host sees of an entry: value and, for kind 1, the words in host order.
  auto hostEntry = [](Bytes e) {
    std::swap(e[0], e[1]);
    if (e[2] == 1)
      for (int i = 0; i < e[3] / 2; ++i)
        std::swap(e[static_cast<size_t>(6 + 2 * i)], e[static_cast<size_t>(7 + 2 * i)]);
    return e;
  };
  const Bytes first = entry(0x1234, 1, 7, 0x10), second = entry(0xBEEF, 2, 8, 0x40);
  Bytes e1(5, 0);
  e1.insert(e1.end(), first.begin(), first.end());
  Item("read.0xE1", e1);
  Bytes e2(7, 0);
  e2.insert(e2.end(), first.begin(), first.end());
  e2.insert(e2.end(), second.begin(), second.end());
  Item("read.0xE2", e2);

  Bytes out;
  ASSERT_EQ(0, Read(25, kTypeByte, 16, &out));
  EXPECT_EQ(0x04050607u, Long(out.data()));
  EXPECT_EQ(0x0809, Word(out.data() + 4));
  EXPECT_EQ(HexText(Bytes(e0.begin() + 10, e0.end())), HexText(Bytes(out.begin() + 6, out.end())));
  ASSERT_EQ(0, Read(26, kTypeByte, 260, &out));
  EXPECT_EQ(HexText(hostEntry(first)), HexText(out));
  ASSERT_EQ(0, Read(27, kTypeByte, 520, &out));
  Bytes both = hostEntry(first);
  const Bytes secondHost = hostEntry(second);
  both.insert(both.end(), secondHost.begin(), secondHost.end());
  EXPECT_EQ(HexText(both), HexText(out));
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0xE0, 20), ReadBlock(0xE1, 265), ReadBlock(0xE2, 527)}),
            SimCommandBlocks(device));

  usbsim_log_clear(device);
  ASSERT_EQ(0, Read(27, kTypeByte, 300, &out));
  EXPECT_EQ(Bytes(300, 0), out);
  EXPECT_TRUE(SimExchanges(device).empty());
}

// Without byte 96 bit 4 the record tags read nothing and leave the value zeroed.
TEST_F(JobGeneralOperation, RecordTagsOffReadNothing) {
  Open();
  for (uint32_t tag : {25u, 26u, 27u}) {
    Bytes out;
    ASSERT_EQ(0, Read(tag, kTypeByte, 260, &out));
    EXPECT_EQ(Bytes(260, 0), out);
  }
  EXPECT_TRUE(SimExchanges(device).empty());
}

// Tags 19 and 28: the INQUIRY tables of 4-byte and 6-byte entries behind the offsets in bytes
// 64-65 and 48-49, in host order; a table that runs past the kept 265 bytes gives only the
// entries that lie wholly within them (the device sends 256 at most; the rest is kept as 0).
TEST_F(JobGeneralOperation, InquiryTablesReadAsFarAsTheDataGo) {
  const struct {
    uint32_t tag;
    int offsetField;
    int entrySize;
    uint16_t offset;
    uint8_t count;
    int whole;
  } cases[] = {
      {19, 64, 4, 170, 3, 3}, {19, 64, 4, 250, 5, 3}, {19, 64, 4, 264, 9, 0}, {19, 64, 4, 300, 9, 0},
      {28, 48, 6, 200, 4, 4}, {28, 48, 6, 240, 5, 4}, {28, 48, 6, 255, 2, 1}, {28, 48, 6, 0xFFFF, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag << " at " << c.offset);
    usbsim_reset();
    JobInquiryBuilder inquiry("", 256);
    inquiry.be16(c.offsetField, c.offset);
    if (c.offset < 256) {
      inquiry.byte(c.offset, c.count);
      for (int i = c.offset + 1; i < 256; ++i) inquiry.byte(i, static_cast<uint8_t>(i * 7));
    }
    Open(inquiry);
    ZELK_InquiryData_UNION kept;
    item->pScanner->GetInquiryData(&kept);
    Bytes out;
    ASSERT_EQ(0, Read(c.tag, kTypeByte, static_cast<uint32_t>(c.entrySize) * c.count, &out));
    for (int e = 0; e < c.count; ++e) {
      const uint8_t* host = out.data() + c.entrySize * e;
      if (e >= c.whole) {
        EXPECT_EQ(HexText(Bytes(static_cast<size_t>(c.entrySize), 0)),
                  HexText(host, static_cast<size_t>(c.entrySize)))
            << e;
        continue;
      }
      const uint8_t* wire = kept.bData + c.offset + 1 + c.entrySize * e;
      if (c.tag == 19) {
        EXPECT_EQ((wire[0] << 8) | wire[1], Word(host)) << e;
        EXPECT_EQ((wire[2] << 8) | wire[3], Word(host + 2)) << e;
      } else {
        EXPECT_EQ(HexText(wire, 2), HexText(host, 2)) << e;
        EXPECT_EQ(static_cast<uint32_t>((wire[2] << 24) | (wire[3] << 16) | (wire[4] << 8) | wire[5]),
                  Long(host + 2))
            << e;
      }
    }
  }
}

// Tags the operation does not know succeed without an exchange, a read leaving the value zeroed;
// a null value is refused unless it has no bytes.
TEST_F(JobGeneralOperation, UnknownTagsAndNullValues) {
  Open(JobInquiryBuilder().byte(96, 0xFF).byte(97, 0x80));
  for (uint32_t tag : {0u, 29u, 0x4001u, 0x400Fu}) {
    SCOPED_TRACE(tag);
    Bytes out;
    EXPECT_EQ(0, Read(tag, kTypeLong, 4, &out));
    EXPECT_EQ(Bytes(16, 0), out);
    EXPECT_EQ(0, Send(tag, kTypeLong, 4, Bytes(16, 1)));
  }
  Bytes none;
  EXPECT_EQ(0, Read(9, 16, 64, &none));  // an unknown element type has no bytes
  EXPECT_TRUE(SimExchanges(device).empty());
  EXPECT_EQ(kJobParameterError, ZELKGeneralOperation(0, &handle, 1, 9, kTypeByte, 64, nullptr));
  EXPECT_EQ(kJobParameterError, ZELKGeneralOperation(0, &handle, 2, 0x400C, kTypeWord, 1, nullptr));
  EXPECT_EQ(0, ZELKGeneralOperation(0, &handle, 1, 9, kTypeByte, 0, nullptr));
  uint32_t unknown = 7;
  Bytes out(2);
  EXPECT_EQ(kJobNoScanner, ZELKGeneralOperation(0, &unknown, 1, 1, kTypeWord, 1, out.data()));
  EXPECT_TRUE(log.Has("=> ZELKGeneralOperation -------> HDevice = 7"));
}

// The send tags: their records on the wire, and the refusals (-2005, nothing sent) when the
// INQUIRY bit is clear or the value has the wrong size.
TEST_F(JobGeneralOperation, SendTagsOnTheWire) {
  Open(JobInquiryBuilder().byte(96, 0x10).byte(97, 0x80));
  Bytes value(16);
  for (size_t i = 0; i < 16; ++i) value[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(0, Send(0x400B, kTypeWord, 8, value));
  Bytes entry(260, 0x33);
  entry[0] = 0x34;
  entry[1] = 0x12;
  entry[2] = 1;
  entry[3] = 4;
  entry[6] = 0x01;
  entry[7] = 0x02;
  entry[8] = 0x03;
  entry[9] = 0x04;
  ASSERT_EQ(0, Send(0x400C, kTypeWord, 1, {0x34, 0x12}));
  ASSERT_EQ(0, Send(0x400D, kTypeByte, 260, entry));
  Bytes table = {0x07, 2};
  for (int i = 0; i < 16; ++i) table.push_back(static_cast<uint8_t>(i));
  ASSERT_EQ(0, Send(0x400E, kTypeByte, 18, table));

  const std::vector<SimRecord> sent = SimExchanges(device);
  ASSERT_EQ(4u, sent.size());
  EXPECT_EQ("aa 12 34 00 e0 00 00 00 00 00 14 00", HexText(sent[0].command));
  EXPECT_EQ("00 00 01 14 a3 a2 a1 a0 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af", HexText(sent[0].dataOut));
  EXPECT_EQ(SendBlock(0xE1, 6), HexText(sent[1].command));
  EXPECT_EQ("00 00 01 06 12 34", HexText(sent[1].dataOut));
  EXPECT_EQ(SendBlock(0xE2, 265), HexText(sent[2].command));
  Bytes wireEntry = {0, 0, 1, 0x01, 0x09, 0x12, 0x34, 1, 4, 0x33, 0x33, 0x02, 0x01, 0x04, 0x03};
  wireEntry.resize(265, 0x33);
  EXPECT_EQ(HexText(wireEntry), HexText(sent[2].dataOut));
  EXPECT_EQ(SendBlock(0x8C, 25), HexText(sent[3].command));
  Bytes wireTable = {0, 0, 1, 0, 0, 0, 0, 0x07, 2};
  wireTable.insert(wireTable.end(), table.begin() + 2, table.end());
  EXPECT_EQ(HexText(wireTable), HexText(sent[3].dataOut));
  for (const SimRecord& r : sent) EXPECT_EQ(0, r.status.at(2)) << HexText(r.command);
  EXPECT_EQ(0, usbsim_violations(device));
}

TEST_F(JobGeneralOperation, SendTagsRefused) {
  const struct {
    uint8_t byte96, byte97;
    uint32_t tag, type, count;
  } cases[] = {
      {0x00, 0x80, 0x400B, kTypeWord, 8},  // bit 4 clear
      {0x10, 0x80, 0x400B, kTypeWord, 7},  // 14 bytes
      {0x00, 0x80, 0x400C, kTypeWord, 1},   {0x10, 0x80, 0x400C, kTypeByte, 1},
      {0x00, 0x80, 0x400D, kTypeByte, 260}, {0x10, 0x80, 0x400D, kTypeByte, 259},
      {0x10, 0x00, 0x400E, kTypeByte, 18},  // byte 97 bit 7 clear
      {0x10, 0x80, 0x400E, kTypeByte, 17},  // 2 entries need 18 bytes
      {0x10, 0x80, 0x400E, kTypeByte, 1},   // no count byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag << " " << c.count);
    usbsim_reset();
    Open(JobInquiryBuilder().byte(96, c.byte96).byte(97, c.byte97));
    Bytes data(c.count * DdsElementSize(c.type), 0);
    if (data.size() > 1) data[1] = 2;
    EXPECT_EQ(kJobParameterError, Send(c.tag, c.type, c.count, data));
    EXPECT_EQ(kJobParameterError, item->lStatusLong);
    EXPECT_TRUE(SimExchanges(device).empty());
  }
}

// A SEND that fails gives the bus object's code.
TEST_F(JobGeneralOperation, FailedSendGivesTheDevicesCode) {
  Open(JobInquiryBuilder().byte(96, 0x10));
  Rule("SEND dt=0xE1: check 0x8002");
  EXPECT_EQ(kJobCoverOpen, Send(0x400C, kTypeWord, 1, {1, 2}));
  EXPECT_EQ(kJobCoverOpen, item->lStatusLong);
}

// ZELKSCSICommand: each phase logged and dumped, success, the status buffer as passed and no
// exchange; phases without a size or a buffer are left out.
TEST_F(JobGeneralOperation, ScsiCommandMovesNothing) {
  Open();
  Bytes cmd = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, data(20, 0x5A), status = {0xEE, 0xDD};
  SCSICOMMAND_PARAM p{};
  p.pCmd = cmd.data();
  p.bCmdSize = static_cast<uint8_t>(cmd.size());
  p.CmdIOType = 1;
  p.pData = data.data();
  p.dwDataSize = static_cast<uint32_t>(data.size());
  p.DataIOType = 2;
  p.pStatus = status.data();
  p.dwStatusSize = static_cast<uint32_t>(status.size());
  p.StatusIOType = 3;
  EXPECT_EQ(0, ZELKSCSICommand(0, &handle, p));
  EXPECT_EQ((Bytes{0xEE, 0xDD}), status);
  EXPECT_EQ(Bytes(20, 0x5A), data);
  EXPECT_TRUE(SimExchanges(device).empty());
  EXPECT_TRUE(log.Has("=> ZELKSCSICommand -------> HDevice = 1"));
  EXPECT_TRUE(log.Has("ZELKSCSICommand: Cmd, size=6 IOtype=1"));
  EXPECT_TRUE(log.Has("0000 : 12 00 00 00 24 00"));
  EXPECT_TRUE(log.Has("ZELKSCSICommand: Data, size=20 IOtype=2"));
  EXPECT_TRUE(log.Has("ZELKSCSICommand: Status, size=2 IOtype=3"));
  EXPECT_TRUE(log.Has("0000 : ee dd"));
  EXPECT_TRUE(log.Has("<= ZELKSCSICommand ret=0"));

  log.Clear();
  p.pData = nullptr;
  p.dwStatusSize = 0;
  EXPECT_EQ(0, ZELKSCSICommand(0, &handle, p));
  EXPECT_TRUE(log.Has("ZELKSCSICommand: Cmd"));
  EXPECT_FALSE(log.Has("ZELKSCSICommand: Data"));
  EXPECT_FALSE(log.Has("ZELKSCSICommand: Status"));
  uint32_t unknown = 9;
  EXPECT_EQ(kJobNoScanner, ZELKSCSICommand(0, &unknown, p));
}

}  // namespace
