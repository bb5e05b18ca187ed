// The base image-stage and background-stage lists, compared as sequences of stage ids with their
// key parameter fields.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CScanner.h"
#include "ModelStageLists.h"
#include "TestModel.h"

namespace {

using namespace model_stages;

// Weights summing to 1, expected in the grey stages C24ToG8 and C24ToG16; the YCC stages are
// checked against 0.299/0.587/0.114 instead.
const char* const kGreyWeights = "w=0.212671/0.715160/0.072169";

// Set runs a whole request, so the derived parameters are the model's own choice. Build writes the
// host and derived records by hand and runs just the two list builders, which lets a test pair
// modes freely. In the tests, List takes 0 and 1 for the image lists, 2 and 3 for the background
// lists.
class StageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // bGammaTable is global and outlives the test, so it is saved before the pattern goes in. The
    // pattern wraps at 256: entry 250 of table 1 is 266 - 256 = 10.
    memcpy(savedGamma_, bGammaTable, sizeof savedGamma_);
    // A recognisable table per index: entry i of table t is t * 16 + i.
    for (uint32_t t = 0; t < kGammaTableCount; ++t)
      for (uint32_t i = 0; i < kGammaTableSize; ++i) bGammaTable[t][i] = static_cast<uint8_t>(t * 16 + i);
  }
  // gtest calls this after a fatal assertion too, so the saved tables come back even when a test
  // ends early.
  void TearDown() override { memcpy(bGammaTable, savedGamma_, sizeof savedGamma_); }

  // Runs the whole SetScanParameter on `model`, which is the current model.
  void Set(CScanner* model, const ScanParameterBuilder& host,
           const InquiryBuilder& inquiry = InquiryBuilder()) {
    // Both scoped objects live to the end of the function and so cover the whole SetScanParameter
    // call.
    ScopedInquiry scopedInquiry(inquiry);
    ScopedCurrentModel current(model);
    // The call gets a local copy, so the const builder stays as it was and a test can pass it to a
    // second model.
    tagScanParameter record = host;
    model->SetScanParameter(&record);
  }
  // Builds both lists from a host and a derived parameter set directly.
  void Build(CScanner* model, const ScanParameterBuilder& host, const ScanParameterBuilder& derived,
             const InquiryBuilder& inquiry = InquiryBuilder()) {
    ScopedInquiry scopedInquiry(inquiry);
    ScopedCurrentModel current(model);
    model->ScanParameter = host;
    model->NewScanParameter = derived;
    // Joins the two words of the line count: high 1 and low 16 give 65552. The cast comes before
    // the shift so that the shift is done in unsigned 32 bits.
    model->dwNewLineNum = static_cast<uint32_t>(derived.record.HiWordLineNum) << 16 | derived.record.LineNum;
    // The records and the line count have to be in place before the lists are built from them.
    model->InitializeImageVariables();
    model->InitializeBackgroundVariables();
  }

 private:
  uint8_t savedGamma_[kGammaTableCount][kGammaTableSize];
};

// The request at 50 is scanned at 75: 550 x 75 / 50 = 825 lines, and 424 x 75 / 50 = 636 pixels,
// widened to 640. Scaling comes before the threshold, so it blends grey values rather than single
// bits.
TEST_F(StageListTest, LowResolutionLineartScalesThenBinarises) {
  ScanParameterBuilder host;
  host.resolution(50, 50).mode(0, 1).pixels(424).lines(550);
  TestModel quality;
  Set(&quality, host);
  EXPECT_EQ((Stages{"Bilinear 640x825->424x550 rate=0/0 lineart=0 color=0 byRate=0",
                    "Lineart px=424 threshold=128"}),
            List(quality, 0));
  EXPECT_EQ(List(quality, 0), List(quality, 1));
  TestModel speed;
  // Quality mode off swaps Bilinear for Nearest; the sizes and the threshold stay the same.
  speed.SetQualityMode(false);
  Set(&speed, host);
  EXPECT_EQ((Stages{"Nearest 640x825->424x550 rate=0/0 lineart=0 color=0 byRate=0",
                    "Lineart px=424 threshold=128"}),
            List(speed, 0));
}

// With ext 0x2000 or an unlimited length the stage carries 0 lines, and the ratio 50/75 with
// byRate=1 takes their place.
TEST_F(StageListTest, ScaleFollowsThePaperByRate) {
  for (auto host : {ScanParameterBuilder().resolution(50, 50).mode(2, 8).pixels(424).lines(550).ext(0x2000),
                    ScanParameterBuilder().resolution(50, 50).mode(2, 8).pixels(424).unlimited()}) {
    TestModel model;
    Set(&model, host);
    EXPECT_EQ((Stages{"Bilinear 640x0->424x0 rate=50/75 lineart=0 color=0 byRate=1"}), List(model, 0));
  }
  TestModel fast;
  Set(&fast, ScanParameterBuilder().resolution(50, 50).mode(4, 24).pixels(424).lines(550).ext(0x4000));
  // Here the line counts are given, 825 to 550, so the rate stays 0/0.
  EXPECT_EQ((Stages{"Nearest 640x825->424x550 rate=0/0 lineart=0 color=1 byRate=0"}), List(fast, 0));
}

struct HalftoneCase {
  const char* name;
  std::vector<Device_Features> features;
  // The first two go into inquiry bytes 63 and 64; pattern is what the host asks for.
  uint8_t patterns, firstPattern, pattern;
  std::string stage;
};

// With feature 31 the index is pattern - 1, so 3 gives 2. With scanner patterns it is firstPattern
// + pattern - 1, so 4 and 3 give 6, while 14 and 3 give 16, which falls back to 0. A pattern
// beyond the scanner's count becomes error diffusion, and so does pattern 10 even where the
// scanner reports 12.
TEST_F(StageListTest, HalftoneByPatternAndFeature31) {
  const HalftoneCase cases[] = {
      {"31, pattern 12", {31}, 0, 0, 12, "Gray 8 to Error Diffusion px=424"},
      {"31, pattern 3", {31}, 0, 0, 3, "Halftone px=424 custom=0 index=2"},
      {"31, pattern 5", {31}, 0, 0, 5, "Halftone px=424 custom=0 index=4"},
      {"31, pattern 6", {31}, 0, 0, 6, "Gray 8 to Error Diffusion px=424"},
      {"31, pattern 0", {31}, 0, 0, 0, "Gray 8 to Error Diffusion px=424"},
      {"scanner patterns, pattern 3", {}, 8, 4, 3, "Halftone px=424 custom=0 index=6"},
      {"scanner patterns, pattern beyond them", {}, 8, 4, 9, "Gray 8 to Error Diffusion px=424"},
      {"scanner patterns, pattern 10", {}, 12, 0, 10, "Gray 8 to Error Diffusion px=424"},
      {"index 16 or more", {}, 8, 14, 3, "Halftone px=424 custom=0 index=0"},
  };
  for (const HalftoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    InquiryBuilder inquiry;
    inquiry.byte(63, c.patterns).byte(64, c.firstPattern);
    TestModel model(c.features);
    Set(&model,
        ScanParameterBuilder().resolution(50, 50).mode(1, 1).pattern(c.pattern).pixels(424).lines(550),
        inquiry);
    EXPECT_EQ((Stages{"Bilinear 640x825->424x550 rate=0/0 lineart=0 color=0 byRate=0", c.stage}),
              List(model, 0));
  }
}

// The scan is 2552 pixels wide for 2544 requested. The cut drops the 8 extra pixels on the right
// before the error diffusion, which then works on the final width.
TEST_F(StageListTest, SoftwareHalftoneOfFeature31CutsTheRoundedWidth) {
  TestModel model({31});
  Set(&model, ScanParameterBuilder().mode(1, 1).pattern(12).pixels(2544));
  EXPECT_EQ((Stages{"Cut color=0 delay=0 px=2552 left=0 right=8 top=0", "Gray 8 to Error Diffusion px=2544"}),
            List(model, 0));
}

TEST_F(StageListTest, YCCTransferDecodesWithGammaAndUnpacksTheBackground) {
  TestModel model({3});
  model.SetQualityMode(false);
  InquiryBuilder inquiry;
  // A scanner width equal to the scan width keeps a scaling stage out of the background list.
  inquiry.be16(85, 2480);
  Set(&model, ScanParameterBuilder(), inquiry);
  const std::string decode = "R2YCCToC24 px=2480 w=0.299/0.587/0.114 gamma=1";
  EXPECT_EQ(Stages{decode}, List(model, 0));
  EXPECT_EQ((Stages{decode, "Background Color Unpack px=2480"}), List(model, 2));
  EXPECT_EQ(List(model, 2), List(model, 3));
  // The gamma bytes are the first 1024 of the gamma-table set: tables 0 to 3.
  auto b = static_cast<const CImageProcess_Parameter_YCCToC24*>(Find(model, 0, kStageR2YCCToC24)->pParameter);
  EXPECT_EQ(0, memcmp(b->bTable, bGammaTable, 1024));
  // Table 1 starts at 1 x 16, so entry 5 is 0x15; this also fixes that bTable is laid out in rows
  // of 256.
  EXPECT_EQ(0x10 + 5, b->bTable[1][5]);
  // The background list has its own blocks.
  EXPECT_NE(Find(model, 0, kStageR2YCCToC24)->pParameter, Find(model, 2, kStageR2YCCToC24)->pParameter);
}

// Derived mode 6 with 12 bits gets the R2YCCToC24 stage when no compression argument is set, as
// the conversion cases show; here the argument alone leaves the list empty.
TEST_F(StageListTest, YCCWithACompressionArgumentIsNotDecoded) {
  TestModel model;
  Build(&model, ScanParameterBuilder(), ScanParameterBuilder().mode(6, 12).compression(5));
  EXPECT_EQ(Stages{}, List(model, 0));
}

// One-bit lines are measured in bytes: 2552 / 8 = 319, and a right cut of 3 / 8 becomes 0, yet the
// stage stays in the list. The colour case keeps pixels: 2491 - 8 - 3 = 2480.
TEST_F(StageListTest, OneBitCutIsInBytes) {
  TestModel model;
  model.dwCutRight = 3;
  Build(&model, ScanParameterBuilder().mode(0, 1).pixels(2544),
        ScanParameterBuilder().mode(0, 1).pixels(2552));
  EXPECT_EQ(Stages{"Cut color=0 delay=0 px=319 left=0 right=0 top=0"}, List(model, 0));
  TestModel colour;
  colour.dwCutLeft = 8;
  colour.dwCutRight = 3;
  colour.dwCutTop = 2;
  Build(&colour, ScanParameterBuilder(), ScanParameterBuilder().pixels(2491));
  EXPECT_EQ(Stages{"Cut color=1 delay=0 px=2491 left=8 right=3 top=2"}, List(colour, 0));
}

// When scanner and host widths match, the pack would be the sole background stage and the list is
// left empty, while the image list keeps it.
TEST_F(StageListTest, KatorPackAloneEmptiesTheBackgroundList) {
  InquiryBuilder inquiry;
  inquiry.setBits(94, 0x40).be16(85, 2480);
  TestModel model;
  Set(&model, ScanParameterBuilder(), inquiry);
  EXPECT_EQ(Stages{"Kator Color Pack px=2480"}, List(model, 0));
  EXPECT_EQ(Stages{}, List(model, 2));
  // A wider scanner keeps the pack, scales and unpacks.
  InquiryBuilder wide;
  wide.setBits(94, 0x40).be16(85, 2550);
  // Reuses the same model, so the empty background list is replaced. The width of 2550 is rounded
  // down to 2544 and then scaled to 2480.
  Set(&model, ScanParameterBuilder(), wide);
  EXPECT_EQ((Stages{"Kator Color Pack px=2544", "Nearest 2544x0->2480x0 rate=0/0 lineart=0 color=1 byRate=0",
                    "Background Color Unpack px=2480"}),
            List(model, 2));
}

TEST_F(StageListTest, BackgroundWidthFromTheScannerOrFeature20) {
  InquiryBuilder inquiry;
  inquiry.be16(85, 2550);
  TestModel full;
  Set(&full, ScanParameterBuilder().resolution(200, 200).mode(2, 8).pixels(1600).backgroundLines(4), inquiry);
  // 2550 x 200 / 300 = 1700, rounded down to the granule 8.
  EXPECT_EQ(Stages{"Nearest 1696x4->1600x4 rate=0/0 lineart=0 color=0 byRate=0"}, List(full, 2));
  // With feature 20 the source width comes from the scan width instead: 1605 rounded down to a
  // multiple of 8 is 1600, so the stage scales up slightly.
  TestModel scanWidth({20});
  Set(&scanWidth, ScanParameterBuilder().resolution(200, 200).mode(2, 8).pixels(1605).backgroundLines(4),
      inquiry);
  EXPECT_EQ(Stages{"Nearest 1600x4->1605x4 rate=0/0 lineart=0 color=0 byRate=0"}, List(scanWidth, 2));
  // A device granule of 0 does not constrain the width.
  InquiryBuilder zero;
  zero.be16(85, 2550).granule(1, 0);
  TestModel unrounded;
  Set(&unrounded, ScanParameterBuilder().resolution(200, 200).mode(2, 8).pixels(1600).backgroundLines(4),
      zero);
  EXPECT_EQ(Stages{"Nearest 1700x4->1600x4 rate=0/0 lineart=0 color=0 byRate=0"}, List(unrounded, 2));
}

struct GammaCase {
  const char* name;
  uint8_t mode, bits, filter;
  uint32_t channels;
  std::vector<int> tables;  // gamma-set index of each of the block's three tables, -1 for none
};

// A grey request with a filter inside the set puts that one table in the first slot and leaves the
// other two zero. Without a filter, or with 9, which is beyond the set, tables 1 to 3 are used.
// Colour takes 1 to 3 whatever the filter says.
TEST_F(StageListTest, SoftwareGammaOfFeature44) {
  const GammaCase cases[] = {
      {"grey without filter", 2, 8, 0, 1, {1, 2, 3}},
      {"grey with green filter", 2, 8, 2, 1, {2, -1, -1}},
      {"grey with filter 5", 2, 8, 5, 1, {5, -1, -1}},
      {"grey with a filter beyond the set", 2, 8, 9, 1, {1, 2, 3}},
      {"colour", 4, 24, 2, 3, {1, 2, 3}},
  };
  for (const GammaCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestModel model({44});
    Set(&model, ScanParameterBuilder().mode(c.mode, c.bits).filter(c.filter));
    // Fatal on purpose: the next line dereferences the stage that Find returns, so the list has to
    // hold it.
    ASSERT_EQ(Stages{Format("SWGamma channels=%u px=2480", c.channels)}, List(model, 0));
    auto b = static_cast<const CImageProcess_Parameter_SWGamma*>(Find(model, 0, kStageSWGamma)->pParameter);
    for (int t = 0; t < 3; ++t) {
      // Starts as zeros, which is what a slot marked -1 has to contain.
      uint8_t expected[256] = {};
      if (c.tables[t] >= 0) memcpy(expected, bGammaTable[c.tables[t]], 256);
      EXPECT_EQ(0, memcmp(expected, b->bTable[t], 256)) << "table " << t;
    }
  }
  // Gamma runs first, over the full 2552 pixels, because it maps grey values that no longer exist
  // after the threshold.
  TestModel lineart({44});
  Set(&lineart, ScanParameterBuilder().mode(0, 1).pixels(2544));
  EXPECT_EQ((Stages{"SWGamma channels=1 px=2552", "Cut color=0 delay=0 px=2552 left=0 right=8 top=0",
                    "Lineart px=2544 threshold=128"}),
            List(lineart, 0));
}

struct ConversionCase {
  const char* name;
  uint8_t hostMode, hostBits, hostFilter, derivedMode, derivedBits;
  Stages stages;
};

// Empty lists are results too: colour 24 to 48 adds no stage, though the same target from YCC ends
// in one, and grey 4 gets no threshold stage while grey 8 does.
TEST_F(StageListTest, HostConversionsFromColourAndGrey) {
  // Left without its filter suffix because the cases add different ones; the 16-bit string has a
  // single user and carries filter=3 itself.
  const std::string toG8 = std::string("C24ToG8 px=2480 ") + kGreyWeights;
  const std::string toG16 = std::string("C24ToG16 px=2480 ") + kGreyWeights + " filter=3";
  const std::string decode = "R2YCCToC24 px=2480 w=0.299/0.587/0.114 gamma=1";
  const std::string lineart = "Lineart px=2480 threshold=128";
  const ConversionCase cases[] = {
      {"grey 16 from colour", 2, 16, 3, 4, 24, {toG16}},
      {"YCC from colour", 6, 12, 0, 4, 24, {"C24ToR2YCC px=2480 w=0.299/0.587/0.114"}},
      {"grey 8 from colour", 2, 8, 1, 4, 24, {toG8 + " filter=1"}},
      {"lineart from colour", 0, 1, 0, 4, 24, {toG8 + " filter=0", lineart}},
      {"colour 48 from colour 24", 4, 48, 0, 4, 24, {}},
      {"colour 48 from YCC", 4, 48, 0, 6, 12, {decode, "Color 24 to Color 48 px=2480"}},
      {"grey 16 from grey 8", 2, 16, 0, 2, 8, {}},
      {"lineart from grey 8", 0, 1, 0, 2, 8, {lineart}},
      {"lineart from grey 4", 0, 1, 0, 2, 4, {}},
      {"same bit depth", 3, 24, 0, 4, 24, {}},
      {"grey JPEG is not grey 8 here", 0, 1, 0, 11, 8, {}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestModel model;
    Build(&model, ScanParameterBuilder().mode(c.hostMode, c.hostBits).filter(c.hostFilter),
          ScanParameterBuilder().mode(c.derivedMode, c.derivedBits));
    EXPECT_EQ(c.stages, List(model, 0));
  }
}

// Derived mode 11 with 8 bits counts as grey 8 here and gets the threshold stage, unlike in the
// image list. Modes 7 and 9 count as colour 24; the unpack stage follows when the host also wants
// colour, not when the data is turned into grey.
TEST_F(StageListTest, BackgroundCountsScannerJpegAsItsRawForm) {
  InquiryBuilder inquiry;
  inquiry.be16(85, 2480);
  struct Case {
    const char* name;
    uint8_t hostMode, hostBits, derivedMode, derivedBits;
    Stages stages;
  };
  const Case cases[] = {
      {"colour JPEG", 7, 24, 7, 24, {"Background Color Unpack px=2480"}},
      {"grey JPEG", 11, 8, 11, 8, {}},
      {"lineart over grey JPEG", 0, 1, 11, 8, {"Lineart px=2480 threshold=128"}},
      {"grey over colour JPEG", 2, 8, 9, 24, {std::string("C24ToG8 px=2480 ") + kGreyWeights + " filter=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestModel model;
    Build(&model, ScanParameterBuilder().mode(c.hostMode, c.hostBits),
          ScanParameterBuilder().mode(c.derivedMode, c.derivedBits), inquiry);
    EXPECT_EQ(c.stages, List(model, 2));
  }
}

// The first request leaves one stage. With quality mode back on the same request needs none, so a
// stage left over from the first list would show as a non-empty result.
TEST_F(StageListTest, ListsAreRebuiltOnEverySetScanParameter) {
  TestModel model({3});
  model.SetQualityMode(false);
  Set(&model, ScanParameterBuilder());
  EXPECT_EQ(1u, List(model, 0).size());
  model.SetQualityMode(true);
  Set(&model, ScanParameterBuilder());
  EXPECT_EQ(Stages{}, List(model, 0));
}

}  // namespace
