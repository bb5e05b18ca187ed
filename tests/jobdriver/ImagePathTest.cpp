// The scanner's image-path set-up of a job on a simulated device: calibration (the information,
// the colour decision, the column means and gains worked by hand, the blocks and the dumps), the
// gamma blocks of each rule and the colour matrix, checked on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "EngineFaults.h"
#include "JobItemFixture.h"
#include "TempDir.h"
#include "jobdriver/ScanInitialImagePath.h"

namespace {

const char kReadInformation[] = "a8 12 34 00 60 00 00 00 00 00 24 00";

// The 36-byte calibration information: W, bytes per sample, L, state, flags and the three targets
// after the id and two unused bytes.
std::vector<uint8_t> Information(uint16_t width, uint8_t bps, uint8_t lines, uint8_t state, uint8_t flags,
                                 uint16_t r, uint16_t g, uint16_t b) {
  std::vector<uint8_t> f(36, 0);
  f[4] = width >> 8, f[5] = width & 0xFF, f[6] = bps, f[7] = lines, f[8] = state, f[9] = flags;
  const uint16_t t[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) f[13 + 2 * i] = t[i] >> 8, f[14 + 2 * i] = t[i] & 0xFF;
  return f;
}

std::vector<uint8_t> LE16s(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b;
  for (uint16_t x : v) b.push_back(x & 0xFF), b.push_back(x >> 8);
  return b;
}

// A calibration block as sent: its head (length 2W + 7, channel) and the gains low byte first.
std::string GainBlock(uint8_t channel, const std::vector<uint16_t>& gains) {
  const uint32_t length = 2 * static_cast<uint32_t>(gains.size()) + 7;
  std::vector<uint8_t> b = {0, 0,      0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                            0, channel};
  for (uint8_t x : LE16s(gains)) b.push_back(x);
  return HexText(b);
}

std::vector<SimRecord> Sends(int device, uint8_t dataType) {
  std::vector<SimRecord> out;
  for (const SimRecord& r : SimExchanges(device))
    if (r.command[0] == 0xAA && r.command[4] == dataType) out.push_back(r);
  return out;
}

class JobCalibration : public JobItemTest {
 protected:
  void Scanner(const std::vector<uint8_t>& information, const std::vector<uint16_t>& columns) {
    SetBytes("calibration.format", information);
    SetBytes("calibration.columns", LE16s(columns));
  }
  void Calibrate(std::vector<Device_Features> features, const SCANPARAMETER_UNION& p) {
    features.push_back(19);
    Open(features);
    Job(p);
  }
  std::vector<std::string> GainBlocks() const {
    std::vector<std::string> out;
    for (const SimRecord& r : Sends(device, 0x82)) out.push_back(HexText(r.dataOut));
    return out;
  }
  SCANPARAMETER_UNION Gray(uint8_t filter = 0) const {
    SCANPARAMETER_UNION p = JobItemParameter(kModeGray, 8);
    p.ColorFilter = filter;
    return p;
  }
  SCANPARAMETER_UNION Color() const { return JobItemParameter(kModeColor, 24); }
};

TEST_F(JobCalibration, StateThreeNeedsNoCalibration) {
  ScopedDriverLog log(1);
  Calibrate({}, Gray());
  Scanner(Information(4, 2, 3, 3, 0, 200, 200, 200), {51200, 51200, 51200, 51200});
  EXPECT_TRUE(DoCalibration(item, nullptr));
  EXPECT_EQ(std::vector<std::string>{kReadInformation}, SimCommandBlocks(device));
  EXPECT_TRUE(log.Has("=>There is no need to do calibration."));
  EXPECT_TRUE(log.Has("<=DoCalibration ret=1"));
}

// The colour decision picks READ 0x62 or 0x61; both read bytes per sample x L x W + 5 bytes.
TEST_F(JobCalibration, TheColourDecisionPicksTheDataRead) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t filter;
    std::vector<Device_Features> features;
    uint8_t flags;
    bool color;
  } cases[] = {
      {"colour", kModeColor, 0, {}, 0, true},
      {"colour with a filter", kModeColor, 1, {}, 0, true},
      {"gray", kModeGray, 0, {}, 0x08, false},
      {"gray, feature 26", kModeGray, 0, {26}, 0, true},
      {"gray, feature 26, filter 1", kModeGray, 1, {26}, 0, false},
      {"gray, feature 25 and flag 3", kModeGray, 0, {25}, 0x08, true},
      {"gray, feature 25 without flag 3", kModeGray, 0, {25}, 0, false},
      {"gray, feature 25 and flag 3, filter 2", kModeGray, 2, {25}, 0x08, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    SCANPARAMETER_UNION p = JobItemParameter(c.mode, c.mode == kModeColor ? 24 : 8);
    p.ColorFilter = c.filter;
    Calibrate(c.features, p);
    // W 4, 2 bytes a sample, 6 lines: 53 bytes.
    Scanner(Information(4, 2, 6, 0, c.flags, 200, 200, 200), std::vector<uint16_t>(12, 51200));
    EXPECT_TRUE(DoCalibration(item, nullptr));
    const std::vector<std::string> blocks = SimCommandBlocks(device);
    ASSERT_EQ(3u, blocks.size());
    EXPECT_EQ(kReadInformation, blocks[0]);
    EXPECT_EQ(c.color ? "a8 12 34 00 62 00 00 00 00 00 35 00" : "a8 12 34 00 61 00 00 00 00 00 35 00",
              blocks[1]);
    EXPECT_EQ("aa 12 34 00 82 00 00 00 00 00 0f 00", blocks[2]);
    delete pManager;
    pManager = nullptr;
  }
}

// Gains worked by hand from target x 2^22 / value: 200 against 51200 is 16384 (1.0), a higher
// value stays 16384, 25600 gives 32768, a zero column (counted as 1) 65535.
TEST_F(JobCalibration, GrayGainsAreExact) {
  Calibrate({}, Gray());
  Scanner(Information(4, 2, 3, 0, 0, 999, 200, 999), {51200, 60000, 25600, 0});
  EXPECT_TRUE(DoCalibration(item, nullptr));
  EXPECT_EQ(std::vector<std::string>{GainBlock(2, {16384, 16384, 32768, 65535})}, GainBlocks());
}

// A target of 1024 or more overflows 32 bits once multiplied by 2^22: 1024 against 65535 is
// 65537, the largest gain, not the unity a wrapped product would give.
TEST_F(JobCalibration, LargeTargetsDoNotWrap) {
  Calibrate({}, Gray());
  Scanner(Information(2, 2, 3, 0, 0, 0, 1024, 0), {65535, 65535});
  EXPECT_TRUE(DoCalibration(item, nullptr));
  EXPECT_EQ(std::vector<std::string>{GainBlock(2, {65535, 65535})}, GainBlocks());
}

// Gray takes the red target with filter 1, blue with 3, green otherwise: 64, 128 and 32 against
// 12800 give 20971, 41943 and 10485 (raised to 16384).
TEST_F(JobCalibration, TheFilterChoosesTheGrayTarget) {
  const struct {
    uint8_t filter;
    uint16_t gain;
  } cases[] = {{0, 41943}, {1, 20971}, {2, 41943}, {3, 16384}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.filter));
    usbsim_reset();
    Calibrate({}, Gray(c.filter));
    Scanner(Information(1, 2, 3, 0, 0, 64, 128, 32), {12800});
    EXPECT_TRUE(DoCalibration(item, nullptr));
    EXPECT_EQ(std::vector<std::string>{GainBlock(2, {c.gain})}, GainBlocks());
    delete pManager;
    pManager = nullptr;
  }
}

// Colour columns are R, G, B of each pixel; the gains go channel by channel. With flag bit 0 three
// blocks (channels 0, 1, 2), else one with channel 2 and the red gains. Flag bit 4 alone changes
// nothing.
TEST_F(JobCalibration, ColourGainsGoOutChannelByChannel) {
  // Targets 200, 100, 50 against 51200 and 25600: 16384/32768, 16384 (8192 raised)/16384, ...
  const std::vector<uint16_t> columns = {51200, 25600, 12800, 25600, 51200, 6400};
  const std::vector<uint16_t> red = {16384, 32768}, green = {16384, 16384}, blue = {16384, 32768};
  for (uint8_t flags : {0x01, 0x00, 0x10, 0x11}) {
    SCOPED_TRACE(static_cast<int>(flags));
    usbsim_reset();
    Calibrate({}, Color());
    Scanner(Information(2, 2, 3, 0, flags, 200, 100, 50), columns);
    EXPECT_TRUE(DoCalibration(item, nullptr));
    if (flags & 1) {
      EXPECT_EQ((std::vector<std::string>{GainBlock(0, red), GainBlock(1, green), GainBlock(2, blue)}),
                GainBlocks());
    } else {
      EXPECT_EQ(std::vector<std::string>{GainBlock(2, red)}, GainBlocks());
    }
    delete pManager;
    pManager = nullptr;
  }
}

// A red target of 0 computes no colour gains: unity throughout.
TEST_F(JobCalibration, NoRedTargetSendsUnity) {
  Calibrate({}, Color());
  Scanner(Information(2, 2, 3, 0, 0x01, 0, 100, 50), {100, 100, 100, 100, 100, 100});
  EXPECT_TRUE(DoCalibration(item, nullptr));
  EXPECT_EQ((std::vector<std::string>{GainBlock(0, {16384, 16384}), GainBlock(1, {16384, 16384}),
                                      GainBlock(2, {16384, 16384})}),
            GainBlocks());
}

// L = 30: 10 lines a channel, the tenth counting (the trimmed mean keeps the last sample), a low
// outlier left out. Red 0: nine 16384 and 16454 give (6 x 16384 + 16454) / 7 = 16394, and 256 x
// 2^22 / 16394 = 65496; green 0 has a 0 in row 0 that the mean leaves out: 128 x 2^22 / 16384.
TEST_F(JobCalibration, ThirtyLinesAreTenAChannelWithRobustMeans) {
  Calibrate({}, Color());
  Scanner(Information(2, 2, 30, 0, 0x01, 256, 128, 64), std::vector<uint16_t>(6, 16384));
  SetBytes("calibration.outliers", LE16s({9, 0, 16454, 0, 1, 0}));
  EXPECT_TRUE(DoCalibration(item, nullptr));
  EXPECT_EQ("a8 12 34 00 62 00 00 00 00 00 7d 00", SimCommandBlocks(device)[1]);
  EXPECT_EQ((std::vector<std::string>{GainBlock(0, {65496, 65535}), GainBlock(1, {32768, 32768}),
                                      GainBlock(2, {16384, 16384})}),
            GainBlocks());
}

TEST_F(JobCalibration, FailuresReturnFalse) {
  struct Case {
    const char* name;
    const char* rule;
    size_t blocks;
  } cases[] = {
      {"information READ", "on READ dt=0x60: fail data EIO", 1},
      {"data READ", "on READ dt=0x62: fail data EIO", 2},
      {"data READ check", "on READ dt=0x62: status 2 sense key=3 asc=0x80 ascq=0x01",
       3},  // with REQUEST SENSE
      {"second block", "on SEND dt=0x82 #2: fail data EIO", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    Calibrate({}, Color());
    Scanner(Information(2, 2, 3, 0, 0x01, 200, 200, 200), std::vector<uint16_t>(6, 51200));
    Rule(c.rule);
    EXPECT_FALSE(DoCalibration(item, nullptr));
    EXPECT_EQ(c.blocks, SimCommandBlocks(device).size());
    // The bus object keeps the command's status: a failed transfer is a system error.
    if (strstr(c.rule, "EIO")) {
      EXPECT_EQ(kJobSystemError, item->pIo->GetLongStatus());
    } else {
      EXPECT_NE(0, item->pIo->GetLongStatus());
    }
    delete pManager;
    pManager = nullptr;
  }
}

TEST_F(JobCalibration, OutOfMemoryGivesItsStatus) {
  Calibrate({}, Gray());
  Scanner(Information(2, 2, 3, 0, 0, 200, 200, 200), {51200, 51200});
  ScopedEngineAllocFailure fail(0);
  EXPECT_FALSE(DoCalibration(item, nullptr));
  EXPECT_EQ(kJobOutOfMemory, item->lStatusLong);
  EXPECT_EQ(std::vector<std::string>{kReadInformation}, SimCommandBlocks(device));
}

// ---- Dumps ----

uint32_t U16At(const std::string& s, size_t at) {
  uint16_t v;
  memcpy(&v, s.data() + at, 2);
  return v;
}
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return v;
}

struct CaliHeader {
  uint32_t bits, lines, width, lineBytes, dataBytes, flags;
};

void ExpectHeader(const std::string& file, const CaliHeader& h) {
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ("CALI", file.substr(0, 4));
  EXPECT_EQ(3u, U16At(file, 4));
  EXPECT_EQ(h.bits, U16At(file, 6));
  EXPECT_EQ(h.lines, U16At(file, 8));
  EXPECT_EQ(h.width, U16At(file, 10));
  EXPECT_EQ(3 * h.width, U16At(file, 12));
  EXPECT_EQ(h.lineBytes, U16At(file, 14));
  EXPECT_EQ(h.dataBytes, U32At(file, 16));
  EXPECT_EQ(h.flags, U32At(file, 20));
  EXPECT_EQ(std::string(11, '\0'), file.substr(24, 11));  // W is 16 bits: its high half is 0
  EXPECT_EQ(std::string(9, '\0'), file.substr(35, 9));
}

// Level 2: the data and the gains, files replaced by each calibration (a second run leaves the
// same sizes); level 1: the gains only.
TEST_F(JobCalibration, DumpsCarryTheCaliHeader) {
  for (uint32_t level : {2u, 1u}) {
    SCOPED_TRACE(level);
    ScopedDriverLog log(level);
    usbsim_reset();
    Calibrate({}, Color());
    Scanner(Information(2, 2, 3, 0, 0x01, 200, 200, 200), {51200, 25600, 51200, 51200, 51200, 51200});
    EXPECT_TRUE(DoCalibration(item, nullptr));
    EXPECT_TRUE(DoCalibration(item, nullptr));
    const auto read = [&](const char* name) { return ReadFileText(log.Folder().file(name)); };
    EXPECT_EQ(level >= 2, FileExists(log.Folder().file("Cali.Raw")));
    if (level >= 2) {
      EXPECT_EQ("CaliRaw\nbyte per pixel = 2\nWidth = 2\nLength = 3\n", read("CaliRaw.txt"));
      EXPECT_EQ(12u, read("Cali.Raw").size());
      const std::string h = read("CaliH.Raw");
      EXPECT_EQ(44u + 12u, h.size());
      ExpectHeader(h, {16, 1, 2, 4, 12, 1});
      EXPECT_EQ(read("Cali.Raw"), h.substr(44));
    }
    EXPECT_EQ(HexText(LE16s({16384, 16384})),
              HexText(reinterpret_cast<const uint8_t*>(read("CaliR.Raw").data()), 4));
    EXPECT_EQ(4u, read("CaliG.Raw").size());
    EXPECT_EQ(HexText(LE16s({32768, 16384})),
              HexText(reinterpret_cast<const uint8_t*>(read("CaliG.Raw").data()), 4));
    EXPECT_EQ(4u, read("CaliB.Raw").size());
    const std::string f = read("CaliF.Raw");
    EXPECT_EQ(44u + 12u, f.size());
    ExpectHeader(f, {16, 1, 2, 4, 12, 0});
    EXPECT_EQ(read("CaliR.Raw") + read("CaliG.Raw") + read("CaliB.Raw"), f.substr(44));
    delete pManager;
    pManager = nullptr;
  }
}

// A gray calibration of one-byte samples: its header says 3 channels of 8 bits and each sample is
// written three times; after one block the coefficient file repeats its W gains three times.
TEST_F(JobCalibration, GrayDumpsRepeatEachSample) {
  ScopedDriverLog log(2);
  Calibrate({}, Gray());
  Scanner(Information(2, 1, 3, 0, 0x01, 200, 200, 200), {0x1100, 0x2200});
  EXPECT_TRUE(DoCalibration(item, nullptr));
  const auto read = [&](const char* name) { return ReadFileText(log.Folder().file(name)); };
  EXPECT_EQ(std::string("\x11\x22\x11\x22\x11\x22", 6), read("Cali.Raw"));
  const std::string h = read("CaliH.Raw");
  ExpectHeader(h, {8, 3, 2, 2, 18, 1});
  EXPECT_EQ(std::string("\x11\x11\x11\x22\x22\x22\x11\x11\x11\x22\x22\x22\x11\x11\x11\x22\x22\x22", 18),
            h.substr(44));
  EXPECT_FALSE(FileExists(log.Folder().file("CaliG.Raw")));
  const std::string f = read("CaliF.Raw");
  ExpectHeader(f, {16, 1, 2, 4, 12, 0});
  EXPECT_EQ(read("CaliR.Raw") + read("CaliR.Raw") + read("CaliR.Raw"), f.substr(44));
}

// ---- Gamma ----

class JobGamma : public JobItemTest {
 protected:
  // Tables 0 to 7 filled with 16 k, 16 k + 1, ...
  void FillStore() {
    for (uint32_t k = 0; k < 8; ++k) FillGammaTable(k, static_cast<uint8_t>(16 * k));
  }
};

TEST_F(JobGamma, TheRulesChooseChannelsAndTables) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t filter;
    std::vector<Device_Features> features;
    std::vector<std::pair<uint8_t, uint8_t>> blocks;  // channel, table
  } cases[] = {
      {"gray, filter 2", kModeGray, 2, {}, {{1, 2}}},
      {"gray, filter 1", kModeGray, 1, {}, {{0, 1}}},
      {"gray, no filter", kModeGray, 0, {}, {{0, 1}, {1, 2}, {2, 3}}},
      {"colour", kModeColor, 0, {}, {{0, 1}, {1, 2}, {2, 3}}},
      {"colour, filter 3", kModeColor, 3, {}, {{0, 1}, {1, 2}, {2, 3}}},
      {"JPEG colour, filter 2", kModeJpegColor4, 2, {}, {{0, 1}, {1, 2}, {2, 3}}},
      {"YCC 4:2:2, feature 6", kModeYcc422, 0, {6}, {{0, 4}, {1, 4}, {2, 4}}},
      {"YCC 4:2:0, feature 6, filter 1", kModeYcc420, 1, {6}, {{0, 4}, {1, 4}, {2, 4}}},
      {"YCC 4:2:2 without feature 6", kModeYcc422, 2, {}, {{0, 1}, {1, 2}, {2, 3}}},
      {"colour, feature 6", kModeColor, 0, {6}, {{0, 1}, {1, 2}, {2, 3}}},
      {"colour, feature 43", kModeColor, 0, {43}, {{0, 4}, {1, 4}, {2, 4}}},
      {"gray, filter 3, feature 43", kModeGray, 3, {43}, {{2, 4}}},
      {"gray, filter 3, feature 27", kModeGray, 3, {27}, {{0, 3}, {1, 3}, {2, 3}}},
      {"gray, no filter, feature 27", kModeGray, 0, {27}, {{0, 1}, {1, 2}, {2, 3}}},
      {"refused filter 7 counts as none", kModeGray, 7, {}, {{0, 1}, {1, 2}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    std::vector<Device_Features> features = c.features;
    features.push_back(19);
    Open(features);
    SCANPARAMETER_UNION p = JobItemParameter(c.mode, c.mode == kModeGray ? 8 : 24);
    p.ColorFilter = c.filter;
    Job(p);
    FillStore();
    EXPECT_TRUE(DoSendGammaTable(item));
    const std::vector<SimRecord> sends = Sends(device, 0x81);
    ASSERT_EQ(c.blocks.size(), sends.size());
    for (size_t i = 0; i < sends.size(); ++i) {
      EXPECT_EQ("aa 12 34 00 81 00 00 00 00 01 08 00", HexText(sends[i].command));
      const uint8_t head[8] = {0, 0, 1, 1, 8, 0, c.blocks[i].first, 8};
      std::vector<uint8_t> expected(8 + 256);
      memcpy(expected.data(), head, 8);
      memcpy(expected.data() + 8, GammaTable(c.blocks[i].second), 256);
      EXPECT_EQ(HexText(expected), HexText(sends[i].dataOut)) << i;
    }
    delete pManager;
    pManager = nullptr;
  }
}

// Feature 33 inverts every table byte; 512-byte tables make 520-byte blocks.
TEST_F(JobGamma, InversionAndLargeTables) {
  Open({19, 33}, JobInquiryBuilder().gamma512(true));
  ASSERT_EQ(2048, item->wGammaSetSize);
  SCANPARAMETER_UNION p = JobItemParameter(kModeGray, 8);
  p.ColorFilter = 2;
  Job(p);
  FillGammaTable(2, 7, 3);
  EXPECT_TRUE(DoSendGammaTable(item));
  const std::vector<SimRecord> sends = Sends(device, 0x81);
  ASSERT_EQ(1u, sends.size());
  EXPECT_EQ("aa 12 34 00 81 00 00 00 00 02 08 00", HexText(sends[0].command));
  std::vector<uint8_t> expected = {0, 0, 1, 2, 8, 0, 1, 8};
  for (uint32_t i = 0; i < 512; ++i) expected.push_back(static_cast<uint8_t>(~(7 + 3 * i)));
  EXPECT_EQ(HexText(expected), HexText(sends[0].dataOut));
}

TEST_F(JobGamma, AFailedSendStopsTheList) {
  Open({19});
  Job(JobItemParameter(kModeColor, 24));
  Rule("on SEND dt=0x81 #2: fail data EIO");
  EXPECT_FALSE(DoSendGammaTable(item));
  EXPECT_EQ(2u, Sends(device, 0x81).size());
}

// ---- Colour matrix ----

TEST_F(JobGamma, TheColourMatrixOfEachTransfer) {
  const char* kYcc = "01 2a 02 4a 00 72 01 f4 11 a2 10 51 10 a8 11 4b 01 f4";
  const char* kIdentity = "04 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 04 00";
  const char* kGray = "01 2a 02 4a 00 72 01 2a 02 4a 00 72 01 2a 02 4a 00 72";
  const struct {
    const char* name;
    uint32_t mode;
    uint8_t filter;
    const char* block;
  } cases[] = {
      {"YCC 4:2:2", kModeYcc422, 0, kYcc},  {"YCC 4:2:0 with a filter", kModeYcc420, 2, kYcc},
      {"colour", kModeColor, 0, kIdentity}, {"gray with a filter", kModeGray, 1, kIdentity},
      {"gray", kModeGray, 0, kGray},        {"JPEG colour", kModeJpegColor3, 0, kGray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    Open({19});
    SCANPARAMETER_UNION p = JobItemParameter(c.mode, c.mode == kModeGray ? 8 : 24);
    p.ColorFilter = c.filter;
    Job(p);
    EXPECT_TRUE(DoSendYCCMatrix(item));
    const std::vector<SimRecord> sends = Sends(device, 0x83);
    ASSERT_EQ(1u, sends.size());
    EXPECT_EQ("aa 12 34 00 83 00 00 00 00 00 12 00", HexText(sends[0].command));
    EXPECT_EQ(c.block, HexText(sends[0].dataOut));
    delete pManager;
    pManager = nullptr;
  }
}

}  // namespace
