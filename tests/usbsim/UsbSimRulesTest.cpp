// Outcome rules of the scsi10 personality: status, sense, data length, libusb errors per phase,
// chunks, matching by type, qualifier and occurrence, and the parser's refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "UsbSimTestKit.h"
#include "UsbSimTranscript.h"

namespace {

class UsbSimRules : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A new device with an empty transcript and no rules.
  void Fresh() {
    dev.reset();
    usbsim_reset();
    h = usbsim_add(0, 0, "scsi10");
    dev.reset(new RawDevice(ScanBus().at(0)));
    ASSERT_NE(nullptr, dev->h);
    usbsim_log_clear(h);
  }
  void TearDown() override {
    dev.reset();
    usbsim_reset();
  }
  RawDevice::Reply ReadNvm() { return dev->Command(ReadBlock(0x69, 0x0A0D, 128), 128); }

  int h = 0;
  std::unique_ptr<RawDevice> dev;
};

TEST_F(UsbSimRules, OutcomesOfOneCommand) {
  const struct {
    const char* rule;
    int write, data, status;  // results of the three phases
    int statusByte;
    int senseKey;  // -1: no check condition
  } cases[] = {
      {"on READ dt=0x69: status 1", 10, 128, 1, 1, -1},
      {"on READ dt=0x69: status 2 sense key=3 asc=0x80 ascq=0x04 info=1000", 10, 128, 1, 2, 3},
      {"READ: status 2", 10, 128, 1, 2, 0},  // no sense given: no sense
      {"on READ: fail command EPIPE", -EPIPE, 0, 0, -1, -1},
      {"on READ: fail data ETIMEDOUT", 10, -ETIMEDOUT, 0, -1, -1},
      {"on READ: fail status ENODEV", 10, 128, -ENODEV, -1, -1},
      {"on READ dt=0x70: status 1", 10, 128, 1, 0, -1},  // another type: no effect
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Fresh();
    ASSERT_EQ(0, usbsim_rule(h, c.rule)) << usbsim_error();
    RawDevice::Reply r = ReadNvm();
    EXPECT_EQ(c.write, r.write);
    EXPECT_EQ(c.data, r.data);
    EXPECT_EQ(c.status, r.status);
    if (c.statusByte >= 0) {
      EXPECT_EQ(c.statusByte, r.statusByte);
    }
    if (c.senseKey >= 0) {
      EXPECT_EQ(c.senseKey, dev->RequestSense()[2]);
    }
    // An injected error ends the exchange; the next command runs normally.
    SimRecord first = SimExchanges(h).at(0);
    EXPECT_EQ(c.write < 0 ? c.write : c.data < 0 ? c.data : c.status < 0 ? c.status : 0, first.result);
    EXPECT_EQ(10, dev->Command(Block({0x00}), 0).write);
    EXPECT_EQ(0, usbsim_violations(h));
  }
}

TEST_F(UsbSimRules, ShortAndLongDataPhasesPutThePipesOutOfStep) {
  // Short: the host reads the status byte as data, then finds nothing more.
  ASSERT_EQ(0, usbsim_rule(h, "on READ #1: data 100"));
  int result = 0;
  dev->Write(ReadBlock(0x69, 0x0A0D, 128));
  std::vector<uint8_t> got = dev->ReadAll(128, &result);
  EXPECT_EQ(101u, got.size());
  EXPECT_EQ(-EPIPE, result);
  EXPECT_EQ(1, usbsim_violations(h));
  // Long: the host reads a data byte as the status, and its next block meets a pending phase.
  ASSERT_EQ(0, usbsim_rule(h, "on READ #1: data 130"));  // a rule counts from when it is added
  RawDevice::Reply r = ReadNvm();
  EXPECT_EQ(128u, r.in.size());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(-EPIPE, dev->Write(Block({0x00})));
  EXPECT_EQ(2, usbsim_violations(h));
  EXPECT_EQ(129, SimExchanges(h).at(1).dataIn);  // 128 bytes, then one more taken as the status
}

TEST_F(UsbSimRules, MatchByTypeQualifierLunAndOccurrence) {
  ASSERT_EQ(0, usbsim_rule(h, "on READ dt=0x69 q=0x0A0D #2: status 1"));
  ASSERT_EQ(0, usbsim_rule(h, "on INQUIRY lun=1: status 3"));
  ASSERT_EQ(0, usbsim_rule(h, "on 0x00 #3: status 4"));
  EXPECT_EQ(0, ReadNvm().statusByte);
  EXPECT_EQ(2, dev->Command(ReadBlock(0x69, 0x00F0, 16), 16).statusByte);  // other qualifier: not counted
  EXPECT_EQ(1, ReadNvm().statusByte);
  EXPECT_EQ(0, ReadNvm().statusByte);
  EXPECT_EQ(3, dev->Command(Block({0x12, 0x20, 0, 0, 5}), 5).statusByte);
  EXPECT_EQ(0, dev->Command(Block({0x12, 0x00, 0, 0, 5}), 5).statusByte);
  const int expected[] = {0, 0, 4, 0};
  for (int s : expected) EXPECT_EQ(s, dev->Command(Block({0x00}), 0).statusByte);
}

// "any #K" counts every command block of the device, whatever its opcode, REQUEST SENSE included,
// so that the K-th exchange of the transcript is the one it hits; the scenario form is the same.
TEST_F(UsbSimRules, AnyCountsEveryExchange) {
  ASSERT_EQ(0, usbsim_rule(h, "any #4: status 1"));
  ASSERT_EQ(0, usbsim_rule(h, "on any #6: fail data EIO"));
  EXPECT_EQ(0, ReadNvm().statusByte);                                   // 1
  EXPECT_EQ(0, dev->Command(Block({0x00}), 0).statusByte);              // 2
  EXPECT_EQ(22u, dev->RequestSense().size());                           // 3
  EXPECT_EQ(1, dev->Command(Block({0x12, 0, 0, 0, 5}), 5).statusByte);  // 4
  EXPECT_EQ(0, dev->Command(Block({0x16}), 0).statusByte);              // 5
  EXPECT_EQ(-EIO, ReadNvm().data);                                      // 6
  EXPECT_EQ(0, ReadNvm().statusByte);                                   // 7: each fires once
  const std::vector<SimRecord> records = SimExchanges(h);
  ASSERT_EQ(7u, records.size());
  EXPECT_EQ(1, records[3].status.at(0));
  EXPECT_EQ(-EIO, records[5].result);
  EXPECT_EQ(0, usbsim_violations(h));
  EXPECT_EQ(-1, usbsim_rule(h, "any #0: status 1"));
}

TEST_F(UsbSimRules, ChunkRuleLimitsOneCommandsReads) {
  ASSERT_EQ(0, usbsim_rule(h, "on READ #1: chunk 7"));
  dev->Write(ReadBlock(0x69, 0x0A0D, 128));
  uint8_t buffer[128];
  EXPECT_EQ(7, dev->Read(buffer, 128));
  int result = 0;
  dev->ReadAll(121, &result);
  EXPECT_EQ(121, result);
  uint8_t status = 0xFF;
  dev->Read(&status, 1);
  EXPECT_EQ(128, dev->Command(ReadBlock(0x69, 0x0A0D, 128), 128).data);  // the next READ in one piece
}

TEST_F(UsbSimRules, SenseFieldsOfARule) {
  ASSERT_EQ(0, usbsim_rule(h,
                           "on READ: status 2 sense code=0x71 key=11 asc=0x15 ascq=0x05 info=0x01020304 "
                           "width=2480 height=3508 size=0x123456"));
  ReadNvm();
  std::vector<uint8_t> s = dev->RequestSense(32);
  EXPECT_EQ("71 00 0b 01 02 03 04 18 00 00 00 00 15 05 00 00 00 00 00 00 00 00 00 09 b0 00 0d b4 00 12 34 56",
            HexText(s));
}

TEST_F(UsbSimRules, ParserRefusesWhatItDoesNotKnow) {
  const char* bad[] = {
      "on FOO: status 1",
      "on READ: explode",
      "on READ dt=zz: status 1",
      "READ status 1",
      "on READ: fail data",
      "on READ: fail sideways EPIPE",
      "on usb_open: status 1",
      "on READ: status",
      "on READ: sense colour=3",
      "on READ #0: status 1",
      "image",
      "image 10 fill=blue",
      "on READ: data -1",
      "on READ: chunk 0",
      "on usb_open dt=1: fail",
  };
  for (const char* rule : bad) {
    SCOPED_TRACE(rule);
    EXPECT_EQ(-1, usbsim_rule(h, rule));
    EXPECT_STRNE("", usbsim_error());
  }
  EXPECT_EQ(0, ReadNvm().statusByte);  // nothing was added
}

}  // namespace
