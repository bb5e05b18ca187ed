// The single-model driver's scan parameter against the scanner simulator: the commands of
// SetScanParameter, the device copy of the host's request, the SET WINDOW bytes and the failures.
#include <initializer_list>

#include "FixedClock.h"
#include "SingleDriverFixture.h"
#include "TempDir.h"
#include "ZelkClock.h"
#include "apiprocess.h"
#include "scanparameter.h"

namespace {

class ScanParameterTest : public SingleDriverTest {
 protected:
  // A fresh simulator and driver, and a scanner 2550 pixels wide with the calibration items.
  void Fresh() {
    usbsim_reset();
    ResetSingleDriverState();
    AttachPaperScanner(2550);
  }
  // The 79 bytes of the last SET WINDOW.
  std::vector<uint8_t> WindowSent() const {
    const std::vector<SimRecord> exchanges = Exchanges();
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it)
      if (it->command[0] == 0x24) return it->dataOut;
    return {};
  }
};

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (isxdigit(static_cast<unsigned char>(text[i])) && isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      ++i;
    }
  return bytes;
}

const char kInquiry5[] = "12 00 00 00 05 00 00 00 00 00";
const char kInquiry165[] = "12 00 00 00 a5 00 00 00 00 00";
const char kNvmRead[] = "28 00 69 00 0a 0d 00 00 80 00";
const char kSetWindow[] = "24 00 00 00 00 00 00 00 4f 00";
const char kFormatRead[] = "28 00 60 00 0a 0d 00 00 20 00";

TEST_F(ScanParameterTest, TheCommandsInOrderAt300And600Dpi) {
  for (const auto& c : {std::make_pair(300, "28 00 62 00 0a 0d 07 8f 00 00"),
                        std::make_pair(600, "28 00 62 00 0a 0d 0f 1e 00 00")}) {
    SCOPED_TRACE(c.first);
    Fresh();
    const tagScanParameter p = SingleParameter(static_cast<uint16_t>(c.first), 2550, 300);
    EXPECT_EQ(1, SetScanParameter(&p));
    EXPECT_EQ(0, gErrCode);
    EXPECT_EQ((std::vector<std::string>{kInquiry5, kInquiry165, kNvmRead, kSetWindow, kFormatRead, c.second}),
              Blocks());
    EXPECT_EQ(79u, WindowSent().size());
    EXPECT_EQ(0, memcmp(&gCopyParameter, &p, sizeof p));
    EXPECT_EQ(2550, scannermaxwidth);
    EXPECT_EQ(0, usbsim_violations(device));
  }
}

// Every failed transfer of the three gives 2004, unless the scanner's sense explained it: its code
// stays (the first such code when several failed); all three are sent.
TEST_F(ScanParameterTest, AFailedTransferGives2004OrTheScannersCode) {
  const struct {
    std::vector<const char*> rules;
    int32_t code;
  } kCases[] = {
      {{"SET_WINDOW: status 8"}, 2004},
      {{"READ dt=0x60: status 8"}, 2004},
      {{"READ dt=0x62: fail data EIO"}, 2004},
      {{"READ dt=0x62: check 0x8001"}, 2013},
      {{"SET_WINDOW: check 0x2600"}, 2005},
      {{"SET_WINDOW: check 0x2600", "READ dt=0x62: status 8"}, 2005},
      {{"SET_WINDOW: status 8", "READ dt=0x60: check 0x8003"}, 2015},
      {{"SET_WINDOW: check 0x8004"}, 0},  // the end-of-page sense is no failure
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rules[0]);
    Fresh();
    for (const char* rule : c.rules) Rule(rule);
    const tagScanParameter p = SingleParameter(300, 2550, 300);
    EXPECT_EQ(c.code == 0 ? 1 : 0, SetScanParameter(&p));
    if (c.code != 0) {
      EXPECT_EQ(c.code, gErrCode);
    }
    std::vector<std::string> blocks;
    for (const std::string& block : Blocks())
      if (block.rfind("03 ", 0) != 0) blocks.push_back(block);  // not the REQUEST SENSE of a check
    ASSERT_EQ(6u, blocks.size());
    EXPECT_EQ(kSetWindow, blocks[3]);
    EXPECT_EQ(0u, blocks[5].find("28 00 62"));
    // The copies keep the new values.
    EXPECT_EQ(312, gSaveScanParameter.LineNum);
  }
}

// Without a buffer for the calibration data: 152, and no READ 0x62. An XRes of 0 is refused
// with 2005 before the window.
TEST_F(ScanParameterTest, NoCalibrationBufferAndAZeroResolutionAreRefused) {
  Fresh();
  SetScanAllocator([](size_t) -> void* { return nullptr; });
  tagScanParameter p = SingleParameter(300, 2550, 300);
  EXPECT_EQ(0, SetScanParameter(&p));
  EXPECT_EQ(152, gErrCode);
  EXPECT_EQ((std::vector<std::string>{kInquiry5, kInquiry165, kNvmRead, kSetWindow, kFormatRead}), Blocks());
  SetScanAllocator(nullptr);

  Fresh();
  p.XRes = 0;
  EXPECT_EQ(0, SetScanParameter(&p));
  EXPECT_EQ(2005, gErrCode);
  EXPECT_EQ((std::vector<std::string>{kInquiry5, kInquiry165, kNvmRead}), Blocks());

  Fresh();
  EXPECT_EQ(0, SetScanParameter(nullptr));
  EXPECT_EQ(2005, gErrCode);
  EXPECT_TRUE(Blocks().empty());
}

// While a scan runs the ability read and the busy check refuse with 162; the host's record is
// still copied.
TEST_F(ScanParameterTest, DuringAScanItRefusesWith162) {
  Fresh();
  lScanFlag = 1;
  const tagScanParameter p = SingleParameter(200, 1000, 300);
  EXPECT_EQ(0, SetScanParameter(&p));
  EXPECT_EQ(162, gErrCode);
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(200, gCopyParameter.XRes);
}

// The host's mode -> the scanner's mode, bits and filter, and the conversions of ReadScan. Every
// case starts with all four flags set, so that none of an earlier request stays.
TEST_F(ScanParameterTest, TheModeTable) {
  const struct {
    uint8_t mode, bits, filter;
    uint8_t deviceMode, deviceBits, deviceFilter;
    uint8_t bw, halftone, trueGray, oneChannel;
  } cases[] = {
      {0, 1, 0, 4, 24, 1, 1, 0, 0, 1},  {0, 1, 3, 4, 24, 3, 1, 0, 0, 1}, {1, 1, 0, 4, 24, 0, 0, 1, 1, 0},
      {1, 1, 2, 4, 24, 2, 0, 1, 0, 1},  {2, 8, 0, 4, 24, 0, 0, 0, 1, 0}, {2, 16, 1, 4, 24, 1, 0, 0, 0, 1},
      {4, 24, 0, 4, 24, 0, 0, 0, 0, 0}, {0, 8, 0, 0, 8, 0, 0, 0, 0, 0},  {6, 48, 2, 6, 48, 2, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " bits " << int(c.bits) << " filter "
                                    << int(c.filter));
    Fresh();
    bitBW = bitHafltone = bitTrueGray = bitOneChanelGray = 1;
    tagScanParameter p = SingleParameter(300, 2550, 300);
    p.ScanMode = c.mode;
    p.BitPerPixel = c.bits;
    p.ColorFilter = c.filter;
    p.HTPatternNo = 2;  // a halftone request names its pattern
    EXPECT_EQ(1, SetScanParameter(&p));
    const tagScanParameter& d = gSaveScanParameter;
    EXPECT_EQ(c.deviceMode, d.ScanMode);
    EXPECT_EQ(c.deviceBits, d.BitPerPixel);
    EXPECT_EQ(c.deviceFilter, d.ColorFilter);
    EXPECT_EQ((std::vector<int>{c.bw, c.halftone, c.trueGray, c.oneChannel}),
              (std::vector<int>{bitBW, bitHafltone, bitTrueGray, bitOneChanelGray}));
    EXPECT_EQ(c.mode, sacdimension.ScanMode);
    EXPECT_EQ(c.bits, sacdimension.BitPerPixel);
  }
}

// Resolution, pixels, lines and length of the device copy, and the geometry copy's factors.
TEST_F(ScanParameterTest, ResolutionPixelsAndLines) {
  const struct {
    uint16_t xres, lineNum, length;
    uint16_t deviceRes, pixels, lines, deviceLength;
  } cases[] = {
      {300, 1000, 3000, 300, 2550, 1012, 4012},
      {301, 1000, 3000, 600, 5100, 2004, 5004},
      {150, 1000, 3000, 300, 2550, 2012, 5012},
      {200, 999, 3000, 300, 2550, 1508, 4508},
      {1200, 4000, 3000, 600, 5100, 2012, 5012},
      {600, 7016, 3508, 600, 5100, 7028, 10536},
      {75, 1, 10, 300, 2550, 16, 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xres << " dpi, " << c.lineNum << " lines");
    Fresh();
    tagScanParameter p = SingleParameter(c.xres, 2550, 300);
    p.Left = 40;
    p.LineNum = c.lineNum;
    p.Length = c.length;
    EXPECT_EQ(1, SetScanParameter(&p));
    const tagScanParameter& d = gSaveScanParameter;
    EXPECT_EQ(c.deviceRes, d.XRes);
    EXPECT_EQ(c.deviceRes, d.YRes);
    EXPECT_EQ(0, d.Left);
    EXPECT_EQ(c.pixels, d.PixelNum);
    EXPECT_EQ(c.lines, d.LineNum);
    EXPECT_EQ(c.deviceLength, d.Length);
    EXPECT_EQ(40, sacdimension.Left);
    EXPECT_EQ(c.xres, sacdimension.XRes);
    EXPECT_DOUBLE_EQ(double(c.xres) / c.deviceRes, sacdimension.scale);
    EXPECT_DOUBLE_EQ(double(c.deviceRes) / c.xres, sacdimension.inverse);
  }
}

// The over-scan widths (INQUIRY 136-137 and 140-141) count only after GeneralOperation on a
// scanner whose INQUIRY byte 128 has bit 4.
TEST_F(ScanParameterTest, OverScanWidthsCountOnlyAfterGeneralOperation) {
  const struct {
    uint8_t byte128;
    bool generalOperation;
    uint16_t xres, pixels;
  } cases[] = {
      {0x10, false, 300, 2550}, {0x10, false, 600, 5100}, {0x10, true, 300, 2650},
      {0x10, true, 600, 5300},  {0x00, true, 300, 2550},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 128 " << int(c.byte128) << " general " << c.generalOperation
                                    << " " << c.xres);
    inquiry.byte(128, c.byte128).be16(136, 40).be16(140, 60);
    Fresh();
    if (c.generalOperation) {
      uint8_t out[2];
      GeneralOperation(1, 1, 3, 1, out);
    }
    const tagScanParameter p = SingleParameter(c.xres, 2550, 300);
    EXPECT_EQ(1, SetScanParameter(&p));
    EXPECT_EQ(c.pixels, gSaveScanParameter.PixelNum);
    EXPECT_EQ(c.pixels == 2550 || c.pixels == 5100 ? 2550u : 2650u, FullDeviceWidth());
  }
}

// Two parameter sets, whole SET WINDOW data on the wire.
TEST_F(ScanParameterTest, GoldenWindows) {
  tagScanParameter a = SingleParameter(300, 2550, 3300);
  a.RExposure = 0x0A0B;
  a.GExposure = 0x0C0D;
  a.BExposure = 0x0E0F;
  a.byBackgroundLines = 5;
  a.byPagesThisJob = 2;
  a.UltraSonicIntension = 7;
  a.wPaperLength = 0x1234;
  tagScanParameter b = SingleParameter(400, 1200, 1500);
  b.ScanMode = 2;
  b.BitPerPixel = 8;
  b.ColorFilter = 2;
  b.HTPatternNo = 3;
  b.ExtScanParam = 0x40;
  b.Left = 30;
  b.Top = 60;
  b.LineNum = 1000;
  const struct {
    const char* name;
    tagScanParameter parameter;
    const char* window;
  } cases[] = {
      {"300-dpi colour", a,
       "00 00 00 00 00 00 00 47 "
       "00 00 01 2c 01 2c 00 00 00 00  00 00 00 00 00 00 27 d8 00 00  67 50 80 80 80 05 08 00 00 03 "
       "00 00 00 00 12 34 00 00 00 00  ff 1d 60 ff 00 1d e2 0c f0 00  00 0a 0b 0c 0d 0e 0f 00 00 00 "
       "00 05 02 00 07 00 00 00 00 00  00"},
      {"400-dpi grey, area halved", b,
       "00 00 00 00 00 00 00 47 "
       "00 00 02 58 02 58 00 00 00 00  00 00 00 1e 00 00 02 58 00 00  05 e2 80 80 80 05 08 00 00 03 "
       "00 00 00 00 00 00 00 00 00 00  ff 1d 60 ff 00 3b c4 05 e8 00  00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 00  00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    EXPECT_EQ(1, SetScanParameter(&c.parameter));
    EXPECT_EQ(HexText(Hex(c.window)), HexText(WindowSent()));
  }
}

// The window descriptor of chosen device copies: the area with and without ExtScanParam bit 6,
// byte 42 by mode and filter, the image composition and bits, and the bytes per line split over
// bytes 45-46 and 59.
TEST(WindowDescriptor, FieldsOfChosenCopies) {
  const struct {
    uint8_t mode, bits, filter;
    uint16_t ext, pixels;
    uint8_t b25, b26, b42;
    uint32_t width, bytesPerLine;
    uint16_t pattern;
  } cases[] = {
      {4, 24, 0, 0x00, 2550, 5, 8, 0x60, 10200, 7650, 0},  {4, 24, 0, 0x40, 2550, 5, 8, 0x60, 1275, 7650, 0},
      {4, 24, 0, 0xFF40, 2550, 5, 8, 0x60, 1275, 7650, 0}, {0, 1, 0, 0, 2550, 0, 1, 0x70, 10200, 318, 0},
      {2, 8, 0, 0, 2550, 2, 8, 0x70, 10200, 2550, 0},      {2, 8, 1, 0, 2550, 2, 8, 0x48, 10200, 2550, 0},
      {2, 8, 2, 0, 2550, 2, 8, 0x50, 10200, 2550, 0},      {2, 8, 3, 0, 2550, 2, 8, 0x58, 10200, 2550, 0},
      {2, 8, 4, 0, 2550, 2, 8, 0x40, 10200, 2550, 0},      {1, 1, 0, 0, 2550, 1, 1, 0x40, 10200, 318, 3},
      {6, 48, 0, 0, 30000, 5, 16, 0x40, 10200, 180000, 0}, {3, 12, 0, 0, 100, 0, 8, 0x40, 10200, 150, 0},
      {4, 16, 0, 0, 2550, 5, 16, 0x60, 10200, 5100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " bits " << int(c.bits) << " filter "
                                    << int(c.filter) << " ext " << c.ext);
    tagScanParameter copy = SingleParameter(300, 2550, 300);
    copy.ScanMode = c.mode;
    copy.BitPerPixel = c.bits;
    copy.ColorFilter = c.filter;
    copy.ExtScanParam = c.ext;
    copy.PixelNum = c.pixels;
    copy.HTPatternNo = 3;
    copy.UltraSonicIntension = 0x5A;
    uint8_t d[71];
    memset(d, 0xEE, sizeof d);
    EXPECT_EQ(0x5A, GetWindowDescriptor(d, copy));
    EXPECT_EQ(c.width, GetBE32(d + 14));
    EXPECT_EQ(c.b25, d[25]);
    EXPECT_EQ(c.b26, d[26]);
    EXPECT_EQ(c.b42, d[42]);
    EXPECT_EQ(c.pattern, GetBE16(d + 27));
    EXPECT_EQ(c.bytesPerLine & 0xFFFF, GetBE16(d + 45));
    EXPECT_EQ(c.bytesPerLine >> 16, d[59]);
  }
}

// From level 7 the calibration data goes to "2580_96_1_%d%d%d_Rawdata.raw" (300 dpi) or
// "2580_192_1_..." (600 dpi) with the local time, 1359 at 13:05:09.
TEST_F(ScanParameterTest, LevelSevenDumpsTheCalibrationData) {
  SetZelkLocalTimeSource(FixedServicesClock);
  for (const int level : {6, 7}) {
    TempDir folder;
    for (const auto& c : {std::make_pair(300, "2580_96_1_1359_Rawdata.raw"),
                          std::make_pair(600, "2580_192_1_1359_Rawdata.raw")}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " " << c.second);
      Fresh();
      gDebugLevel = level;
      snprintf(DebugFilePath, sizeof DebugFilePath, "%s", folder.slash().c_str());
      const tagScanParameter p = SingleParameter(static_cast<uint16_t>(c.first), 2550, 300);
      EXPECT_EQ(1, SetScanParameter(&p));
      const std::string path = folder.file(c.second);
      ASSERT_EQ(level == 7, FileExists(path));
      if (level < 7) continue;
      const std::string dump = ReadFileText(path);
      ASSERT_EQ(c.first == 300 ? 495360u : 990720u, dump.size());
      EXPECT_EQ(char(0x80), dump[0]);
    }
  }
  SetZelkLocalTimeSource(nullptr);
}

}  // namespace
