// The push buttons, the raw-data and flash services against the simulator's READ store and SEND
// capture, and the entry points without a function.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DeviceServices.h"
#include "zelkapi_CCD.h"
#include "zelkapi_button.h"
#include "zelkapi_scan.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A model whose flash holds another sensor type.
class SensorType3Model : public TestModel {
 public:
  // ReadFlashRAMData puts this value into byte 3 of its READ block, so a model returning 3 makes
  // the change visible there.
  uint8_t GetFlashRAMCCDType() override { return 3; }
};

class ButtonRawDataTest : public DeviceServicesTest {
 protected:
  // These globals keep their values from one test to the next, so each test starts with them
  // cleared and with blUsePRNU at 0.
  void SetUp() override {
    DeviceServicesTest::SetUp();
    blAPJobWorking = 0;
    memset(SavedRawDataControl, 0, sizeof SavedRawDataControl);
    memset(struControlRawData, 0, sizeof struControlRawData);
    memset(struRawDataFormat, 0, sizeof struRawDataFormat);
    memset(PrnuRawDataFormat, 0, sizeof PrnuRawDataFormat);
    blUsePRNU = 0;
  }
  void TearDown() override {
    blAPJobWorking = 0;
    // Leaves the flag at 1, not at the 0 used inside this fixture, so a test run afterwards
    // without this set-up sees 1.
    blUsePRNU = 1;
    DeviceServicesTest::TearDown();
  }
  void SetItem(const std::string& name, const Bytes& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name.c_str(), bytes.data(), static_cast<int>(bytes.size())))
        << usbsim_error();
  }
  // The host's raw-data control record: first word 0x1234, bytes 2 to 7, the offset, the format
  // and mode codes.
  static Bytes Control(int32_t offset, uint8_t format, uint8_t modeCode) {
    // The offset is copied in the host's byte order. The driver turns it, and the first word, into
    // wire order when it sends its blocks.
    Bytes c(32, 0);
    c[0] = 0x34;
    c[1] = 0x12;
    for (int i = 2; i < 8; ++i) c[i] = static_cast<uint8_t>(0xB0 + i);
    memcpy(c.data() + 8, &offset, 4);
    c[16] = format;
    c[17] = modeCode;
    return c;
  }
};

TEST_F(ButtonRawDataTest, InitialButtonFromTheScannersInquiry) {
  const struct {
    uint8_t byte50;
    BUTTONINFO expected;
  } cases[] = {{0x40, {3, 4, 0, {}}}, {0xBF, {0, 0, 0, {}}}};
  // Bit 0x40 of byte 50 decides the result. Byte 92 is 4 both times, yet 0xBF, which has every bit
  // but that one, must give all zeros.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte50);
    const InquiryBuilder inquiry = InquiryBuilder().byte(50, c.byte50).byte(92, 4);
    ASSERT_EQ(0, usbsim_set_bytes(device, "inquiry", inquiry.data(), 165));
    usbsim_log_clear(device);
    BUTTONINFO info;
    // The filler shows up any field the call leaves unwritten, because memcmp covers the whole
    // structure.
    memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(1, InitialButton(&info));
    EXPECT_EQ(0, memcmp(&c.expected, &info, sizeof info));
    const std::vector<std::string> blocks = Blocks();
    ASSERT_EQ(2u, blocks.size());
    // The inquiry is done in two steps: 5 bytes first, then 0xa5, which is the full 165 bytes
    // stored above.
    EXPECT_EQ("12 00 00 00 05", blocks[0].substr(0, 14));
    EXPECT_EQ("12 00 00 00 a5", blocks[1].substr(0, 14));
  }
  Rule(std::string("on INQUIRY: ") + kFailingOutcome);
  BUTTONINFO info;
  EXPECT_EQ(0, InitialButton(&info));
  ExpectBusFailure();
}

TEST_F(ButtonRawDataTest, PushButtonsAndTheirTwoNoOps) {
  READBUTTONINDEX buttons;
  memset(&buttons, 0xEE, sizeof buttons);
  ASSERT_EQ(1, ReadPushButton(&buttons));
  EXPECT_EQ(Bytes(16, 0), Bytes(buttons.bState, buttons.bState + 16));
  // The same result is expected while a job is marked as working, and the log must show that none
  // of these calls reached the device.
  blAPJobWorking = 1;
  memset(&buttons, 0xEE, sizeof buttons);
  ASSERT_EQ(1, ReadPushButton(&buttons));
  EXPECT_EQ(Bytes(16, 0), Bytes(buttons.bState, buttons.bState + 16));
  EXPECT_EQ(1, ResetPushButton());
  EXPECT_EQ(1, CheckPushButton());
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(ButtonRawDataTest, ShadingCalibrationSendsTheControlAndOffsetBlocks) {
  // The offset travels as sign and magnitude in bytes 2 to 4, high byte first. 300 is 0x00012C;
  // -300 is the same with the top bit set, 80 01 2C. The largest magnitude, 0x7FFFFF, becomes FF
  // FF FF when negative. Mode codes 0 and 5 arrive unchanged in byte 11, while 1, 2 and 7 arrive
  // as 1.
  const struct {
    int32_t offset;
    uint8_t modeCode;
    Bytes offsetBlock;
    uint8_t byte11;
  } cases[] = {
      {-300, 7, {0, 0, 0x80, 0x01, 0x2C, 0, 0, 0}, 1},
      {300, 5, {0, 0, 0x00, 0x01, 0x2C, 0, 0, 0}, 5},
      {0x123456, 0, {0, 0, 0x12, 0x34, 0x56, 0, 0, 0}, 0},
      {-0x7FFFFF, 1, {0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0}, 1},
      {0, 2, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(1, SendRawDataControl(Control(c.offset, 2, c.modeCode).data()));
    EXPECT_EQ(0, blUsePRNU);
    // Cleared here so that the indices passed to Sent below count from the calibration's own
    // blocks.
    usbsim_log_clear(device);
    ASSERT_EQ(1, ShadingCalibration(9));
    EXPECT_EQ((std::vector<std::string>{SendBlock(0x93, 0, 16), SendBlock(0x88, 0, 8)}), Blocks());
    // The first word is turned from 34 12 to 12 34 and bytes 2 to 7 are copied as they are. Then
    // follow the format, the argument 9, a 1 and the translated mode code.
    EXPECT_EQ((Bytes{0x12, 0x34, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 2, 9, 1, c.byte11, 0, 0, 0, 0}),
              Sent(0));
    EXPECT_EQ(c.offsetBlock, Sent(1));
  }
  // Fails the second block alone: the call must return 0 although the control block before it went
  // through.
  Rule(std::string("on SEND dt=0x88: ") + kFailingOutcome);
  EXPECT_EQ(0, ShadingCalibration(1));
  ExpectBusFailure();
}

TEST_F(ButtonRawDataTest, WithPrnuShadingCalibrationReadsTheRawDataFormat) {
  // With this model and format 4 the control call switches blUsePRNU on; the test above, with
  // format 2 and the default model, leaves it off.
  UseModel({37});
  ASSERT_EQ(1, SendRawDataControl(Control(-300, 4, 7).data()));
  EXPECT_EQ(1, blUsePRNU);
  Bytes format(32);
  for (int i = 0; i < 32; ++i) format[i] = static_cast<uint8_t>(i + 1);
  SetItem("read.0x99", format);
  ASSERT_EQ(1, ShadingCalibration(9));
  // The offset block is missing on this path. A 32-byte READ of the raw-data format takes its
  // place after the control block.
  EXPECT_EQ((std::vector<std::string>{SendBlock(0x93, 0, 16), ReadBlock(0x99, 0x0A0D, 32)}), Blocks());
  const Bytes control = {0x12, 0x34, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 4, 9, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(control, Sent(0));
  // The control is also kept in its wire form, and ReadRawData later takes the format from byte 8
  // of this copy.
  EXPECT_EQ(control, Bytes(struControlRawData, struControlRawData + 16));
  Bytes host = format;
  // The first five 16-bit words change to host order, so 01 02 becomes 02 01. Bytes 10 to 31 stay
  // as they were read.
  for (int at : {0, 2, 4, 6, 8}) std::swap(host[at], host[at + 1]);
  EXPECT_EQ(host, Bytes(PrnuRawDataFormat, PrnuRawDataFormat + 32));
  EXPECT_EQ(host, Bytes(struRawDataFormat, struRawDataFormat + 32));
}

TEST_F(ButtonRawDataTest, FlashInformationWithPrnu) {
  blUsePRNU = 1;
  const uint16_t pixels = 2592;
  // The pixel count is the first word of the saved format, in host order, and every expected line
  // length derives from it.
  memcpy(PrnuRawDataFormat, &pixels, 2);
  // With 2592 pixels, formats 0 and 1 take one bit per pixel (2592 / 8 = 324), 2 and 5 one byte
  // (2592), and 3 and 4 three bytes (7776).
  const struct {
    uint8_t format;
    uint32_t lineBytes;
  } cases[] = {{0, 324}, {1, 324}, {2, 2592}, {3, 7776}, {4, 7776}, {5, 2592}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    SavedRawDataControl[16] = c.format;
    uint8_t info[40] = {};
    // A bit set beforehand shows that the call adds 0x04 to this byte without clearing it: 0x01
    // becomes 0x05.
    info[1] = 0x01;
    ASSERT_EQ(1, ReadFlashRAMInfo(info));
    uint32_t size, line;
    memcpy(&size, info + 6, 4);
    memcpy(&line, info + 10, 4);
    EXPECT_EQ(1, info[0]);
    EXPECT_EQ(0x05, info[1]);
    EXPECT_EQ(0xAABBCCu, size);
    EXPECT_EQ(c.lineBytes, line);
  }
  // Everything came from the saved globals, so with PRNU no command goes to the scanner.
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(ButtonRawDataTest, FlashInformationFromTheScanner) {
  // Bytes 6 to 9 hold the size with the high byte first; the 0x77 elsewhere shows which bytes pass
  // through unchanged.
  Bytes info(40, 0x77);
  info[6] = 0x00;
  info[7] = 0x12;
  info[8] = 0x34;
  info[9] = 0x56;
  SetItem("read.0x6A", info);
  SetItem("read.0x70", {0x03, 0xE8, 2, 9});  // 1000 pixels, 2 bytes per channel
  uint8_t out[40] = {};
  ASSERT_EQ(1, ReadFlashRAMInfo(out));
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0x6A, 0x0A0D, 40), ReadBlock(0x70, 0x0A0D, 32)}), Blocks());
  uint32_t size, line;
  memcpy(&size, out + 6, 4);
  memcpy(&line, out + 10, 4);
  EXPECT_EQ(2, out[0]);
  EXPECT_EQ(0x77 | 0x04, out[1]);
  EXPECT_EQ(0x123456u, size);
  // 1000 pixels, three channels and 2 bytes per channel give 1000 * 3 * 2 = 6000 bytes per line.
  EXPECT_EQ(6000u, line);
  EXPECT_EQ(0x77, out[2]);
  EXPECT_EQ(0x77, out[39]);
  // The second READ fails here, and that alone must make the whole call return 0.
  Rule(std::string("on READ dt=0x70: ") + kFailingOutcome);
  EXPECT_EQ(0, ReadFlashRAMInfo(out));
  ExpectBusFailure();
}

// READ 0x6B with the sensor type in byte 3 and the default qualifier.
std::string FlashRead(uint8_t sensorType, uint32_t length) {
  std::string block = ReadBlock(0x6B, 0x0A0D, length);
  char type[3];
  snprintf(type, sizeof type, "%02x", sensorType);
  block.replace(9, 2, type);
  return block;
}

// A length of 70000 splits into 32768, 32768 and 4464 bytes. The simulator answers each READ from
// the start of its stored item, so the piece placed at 65536 is expected to repeat the first 4464
// bytes.
TEST_F(ButtonRawDataTest, FlashDataInPiecesWithTheModelsSensorType) {
  Bytes flash(70000);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i % 251);
  SetItem("read.0x6B", Bytes(flash.begin(), flash.begin() + 32768));
  Bytes out(70000, 0xEE);
  ASSERT_EQ(1, ReadFlashRAMData(out.data(), 70000));
  EXPECT_EQ((std::vector<std::string>{FlashRead(0, 32768), FlashRead(0, 32768), FlashRead(0, 4464)}),
            Blocks());
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 100), Bytes(out.begin(), out.begin() + 100));
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 4464), Bytes(out.begin() + 65536, out.end()));

  SensorType3Model typed;
  // The global now points at a local object, so it has to be set back to the fixture's model
  // before the test returns.
  pScanner = &typed;
  usbsim_log_clear(device);
  ASSERT_EQ(1, ReadFlashRAMData(out.data(), 100));
  EXPECT_EQ((std::vector<std::string>{FlashRead(3, 100)}), Blocks());
  // The first failing piece ends the read.
  Rule(std::string("on READ dt=0x6B #2: ") + kFailingOutcome);
  usbsim_log_clear(device);
  EXPECT_EQ(0, ReadFlashRAMData(out.data(), 70000));
  ExpectBusFailure();
  EXPECT_EQ(3u, Blocks().size());  // two READs and the REQUEST SENSE
  pScanner = model.get();
}

TEST_F(ButtonRawDataTest, FlashWritesInPiecesWithTheQualifier) {
  // A length of zero succeeds without any command, even with a null buffer.
  ASSERT_EQ(1, WriteFlashRAMData(nullptr, 0, 5));
  EXPECT_TRUE(Blocks().empty());
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(1, WriteFlashRAMData(data.data(), 70000, 5));
  EXPECT_EQ((std::vector<std::string>{SendBlock(0x86, 5, 32768), SendBlock(0x86, 5, 32768),
                                      SendBlock(0x86, 5, 4464)}),
            Blocks());
  // Sent(2) is the short last piece, which starts at 2 * 32768 = 65536. The qualifier 5 is the
  // same on all three pieces.
  EXPECT_EQ(Bytes(data.begin() + 65536, data.end()), Sent(2));
  EXPECT_EQ(Bytes(data.begin() + 32768, data.begin() + 65536), Sent(1));
}

TEST_F(ButtonRawDataTest, RawDataReadAndColourPlanesPacked) {
  Bytes raw(40);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  SetItem("read.0x9A", raw);
  Bytes out(40, 0xEE);
  ASSERT_EQ(1, ReadRawData(out.data(), 40));
  EXPECT_EQ(raw, out);
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0x9A, 0x0A0D, 40)}), Blocks());

  // Format 4 on a scanner with INQUIRY byte 94 bit 6: 2 lines of 4 pixels as three planes each.
  ScopedInquiry inquiry(InquiryBuilder().setBits(94, 0x40));
  struControlRawData[8] = 4;
  struControlRawData[10] = 2;
  const uint16_t pixels = 4;
  memcpy(struRawDataFormat, &pixels, 2);
  ASSERT_EQ(1, ReadRawData(out.data(), 40));
  // Starts as a copy of the raw bytes because packing covers only the first 2 * 4 * 3 = 24 of the
  // 40; the rest must come through unchanged.
  Bytes expected = raw;
  // Each 12-byte line goes from three planes of 4 bytes to three bytes per pixel. Pixel 0 of the
  // first line takes raw bytes 0, 4 and 8, pixel 1 takes 1, 5 and 9.
  for (int line = 0; line < 2; ++line)
    for (int p = 0; p < 4; ++p)
      for (int c = 0; c < 3; ++c) expected[line * 12 + p * 3 + c] = raw[line * 12 + c * 4 + p];
  EXPECT_EQ(expected, out);

  // A pack region beyond the length is refused before any READ.
  usbsim_log_clear(device);
  // The packed region needs 24 bytes, so a length of 20 is too short.
  EXPECT_EQ(0, ReadRawData(out.data(), 20));
  ExpectStatus(151, 2005);
  EXPECT_TRUE(Blocks().empty());
  // With PRNU the flash data are this raw read.
  blUsePRNU = 1;
  ASSERT_EQ(1, ReadFlashRAMData(out.data(), 40));
  EXPECT_EQ(expected, out);
  // The READ has type 0x9A, not the flash type 0x6B, and the result is packed as before.
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0x9A, 0x0A0D, 40)}), Blocks());
}

TEST_F(ButtonRawDataTest, UltraSonicRawDataAndInfraredBaseValue) {
  // Three bytes are stored for a request of six; the missing ones must arrive as zeros and not as
  // the 0xEE filler.
  SetItem("read.0x9C", {1, 2, 3});
  Bytes out(6, 0xEE);
  ASSERT_EQ(1, ReadUltraSonicRawData(out.data(), 6));
  EXPECT_EQ((Bytes{1, 2, 3, 0, 0, 0}), out);
  ASSERT_EQ(1, EraseIRBaseValue());
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0x9C, 0x0A0D, 6), SendBlock(0xA3, 0, 8)}), Blocks());
  // Sent takes a block's position in the whole log, so the erase is number 1 although it is the
  // first SEND.
  EXPECT_EQ(Bytes(8, 0), Sent(1));
}

TEST_F(ButtonRawDataTest, EntryPointsWithoutAFunction) {
  uint8_t first = 0xEE, second = 0xEE;
  uint8_t accessories[6];
  memset(accessories, 0xEE, sizeof accessories);
  // std::function lets plain functions and lambdas that capture local buffers sit in the same
  // table.
  const struct {
    const char* name;
    std::function<int()> call;
    int result;
  } cases[] = {
      {"SendOpticalUnitControl", SendOpticalUnitControl, 0},
      {"SaveFirmDebug", SaveFirmDebug, 0},
      {"GetLCD_String", [&] { return GetLCD_String(&first, &second); }, 1},
      {"SetLCD_String", SetLCD_String, 0},
      {"SetConvolution", SetConvolution, 0},
      {"LeadingSideEdge", LeadingSideEdge, 0},
      {"DoPaperFeed", DoPaperFeed, 0},
      {"WriteAsicRegister", WriteAsicRegister, 0},
      {"SendAsicRegister", SendAsicRegister, 1},
      {"ReadAsicRegister", ReadAsicRegister, 0},
      {"DownLoadFirmware", DownLoadFirmware, 0},
      {"DetectFirmwareStatus", DetectFirmwareStatus, 0},
      {"ReadPRNURaw", ReadPRNURaw, 0},
      {"ReadCaliFormat", ReadCaliFormat, 0},
      {"GetRawDataInfo", GetRawDataInfo, 0},
      {"DetectOtherAccessories", [&] { return DetectOtherAccessories(accessories, 4); }, 1},
  };
  // A recognisable status set beforehand: each call must leave it alone, whether it returns 0 or
  // 1.
  SetErrorStatus(1, 2);
  pIo = nullptr;  // they need no device
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, c.call());
    ExpectStatus(1, 2);
  }
  EXPECT_EQ(0, first);
  EXPECT_EQ(0, second);
  // The length passed was 4, so four bytes are cleared and the two behind them keep the filler.
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0xEE, 0xEE}), Bytes(accessories, accessories + 6));
  EXPECT_EQ(0, usbsim_exchange_count(device));
}

}  // namespace
