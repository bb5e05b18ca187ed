// The base derivation of the parameter sent to the scanner: resolution, mode and width changes,
// cuts, YCC, background lines, line boundary, length caps, and the lines it logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CScanner.h"
#include "DriverLog.h"
#include "TestModel.h"

namespace {

using Lines = std::vector<std::string>;

// Derive returns only the logged lines. The derived values stay in the model, so each test reads
// them afterwards from model.NewScanParameter and the counters beside it.
class DerivationTest : public ::testing::Test {
 protected:
  // Derives `host` on `model` with `inquiry` as the scanner's reply; the model is the current one.
  Lines Derive(CScanner* model, const ScanParameterBuilder& host,
               const InquiryBuilder& inquiry = InquiryBuilder()) {
    // The three guards live until the function returns, so they cover the whole derivation, and
    // the messages are fetched before the log object is destroyed.
    ScopedInquiry scopedInquiry(inquiry);
    ScopedCurrentModel current(model);
    ScopedDriverLog log(1);
    tagScanParameter record = host;
    // The model gets a pointer to a local record. It is valid only until Derive returns, so
    // nothing may read the host's values through it later.
    model->SetScanParameter(&record);
    return log.Messages();
  }
  static uint32_t DerivedLines(const CScanner& m) {
    // The cast has to come before the shift: a narrower field would be promoted to signed int,
    // where 0xFFFF shifted by 16 does not fit. High word 1 and low word 0x0010 give 0x10010.
    return static_cast<uint32_t>(m.NewScanParameter.HiWordLineNum) << 16 | m.NewScanParameter.LineNum;
  }
};

TEST_F(DerivationTest, LowResolutionLineartBecomesGreyAt75Dpi) {
  TestModel model;
  // The host asks for 424 x 550 at 50 dpi but the scan runs at 75 dpi with 640 x 825, so blScaling
  // has to tell that the image must be resized.
  Lines log = Derive(&model, ScanParameterBuilder().resolution(50, 50).mode(0, 1).pixels(424).lines(550));
  const tagScanParameter& d = model.NewScanParameter;
  EXPECT_EQ(75, +d.XRes);
  EXPECT_EQ(75, +d.YRes);
  EXPECT_EQ(2, +d.ScanMode);
  EXPECT_EQ(8, +d.BitPerPixel);
  EXPECT_EQ(640, +d.PixelNum);  // 75 x 2550 / 300 = 637, rounded up to the granule 8
  EXPECT_EQ(1, model.blScaling);
  EXPECT_EQ(75u * 3300 / 300, DerivedLines(model));
  // The surplus of 640 over 424 pixels is removed by scaling; a cut as well would take away image
  // content.
  EXPECT_EQ(0u, model.dwCutRight);
  EXPECT_EQ(0u, model.dwAddedLines);
  EXPECT_TRUE(log.empty());
}

TEST_F(DerivationTest, GranuleComesFromTheHostsMode) {
  // Lineart granule 16, grey granule 4: the grey scan keeps the lineart granule.
  InquiryBuilder inquiry;
  inquiry.granule(3, 16).granule(1, 4);
  TestModel model;
  // The width 2600 is chosen so that the two granules give different results: 75 x 2600 / 300 =
  // 650 becomes 656 with 16 but 652 with 4. The usual 2550 gives 637, which both would round to
  // 640.
  Derive(&model, ScanParameterBuilder().resolution(50, 50).area(0, 0, 2600, 3300).mode(0, 1).pixels(432),
         inquiry);
  EXPECT_EQ(656, +model.NewScanParameter.PixelNum);  // 650 rounded up to 16, not to 4
}

TEST_F(DerivationTest, ZeroGranuleDerivesAsGranuleOne) {
  InquiryBuilder inquiry;
  // All six slots are cleared, so the result does not depend on which of them the host's mode
  // selects. The width 637 then stays as computed instead of growing to 640.
  for (int mode = 0; mode < 6; ++mode) inquiry.granule(mode, 0);
  TestModel model;
  Derive(&model, ScanParameterBuilder().resolution(50, 50).mode(0, 1).pixels(424), inquiry);
  EXPECT_EQ(637, +model.NewScanParameter.PixelNum);
}

// One row is a host request (resolution, hostMode, hostBits) on a model with the given features,
// then the mode and bits expected in the derived parameter.
struct YccCase {
  const char* name;
  std::vector<Device_Features> features;
  // Nonzero selects quality mode, 0 selects speed.
  uint8_t quality;
  uint16_t resolution;
  uint8_t hostMode, hostBits;
  uint8_t mode, bits;
  // Null means that the derivation must log nothing at all.
  const char* logged;
};

TEST_F(DerivationTest, YCCSwitchByFeatureResolutionAndQuality) {
  // A feature opens YCC at one resolution only: 1 at 150 dpi, 2 at 200, 3 at 300, 5 at 400 and 4
  // at 600. Colour 24 turns into mode 6 with 12 bits when the feature matches and speed is wanted.
  // A host that asks for mode 6 itself keeps it even at quality, but falls back to mode 4 with 24
  // bits when no listed feature fits its resolution.
  const YccCase cases[] = {
      {"300 dpi with 3 at speed", {3}, 0, 300, 4, 24, 6, 12, "Reset Scan Mode to YCC4:2:0"},
      {"300 dpi with 3 at quality", {3}, 1, 300, 4, 24, 4, 24, nullptr},
      {"150 dpi with 1", {1}, 0, 150, 4, 24, 6, 12, "Reset Scan Mode to YCC4:2:0"},
      {"200 dpi with 2", {2}, 0, 200, 4, 24, 6, 12, "Reset Scan Mode to YCC4:2:0"},
      {"600 dpi with 4", {4}, 0, 600, 4, 24, 6, 12, "Reset Scan Mode to YCC4:2:0"},
      {"300 dpi with 1 only", {1}, 0, 300, 4, 24, 4, 24, nullptr},
      {"400 dpi with 5", {5}, 0, 400, 4, 24, 6, 12, "Reset Scan Mode to YCC4:2:0"},
      {"grey stays grey", {3}, 0, 300, 2, 8, 2, 8, nullptr},
      {"YCC without 1 to 5", {7}, 1, 300, 6, 12, 4, 24, "Reset Scan mode to RGB24"},
      {"YCC with 3 at 300", {3}, 1, 300, 6, 12, 6, 12, nullptr},
      {"YCC with 3 at 200", {3}, 1, 200, 6, 12, 4, 24, "Reset Scan mode to RGB24"},
  };
  for (const YccCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestModel model(c.features);
    model.SetQualityMode(c.quality != 0);
    Lines log = Derive(
        &model, ScanParameterBuilder().resolution(c.resolution, c.resolution).mode(c.hostMode, c.hostBits));
    EXPECT_EQ(c.mode, +model.NewScanParameter.ScanMode);
    EXPECT_EQ(c.bits, +model.NewScanParameter.BitPerPixel);
    // The whole list is compared, so a second or unexpected message fails the row as well as a
    // missing one.
    EXPECT_EQ(c.logged ? Lines{c.logged} : Lines{}, log);
  }
}

// In each row added is lines minus hostLines, the padding that the derivation put after the host's
// last line.
struct BoundaryCase {
  const char* name;
  uint8_t mode, bits;
  uint32_t hostLines, lines, added;
};

TEST_F(DerivationTest, LineCountGrowsToTheLineBoundary) {
  InquiryBuilder inquiry;
  // Bytes 142 and 143 carry the boundary 16, which the grey rows follow: 1001 becomes 63 x 16 =
  // 1008. The YCC rows ignore it and only need an even count, since 1000 stays although it is no
  // multiple of 16.
  inquiry.modelCode(8).be16(142, 16);
  const BoundaryCase cases[] = {
      {"1001 with boundary 16", 2, 8, 1001, 1008, 7},
      {"1008 stays", 2, 8, 1008, 1008, 0},
      {"YCC with boundary 1 becomes even", 6, 12, 1001, 1002, 1},
      {"YCC even stays", 6, 12, 1000, 1000, 0},
      {"above 16 bits", 2, 8, 0x10001, 0x10010, 15},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Feature 3 is needed by the YCC rows; without it mode 6 would be reset to colour 24 and the
    // even count would not be tested.
    TestModel model({3});
    model.SetQualityMode(false);
    Derive(&model, ScanParameterBuilder().mode(c.mode, c.bits).method(4).lines(c.hostLines), inquiry);
    EXPECT_EQ(c.lines, DerivedLines(model));
    // The count is kept twice, as one 32-bit value and as two 16-bit halves in the parameter. Both
    // must agree, also in the row where rounding starts above 0xFFFF.
    EXPECT_EQ(c.lines, model.dwNewLineNum);
    EXPECT_EQ(c.added, model.dwAddedLines);
  }
}

TEST_F(DerivationTest, UnlimitedLengthStaysUnlimited) {
  InquiryBuilder inquiry;
  inquiry.modelCode(8).be16(142, 16);
  // Mode 2 tries the boundary 16 and mode 6 the even count. Rounding 0xFFFFFFFF up in either way
  // would wrap to 0 and turn an unlimited page into an empty one.
  for (uint8_t mode : {2, 6}) {
    SCOPED_TRACE(int(mode));
    TestModel model({3});
    Derive(&model, ScanParameterBuilder().mode(mode, mode == 6 ? 12 : 8).method(4).unlimited(), inquiry);
    const tagScanParameter& d = model.NewScanParameter;
    EXPECT_EQ(0xFFFF, +d.LineNum);
    EXPECT_EQ(0xFFFF, +d.HiWordLineNum);
    EXPECT_EQ(0xFFFF, +d.Length);
    EXPECT_EQ(0xFFFF, +d.HiWordLength);
    // No last line to round: the count stays the unlimited marker.
    EXPECT_EQ(0xFFFFFFFFu, model.dwNewLineNum);
    EXPECT_EQ(0u, model.dwAddedLines);
  }
}

TEST_F(DerivationTest, UnlimitedLengthKeepsItsLineCountThroughAWidthChange) {
  TestModel model;
  // Going from 50 to 75 dpi would normally recompute the line count along with the width, as 550
  // lines become 825. The unlimited marker is no count and must not be scaled.
  Derive(&model, ScanParameterBuilder().resolution(50, 50).mode(0, 1).pixels(424).unlimited());
  EXPECT_EQ(0xFFFFFFFFu, model.dwNewLineNum);
  EXPECT_EQ(0xFFFF, +model.NewScanParameter.LineNum);
}

// Here wantsLines is the scanner's side, a bit in its inquiry reply, while lines is what the host
// asked for and expected what is finally sent.
struct BackgroundCase {
  const char* name;
  std::vector<Device_Features> features;
  bool wantsLines;
  uint8_t method, mode, bits, lines, expected;
  const char* logged;
};

TEST_F(DerivationTest, BackgroundLinesOfFeatureNine) {
  // With feature 9, a feeder method and a scanner that asks, the count is raised to at least 1, or
  // 2 for YCC, and held to 100. If any of the three is absent, the host's value passes unchanged,
  // even 150. A message normally means a changed value; JPEG mode 7 is the exception, as it logs
  // although 0 stays 0.
  const BackgroundCase cases[] = {
      {"JPEG mode logs 0 and keeps 0", {9}, true, 1, 7, 24, 0, 0, "Reset Background Line to 0"},
      {"grey gets 1", {9}, true, 4, 2, 8, 0, 1, "Reset Background Line to 1"},
      {"YCC gets 2", {9, 3}, true, 5, 6, 12, 0, 2, "Reset Background Line to 2"},
      {"above 100 becomes 100", {9}, true, 1, 2, 8, 150, 100, "Reset Background Line to 100"},
      {"100 stays", {9}, true, 1, 2, 8, 100, 100, nullptr},
      {"flatbed untouched", {9}, true, 0, 2, 8, 0, 0, nullptr},
      {"scanner does not ask", {9}, false, 1, 2, 8, 0, 0, nullptr},
      {"without feature 9", {}, true, 1, 2, 8, 150, 150, nullptr},
  };
  for (const BackgroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    InquiryBuilder inquiry;
    if (c.wantsLines) inquiry.setBits(95, 0x04);
    TestModel model(c.features);
    Lines log =
        Derive(&model, ScanParameterBuilder().mode(c.mode, c.bits).method(c.method).backgroundLines(c.lines),
               inquiry);
    EXPECT_EQ(c.expected, +model.NewScanParameter.byBackgroundLines);
    EXPECT_EQ(c.logged ? Lines{c.logged} : Lines{}, log);
  }
}

TEST_F(DerivationTest, YCCMakesBackgroundLinesEvenWithoutWrapping) {
  // Odd counts normally go up, 3 to 4, but 255 must go down to 254, because 256 does not fit in
  // the 8-bit field and would become 0. Without feature 9 the limit of 100 plays no part here.
  for (auto pair : {std::make_pair(3, 4), std::make_pair(4, 4), std::make_pair(255, 254)}) {
    TestModel model({3});
    model.SetQualityMode(false);
    Derive(&model, ScanParameterBuilder().backgroundLines(static_cast<uint8_t>(pair.first)));
    EXPECT_EQ(6, +model.NewScanParameter.ScanMode);
    EXPECT_EQ(pair.second, +model.NewScanParameter.byBackgroundLines) << pair.first;
  }
}

// The controller code goes into the inquiry reply, and currentFeatures belong to the current
// model, not to the model being derived.
struct KatorCase {
  const char* name;
  uint8_t controller;
  std::vector<Device_Features> currentFeatures;
  uint16_t resolution;
  uint8_t method;
  // Measured in 1/300 inch, so at 600 dpi a length of 5000 is 10000 lines.
  uint32_t length;
  bool capped;
};

// A model whose line boundary is 7, so the cap must round down to it.
class SevenLineModel : public TestModel {
 public:
  uint32_t GetLineBoundary() override { return 7; }
};

TEST_F(DerivationTest, KatorCapOf600DpiFeederLength) {
  // The cap needs all of these together: controller 0x80 or 0x81, 600 dpi, a method other than
  // flatbed, a length above the scanner's maximum, and a current model without feature 55. Each
  // uncapped row breaks just one of them.
  const KatorCase cases[] = {
      {"controller 0x81", 0x81, {}, 600, 1, 5000, true},
      {"controller 0x80 duplex", 0x80, {}, 600, 4, 5000, true},
      {"rear only", 0x81, {}, 600, 5, 5000, true},
      {"other controller", 0x82, {}, 600, 1, 5000, false},
      {"current model lists 55", 0x81, {55}, 600, 1, 5000, false},
      {"300 dpi", 0x81, {}, 300, 1, 5000, false},
      {"flatbed", 0x81, {}, 600, 0, 5000, false},
      {"within the maximum", 0x81, {}, 600, 1, 4000, false},
  };
  for (const KatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    InquiryBuilder inquiry;
    inquiry.modelCode(c.controller).be16(87, 4000);
    SevenLineModel model;
    // Two separate models are set up by hand, because Derive would make the derived model the
    // current one and could not show whose feature 55 counts.
    TestModel current(c.currentFeatures);
    ScopedInquiry scopedInquiry(inquiry);
    ScopedCurrentModel scopedCurrent(&current);
    ScopedDriverLog log(1);
    tagScanParameter host = ScanParameterBuilder()
                                .resolution(c.resolution, c.resolution)
                                .mode(2, 8)
                                .method(c.method)
                                .length(c.length)
                                .lines(c.length * c.resolution / 300);
    model.SetScanParameter(&host);
    Lines lines = log.Messages();
    if (c.capped) {
      EXPECT_EQ(4000u, model.dwNewLength);
      EXPECT_EQ(7994u, model.dwNewLineNum);  // 8000 rounded down to a multiple of 7
      EXPECT_EQ(4000, +model.NewScanParameter.Length);
      EXPECT_EQ(7994, +model.NewScanParameter.LineNum);
      EXPECT_EQ(Lines{"Kator 600 DPI ADF Mode adjust scan length to 4000/7994Line"}, lines);
    } else {
      EXPECT_EQ(c.length, model.dwNewLength);
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(DerivationTest, KatorCapKeepsTheAddedLines) {
  InquiryBuilder inquiry;
  inquiry.modelCode(0x81).be16(87, 4000);
  SevenLineModel model;
  Derive(&model, ScanParameterBuilder().resolution(600, 600).mode(2, 8).method(1).length(5000).lines(9999),
         inquiry);
  EXPECT_EQ(7994u, model.dwNewLineNum);
  // The added count belongs to the host's 9999 lines and is not worked out again for the capped
  // 7994.
  EXPECT_EQ(4u, model.dwAddedLines);  // 9999 + 4 = 10003, a multiple of 7
}

TEST_F(DerivationTest, RearOnlyScannedAsDuplexWithFeature15) {
  TestModel model({15});
  Lines log = Derive(&model, ScanParameterBuilder().method(5).ext(0x0010));
  EXPECT_EQ(4, +model.NewScanParameter.ScanMethod);
  // The bit 0x0800 is joined to the host's 0x0010, so the host's own flags must survive the switch
  // from method 5 to 4.
  EXPECT_EQ(0x0810, +model.NewScanParameter.ExtScanParam);
  EXPECT_EQ(Lines{"Device does not support rear page reset to duplex to simulate"}, log);
  TestModel without;
  Derive(&without, ScanParameterBuilder().method(5));
  EXPECT_EQ(5, +without.NewScanParameter.ScanMethod);
  EXPECT_EQ(0, +without.NewScanParameter.ExtScanParam);
}

// A row with applies set expects 8 more pixels on each side; newLeft is the left edge after moving
// it outwards by the same distance.
struct MarginCase {
  const char* name;
  uint16_t x, y;
  uint8_t mode, bits;
  uint16_t left;
  bool applies;
  uint16_t newLeft;
};

TEST_F(DerivationTest, EdgeMarginOfFeature33) {
  // Eight pixels are 8 x 300 / dpi in the units of Left: 8 at 300 dpi (100 to 92), 16 at 150 (84),
  // 32 at 75 (68) and 4 at 600 (96). A left edge of 3 cannot move by 8 and stops at 0 instead of
  // wrapping.
  const MarginCase cases[] = {
      {"grey 300", 300, 300, 2, 8, 100, true, 92},
      {"colour 150", 150, 150, 4, 24, 100, true, 84},
      {"left smaller than the shift", 300, 300, 4, 24, 3, true, 0},
      {"lineart 600", 600, 600, 0, 1, 100, true, 96},
      {"halftone 75", 75, 75, 1, 1, 100, true, 68},
      {"grey 200", 200, 200, 2, 8, 100, true, 88},
      {"400 dpi", 400, 400, 2, 8, 100, false, 100},
      {"unequal resolutions", 300, 600, 2, 8, 100, false, 100},
      {"colour 48", 300, 300, 4, 48, 100, false, 100},
      {"grey 16", 300, 300, 2, 16, 100, false, 100},
  };
  for (const MarginCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestModel model({33});
    Derive(&model,
           ScanParameterBuilder().resolution(c.x, c.y).mode(c.mode, c.bits).area(c.left, 0, 2550, 3300));
    uint32_t g = c.applies ? 8 : 0;
    EXPECT_EQ(g, model.dwCutLeft);
    EXPECT_EQ(g, model.dwCutRight);
    // Both margins widen the scan, 2480 + 16 = 2496, and the two cuts take them off again. They
    // stay at 8 even where Left could only move by 3.
    EXPECT_EQ(2480 + 2 * g, +model.NewScanParameter.PixelNum);
    EXPECT_EQ(c.newLeft, +model.NewScanParameter.Left);
  }
}

struct BinariseCase {
  const char* name;
  std::vector<Device_Features> features;
  // The number of patterns the scanner reports, as opposed to pattern, which is the one the host
  // selects.
  uint8_t patterns;
  uint8_t mode, pattern;
  uint16_t hostPixels;
  bool grey;
  uint32_t rightCut;
  uint8_t scaling;
};

TEST_F(DerivationTest, LineartAndHalftoneScannedAsGrey) {
  // Feature 44 covers lineart and halftone, 31 only halftone, and 39 only a halftone pattern above
  // the scanner's count: 6 of 5 goes to grey, 5 of 5 stays. The grey line has 2552 pixels, so a
  // host line of 2544 leaves a right cut of 8, while 2600 cannot be reached by cutting and needs
  // scaling.
  const BinariseCase cases[] = {
      {"feature 44 lineart", {44}, 0, 0, 0, 2544, true, 8, 0},
      {"feature 44 halftone", {44}, 0, 1, 3, 2544, true, 8, 0},
      {"feature 31 halftone", {31}, 0, 1, 3, 2544, true, 8, 0},
      {"feature 31 leaves lineart", {31}, 0, 0, 0, 2544, false, 0, 0},
      {"feature 39, no patterns", {39}, 0, 1, 1, 2544, true, 8, 0},
      {"feature 39, pattern beyond the scanner's", {39}, 5, 1, 6, 2544, true, 8, 0},
      {"feature 39, pattern in the scanner", {39}, 5, 1, 5, 2544, false, 0, 0},
      {"no feature", {}, 0, 1, 3, 2544, false, 0, 0},
      {"wider host line sets the scaling flag", {44}, 0, 0, 0, 2600, true, 0, 1},
  };
  for (const BinariseCase& c : cases) {
    SCOPED_TRACE(c.name);
    InquiryBuilder inquiry;
    inquiry.byte(63, c.patterns);
    TestModel model(c.features);
    Derive(&model, ScanParameterBuilder().mode(c.mode, 1).pattern(c.pattern).pixels(c.hostPixels), inquiry);
    const tagScanParameter& d = model.NewScanParameter;
    if (c.grey) {
      EXPECT_EQ(2, +d.ScanMode);
      EXPECT_EQ(8, +d.BitPerPixel);
      EXPECT_EQ(0, +d.HTPatternNo);
      EXPECT_EQ(2552, +d.PixelNum);  // 2550 rounded up to 8
    } else {
      EXPECT_EQ(c.mode, +d.ScanMode);
      // Without the switch to grey the host's width is sent as it is, not rounded up from the page
      // width.
      EXPECT_EQ(c.hostPixels, +d.PixelNum);
    }
    EXPECT_EQ(c.rightCut, model.dwCutRight);
    EXPECT_EQ(c.scaling, model.blScaling);
  }
}

TEST_F(DerivationTest, ContinuousScanSimulation) {
  InquiryBuilder inquiry;
  inquiry.be16(87, 5000);
  // Either feature alone is enough. The ext bit 0x2000 asks for the continuous scan, and the
  // length comes from the scanner's maximum at byte 87: 5000 x 300 / 300 = 5000 lines from Top 0.
  for (Device_Features f : {12u, 21u}) {
    TestModel model({f});
    Lines log =
        Derive(&model, ScanParameterBuilder().area(0, 120, 2550, 3300).method(1).ext(0x2000), inquiry);
    EXPECT_EQ(0, +model.NewScanParameter.Top);
    EXPECT_EQ(5000, +model.NewScanParameter.Length);
    EXPECT_EQ(5000, +model.NewScanParameter.LineNum);
    EXPECT_EQ(Lines{"Simulate continuous scan: reset length to 5000/5000Line"}, log);
  }
  // The same feature without the ext bit must leave top and length alone.
  TestModel notContinuous({12});
  Derive(&notContinuous, ScanParameterBuilder().area(0, 120, 2550, 3300).method(1), inquiry);
  EXPECT_EQ(120, +notContinuous.NewScanParameter.Top);
  EXPECT_EQ(3300, +notContinuous.NewScanParameter.Length);
}

TEST_F(DerivationTest, EveryDerivationStartsAfresh) {
  TestModel model({33});
  Derive(&model, ScanParameterBuilder().resolution(50, 50).mode(0, 1).pixels(424));
  EXPECT_EQ(1, model.blScaling);
  // The same model is used again. At 400 dpi neither scaling nor the feature 33 margin applies, so
  // anything but 0 below would be left over from the first job.
  Derive(&model, ScanParameterBuilder().resolution(400, 400));
  EXPECT_EQ(0, model.blScaling);
  EXPECT_EQ(0u, model.dwCutLeft);
  EXPECT_EQ(0u, model.dwCutRight);
  EXPECT_EQ(0u, model.dwAddedLines);
  EXPECT_EQ(400, +model.NewScanParameter.XRes);
}

}  // namespace
