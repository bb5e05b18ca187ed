// The device data services on a simulated scanner: the push-button record in and out of a job,
// raw and flash data (READ 0x9A without the id check), the flash information record, the raw-data
// control record, the raw-data command exchange (SEND 0x93, READ 0x99) and the shading
// calibration built from the control record, ultrasonic data (READ 0x9C with the id check), and
// the refusals of unknown handles and null pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t Word(const uint8_t* p) { return job_records::HostU16(p); }
uint32_t Long(const uint8_t* p) { return job_records::HostU32(p); }
void PutWord(uint8_t* p, uint16_t v) { job_records::PutHostU16(p, v); }

// A raw-data control record of version 200 with its value at bytes 4-5 (host order), bytes 6-11,
// the image mode (byte 20) and the source (byte 21).
Bytes Control(uint16_t version, uint16_t value, uint8_t mode, uint8_t source) {
  Bytes c(36, 0);
  PutWord(c.data(), version);
  PutWord(c.data() + 2, 36);
  PutWord(c.data() + 4, value);
  for (int i = 6; i < 12; ++i) c[static_cast<size_t>(i)] = static_cast<uint8_t>(0x60 + i);
  c[20] = mode;
  c[21] = source;
  return c;
}

// The READ 0x99 reply: the id, two bytes, five big-endian values.
Bytes RawReply(std::initializer_list<uint16_t> values) {
  Bytes r(36, 0);
  size_t at = 4;
  for (uint16_t v : values) {
    r[at++] = static_cast<uint8_t>(v >> 8);
    r[at++] = static_cast<uint8_t>(v);
  }
  return r;
}

class JobDataServices : public JobOpenDeviceTest {
 protected:
  ScopedDriverLog log{1};
};

TEST_F(JobDataServices, PushButtonInAndOutOfAJob) {
  Open();
  uint8_t* record = nullptr;
  memset(item->PushButtonRecord, 0x77, sizeof item->PushButtonRecord);
  item->blAPJobWorking = 1;
  EXPECT_EQ(0, ZELKReadPushButton(0, &handle, &record));
  EXPECT_EQ(item->PushButtonRecord, record);
  EXPECT_EQ(HexText(Bytes(20, 0)), HexText(record, 20));
  item->blAPJobWorking = 0;
  memset(item->PushButtonRecord, 0x77, sizeof item->PushButtonRecord);
  record = nullptr;
  EXPECT_EQ(0, ZELKReadPushButton(0, &handle, &record));
  ASSERT_EQ(item->PushButtonRecord, record);
  EXPECT_EQ(200, Word(record));
  EXPECT_EQ(20, Word(record + 2));
  EXPECT_EQ(HexText(Bytes(16, 0)), HexText(record + 4, 16));
  EXPECT_TRUE(SimExchanges(device).empty());
  EXPECT_TRUE(log.Has("=> ZELKReadPushButton -------> HDevice = 1"));
  EXPECT_TRUE(log.Has("<= ZELKReadPushButton ret=0"));

  uint32_t unknown = 5;
  EXPECT_EQ(kJobNoScanner, ZELKReadPushButton(0, &unknown, &record));
  EXPECT_EQ(nullptr, record);
  EXPECT_EQ(kJobParameterError, ZELKReadPushButton(0, &handle, nullptr));
}

// READ 0x9A answers the item as it is (no controller id in its first bytes); the flash read
// zeroes the buffer first, so a failed read leaves zeros.
TEST_F(JobDataServices, RawAndFlashData) {
  Open();
  Bytes raw(100);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(0x90 + i);
  Item("read.0x9A", raw);
  Bytes buf(100, 0xCC);
  EXPECT_EQ(0, ZELKReadRawData(0, &handle, buf.data(), 100));
  EXPECT_EQ(raw, buf);
  EXPECT_EQ(std::vector<std::string>{"a8 12 34 00 9a 00 00 00 00 00 64 00"}, SimCommandBlocks(device));
  EXPECT_TRUE(log.Has("=> ReadRawData -------> HDevice = 1"));
  EXPECT_TRUE(log.Has("<= ReadRawData ret=0"));

  buf.assign(100, 0xCC);
  EXPECT_EQ(0, ZELKReadFlashRAMData(0, &handle, buf.data(), 100));
  EXPECT_EQ(raw, buf);
  Rule("READ dt=0x9A: fail command EIO");
  buf.assign(100, 0xCC);
  const int32_t code = ZELKReadFlashRAMData(0, &handle, buf.data(), 100);
  EXPECT_NE(0, code);
  EXPECT_EQ(item->lStatusLong, code);
  EXPECT_EQ(Bytes(100, 0), buf);
  EXPECT_TRUE(log.Has("<= ReadFlashRAMData ret=" + std::to_string(code)));
  EXPECT_EQ(kJobParameterError, ZELKReadRawData(0, &handle, nullptr, 100));
  EXPECT_EQ(kJobParameterError, ZELKReadFlashRAMData(0, &handle, nullptr, 100));
}

// The flash information record: the shading reply's pixels a line by the control record's image
// mode (an eighth for modes 0 and 1, three times for 3 and 4, as they are otherwise), built
// without device I/O; an unknown handle leaves it untouched.
TEST_F(JobDataServices, FlashInfoFromTheShadingReply) {
  Open();
  Item("read.0x99", RawReply({2400, 7, 8, 9, 10}));
  const struct {
    uint8_t mode;
    uint32_t bytesPerLine;
  } cases[] = {{4, 7200}, {1, 300}, {2, 2400}, {0, 300}, {3, 7200}, {5, 2400}, {200, 2400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    Bytes control = Control(200, 1, c.mode, 0);
    ASSERT_EQ(0, ZELKSendRawDataControl(0, &handle, control.data()));
    ASSERT_EQ(0, ZELKShadingCalibration(0, &handle, 1));
    usbsim_log_clear(device);
    Bytes info(44, 0xCC);
    ASSERT_EQ(0, ZELKReadFlashRAMInfo(0, &handle, info.data()));
    EXPECT_TRUE(SimExchanges(device).empty());
    EXPECT_EQ(200, Word(&info[0]));
    EXPECT_EQ(44, Word(&info[2]));
    EXPECT_EQ(1, info[4]);
    EXPECT_EQ(4, info[5]);
    EXPECT_EQ(0u, Long(&info[6]));
    EXPECT_EQ(0x00AABBCCu, Long(&info[10]));
    EXPECT_EQ(c.bytesPerLine, Long(&info[14]));
    EXPECT_EQ(HexText(Bytes(26, 0)), HexText(&info[18], 26));
  }
  uint32_t unknown = 3;
  Bytes info(44, 0xCC);
  EXPECT_EQ(kJobNoScanner, ZELKReadFlashRAMInfo(0, &unknown, info.data()));
  EXPECT_EQ(Bytes(44, 0xCC), info);
  item->DeviceInformation.blDeviceBusy = 1;
  EXPECT_EQ(kJobScannerBusy, ZELKReadFlashRAMInfo(0, &handle, info.data()));
  EXPECT_EQ(Bytes(44, 0xCC), info);
  item->DeviceInformation.blDeviceBusy = 0;
  EXPECT_EQ(kJobParameterError, ZELKReadFlashRAMInfo(0, &handle, nullptr));
}

// Before any shading calibration the record reports 0 bytes a line.
TEST_F(JobDataServices, FlashInfoBeforeCalibration) {
  Open();
  Bytes info(44, 0xCC);
  ASSERT_EQ(0, ZELKReadFlashRAMInfo(0, &handle, info.data()));
  EXPECT_EQ(0u, Long(&info[14]));
}

TEST_F(JobDataServices, RawDataControlVersion) {
  Open();
  Bytes control = Control(100, 1, 4, 0);
  EXPECT_EQ(kJobParameterError, ZELKSendRawDataControl(0, &handle, control.data()));
  EXPECT_TRUE(log.Has("Not support version = 100"));
  EXPECT_EQ(HexText(Bytes(36, 0)), HexText(item->RawDataControl, 36));
  control = Control(200, 1, 4, 0);
  EXPECT_EQ(0, ZELKSendRawDataControl(0, &handle, control.data()));
  EXPECT_EQ(HexText(control), HexText(item->RawDataControl, 36));
  EXPECT_TRUE(log.Has("<= ZELKSendRawDataControl ret=0"));
  EXPECT_EQ(kJobParameterError, ZELKSendRawDataControl(0, &handle, nullptr));
}

// The command goes out as the 20-byte SEND 0x93 record; READ 0x99's five values come back in the
// reply record. A command of another version is sent all the same but not kept.
TEST_F(JobDataServices, ControlRawDataExchange) {
  Open();
  Item("read.0x99", RawReply({1, 0x0203, 0x0405, 0xFFFE, 0x8000}));
  for (uint16_t version : {200, 100}) {
    SCOPED_TRACE(version);
    usbsim_log_clear(device);
    memset(item->RawDataCommand, 0x11, sizeof item->RawDataCommand);
    Bytes command(20, 0);
    PutWord(command.data(), version);
    PutWord(command.data() + 2, 20);
    PutWord(command.data() + 4, 0x1234);
    for (int i = 6; i < 20; ++i) command[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Bytes reply(36, 0xCC);
    ASSERT_EQ(0, ZELKSendControlRawData(0, &handle, command.data(), reply.data()));
    const std::vector<SimRecord> sent = SimExchanges(device);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("aa 12 34 00 93 00 00 00 00 00 14 00", HexText(sent[0].command));
    EXPECT_EQ("00 00 01 14 12 34 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13", HexText(sent[0].dataOut));
    EXPECT_EQ(0, sent[0].status.at(2));
    EXPECT_EQ("a8 12 34 00 99 00 00 00 00 00 24 00", HexText(sent[1].command));
    EXPECT_EQ(200, Word(&reply[0]));
    EXPECT_EQ(20, Word(&reply[2]));
    const uint16_t values[] = {1, 0x0203, 0x0405, 0xFFFE, 0x8000};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], Word(&reply[static_cast<size_t>(4 + 2 * i)])) << i;
    EXPECT_EQ(HexText(Bytes(22, 0)), HexText(&reply[14], 22));
    EXPECT_EQ(HexText(reply), HexText(item->RawDataReply, 36));
    if (version == 200)
      EXPECT_EQ(HexText(command), HexText(item->RawDataCommand, 20));
    else
      EXPECT_EQ(HexText(Bytes(20, 0x11)), HexText(item->RawDataCommand, 20));
  }
  EXPECT_EQ(0, usbsim_violations(device));
}

// A failed READ 0x99 gives the device's code and leaves the host's reply as it was.
TEST_F(JobDataServices, ControlRawDataFailure) {
  Open();
  Rule("READ dt=0x99: check 0x8003");
  Bytes command(20, 0), reply(36, 0xCC);
  PutWord(command.data(), 200);
  EXPECT_EQ(kJobNoPaper, ZELKSendControlRawData(0, &handle, command.data(), reply.data()));
  EXPECT_EQ(Bytes(36, 0xCC), reply);
  EXPECT_EQ(kJobParameterError, ZELKSendControlRawData(0, &handle, nullptr, reply.data()));
  EXPECT_EQ(kJobParameterError, ZELKSendControlRawData(0, &handle, command.data(), nullptr));
}

// The shading calibration's command from the control record: value, bytes 6-11, image mode, the
// mode asked, 1, and the source when it is 0, 1 or 5 (else 1).
TEST_F(JobDataServices, ShadingCalibrationCommand) {
  Open();
  Item("read.0x99", RawReply({2400, 0, 0, 0, 0}));
  const struct { uint8_t source, sent; } cases[] = {{7, 1}, {5, 5}, {0, 0}, {1, 1}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.source));
    Bytes control = Control(200, 0xA1B2, 4, c.source);
    ASSERT_EQ(0, ZELKSendRawDataControl(0, &handle, control.data()));
    usbsim_log_clear(device);
    ASSERT_EQ(0, ZELKShadingCalibration(0, &handle, 3));
    const std::vector<SimRecord> sent = SimExchanges(device);
    ASSERT_EQ(2u, sent.size());
    Bytes expected = {0,    0,    1, 20, 0xA1, 0xB2,   0x66, 0x67, 0x68, 0x69,
                      0x6A, 0x6B, 4, 3,  1,    c.sent, 0,    0,    0,    0};
    EXPECT_EQ(HexText(expected), HexText(sent[0].dataOut));
    EXPECT_EQ(2400, Word(item->ShadingReply + 4));
  }
  EXPECT_TRUE(log.Has("=> ShadingCalibration -------> HDevice = 1"));
  EXPECT_TRUE(log.Has("=> SendControlRawData -------> HDevice = 1"));
  EXPECT_TRUE(log.Has("<= ShadingCalibration ret=0"));
}

// Without a control record the command is built from zeros.
TEST_F(JobDataServices, ShadingCalibrationWithoutControl) {
  Open();
  Item("read.0x99", RawReply({0, 0, 0, 0, 0}));
  ASSERT_EQ(0, ZELKShadingCalibration(0, &handle, 2));
  const std::vector<SimRecord> sent = SimExchanges(device);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("00 00 01 14 00 00 00 00 00 00 00 00 00 02 01 00 00 00 00 00", HexText(sent[0].dataOut));
}

// READ 0x9C with the id check: the bytes as the device sends them; a reply with another id fails;
// an unknown handle leaves the buffer untouched.
TEST_F(JobDataServices, UltraSonicRawData) {
  Open();
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(3 * i);
  Item("read.0x9C", data);
  Bytes buf(64, 0xCC);
  ASSERT_EQ(0, ZELKReadUltraSonicRawData(0, &handle, buf.data(), 64));
  Bytes expected = data;
  expected[0] = 0x12;
  expected[1] = 0x34;
  EXPECT_EQ(expected, buf);
  EXPECT_EQ(std::vector<std::string>{"a8 12 34 00 9c 00 00 00 00 00 40 00"}, SimCommandBlocks(device));
  EXPECT_EQ(kJobParameterError, ZELKReadUltraSonicRawData(0, &handle, nullptr, 64));
  EXPECT_EQ(0, ZELKReadUltraSonicRawData(0, &handle, nullptr, 0));

  Rule("READ dt=0x9C: id data 0x4321");
  buf.assign(64, 0xCC);
  EXPECT_NE(0, ZELKReadUltraSonicRawData(0, &handle, buf.data(), 64));
  EXPECT_NE(0, item->lStatusLong);

  uint32_t unknown = 4;
  buf.assign(64, 0xCC);
  EXPECT_EQ(kJobNoScanner, ZELKReadUltraSonicRawData(0, &unknown, buf.data(), 64));
  EXPECT_EQ(Bytes(64, 0xCC), buf);
  EXPECT_TRUE(log.Has("<= ZELKReadUltraSonicRawData ret=-2019"));
}

}  // namespace
