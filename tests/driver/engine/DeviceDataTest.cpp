// Calibration, the gamma tables and the colour matrix against the scanner simulator, checked on
// the wire: command blocks, the data sent and its order.
#include <gtest/gtest.h>

#include <numeric>

#include "DeviceStepFixture.h"
#include "EngineFaults.h"
#include "ScanDeviceData.h"

namespace {

// The READ that fetches the format. Its length bytes 00 00 20 are 32, the size of the block that
// Format builds. Every run starts with it, and it is the only command when calibration is skipped.
const char kReadFormat[] = "28 00 60 00 0a 0d 00 00 20 00";
enum : uint16_t { kPreview = 0x4000 };

// The 32-byte calibration format: width, bytes per sample, lines, state, flags, three targets.
std::vector<uint8_t> Format(uint16_t width, uint8_t bps, uint8_t lines, uint8_t state, uint8_t flags,
                            uint16_t r, uint16_t g, uint16_t b) {
  // Bytes that are not set below, 6 to 8 and 15 to 31, stay zero.
  std::vector<uint8_t> f(32, 0);
  // Multi-byte fields of the format are big-endian, so width 6 becomes 00 06. The samples and the
  // gains are little-endian, which is why those go through LE16s instead.
  f[0] = width >> 8, f[1] = width & 0xFF, f[2] = bps, f[3] = lines, f[4] = state, f[5] = flags;
  const uint16_t t[3] = {r, g, b};
  // The targets fill bytes 9 to 14 in the order red, green, blue: a green target of 0x0400 puts 04
  // at byte 11 and 00 at byte 12.
  for (int i = 0; i < 3; ++i) f[9 + 2 * i] = t[i] >> 8, f[10 + 2 * i] = t[i] & 0xFF;
  return f;
}

// One outlier record of the simulator: row, sample position, value.
std::vector<uint16_t> Outlier(uint16_t row, uint16_t position, uint16_t value) {
  return {row, position, value};
}

class CalibrationTest : public DeviceStepTest {
 protected:
  // The columns are the samples of one row, and the simulator repeats them for each row: one value
  // per pixel for gray, three interleaved values (red, green, blue) for colour. The 12-row test
  // below passes just two values.
  void Scanner(const std::vector<uint8_t>& format, const std::vector<uint16_t>& columns) {
    SetBytes("calibration.format", format);
    SetBytes("calibration.columns", LE16s(columns));
  }
};

TEST_F(CalibrationTest, TheStateDecidesWhetherToCalibrate) {
  // Outside preview, states 1 and 2 calibrate; in preview only state 1 does. State 3 skips in
  // both.
  struct Case {
    const char* name;
    uint16_t ext;
    uint8_t state;
    bool calibrates;
  } cases[] = {
      {"state 3 outside preview", 0, 3, false},   {"state 1 outside preview", 0, 1, true},
      {"state 2 outside preview", 0, 2, true},    {"state 1 in preview", kPreview, 1, true},
      {"state 2 in preview", kPreview, 2, false}, {"state 3 in preview", kPreview, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each case, since the block counts below cover everything sent since
    // the last clear.
    usbsim_log_clear(device);
    Job(ScanParameterBuilder().mode(2, 8).ext(c.ext));
    Scanner(Format(2, 2, 1, c.state, 0, 0x20, 0x20, 0x20), {0x2000, 0x2000});
    // Skipping is a success too, so the return value cannot tell the two outcomes apart; the
    // commands sent do.
    EXPECT_TRUE(DoCalibration(&gNewScanParameter));
    std::vector<std::string> blocks = SimCommandBlocks(device);
    if (!c.calibrates) {
      EXPECT_EQ(blocks, std::vector<std::string>{kReadFormat});
    } else {
      ASSERT_EQ(blocks.size(), 3u);
      EXPECT_EQ(blocks[0], kReadFormat);
      // 2 pixels of 2 bytes on 1 line make the length 4. The gains sent next are also 4 bytes, one
      // 16-bit gain for each pixel.
      EXPECT_EQ(blocks[1], "28 00 61 00 0a 0d 00 00 04 00");
      EXPECT_EQ(blocks[2], "2a 00 82 00 00 02 00 00 04 00");
    }
  }
}

TEST_F(CalibrationTest, TheLayoutPicksTheDataTypeAndLength) {
  // Type 0x62 is used for colour, and for gray without a filter when the model has feature 27, or
  // feature 26 together with flag 3 (0x08). The other cases read type 0x61. The length is width x
  // bytes x lines for both types, because the line count of a colour read already covers its three
  // channels.
  struct Case {
    const char* name;
    uint8_t mode, filter;
    std::vector<Device_Features> features;
    uint8_t flags;
    const char* dataRead;
  } cases[] = {
      {"colour", 4, 0, {}, 0, "28 00 62 00 0a 0d 00 00 24 00"},
      {"gray without features", 2, 0, {}, 0, "28 00 61 00 0a 0d 00 00 24 00"},
      {"gray, feature 27, no filter", 2, 0, {27}, 0, "28 00 62 00 0a 0d 00 00 24 00"},
      {"gray, feature 27, filter 1", 2, 1, {27}, 0, "28 00 61 00 0a 0d 00 00 24 00"},
      {"gray, feature 26, flag 3", 2, 0, {26}, 0x08, "28 00 62 00 0a 0d 00 00 24 00"},
      {"gray, feature 26, no flag 3", 2, 0, {26}, 0, "28 00 61 00 0a 0d 00 00 24 00"},
      {"gray, feature 26, flag 3, filter 2", 2, 2, {26}, 0x08, "28 00 61 00 0a 0d 00 00 24 00"},
      {"lineart, flag 3 without feature 26", 0, 0, {}, 0x08, "28 00 61 00 0a 0d 00 00 24 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_log_clear(device);
    UseModel(c.features);
    Job(ScanParameterBuilder().mode(c.mode, 8).filter(c.filter));
    // width 6, 2 bytes a sample, 3 lines: 36 bytes
    Scanner(Format(6, 2, 3, 0, c.flags, 0x20, 0x20, 0x20), std::vector<uint16_t>(18, 0x2000));
    EXPECT_TRUE(DoCalibration(&gNewScanParameter));
    std::vector<std::string> blocks = SimCommandBlocks(device);
    // Stops here if the data READ is missing, because the next line indexes it.
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[1], c.dataRead);
  }
}

// Gains by the rule: target x 2^22 / mean, at least 0x4000, at most 0xFFFF.
uint16_t ExpectedGain(uint32_t target, uint32_t mean) {
  // Targets are on an 8-bit scale and means on a 16-bit one, so 2^22 is that factor of 2^8 times
  // the unity gain 0x4000 (2^14). Target 0x20 with mean 0x2000 gives 2^27 / 2^13 = 0x4000. The
  // product is taken in 64 bits because it passes 32 bits from target 1024. A zero mean counts as
  // 1.
  uint64_t g = (uint64_t(target) << 22) / (mean ? mean : 1);
  // Target 0x10 with mean 0x2000 gives 0x2000 and is raised to 0x4000; target 0x40 with mean
  // 0x0100 gives 0x100000 and is cut to 0xFFFF.
  return g < 0x4000 ? 0x4000 : g > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(g);
}

TEST_F(CalibrationTest, ColourGainsGoOutAsThreePlanesOrTheRedTable) {
  // Pixel 0 matches every target; pixel 1 has a red gain below unity, a green gain of 2 and a
  // blue gain above the largest. 1-byte samples: the simulator sends the high byte.
  const std::vector<uint16_t> columns = {0x1000, 0x2000, 0x4000, 0x2000, 0x1000, 0x0100};
  // The red samples are columns 0 and 3, green 1 and 4, blue 2 and 5. The expected means are on
  // the 16-bit scale although one byte per sample is sent, so a received 0x10 has to count as
  // 0x1000.
  const std::vector<uint8_t> red = LE16s({ExpectedGain(0x10, 0x1000), ExpectedGain(0x10, 0x2000)});
  const std::vector<uint8_t> green = LE16s({ExpectedGain(0x20, 0x2000), ExpectedGain(0x20, 0x1000)});
  const std::vector<uint8_t> blue = LE16s({ExpectedGain(0x40, 0x4000), ExpectedGain(0x40, 0x0100)});
  // Literal bytes pin the helper itself, so that a slip in ExpectedGain cannot agree with the same
  // slip in the driver. Gains are little-endian: 0x4000 is 00 40.
  ASSERT_EQ(red, (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x40}));
  ASSERT_EQ(green, (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x80}));
  ASSERT_EQ(blue, (std::vector<uint8_t>{0x00, 0x40, 0xFF, 0xFF}));
  Job(ScanParameterBuilder().mode(4, 24));

  // Flag 0 set asks for three planes, sent with qualifiers 0, 1 and 2. The 3 lines are one row of
  // three channels, which makes the read 2 x 1 x 3 = 6 bytes.
  Scanner(Format(2, 1, 3, 0, 0x01, 0x10, 0x20, 0x40), columns);
  EXPECT_TRUE(DoCalibration(&gNewScanParameter));
  EXPECT_EQ(Sends(0x82), (std::vector<Sent>{{0, red}, {1, green}, {2, blue}}));
  EXPECT_EQ(Blocks(0x28)[1], "28 00 62 00 0a 0d 00 00 06 00");

  usbsim_log_clear(device);
  Scanner(Format(2, 1, 3, 0, 0x00, 0x10, 0x20, 0x40), columns);
  EXPECT_TRUE(DoCalibration(&gNewScanParameter));
  // With flag 0 clear one table goes out. It holds the red gains but carries qualifier 2, the
  // number that belongs to blue in the three-plane form.
  EXPECT_EQ(Sends(0x82), (std::vector<Sent>{{2, red}}));
}

TEST_F(CalibrationTest, APlaneIsSentOnlyAfterThePreviousOneSucceeded) {
  Job(ScanParameterBuilder().mode(4, 24));
  Scanner(Format(2, 1, 3, 0, 0x01, 0x10, 0x20, 0x40), std::vector<uint16_t>(6, 0x1000));
  // Fails the second gain SEND only. The refused command is still logged, so two entries mean that
  // the third plane was never tried.
  Rule("on SEND dt=0x82 #2: status 2 sense key=4 asc=0x44");
  EXPECT_FALSE(DoCalibration(&gNewScanParameter));
  std::vector<Sent> sent = Sends(0x82);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].qualifier, 1);
}

TEST_F(CalibrationTest, RobustMeansLeaveOutliersAndZeroColumnsGetTheLargestGain) {
  // Gray, 12 rows of 2 pixels; column 0 is 0x2000 but for three outliers in rows 0 to 2, which
  // the mean leaves out; column 1 is all zeros.
  Job(ScanParameterBuilder().mode(2, 8).filter(2));
  Scanner(Format(2, 2, 12, 0, 0, 0x01, 0x20, 0x03), {0x2000, 0x0000});
  std::vector<uint16_t> outliers;
  // Three is the number left out of twelve values, one low and two high, the same split as in
  // BubbleSortTest. None is in the last row, because the last value always counts in the mean.
  for (auto o : {Outlier(0, 0, 0x0001), Outlier(1, 0, 0xF000), Outlier(2, 0, 0xE000)})
    outliers.insert(outliers.end(), o.begin(), o.end());
  SetBytes("calibration.outliers", LE16s(outliers));
  EXPECT_TRUE(DoCalibration(&gNewScanParameter));
  // Column 0 averages 0x2000 and gets 0x20 x 2^22 / 0x2000 = 0x4000. Column 1 has mean 0, which
  // counts as 1, so its gain hits the upper limit.
  EXPECT_EQ(Sends(0x82), (std::vector<Sent>{{2, {0x00, 0x40, 0xFF, 0xFF}}}));
}

TEST_F(CalibrationTest, TheFilterChoosesTheGrayTarget) {
  struct Case {
    uint8_t filter;
    // Filters 1, 2 and 3 take the red, green and blue target and give 0x8000, 0x4000 and 0xC000.
    // Filter 0 takes green, like filter 2.
    uint16_t gain;  // for the mean 0x2000
  } cases[] = {{1, ExpectedGain(0x40, 0x2000)},
               {2, ExpectedGain(0x20, 0x2000)},
               {3, ExpectedGain(0x60, 0x2000)},
               {0, ExpectedGain(0x20, 0x2000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.filter));
    usbsim_log_clear(device);
    UseModel({27});
    Job(ScanParameterBuilder().mode(2, 8).filter(c.filter));
    // With feature 27 and no filter, gray would be read in the three-channel layout, so this case
    // needs a model without it.
    if (c.filter == 0) UseModel({});  // gray layout without feature 27
    Scanner(Format(1, 2, 4, 0, 0, 0x40, 0x20, 0x60), {0x2000});
    EXPECT_TRUE(DoCalibration(&gNewScanParameter));
    EXPECT_EQ(Sends(0x82), (std::vector<Sent>{{2, LE16s({c.gain})}}));
  }
}

// Faults of the calibration step that are mended: the gain table is always allocated and starts
// at unity, and the product target x 2^22 does not wrap for targets from 1024.
TEST_F(CalibrationTest, MendedGainTable) {
  struct Case {
    const char* name;
    uint8_t mode, flags;
    uint16_t red, gray;  // red target (colour) or green target (gray)
    uint16_t column;
    std::vector<uint8_t> sent;
  } cases[] = {
      {"flag 4 without flag 0 still has a table", 4, 0x10, 0x10, 0x10, 0x1000, {0x00, 0x40}},
      {"a zero red target sends unity gains", 4, 0x00, 0, 0x10, 0x0100, {0x00, 0x40}},
      {"target 1024 does not wrap", 2, 0x00, 0, 0x400, 0x8000, {0xFF, 0xFF}},
      {"target 2048, mean 0xFFFF", 2, 0x00, 0, 0x800, 0xFFFF, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_log_clear(device);
    Job(ScanParameterBuilder().mode(c.mode, 8));
    // Three samples suit both modes: one row of one colour pixel, or three rows of one gray pixel.
    Scanner(Format(1, 2, 3, 0, c.flags, c.red, c.gray, 0x10), std::vector<uint16_t>(3, c.column));
    EXPECT_TRUE(DoCalibration(&gNewScanParameter));
    // Target 1024 x 2^22 is 2^32, which would become 0 in 32 bits and end as the smallest gain. In
    // full it is 2^32 / 0x8000 = 0x20000, limited to 0xFFFF.
    EXPECT_EQ(Sends(0x82), (std::vector<Sent>{{2, c.sent}}));
  }
}

TEST_F(CalibrationTest, FailuresReturnFalseWithTheirStatus) {
  Job(ScanParameterBuilder().mode(2, 8));
  Scanner(Format(2, 2, 1, 0, 0, 0x20, 0x20, 0x20), {0x2000, 0x2000});
  Rule("on READ dt=0x61: status 2 sense key=3 asc=0x80 ascq=0x01");
  EXPECT_FALSE(DoCalibration(&gNewScanParameter));
  EXPECT_NE(pIo->dwLongStatus, 0u);
  // A failed data READ must end the step before any gains are sent, or the scanner would get a
  // table made from no data.
  EXPECT_TRUE(Sends(0x82).empty());

  usbsim_log_clear(device);
  Rule("on READ dt=0x60: status 2 sense key=3 asc=0x80 ascq=0x01");
  EXPECT_FALSE(DoCalibration(&gNewScanParameter));
  EXPECT_EQ(SimCommandBlocks(device).front(), kReadFormat);

  for (uint32_t succeed : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(succeed);
    // The rules set above make the READs fail, so each run starts from a reset simulator, and pIo
    // and the INQUIRY reply are set up again by hand.
    usbsim_reset();
    SimScannerTest::SetUp();
    pIo = io.get();
    MakeInquiryCurrent();
    Scanner(Format(2, 2, 1, 0, 0, 0x20, 0x20, 0x20), {0x2000, 0x2000});
    ClearStatusWords();
    // Declared after the setup so that it acts on the calibration and not on the fixture. It ends
    // with the loop body, before the next run sets up again.
    ScopedEngineAllocFailure fail(succeed);
    EXPECT_FALSE(DoCalibration(&gNewScanParameter));
    EXPECT_EQ(dwStatus, 127u);
    EXPECT_EQ(dwStatusLong, 2006);
    // Memory is obtained between the format and the data READ: whichever allocation fails, no
    // calibration data has been asked for.
    EXPECT_EQ(SimCommandBlocks(device), std::vector<std::string>{kReadFormat});
  }
}

TEST(BubbleSortTest, LeavesOutTheExtremesAndAveragesTheRest) {
  // Twelve values: the smallest of the first eleven (1) and the two largest of the rest (900,
  // 800) are left out; the last value (1000) is never exchanged but counts in the mean.
  uint16_t v[12] = {50, 900, 1, 60, 800, 70, 80, 90, 100, 110, 120, 1000};
  // The sum is 1680 and the division truncates, so the mean is 186. Of twelve values t = 11 / 3 =
  // 3 are dropped.
  const uint32_t expected = (50 + 60 + 70 + 80 + 90 + 100 + 110 + 120 + 1000) / 9;
  EXPECT_EQ(BubbleSort(v, 12), expected);
  // The array is reordered in place: the dropped values move to the front, the smallest first and
  // then the two largest, and the mean is taken over the rest.
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 900);
  EXPECT_EQ(v[2], 800);
  EXPECT_EQ(v[11], 1000);

  // Small counts: t = (count - 1) / 3 is 0, so every value is averaged.
  struct Case {
    uint8_t count;
    uint16_t mean;
  } cases[] = {{0, 0}, {1, 7}, {2, (7 + 9) / 2}, {3, (7 + 9 + 2) / 3}};
  for (const Case& c : cases) {
    // A guard value after the counted ones must stay out of the mean.
    uint16_t w[4] = {7, 9, 2, 60000};
    // A count of 0 comes with a null pointer, so the function must return 0 without reading or
    // dividing.
    EXPECT_EQ(BubbleSort(c.count ? w : nullptr, c.count), c.mean) << int(c.count);
  }
}

// ---- Gamma tables ----

class GammaTest : public DeviceStepTest {
 protected:
  // Each table is shifted by 16 times its number, wrapping at 256, so the bytes sent reveal their
  // table: entry 0 of table 3 is 48.
  void SetUp() override {
    DeviceStepTest::SetUp();
    for (int t = 0; t < 8; ++t)
      for (int i = 0; i < 256; ++i) bGammaTable[t][i] = static_cast<uint8_t>(i + 16 * t);
  }
  // The expected wire form of table t (4: identity) for INQUIRY byte 91 `format`.
  static std::vector<uint8_t> Wire(int t, uint8_t format, bool invert) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 256; ++i) {
      uint8_t v = static_cast<uint8_t>(t == 4 ? i : i + 16 * t);
      // Formats 0x80 and 0x81 send one byte per entry, 256 in all; others send two, 512 in all.
      // For the value 0x12, format 8 gives 00 12 and format 0x10 gives 12 12.
      if (format != 0x80 && format != 0x81) out.push_back(format == 8 ? 0 : v);
      out.push_back(v);
    }
    // Inversion comes after widening, so the zero high byte of format 8 turns into 0xFF.
    if (invert)
      for (uint8_t& b : out) b = static_cast<uint8_t>(~b);
    return out;
  }
};

TEST_F(GammaTest, TheModeFilterAndFeaturesChooseTheTables) {
  struct Case {
    const char* name;
    uint8_t mode, filter;
    std::vector<Device_Features> features;
    uint8_t format;
    // Lineart and halftone go out inverted, unless the model has feature 34.
    bool invert;
    // Without a filter, tables 1 to 3 go to qualifiers 0 to 2. In gray, lineart and halftone,
    // filter n sends table n alone to qualifier n - 1; colour and JPEG colour send all three.
    // Feature 28 repeats the filter's table for all three qualifiers, and features 6 and 44 put
    // the identity in place of the stored tables.
    std::vector<std::pair<int, int>> list;  // table, qualifier
  } cases[] = {
      {"YCC with feature 6", 6, 0, {6}, 0x10, false, {{4, 0}, {4, 1}, {4, 2}}},
      {"YCC without feature 6", 6, 0, {}, 0x10, false, {{1, 0}, {2, 1}, {3, 2}}},
      {"colour with feature 44", 4, 0, {44}, 0x10, false, {{4, 0}, {4, 1}, {4, 2}}},
      {"gray, feature 44, no filter", 2, 0, {44}, 8, false, {{4, 0}, {4, 1}, {4, 2}}},
      {"gray, feature 44, filter 3", 2, 3, {44}, 8, false, {{4, 2}}},
      {"colour", 4, 0, {}, 0x80, false, {{1, 0}, {2, 1}, {3, 2}}},
      {"JPEG colour", 7, 1, {}, 0x81, false, {{1, 0}, {2, 1}, {3, 2}}},
      {"gray, no filter", 2, 0, {}, 8, false, {{1, 0}, {2, 1}, {3, 2}}},
      {"gray, filter 2, feature 28", 2, 2, {28}, 8, false, {{2, 0}, {2, 1}, {2, 2}}},
      {"gray, filter 2", 2, 2, {}, 8, false, {{2, 1}}},
      {"lineart inverted", 0, 0, {}, 0x10, true, {{1, 0}, {2, 1}, {3, 2}}},
      {"halftone, filter 1, inverted", 1, 1, {}, 0x80, true, {{1, 0}}},
      {"lineart with feature 34", 0, 0, {34}, 0x10, false, {{1, 0}, {2, 1}, {3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_log_clear(device);
    UseModel(c.features);
    InquiryData.bModelCode = c.format;
    Job(ScanParameterBuilder().mode(c.mode, 8).filter(c.filter));
    EXPECT_TRUE(DoSendGammaTable());
    std::vector<Sent> expected;
    std::vector<uint8_t> tables;
    for (auto e : c.list) {
      expected.push_back({e.second, Wire(e.first, c.format, c.invert)});
      tables.push_back(static_cast<uint8_t>(e.first));
    }
    EXPECT_EQ(Sends(0x81), expected);
    std::vector<uint8_t> seen;
    for (const auto& call : model->gammaCalls) seen.push_back(call.table);
    // The model hook runs once per table sent, in sending order, so a repeated table is passed to
    // it three times.
    EXPECT_EQ(seen, tables);
  }
}

TEST_F(GammaTest, EntryTwoFiftyFiveOnTheWire) {
  struct Case {
    uint8_t format;
    std::vector<uint8_t> last;
  } cases[] = {{8, {0x00, 0xFF}}, {0x10, {0xFF, 0xFF}}, {0x80, {0xFF}}};
  for (const Case& c : cases) {
    usbsim_log_clear(device);
    // Feature 6 with mode 6 selects the identity table, whose last entry is 255. The shifted
    // tables have wrapped by then; table 1 ends at 15.
    UseModel({6});
    InquiryData.bModelCode = c.format;
    Job(ScanParameterBuilder().mode(6, 24));
    EXPECT_TRUE(DoSendGammaTable());
    std::vector<Sent> sent = Sends(0x81);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<uint8_t> tail(sent[0].data.end() - c.last.size(), sent[0].data.end());
    EXPECT_EQ(tail, c.last) << int(c.format);
    // The length follows the entry size: 00 01 00 is 256 bytes, 00 02 00 is 512.
    EXPECT_EQ(Blocks(0x2A)[0],
              c.format == 0x80 ? "2a 00 81 00 00 00 00 01 00 00" : "2a 00 81 00 00 00 00 02 00 00");
  }
}

TEST_F(GammaTest, TheModelHookSeesEachTableBeforeConversion) {
  InquiryData.bModelCode = 8;
  // Differs from the job's second parameter in its pixel count, so the comparison below can tell
  // which of the two the hook received.
  const tagScanParameter host = ScanParameterBuilder().mode(0, 1).pixels(1234);
  Job(host, ScanParameterBuilder().mode(0, 1));
  model->gammaAdd = 1;
  EXPECT_TRUE(DoSendGammaTable());
  ASSERT_EQ(model->gammaCalls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(model->gammaCalls[i].table, i + 1);
    // Entry 0 of table 1 is 16, plus the hook's 1 makes 17; had it been inverted first, the value
    // would not be 17.
    EXPECT_EQ(model->gammaCalls[i].firstEntry, 1 + 16 * (i + 1)) << "not yet inverted or widened";
    EXPECT_EQ(0, memcmp(&model->gammaCalls[i].host, &host, sizeof host));
  }
  // The hook's change (+1) goes out, then inverted: entry 0 of table 1 is ~(16 + 1).
  std::vector<Sent> sent = Sends(0x81);
  ASSERT_EQ(sent.size(), 3u);
  // The high byte of format 8, zero before inversion.
  EXPECT_EQ(sent[0].data[0], 0xFF);
  EXPECT_EQ(sent[0].data[1], static_cast<uint8_t>(~17));
}

TEST_F(GammaTest, AFailedSendStopsTheList) {
  Job(ScanParameterBuilder().mode(4, 24));
  // Only the second table is refused; it still appears in the log, and the third must not.
  Rule("on SEND dt=0x81 #2: status 2 sense key=4 asc=0x44");
  EXPECT_FALSE(DoSendGammaTable());
  std::vector<Sent> sent = Sends(0x81);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].qualifier, 1);
}

// ---- Colour matrix ----

std::vector<uint8_t> WordBytes(uint16_t wire) {
  // Reads the word in memory order, not by shifting, since the driver copies it to the wire as it
  // lies in memory.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&wire);
  return {p[0], p[1]};
}

TEST(ColorMatrixWordTest, SignIntegerModuloFourAndThousandths) {
  struct Case {
    // Bit 12 is the sign, the bits from 10 up hold the integer part modulo 4, and the low ten bits
    // the thousandths. -1.25 is 0x1000 + 0x400 + 250 = 0x14FA. Thousandths are cut, not rounded:
    // 3.9995 gives 999.
    double value;
    std::vector<uint8_t> bytes;
  } cases[] = {{-0.5, {0x11, 0xF4}},  {1.0, {0x04, 0x00}},   {3.9995, {0x0F, 0xE7}},
               {4.25, {0x00, 0xFA}},  {-1.25, {0x14, 0xFA}}, {0.0, {0x00, 0x00}},
               {0.299, {0x01, 0x2A}}, {0.587, {0x02, 0x4A}}, {0.114, {0x00, 0x72}}};
  for (const Case& c : cases)
    EXPECT_EQ(WordBytes(ConvertDoubleToColorMatrixWord(c.value)), c.bytes) << c.value;
}

class ColorMatrixTest : public DeviceStepTest {};

TEST_F(ColorMatrixTest, TheModeChoosesTheMatrix) {
  // Nine words, row by row: 0.299 0.587 0.114, then 0.5 -0.418 -0.081, then -0.168 -0.331 0.5.
  const std::vector<uint8_t> ycc = {0x01, 0x2A, 0x02, 0x4A, 0x00, 0x72, 0x01, 0xF4, 0x11,
                                    0xA2, 0x10, 0x51, 0x10, 0xA8, 0x11, 0x4B, 0x01, 0xF4};
  const std::vector<uint8_t> identity = {0x04, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x04, 0};
  const std::vector<uint8_t> grayRow = {0x01, 0x2A, 0x02, 0x4A, 0x00, 0x72};
  std::vector<uint8_t> gray;
  // The same weights fill all three rows, so each output channel carries the same gray value.
  for (int i = 0; i < 3; ++i) gray.insert(gray.end(), grayRow.begin(), grayRow.end());
  struct Case {
    const char* name;
    uint8_t mode, filter;
    const std::vector<uint8_t>& block;
  } cases[] = {
      {"YCC", 6, 0, ycc},
      {"YCC with a filter", 6, 2, ycc},
      {"colour", 4, 0, identity},
      {"JPEG", 7, 0, identity},
      {"gray with a filter", 2, 1, identity},
      {"gray", 2, 0, gray},
      {"lineart", 0, 0, gray},
      {"halftone", 1, 0, gray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_log_clear(device);
    Job(ScanParameterBuilder().mode(c.mode, 8).filter(c.filter));
    EXPECT_TRUE(DoSendYCCMatrix());
    EXPECT_EQ(Sends(0x83), (std::vector<Sent>{{0, c.block}}));
    // The length 0x12 is 18 bytes, nine words of two, whichever matrix is chosen.
    EXPECT_EQ(Blocks(0x2A), std::vector<std::string>{"2a 00 83 00 00 00 00 00 12 00"});
  }
  // Set after the loop, because the rule would refuse the matrix of every case.
  Rule("on SEND dt=0x83: status 2 sense key=4 asc=0x44");
  EXPECT_FALSE(DoSendYCCMatrix());
}

}  // namespace
