// The simulator's "cdb12" personality through raw libusb: the command block by control transfer,
// the data phase of each operation, the 3-byte status with the controller id, the id on the data,
// the 44-byte sense, rules and the transcript's control fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "JpegOracle.h"
#include "SyntheticPage.h"
#include "UsbSimTestKit.h"
#include "UsbSimTranscript.h"

namespace {

// A 12-byte block with the controller id 0x1234 in bytes 1-2 and the bytes given from byte 3 on.
std::vector<uint8_t> Block12(uint8_t op, std::initializer_list<std::pair<int, uint8_t>> fields = {}) {
  std::vector<uint8_t> b(12, 0);
  b[0] = op;
  b[1] = 0x12;
  b[2] = 0x34;
  for (const auto& f : fields) b[static_cast<size_t>(f.first)] = f.second;
  return b;
}

// A raw device that sends its blocks by the job driver's control transfer.
class Cdb12Device : public RawDevice {
 public:
  using RawDevice::RawDevice;
  int Control(std::vector<uint8_t> block, int requestType = 0x40, int request = 4, int value = 0,
              int index = 0) {
    return usb_control_msg(h, requestType, request, value, index, reinterpret_cast<char*>(block.data()),
                           static_cast<int>(block.size()), 0);
  }
  Reply Command(const std::vector<uint8_t>& block, uint32_t inLength, const std::vector<uint8_t>& out = {}) {
    return Exchange([&] { return Control(block); }, inLength, out, 3);
  }
};

class UsbSimCdb12 : public ::testing::Test {
 protected:
  void SetUp() override {
    usbsim_reset();
    handle = usbsim_add(0, 0, "cdb12");
    ASSERT_GT(handle, 0) << usbsim_error();
  }
  void TearDown() override {
    dev.reset();
    usbsim_reset();
  }
  Cdb12Device& Open() {
    dev.reset(new Cdb12Device(ScanBus().at(0)));
    return *dev;
  }
  void Rule(const char* text) { ASSERT_EQ(0, usbsim_rule(handle, text)) << text << ": " << usbsim_error(); }

  int handle = 0;
  std::unique_ptr<Cdb12Device> dev;
};

TEST_F(UsbSimCdb12, EachOperationHasItsDataPhaseAndAThreeByteStatus) {
  const std::vector<uint8_t> nvm(128, 0x77);
  usbsim_set_bytes(handle, "read.0x69", nvm.data(), 128);
  usbsim_set_bytes(handle, "read.0x1234", nvm.data(), 4);
  Cdb12Device& d = Open();
  const struct {
    const char* name;
    std::vector<uint8_t> block;
    uint32_t in;
    uint32_t out;
    const char* head;  // the first data bytes, hex
  } cases[] = {
      {"INQUIRY 5", Block12(0xE2, {{10, 5}}), 5, 0, "12 34 02 00 a0"},
      {"INQUIRY 0 = 256", Block12(0xE2, {{10, 0}}), 256, 0, "12 34 02"},
      {"REQUEST SENSE", Block12(0xE3, {{10, 44}}), 44, 0, "12 34 00 00 70 00"},
      {"MEDIA CHECK in", Block12(0xE8, {{10, 5}}), 5, 0, "12 34 00 00 01"},
      {"MEDIA CHECK out", Block12(0xE8, {{9, 2}, {10, 3}}), 0, 3, nullptr},
      {"READ 0x69", Block12(0xA8, {{4, 0x69}, {10, 128}}), 128, 0, "12 34 77 77"},
      {"READ 0x1234", Block12(0xA8, {{3, 0x12}, {4, 0x34}, {10, 4}}), 4, 0, "12 34 77 77"},
      {"SEND", Block12(0xAA, {{4, 0x81}, {9, 0x01}, {10, 0x08}}), 0, 264, nullptr},
      {"RESERVE UNIT", Block12(0xE6, {{11, 2}}), 0, 0, nullptr},
      {"RELEASE UNIT", Block12(0xE7), 0, 0, nullptr},
      {"RESET", Block12(0xFF), 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_log_clear(handle);
    const auto r = d.Command(c.block, c.in, std::vector<uint8_t>(c.out, 0x5A));
    EXPECT_EQ(12, r.write);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("12 34 00", HexText(r.statusBytes));
    if (c.head) {
      EXPECT_EQ(c.head, HexText(r.in).substr(0, strlen(c.head)));
    }
    usbsim_exchange e;
    ASSERT_EQ(0, usbsim_exchange_get(handle, 0, &e));
    EXPECT_STREQ("cdb12", e.personality);
    EXPECT_EQ(12, e.command_length);
    EXPECT_EQ(0x40, e.request_type);
    EXPECT_EQ(4, e.request);
    EXPECT_EQ(0, e.value);
    EXPECT_EQ(0, e.index);
    EXPECT_EQ(static_cast<int>(c.in), e.data_in_length);
    EXPECT_EQ(static_cast<int>(c.out), e.data_out_length);
    EXPECT_EQ(0, usbsim_violations(handle));
  }
}

// SET WINDOW takes the command's id, version 2 and 96 bytes; "window.decoded" reads the job
// driver's fields. Anything else is a check condition (invalid field) and keeps the last window.
TEST_F(UsbSimCdb12, SetWindowIsCheckedKeptAndDecoded) {
  Cdb12Device& d = Open();
  std::vector<uint8_t> w(96, 0);
  const uint8_t head[] = {0x12, 0x34, 2, 0, 96, 0x01, 0x2C};  // id, version, length, base 300
  memcpy(w.data(), head, sizeof head);
  w[10] = 30;                  // left
  w[14] = 60;                  // top
  w[17] = 0x09, w[18] = 0xF6;  // width 2550
  w[21] = 0x0C, w[22] = 0xE4;  // length 3300
  w[24] = 200, w[26] = 200;    // 200 dpi
  w[29] = 0x06, w[30] = 0xA4;  // 1700 pixels
  w[33] = 0x08, w[34] = 0x98;  // 2200 lines
  w[37] = 0x06, w[38] = 0xA4;  // 1700 bytes per line
  w[42] = 0x08;                // image-mode mask
  w[44] = 1;                   // method
  const auto ok = d.Command(Block12(0xE4, {{10, 96}}), 0, w);
  EXPECT_EQ("12 34 00", HexText(ok.statusBytes));
  char text[256] = {};
  ASSERT_GT(usbsim_get_bytes(handle, "window.decoded", text, sizeof text - 1), 0);
  EXPECT_STREQ(
      "xres=200 yres=200 left=30 top=60 width=2550 length=3300 pixels=1700 bytesperline=1700 lines=2200 "
      "mode=0x8 method=1",
      text);
  const struct {
    const char* name;
    size_t at;
    uint8_t value;
    uint32_t length;
  } refused[] = {
      {"id", 1, 0x35, 96}, {"version", 2, 1, 96}, {"length field", 4, 95, 96}, {"length", 0, 0x12, 97}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> bad = w;
    bad.resize(r.length, 0);
    bad[r.at] = r.value;
    bad[24] = 100;
    const auto refusedReply = d.Command(Block12(0xE4, {{10, static_cast<uint8_t>(r.length)}}), 0, bad);
    EXPECT_EQ("12 34 02", HexText(refusedReply.statusBytes));
    std::vector<uint8_t> kept(128);
    EXPECT_EQ(96, usbsim_get_bytes(handle, "window", kept.data(), 128));
    EXPECT_EQ(200, kept[24]);
  }
  EXPECT_EQ(0, usbsim_violations(handle));
}

// SEND 0x98 must be a 68-byte block of version 100; SEND 0x9A and the SEND 0x00 right after it
// are kept as the host image.
TEST_F(UsbSimCdb12, ImageProcessingBlocksAndHostImages) {
  Cdb12Device& d = Open();
  std::vector<uint8_t> block(68, 0);
  block[2] = 100;
  block[3] = 68;
  EXPECT_EQ("12 34 00", HexText(d.Command(Block12(0xAA, {{4, 0x98}, {10, 68}}), 0, block).statusBytes));
  block[3] = 67;
  EXPECT_EQ("12 34 02", HexText(d.Command(Block12(0xAA, {{4, 0x98}, {10, 68}}), 0, block).statusBytes));
  char none[4];
  EXPECT_EQ(-1, usbsim_get_bytes(handle, "hostimage.image", none, sizeof none));
  std::vector<uint8_t> info(36, 0x24);
  info[0] = info[1] = 0;
  info[2] = 100;
  info[3] = 36;
  const std::vector<uint8_t> image(300, 0x77);
  d.Command(Block12(0xAA, {{4, 0x9A}, {10, 36}}), 0, info);
  d.Command(Block12(0xAA, {{4, 0x00}, {9, 0x01}, {10, 0x2C}}), 0, image);
  std::vector<uint8_t> got(400);
  EXPECT_EQ(300, usbsim_get_bytes(handle, "hostimage.image", got.data(), 400));
  EXPECT_EQ(0x77, got[299]);
  EXPECT_EQ(36, usbsim_get_bytes(handle, "hostimage.info", got.data(), 400));
  // A SEND 0x00 without the information block before it is no host image.
  d.Command(Block12(0xAA, {{4, 0x00}, {10, 10}}), 0, std::vector<uint8_t>(10, 1));
  EXPECT_EQ(300, usbsim_get_bytes(handle, "hostimage.image", got.data(), 400));
  EXPECT_EQ(0, usbsim_violations(handle));
}

// Only the job driver's control transfer carries a block; a block on bulk-out or any other
// transfer form is a violation answered with an error, and the device stays usable.
TEST_F(UsbSimCdb12, OtherTransferFormsAreViolations) {
  Cdb12Device& d = Open();
  const struct {
    const char* name;
    int requestType, request, value, index;
    size_t length;
  } cases[] = {{"type", 0xC0, 4, 0, 0, 12},
               {"request", 0x40, 5, 0, 0, 12},
               {"value", 0x40, 4, 1, 0, 12},
               {"index", 0x40, 4, 0, 1, 12},
               {"length", 0x40, 4, 0, 0, 10}};
  int violations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = Block12(0xFF);
    block.resize(c.length);
    EXPECT_GT(0, d.Control(block, c.requestType, c.request, c.value, c.index));
    EXPECT_EQ(++violations, usbsim_violations(handle));
  }
  EXPECT_GT(0, d.Write(Block12(0xFF)));  // a block on bulk-out
  EXPECT_EQ(++violations, usbsim_violations(handle));
  EXPECT_EQ(12, d.Control(Block12(0xE3, {{10, 44}})));  // a phase pending: the next block is refused
  EXPECT_GT(0, d.Control(Block12(0xFF)));
  EXPECT_EQ(++violations, usbsim_violations(handle));
  EXPECT_EQ(3, d.Command(Block12(0xFF), 0).status);
}

// Rules: any status code, another id in the data or the status, a check condition whose sense
// REQUEST SENSE answers in 44 bytes, and image data of type 0 without the id.
TEST_F(UsbSimCdb12, RulesSetStatusIdsAndSense) {
  const std::vector<uint8_t> bytes(8, 0x66);
  for (const char* item : {"read.0x69", "read.0x9a", "read.0x42"})
    usbsim_set_bytes(handle, item, bytes.data(), 8);
  Rule("on READ dt=0x69 #1: status 1");
  Rule("on READ dt=0x69 #2: id data 0x0100");
  Rule("on READ dt=0x69 #3: id status 0x4321");
  Rule("on READ dt=0x69 #4: check 0x8004 info=0x800 width=2480 height=3508 size=99 dri=8 bpl=7440 mode=3");
  Rule("image 16 fill=0xA5");
  Cdb12Device& d = Open();
  const auto read69 = [&] { return d.Command(Block12(0xA8, {{4, 0x69}, {10, 8}}), 8); };
  EXPECT_EQ("12 34 01", HexText(read69().statusBytes));
  EXPECT_EQ("01 00 66", HexText(read69().in).substr(0, 8));
  EXPECT_EQ("43 21 00", HexText(read69().statusBytes));
  EXPECT_EQ("12 34 02", HexText(read69().statusBytes));
  const auto sense = d.Command(Block12(0xE3, {{10, 44}}), 44);
  EXPECT_EQ("12 34 00 00 70 00 00 80 04 00 00 08 00", HexText(sense.in).substr(0, 38));
  EXPECT_EQ("00 00 09 b0 00 00 0d b4 00 00 00 63 00 08 00 00 1d 10 00 00 00 03",
            HexText(std::vector<uint8_t>(sense.in.begin() + 19, sense.in.begin() + 41)));
  const auto noSense = d.Command(Block12(0xE3, {{10, 44}}), 44);  // the condition was read
  EXPECT_EQ(0x70, noSense.in[4]);
  EXPECT_EQ(0, noSense.in[7]);
  for (uint8_t type : {0x00, 0x9A, 0x42}) {  // data without the id
    SCOPED_TRACE(int(type));
    const auto r = d.Command(Block12(0xA8, {{4, type}, {10, 8}}), 8);
    EXPECT_EQ(type == 0 ? "a5 a5" : "66 66", HexText(r.in).substr(0, 5));
  }
  EXPECT_EQ("12 34 02", HexText(d.Command(Block12(0xA8, {{4, 0x55}, {10, 4}}), 4).statusBytes));  // no item
  EXPECT_EQ("12 34 02", HexText(d.Command(Block12(0xE2, {{4, 1}, {10, 5}}), 5).statusBytes));     // no unit 1
  EXPECT_EQ(0, usbsim_violations(handle));
}

// A REQUEST SENSE rule's sense is the device's standing condition: the data carry it, the status
// stays good, and a pending check condition still comes first.
TEST_F(UsbSimCdb12, RequestSenseRuleAnswersItsSense) {
  Rule("on REQUEST_SENSE: sense key=3 asc=0x80 ascq=0x01");
  Rule("on RESET #1: check 0x8002");
  Cdb12Device& d = Open();
  const auto sense = [&] { return d.Command(Block12(0xE3, {{10, 44}}), 44); };
  auto r = sense();
  EXPECT_EQ("12 34 00", HexText(r.statusBytes));
  EXPECT_EQ("12 34 00 00 70 03 00 80 01", HexText(r.in).substr(0, 26));
  EXPECT_EQ("12 34 02", HexText(d.Command(Block12(0xFF), 0).statusBytes));
  EXPECT_EQ("80 02", HexText(sense().in).substr(21, 5));  // the check condition's sense
  EXPECT_EQ("80 01", HexText(sense().in).substr(21, 5));
}

// The NVM block of either version: READ 0x69 of the head and of the block, the whole-block SEND
// that replaces the body (not the head it carries), held back by "nvm.ignore_writes", and the
// tag types, one field after a 4-byte head at the version's place.
TEST_F(UsbSimCdb12, NvmBlockByWholeAndByTag) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    const size_t size = version == 1 ? 132 : 262, shift = version == 1 ? 0 : 1;
    std::vector<uint8_t> block(size, 0);
    block[2] = static_cast<uint8_t>(version);
    if (version == 1)
      block[3] = 132;
    else
      block[4] = 6, block[3] = 1;  // 262 big-endian
    for (size_t i = 4 + shift; i < size; ++i) block[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(0, usbsim_set_bytes(handle, "read.0x69", block.data(), static_cast<int>(size)));
    Cdb12Device& d = Open();
    EXPECT_EQ(HexText(std::vector<uint8_t>{0x12, 0x34, block[2], block[3], block[4]}),
              HexText(d.Command(Block12(0xA8, {{4, 0x69}, {10, 5}}), 5).in));
    const uint8_t sizeLow = static_cast<uint8_t>(size & 0xFF), sizeHigh = static_cast<uint8_t>(size >> 8);
    EXPECT_EQ(size, d.Command(Block12(0xA8, {{4, 0x69}, {9, sizeHigh}, {10, sizeLow}}), size).in.size());
    // Tag 4 (PadScanCount, 4 bytes at 4 + shift): read, then written.
    const auto tag4 = d.Command(Block12(0xA8, {{3, 0x01}, {4, 0x03}, {10, 8}}), 8);
    EXPECT_EQ(HexText(std::vector<uint8_t>{0x12, 0x34, 0, 0, block[4 + shift], block[5 + shift],
                                           block[6 + shift], block[7 + shift]}),
              HexText(tag4.in));
    d.Command(Block12(0xAA, {{3, 0x01}, {4, 0x03}, {10, 8}}), 0, {0, 0, 1, 4, 0, 0, 3, 0xE8});
    std::vector<uint8_t> now(size);
    usbsim_get_bytes(handle, "read.0x69", now.data(), static_cast<int>(size));
    EXPECT_EQ("00 00 03 e8", HexText(&now[4 + shift], 4));
    // Tag 11 exists in version 2 only: zeros after the head in version 1.
    const auto tag11 = d.Command(Block12(0xA8, {{3, 0x01}, {4, 0x0A}, {10, 8}}), 8);
    EXPECT_EQ(version == 1 ? "00 00 00 00" : HexText(&block[133], 4), HexText(&tag11.in[4], 4));
    // The whole-block SEND: its head's version byte 0 still makes a block of its length's version.
    const size_t sent = version == 1 ? 134 : 264, head = version == 1 ? 6 : 7;
    std::vector<uint8_t> write(sent, 0x5A);
    write[2] = 0;
    usbsim_set_value(handle, "nvm.ignore_writes", 1);
    d.Command(Block12(0xAA, {{4, 0x85}, {9, sizeHigh}, {10, static_cast<uint8_t>(sent & 0xFF)}}), 0, write);
    usbsim_get_bytes(handle, "read.0x69", now.data(), static_cast<int>(size));
    EXPECT_EQ(0xE8, now[7 + shift]);  // held back
    d.Command(Block12(0xAA, {{4, 0x85}, {9, sizeHigh}, {10, static_cast<uint8_t>(sent & 0xFF)}}), 0, write);
    usbsim_get_bytes(handle, "read.0x69", now.data(), static_cast<int>(size));
    EXPECT_EQ(HexText(&block[2], 2 + shift), HexText(&now[2], 2 + shift));  // the head of its version
    EXPECT_EQ(std::vector<uint8_t>(size - head + 2, 0x5A),
              std::vector<uint8_t>(now.begin() + 4 + shift, now.end()));
    EXPECT_EQ(0, usbsim_violations(handle));
    dev.reset();
  }
}

// READ 0xA0: the id, two unused bytes and the lamp state; SEND 0xA0 of 00 00 01 05 01 switches the
// lamp on, ready after the warm-up reads; any other block changes nothing; a "read.0xA0" item wins.
TEST_F(UsbSimCdb12, LampStateAndSwitchOn) {
  usbsim_set_value(handle, "lamp", 0);
  usbsim_set_value(handle, "lamp.warmup_reads", 2);
  Cdb12Device& d = Open();
  const auto lamp = [&] { return HexText(d.Command(Block12(0xA8, {{4, 0xA0}, {10, 5}}), 5).in); };
  EXPECT_EQ("12 34 00 00 00", lamp());
  d.Command(Block12(0xAA, {{4, 0xA0}, {10, 5}}), 0, {0x00, 0x00, 0x01, 0x05, 0x00});
  EXPECT_EQ("12 34 00 00 00", lamp());
  d.Command(Block12(0xAA, {{4, 0xA0}, {10, 5}}), 0, {0x00, 0x00, 0x01, 0x05, 0x01});
  EXPECT_EQ("12 34 00 00 02", lamp());
  EXPECT_EQ("12 34 00 00 02", lamp());
  EXPECT_EQ("12 34 00 00 01", lamp());
  const std::vector<uint8_t> item = {0, 0, 9, 9, 7};
  usbsim_set_bytes(handle, "read.0xA0", item.data(), 5);
  EXPECT_EQ("12 34 09 09 07", lamp());
  EXPECT_EQ(0, usbsim_violations(handle));
}

// READ 0xB2 of a feeder without its item: the job driver's duplex mode of "feeder.duplex" in
// byte 4 and the interleave unit in lines of the last window in bytes 5-6, as the job driver's
// models count it (they multiply it by the bytes per line); the feeder interleaves by "feeder.unit"
// bytes. A unit of part of a line is stated in the whole lines it holds, one at least; no window:
// one line.
TEST_F(UsbSimCdb12, DuplexModeStatesTheUnitInLinesOfTheWindow) {
  Cdb12Device& d = Open();
  const auto duplexMode = [&] { return HexText(d.Command(Block12(0xA8, {{4, 0xB2}, {10, 7}}), 7).in); };
  usbsim_set_value(handle, "feeder.duplex", 1);
  usbsim_set_value(handle, "feeder.pages", 1);
  EXPECT_EQ("12 34 00 00 01 00 01", duplexMode()) << "no window yet";
  std::vector<uint8_t> w(96, 0);
  const uint8_t head[] = {0x12, 0x34, 2, 0, 96, 0x01, 0x2C};
  memcpy(w.data(), head, sizeof head);
  w[37] = 0x01, w[38] = 0x2C;  // 300 bytes per line
  w[33] = 100;                 // 100 lines
  w[44] = 4;                   // duplex
  ASSERT_EQ("12 34 00", HexText(d.Command(Block12(0xE4, {{10, 96}}), 0, w).statusBytes));
  const struct {
    long scheme, unit;
    const char* reply;
  } cases[] = {
      {1, 0, "12 34 00 00 01 00 01"},             // unset: one line
      {1, 300, "12 34 00 00 01 00 01"},           // one line
      {2, 1200, "12 34 00 00 02 00 04"},          // four lines
      {3, 905, "12 34 00 00 03 00 03"},           // three lines and 5 bytes: three
      {1, 100, "12 34 00 00 01 00 01"},           // a third of a line: one
      {0, 600, "12 34 00 00 07 00 02"},           // a front and a rear READ in turn: mode 7
      {1, 300L * 70000, "12 34 00 00 01 ff ff"},  // beyond 16 bits: the largest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scheme) + " " + std::to_string(c.unit));
    usbsim_set_value(handle, "feeder.duplex", c.scheme);
    usbsim_set_value(handle, "feeder.unit", c.unit);
    EXPECT_EQ(c.reply, duplexMode());
  }
  const std::vector<uint8_t> item = {0, 0, 9, 9, 5, 0, 3};
  usbsim_set_bytes(handle, "read.0xB2", item.data(), 7);
  EXPECT_EQ("12 34 09 09 05 00 03", duplexMode()) << "the item stands first";
  EXPECT_EQ(0, usbsim_violations(handle));
}

// The feeder's demo sides in the form of the window data set, told by its bytes a pixel: colour
// and gray as the demo page of the window's pixels and lines; a JPEG transfer (transfer kind 3 at
// byte 45) as a JPEG stream of that page, its size in the sense, and READ 0x8B the stream's tables
// (quality 75 for compression argument 0) after the id, 1 and the block's length.
TEST_F(UsbSimCdb12, FeederDemoSidesInTheWindowsForm) {
  usbsim_set_value(handle, "feeder.demo", 1);
  Cdb12Device& d = Open();
  const uint32_t kPixels = 64, kLines = 48;
  const struct {
    const char* name;
    uint32_t bytesPerLine;
    uint8_t transferKind;
    int channels;
  } cases[] = {{"colour", 192, 0, 3}, {"gray", 64, 0, 1}, {"colour JPEG", 192, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_set_value(handle, "feeder.pages", 1);
    std::vector<uint8_t> w(96, 0);
    const uint8_t head[] = {0x12, 0x34, 2, 0, 96};
    memcpy(w.data(), head, sizeof head);
    w[30] = kPixels, w[34] = kLines, w[38] = static_cast<uint8_t>(c.bytesPerLine);
    w[44] = 1;  // feeder
    w[45] = c.transferKind;
    ASSERT_EQ("12 34 00", HexText(d.Command(Block12(0xE4, {{10, 96}}), 0, w).statusBytes));
    ASSERT_EQ("12 34 00", HexText(d.Command(Block12(0xE6), 0).statusBytes));  // takes the sheet
    const std::vector<uint8_t> page = MakeDemoPage(kPixels, kLines, c.channels, 1);
    if (c.transferKind == 0) {
      const uint32_t n = c.bytesPerLine * kLines;
      const auto r =
          d.Command(Block12(0xA8, {{9, static_cast<uint8_t>(n >> 8)}, {10, static_cast<uint8_t>(n)}}), n);
      EXPECT_EQ(page, r.in);
      continue;
    }
    const auto tables = d.Command(Block12(0xA8, {{4, 0x8B}, {10, 132}}), 132);
    ASSERT_EQ(132u, tables.in.size());
    EXPECT_EQ("12 34 01 84", HexText(std::vector<uint8_t>(tables.in.begin(), tables.in.begin() + 4)));
    const auto r = d.Command(Block12(0xA8, {{9, 0x40}}), 16384);
    EXPECT_EQ("12 34 02", HexText(r.statusBytes)) << "the page ends within the READ";
    const auto sense = d.Command(Block12(0xE3, {{10, 44}}), 44).in;
    ASSERT_EQ(44u, sense.size());
    const uint32_t valid = uint32_t{sense[11]} << 8 | sense[12];
    EXPECT_EQ(kPixels, uint32_t{sense[21]} << 8 | sense[22]);
    EXPECT_EQ(kLines, uint32_t{sense[25]} << 8 | sense[26]);
    ASSERT_LE(valid, r.in.size());
    const JpegDecoded decoded = DecodeWithLibjpeg(std::vector<uint8_t>(r.in.begin(), r.in.begin() + valid));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(int(kPixels), decoded.width);
    EXPECT_EQ(int(kLines), decoded.height);
    EXPECT_EQ(3, decoded.components);
    uint64_t sum = 0;
    for (size_t i = 0; i < page.size(); ++i)
      sum += static_cast<uint64_t>(std::abs(decoded.pixels[i] - page[i]));
    EXPECT_LE(double(sum) / page.size(), 16.0);
  }
  EXPECT_EQ(0, usbsim_violations(handle));
}

// The personality's command names, 16-bit data types, and its place before the rules.
TEST_F(UsbSimCdb12, NamesTypesAndDefaultsAreThePersonalitys) {
  EXPECT_EQ(0, usbsim_rule(handle, "on RESET: status 2"));
  EXPECT_EQ(-1, usbsim_rule(handle, "on START_SCAN: status 2"));  // not a command of this protocol
  EXPECT_EQ(-1, usbsim_rule(handle, "on READ: id sense 1"));
  uint8_t inquiry[200] = {};
  EXPECT_EQ(160, usbsim_get_bytes(handle, "inquiry", inquiry, sizeof inquiry));
  EXPECT_EQ(2, inquiry[2]);
  EXPECT_EQ(160, inquiry[4]);
  EXPECT_STREQ("USBSIM", reinterpret_cast<const char*>(inquiry) + ((inquiry[8] << 8) | inquiry[9]));
  EXPECT_STREQ("VIRTUAL SCANNER",
               reinterpret_cast<const char*>(inquiry) + ((inquiry[10] << 8) | inquiry[11]));
  EXPECT_STREQ("", reinterpret_cast<const char*>(inquiry) + ((inquiry[14] << 8) | inquiry[15]));
  EXPECT_EQ(-1, usbsim_get_bytes(handle, "nvm", inquiry, 1));  // no NVM by default
  EXPECT_EQ(0, usbsim_set_bytes(handle, "read.0xfffe", inquiry, 1));
  const int scsi = usbsim_add(0, 0, "scsi10");
  EXPECT_EQ(-1, usbsim_set_bytes(scsi, "read.0x100", inquiry, 1));  // one-byte data types there
}

TEST(UsbSimCdb12Scenario, PersonalityComesBeforeTheRules) {
  char path[] = "/tmp/usbsim-cdb12-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string good =
      "usbsim 1\n[device a]\npersonality cdb12\nread 0x1234 \"AB\"\non READ dt=0x1234: status 2\n"
      "[device b]\non READ: status 2\npersonality cdb12\n";
  ASSERT_EQ(static_cast<ssize_t>(good.size()), write(fd, good.data(), good.size()));
  close(fd);
  usbsim_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, usbsim_load(path));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, errors.find(":8: the personality must come before the device's rules"))
      << errors;
  EXPECT_EQ(std::string::npos, errors.find(":5:")) << errors;
  unlink(path);
  usbsim_reset();
}

// The image-path items: the 36-byte calibration information with the id, the calibration data
// behind a 5-byte head with the id (samples low byte first), the background raster without an id
// in the front-then-rear layout, and the lengths of the gamma, gain and matrix blocks.
TEST_F(UsbSimCdb12, CalibrationAndBackgroundItems) {
  std::vector<uint8_t> info(36, 0);
  info[5] = 2, info[6] = 2, info[7] = 3;  // W 2, 2 bytes a sample, 3 lines
  ASSERT_EQ(0, usbsim_set_bytes(handle, "calibration.format", info.data(), 36));
  const uint8_t columns[] = {0x34, 0x12, 0x78, 0x56, 1, 0, 2, 0, 3, 0, 4, 0};
  ASSERT_EQ(0, usbsim_set_bytes(handle, "calibration.columns", columns, sizeof columns));
  const uint8_t front[] = {1, 2, 3}, rear[] = {9};
  ASSERT_EQ(0, usbsim_set_bytes(handle, "background.front", front, 3));
  ASSERT_EQ(0, usbsim_set_bytes(handle, "background.rear", rear, 1));
  ASSERT_EQ(0, usbsim_set_value(handle, "background.layout", 3));
  Cdb12Device& d = Open();
  EXPECT_EQ("12 34 00 00 00 02 02 03",
            HexText(d.Command(Block12(0xA8, {{4, 0x60}, {10, 36}}), 36).in).substr(0, 23));
  EXPECT_EQ("12 34 00 00 00 34 12 78 56 34 12 78 56 34 12 78 56",
            HexText(d.Command(Block12(0xA8, {{4, 0x61}, {10, 17}}), 17).in));
  EXPECT_EQ("12 34 00 00 00 34 12 78 56 01 00 02 00 03 00 04 00",
            HexText(d.Command(Block12(0xA8, {{4, 0x62}, {10, 17}}), 17).in));
  EXPECT_EQ("01 02 03 09 09 09", HexText(d.Command(Block12(0xA8, {{4, 0x9B}, {10, 6}}), 6).in));
  const struct {
    uint8_t dataType;
    uint32_t length;
    bool accepted;
  } sends[] = {
      {0x81, 264, true}, {0x81, 520, true}, {0x81, 263, false}, {0x82, 11, true},
      {0x82, 13, false}, {0x83, 18, true},  {0x83, 17, false},
  };
  for (const auto& c : sends) {
    SCOPED_TRACE(std::to_string(c.dataType) + " " + std::to_string(c.length));
    const auto r = d.Command(Block12(0xAA, {{4, c.dataType},
                                            {9, static_cast<uint8_t>(c.length >> 8)},
                                            {10, static_cast<uint8_t>(c.length)}}),
                             0, std::vector<uint8_t>(c.length, 0));
    EXPECT_EQ(c.accepted ? "12 34 00" : "12 34 02", HexText(r.statusBytes));
    if (!c.accepted) d.Command(Block12(0xE3, {{10, 44}}), 44);  // the sense of the refusal
  }
}

}  // namespace
