// The base model's simple operations: transfer size, stage-list hand-out, line boundary, pixel
// granules, the order of SetScanParameter, and the shared helpers GetGCD, GetLCM and the stage names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CScanner.h"
#include "ScanUnits.h"
#include "TestModel.h"

namespace {

// One row of the transfer size table. `features` builds the model, `r2eopFlag` goes into
// `blR2EOPStyle`, and `derived` edits a default builder whose result becomes `NewScanParameter`,
// so a row states only what differs from the defaults.
struct TransferCase {
  const char* name;
  std::vector<Device_Features> features;
  uint8_t r2eopFlag;
  std::function<void(ScanParameterBuilder&)> derived;
  uint32_t expected;
};

// The base of 65536 bytes is scaled by bits per pixel over 24, so grey 8 gives 65536 * 8 / 24 =
// 21845. Where a feeder cap applies, one inch of scan data takes the place of that scaled size,
// itself limited to 65536. The JPEG rows, modes 8 and 11, keep the full base whatever their depth.
TEST(TransferSizeTest, ScalesByDepthAndCapsFeederTransfersToOneInch) {
  auto grey = [](ScanParameterBuilder& p) { p.mode(2, 8); };
  auto feederLine = [](uint8_t method) {
    // 100 pixels of 8 bits make a 100 byte line, and 75 lines make an inch, hence 7500. The inner
    // lambda captures `method` by value because it outlives this call.
    return [method](ScanParameterBuilder& p) { p.mode(2, 8).pixels(100).resolution(75, 75).method(method); };
  };
  // One inch at the builder's default width and resolution reaches the base, so the row expects
  // 65536 and not the scaled 21845: the cap can raise the size as well as lower it.
  auto wideFeeder = [](ScanParameterBuilder& p) { p.mode(2, 8).method(1); };
  // Without feature 23, the inch rule here needs the 0x2000 extension bit and a nonzero batch
  // together, and feature 12 switches it off. The narrow rows drop one condition at a time and
  // fall back to 21845.
  auto continuousBatch = [](ScanParameterBuilder& p) { p.mode(2, 8).method(4).ext(0x2000).batch(1); };
  // 64 pixels of 8 bits at 100 dpi: one inch is 6400 bytes.
  auto narrow = [](uint8_t method, uint16_t ext, uint8_t batch) {
    return [=](ScanParameterBuilder& p) {
      p.mode(2, 8).method(method).ext(ext).batch(batch).pixels(64).resolution(100, 100);
    };
  };
  const std::vector<TransferCase> cases = {
      {"grey 8 reads a third", {}, 0, grey, 21845},
      {"colour 24 reads it all", {}, 0, [](ScanParameterBuilder&) {}, 65536},
      {"scanner JPEG is not scaled", {}, 0, [](ScanParameterBuilder& p) { p.mode(8, 24); }, 65536},
      {"grey JPEG is not scaled", {}, 0, [](ScanParameterBuilder& p) { p.mode(11, 8); }, 65536},
      {"feature 23 caps a feeder scan", {23}, 0, feederLine(1), 7500},
      {"feature 23 leaves the flatbed", {23}, 0, feederLine(0), 21845},
      {"feature 23 caps duplex", {23}, 0, feederLine(4), 7500},
      {"feature 23 caps rear only", {23}, 0, feederLine(5), 7500},
      {"feature 32 removes the cap", {23, 32}, 0, feederLine(1), 21845},
      {"the cap may exceed the base", {23}, 0, wideFeeder, 65536},
      {"continuous batch feeder, wide", {}, 0, continuousBatch, 65536},
      {"continuous batch feeder, narrow", {}, 0, narrow(4, 0x2000, 1), 6400},
      {"continuous with feature 12", {12}, 0, narrow(4, 0x2000, 1), 21845},
      {"continuous without batch", {}, 0, narrow(4, 0x2000, 0), 21845},
      {"feature 24 with the flag and batch", {24}, 1, narrow(5, 0, 1), 6400},
      {"feature 24 without the flag", {24}, 0, narrow(5, 0, 1), 21845},
      {"feature 24 without batch", {24}, 1, narrow(5, 0, 0), 21845},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each row keeps features and flags from leaking into the next one.
    TestModel model(c.features);
    model.blR2EOPStyle = c.r2eopFlag;
    ScanParameterBuilder derived;
    c.derived(derived);
    // The derived record is assigned directly, without SetScanParameter, so the result depends on
    // this record and the model's flags alone.
    model.NewScanParameter = derived;
    EXPECT_EQ(c.expected, model.GetTransferSize());
  }
}

TEST(BaseOperationsTest, InitialValuesAndSimpleAnswers) {
  TestModel model;
  EXPECT_EQ(1, model.GetQualityMode());
  model.SetQualityMode(false);
  EXPECT_EQ(0, model.GetQualityMode());
  model.SetQualityMode(true);
  EXPECT_EQ(1, model.GetQualityMode());
  EXPECT_EQ(0u, model.GetDuplexMultiFeedStyle());
  EXPECT_EQ(0, model.GetFlashRAMCCDType());
  EXPECT_EQ(1, model.GetEndorserErrorCancelLevel());
  // Both outputs start at 9 so that the zeros below prove the call wrote them.
  uint8_t unitIsLines = 9;
  uint32_t size = 9;
  model.GetDeMuxDuplexInformation(&unitIsLines, &size);
  EXPECT_EQ(0, unitIsLines);
  EXPECT_EQ(0u, size);
  ScanParameterBuilder any;
  model.dwDuplexMode = 3;
  EXPECT_EQ(3u, model.GetDuplexMode(&any.record));
  uint8_t table[256];
  // A descending ramp differs from an identity table at every index, so the check shows that the
  // base model leaves the caller's table as it was.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  model.AdjustSendingGammaTable(table, 1, &any.record);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(255 - i, table[i]);
  NVMDATA nvm{};
  nvm.PadScanCount = 42;
  model.SetNvmData(&nvm);
  // Unary plus passes a promoted copy, so EXPECT_EQ does not bind a reference to the record's
  // field itself.
  EXPECT_EQ(42u, +model.NvmData.PadScanCount);
}

// Feature 23 is enough alone. Feature 24 counts only while `blR2EOPStyle` is set, and the flag
// without either feature does nothing.
TEST(BaseOperationsTest, R2EndOfPageStyle) {
  TestModel plain, f23({23}), f24({24}), both({23, 24});
  EXPECT_FALSE(plain.IsR2EOPStyle());
  EXPECT_TRUE(f23.IsR2EOPStyle());
  EXPECT_FALSE(f24.IsR2EOPStyle());
  f24.blR2EOPStyle = 1;
  EXPECT_TRUE(f24.IsR2EOPStyle());
  plain.blR2EOPStyle = 1;
  EXPECT_FALSE(plain.IsR2EOPStyle());
  EXPECT_TRUE(both.IsR2EOPStyle());
}

// Indexes 0 and 1 both give the image list, 2 and 3 the background list. Any other index must give
// count 0 and a null list. The lists hold one and two stages, so a mix-up shows in the count too.
TEST(BaseOperationsTest, StageListsByIndex) {
  TestModel model;
  model.ImageStages.Append(kStageCutImage, &model.ImageBlocks.CutImage);
  model.BackgroundStages.Append(kStageNearestScale, &model.BackgroundBlocks.NearestScale);
  model.BackgroundStages.Append(kStageBackgroundColorUnpack, &model.BackgroundBlocks.BackgroundColorUnpack);
  struct Expect {
    uint32_t index, count;
    CImageProcess_InitializeParameter* list;
  };
  for (Expect e : {Expect{0, 1, model.ImageStages.Stages}, Expect{1, 1, model.ImageStages.Stages},
                   Expect{2, 2, model.BackgroundStages.Stages}, Expect{3, 2, model.BackgroundStages.Stages},
                   Expect{4, 0, nullptr}, Expect{0xFFFFFFFF, 0, nullptr}}) {
    // The count and pointer start with wrong, non-null values, so an out of range index passes
    // only if the call overwrites both.
    uint32_t count = 99;
    CImageProcess_InitializeParameter* list = model.ImageStages.Stages + 3;
    model.GetImageProcessVariable(e.index, &count, &list);
    EXPECT_EQ(e.count, count) << e.index;
    EXPECT_EQ(e.list, list) << e.index;
  }
}

// The ninth Append must report false and leave the list untouched: the count stays 8 and the last
// slot keeps its earlier stage.
TEST(BaseOperationsTest, StageListHoldsAtMostEight) {
  CScannerStageList list;
  list.Clear();
  int block = 0;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(list.Append(kStageNoProcessing, &block));
  EXPECT_FALSE(list.Append(kStageCutImage, &block));
  EXPECT_EQ(8u, list.dwCount);
  EXPECT_EQ(kStageNoProcessing, list.Stages[7].dwStageID);
}

// SetScanParameter keeps the host's record and runs the three builders through the virtual table.
class RecordingModel : public TestModel {
 public:
  std::vector<std::string> calls;
  // Records the call and still runs the base step, because the test goes on to check the derived
  // record it fills. The other two overrides only record, so no stages are built.
  void InitializeNewScanParameter() override {
    calls.push_back("parameter");
    TestModel::InitializeNewScanParameter();
  }
  void InitializeImageVariables() override { calls.push_back("image"); }
  void InitializeBackgroundVariables() override { calls.push_back("background"); }
};

TEST(BaseOperationsTest, SetScanParameterRunsTheBuildersInOrder) {
  ScopedInquiry inquiry{InquiryBuilder()};
  RecordingModel model;
  ScanParameterBuilder host;
  // Pattern 7 is the value followed from the host record through the derivation to `HTPatternNo`
  // at the end.
  host.mode(2, 8).pattern(7);
  model.SetScanParameter(&host.record);
  EXPECT_EQ((std::vector<std::string>{"parameter", "image", "background"}), model.calls);
  tagScanParameter saved{}, derived{};
  model.GetSaveScanParameter(&saved);
  model.GetNewScanParameter(&derived);
  // The saved record must match the host's byte for byte, whatever the derivation changed in the
  // other one.
  EXPECT_EQ(0, memcmp(&saved, &host.record, sizeof saved));
  EXPECT_EQ(0, memcmp(&derived, &model.NewScanParameter, sizeof derived));
  EXPECT_EQ(7, +derived.HTPatternNo);
}

// `hostMode` goes into `ScanParameter` and `derivedMode` into `NewScanParameter`, since the two
// can differ and GetLineBoundary looks at both.
struct BoundaryCase {
  const char* name;
  uint8_t controller;
  uint16_t duplexBoundary;
  uint8_t hostMode, derivedMode, method;
  uint32_t expected;
};

// The inquiry's boundary applies only to controller 8, a duplex method and a derived mode up to 4;
// otherwise the start value is 1. If either mode is YCC (6), the result is then made even: 3
// becomes 6, 6 stays 6 and 1 becomes 2. That is why derived YCC gives 2 although the inquiry says
// 6.
TEST(LineBoundaryTest, DuplexBoundaryOfControllerEightAndYCCParity) {
  const BoundaryCase cases[] = {
      {"controller 8 duplex grey", 8, 6, 2, 2, 4, 6}, {"boundary 0 counts as 1", 8, 0, 2, 2, 4, 1},
      {"colour duplex", 8, 16, 4, 4, 4, 16},          {"simplex feeder", 8, 6, 2, 2, 1, 1},
      {"other controller", 0x80, 6, 2, 2, 4, 1},      {"derived YCC", 8, 6, 6, 6, 4, 2},
      {"host YCC scanned as RGB", 8, 3, 6, 4, 4, 6},  {"host YCC, boundary already even", 8, 6, 6, 4, 4, 6},
      {"YCC on the flatbed", 0, 0, 4, 6, 0, 2},       {"JPEG mode above 4", 8, 6, 7, 7, 4, 1},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedInquiry inquiry{InquiryBuilder().modelCode(c.controller).be16(142, c.duplexBoundary)};
    TestModel model;
    model.ScanParameter = ScanParameterBuilder().mode(c.hostMode, 8).method(c.method);
    model.NewScanParameter = ScanParameterBuilder().mode(c.derivedMode, 8).method(c.method);
    EXPECT_EQ(c.expected, model.GetLineBoundary());
  }
}

TEST(PixelBoundaryTest, DeviceGranuleByModeAndHostGranuleWithFeature29) {
  // The granules are distinct primes, so each expected device value tells which slot was read.
  // Mode 1, for instance, reads slot 4 (13) for pattern 3 and slot 5 (17) for pattern 4, while
  // mode 2 reads slot 2 (7) at 4 bits and slot 1 (5) at 8 or 16.
  ScopedInquiry inquiry{InquiryBuilder()
                            .granule(0, 3)
                            .granule(1, 5)
                            .granule(2, 7)
                            .granule(3, 11)
                            .granule(4, 13)
                            .granule(5, 17)
                            .byte(64, 4)};
  struct Case {
    uint8_t mode, bits, pattern;
    // `host29` is the smallest pixel count that fills whole bytes: 8 at 1 bit, 2 at 4 bits, 2 at
    // 12 bits (3 bytes), otherwise 1.
    uint32_t device, host29;
  };
  const Case cases[] = {
      {0, 1, 0, 11, 8}, {1, 1, 3, 13, 8}, {1, 1, 4, 17, 8}, {2, 4, 0, 7, 2},
      {2, 8, 0, 5, 1},  {2, 16, 0, 5, 1}, {3, 24, 0, 3, 1}, {4, 24, 0, 3, 1},
      {6, 12, 0, 2, 2}, {7, 24, 0, 1, 1}, {11, 8, 0, 1, 1}, {12, 16, 0, 1, 1},
  };
  TestModel with29({29}), without;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " bits " << int(c.bits));
    ScanParameterBuilder p;
    p.mode(c.mode, c.bits).pattern(c.pattern);
    EXPECT_EQ(c.device, CScanner::GetPixelBoundaryFWSide(&p.record));
    {
      // GetPixelBoundaryAPSide is called without an object, so it learns of feature 29 from the
      // current model. The braces end each override before the next begins.
      ScopedCurrentModel current(&with29);
      EXPECT_EQ(c.host29, CScanner::GetPixelBoundaryAPSide(&p.record));
    }
    {
      ScopedCurrentModel current(&without);
      EXPECT_EQ(c.device, CScanner::GetPixelBoundaryAPSide(&p.record));
    }
    // With no current model the host side must fall back to the device granule, not dereference
    // null.
    ScopedCurrentModel none(nullptr);
    EXPECT_EQ(c.device, CScanner::GetPixelBoundaryAPSide(&p.record));
  }
}

TEST(PixelBoundaryTest, ZeroGranuleFromTheDeviceCountsAsOne) {
  InquiryBuilder zero;
  // `mode` is a granule slot here, not a scan mode: mode 1 alone draws on more than one of the six
  // slots.
  for (int mode = 0; mode < 6; ++mode) zero.granule(mode, 0);
  ScopedInquiry inquiry{zero};
  for (uint8_t mode : {0, 1, 2, 3, 4}) {
    ScanParameterBuilder p;
    p.mode(mode, 8);
    EXPECT_EQ(1u, CScanner::GetPixelBoundaryFWSide(&p.record)) << int(mode);
  }
}

// With one zero argument the GCD is the other argument and the LCM is 0. For 0 and 0 the GCD
// itself is 0, so GetLCM must not divide by it.
TEST(ScanUnitsTest, GreatestCommonDivisorAndLeastCommonMultiple) {
  struct Case {
    uint32_t a, b, gcd, lcm;
  };
  // The large rows fix the order of work in 32 bits: the division by the GCD comes before the
  // multiplication. For 0x10000 and 0x30000, multiplying first would wrap to 0 and lose the
  // expected 0x30000.
  const Case cases[] = {
      {0, 5, 5, 0},
      {5, 0, 5, 0},
      {7, 0, 7, 0},
      {0, 0, 0, 0},
      {4, 6, 2, 12},
      {6, 4, 2, 12},
      {1, 2, 1, 2},
      {16, 2, 2, 16},
      {3, 2, 1, 6},
      {48, 180, 12, 720},
      {65536, 65536, 65536, 65536},
      // The product wraps modulo 2^32.
      {0x10000, 0x30000, 0x10000, 0x30000},
      {0x10001, 0x10000, 1, 0x10000u * 0x10001u},
      {0xFFFFFFFFu, 2, 1, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.gcd, GetGCD(c.a, c.b)) << c.a << ", " << c.b;
    EXPECT_EQ(c.lcm, GetLCM(c.a, c.b)) << c.a << ", " << c.b;
  }
}

// The strings are compared exactly, unusual spellings included, so changing a name in the table
// means changing it here.
TEST(StageVocabularyTest, NamesOfEveryIdIncludingThoseWithoutAKind) {
  const std::vector<std::pair<uint32_t, const char*>> names = {
      {0x01, "Color 48 to Color 24"},
      {0x02, "Color 48 to Gray 16"},
      {0x03, "Color 48 to Gray 8"},
      {0x04, "Color 24 to Color 48"},
      {0x05, "Color 24 to Gray 16"},
      {0x06, "Color 24 to Gray 8"},
      {0x07, "Gray 16 to Color 48"},
      {0x08, "Gray 16 to Color 24"},
      {0x09, "Gray 16 to Gray 8"},
      {0x0A, "Gray 8 to Color 48"},
      {0x0B, "Gray 8 to Color 24"},
      {0x0C, "Gray 8 to Gray 16"},
      {0x0D, "Gray 8 to Lineart"},
      {0x0E, "Gray 8 to Halftone"},
      {0x0F, "Gray 8 to Error Diffusion"},
      {0x10, "R2 YCC to Color 24"},
      {0x11, "Color 24 to R2 YCC"},
      {0x12, "Kator Color Pack"},
      {0x13, "Bilinear Scale"},
      {0x14, "Nearest Scale"},
      {0x15, "High Quality Scale up"},
      {0x16, "Cut Image"},
      {0x17, "Line Difference"},
      {0x18, "Rutal Duplex to Face Down"},
      {0x19, "Rutal Duplex to Face Up"},
      {0x1A, "Background Color Unpack"},
      {0x1B, "R2 Shift bug"},
      {0x1C, "Software gamma"},
      {0x1D, "Ketun YCC422 to C24"},
      {0x1E, "Ketun YCC422 to TrueGray"},
      {0x1F, "Ketun Cis Pack"},
      {0x20, "Rinix RGB Cis Pack"},
      {0x21, "Horizontal Mirror"},
      {0x22, "Left Right Padding"},
      {0xFFFE, "No Processing"},
  };
  for (const auto& n : names) {
    // ASSERT ends the test at the first id without a name.
    ASSERT_NE(nullptr, GetImageProcessStageName(n.first)) << n.first;
    EXPECT_STREQ(n.second, GetImageProcessStageName(n.first));
  }
  // 0 and 0x23 sit just outside the run of ids 0x01 to 0x22, and 0xFFFF just past 0xFFFE. Unknown
  // ids give null, so callers must check before printing.
  for (uint32_t id : {0u, 0x23u, 0xFFFFu, 0x100u}) EXPECT_EQ(nullptr, GetImageProcessStageName(id)) << id;
  // The red, green and blue luma weights add up to 1, which keeps white at full scale. The
  // comparison is at double precision, so weights stored as float would fail.
  EXPECT_DOUBLE_EQ(0.299, fYCCComponents[0]);
  EXPECT_DOUBLE_EQ(0.587, fYCCComponents[1]);
  EXPECT_DOUBLE_EQ(0.114, fYCCComponents[2]);
}

}  // namespace
