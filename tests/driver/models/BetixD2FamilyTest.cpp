// The Betix D2 family and its look-alikes (CBivux, CVexur, CBetixD2MPlus): the derivations with
// their resolution and mode rules, the line boundary and duplex interleave, the window bytes of
// duplex scans, and CGisen's per-side lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CBetixD2.h"
#include "CBetixD2MPlus.h"
#include "CBivux.h"
#include "CBonox.h"
#include "CGisen.h"
#include "CRalunNoBatch.h"
#include "CSivux.h"
#include "CVenun.h"
#include "CVenun_600WITH300.h"
#include "CVexur.h"
#include "ModelStageLists.h"

namespace {

using namespace model_stages;
using Lines = std::vector<std::string>;
using InquiryBytes = std::vector<std::pair<int, uint8_t>>;

// Applies the pairs in list order on top of a default InquiryBuilder, so a row names just the
// INQUIRY bytes its case depends on. An empty list leaves the builder's defaults as the whole
// reply, which many rows rely on.
InquiryBuilder Inquiry(const InquiryBytes& bytes) {
  InquiryBuilder inquiry;
  for (const auto& b : bytes) inquiry.byte(b.first, b.second);
  return inquiry;
}

// Feature list for the row where lineart at 300 dpi turns into grey. It goes to the constructor as
// a bare array without a count, so the closing 0 has to stay last and new features go before it.
// Static storage keeps it valid should the model hold on to the pointer.
const Device_Features kBetixD2With44[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 44, 50, 51, 53, 0};

// One request and the derivation it must give. Rows are filled by position: name, make, inquiry
// and host are the input, and everything from xRes on is expected output. The expected fields are
// nearly all plain numbers, so inserting or moving one shifts the values in the rows, often
// without a compile error.
struct FamilyRow {
  const char* name;
  CScanner* (*make)();
  InquiryBytes inquiry;
  ScanParameterBuilder host;
  uint16_t xRes, yRes;
  // Lineart (0, 1 bit) and halftone (1, 1 bit) may come out as grey (2, 8 bits). What happens to
  // the pattern depends on the reason: halftone at 100 dpi keeps its 3, while lineart 600 scanned
  // as grey 300 and halftone above the limit in byte 63 drop theirs to 0.
  uint8_t mode, bits, pattern;
  // When resolution or mode changes, the count follows the page width rather than the host's
  // count: 2550 units of 1/300 inch are 637 pixels at 75 dpi, cut down to 632, a multiple of 8,
  // whereas the host's 424 would have scaled to 636. JPEG raised to 75 dpi keeps the uncut 637. An
  // unchanged request keeps the host's count, such as 2480.
  uint16_t pixels;
  // Lines are taken to the scan resolution and then rounded up, with addedLines holding the
  // difference. 550 lines at 50 dpi make 825 at 75 dpi, rounded up to 828, so 3 are added; JPEG
  // left at 50 dpi goes from 550 to 552 and adds 2.
  uint32_t lines, addedLines;
  // Set to 1 whenever the resolution changes. With the resolution kept and just the mode changed,
  // the pixel counts decide: 2544 scanned for 2544 asked still scales, but 2544 for 2536 gives 0
  // here and leaves the 8 surplus pixels to cutRight.
  uint8_t scaling;
  uint32_t cutRight;
  Lines log;
};

// The JPEG rows (mode 8) expect the line with 0 and the other rows this one. The strings are
// compared with the driver's log in full, so a change of wording there has to be made here too.
const char* const kBgOne = "Reset Background Line to 1";
const char* const kBgZero = "Reset Background Line to 0";

// Bytes 39 to 47: resolution limits announced, lineart 300 x 300, other modes 600 x 1200.
const InquiryBytes kLimits = {{39, 0x20}, {40, 0x01}, {41, 0x2C}, {42, 0x01}, {43, 0x2C},
                              {44, 0x02}, {45, 0x58}, {46, 0x04}, {47, 0xB0}};
// Limits announced but all 0: no limit at all.
const InquiryBytes kZeroLimits = {{39, 0x20}};
// Lineart limit 300 x 0, other modes 0 x 0.
const InquiryBytes kLineartXOnly = {{39, 0x20}, {40, 0x01}, {41, 0x2C}};

// The factory is part of each row because the same request derives differently per class: JPEG at
// 50 dpi stays at 50 in CBetixD2 but is raised to 75 in CBivux, CVexur and CBetixD2MPlus. Limits
// work per axis: with a lineart limit of 300 x 0, a 600 x 600 request becomes 300 x 600, as a
// limit of 0 leaves its axis alone.
std::vector<FamilyRow> Rows() {
  auto d2 = &CBetixD2::Create;
  auto bivux = &CBivux::Create;
  auto vexur = &CVexur::Create;
  auto mplus = &CBetixD2MPlus::Create;
  auto sivux = &CSivux::Create;
  auto v300 = &CVenun_600WITH300::Create;
  auto bonox = &CBonox::Create;
  auto gisen = &CGisen::Create;
  // The lambda captures nothing, which is what lets it convert to the plain function pointer in
  // FamilyRow::make. A capture would stop that conversion, so the feature list is a constant at
  // namespace scope instead of a local.
  auto d2with44 = []() -> CScanner* { return new CBetixD2(kBetixD2With44); };
  // Colour request below the 75 dpi minimum, shared by several rows. The JPEG rows set their mode
  // on a copy, so this one keeps its colour mode whatever the order of the rows.
  ScanParameterBuilder low = ScanParameterBuilder().resolution(50, 50).pixels(424).lines(550);
  return {
      // Lineart and halftone at 100 dpi or less: grey 8 at 100 dpi.
      {"lineart 200 x 50",
       d2,
       {},
       ScanParameterBuilder().resolution(200, 50).mode(0, 1).pixels(1696).lines(550),
       100,
       100,
       2,
       8,
       0,
       848,
       1100,
       0,
       1,
       0,
       {kBgOne}},
      {"lineart exactly 100 x 100",
       d2,
       {},
       ScanParameterBuilder().resolution(100, 100).mode(0, 1).pixels(840).lines(1100),
       100,
       100,
       2,
       8,
       0,
       848,
       1100,
       0,
       0,
       8,
       {kBgOne}},
      {"halftone 100 keeps its pattern",
       v300,
       {},
       ScanParameterBuilder().resolution(100, 100).mode(1, 1).pattern(3).pixels(840).lines(1100),
       100,
       100,
       2,
       8,
       3,
       848,
       1100,
       0,
       0,
       8,
       {kBgOne}},
      {"lineart 300 stays lineart",
       d2,
       {},
       ScanParameterBuilder().mode(0, 1).pixels(2544),
       300,
       300,
       0,
       1,
       0,
       2544,
       3300,
       0,
       0,
       0,
       {kBgOne}},
      {"lineart 300 with feature 44 becomes grey",
       d2with44,
       {},
       ScanParameterBuilder().mode(0, 1).pixels(2536),
       300,
       300,
       2,
       8,
       0,
       2544,
       3300,
       0,
       0,
       8,
       {kBgOne}},
      // Halftone by feature 39 and INQUIRY byte 63; the recomputed count equal to the host's scales.
      {"halftone pattern above byte 63",
       sivux,
       {{63, 4}},
       ScanParameterBuilder().mode(1, 1).pattern(5).pixels(2544),
       300,
       300,
       2,
       8,
       0,
       2544,
       3300,
       0,
       1,
       0,
       {kBgOne}},
      {"halftone pattern equal to byte 63",
       sivux,
       {{63, 4}},
       ScanParameterBuilder().mode(1, 1).pattern(4).pixels(2544),
       300,
       300,
       1,
       1,
       4,
       2544,
       3300,
       0,
       0,
       0,
       {kBgOne}},
      {"halftone 300 in CBivux",
       bivux,
       {{63, 0}},
       ScanParameterBuilder().mode(1, 1).pattern(5).pixels(2544),
       300,
       300,
       1,
       1,
       5,
       2544,
       3300,
       0,
       0,
       0,
       {kBgOne}},
      // The 75-dpi minimum.
      {"colour 50 dpi", d2, {}, low, 75, 75, 4, 24, 0, 632, 828, 3, 1, 0, {kBgOne}},
      {"JPEG 50 dpi in CBetixD2",
       d2,
       {},
       ScanParameterBuilder(low).mode(8, 24),
       50,
       50,
       8,
       24,
       0,
       424,
       552,
       2,
       0,
       0,
       {kBgZero}},
      {"JPEG 50 dpi in CBivux",
       bivux,
       {},
       ScanParameterBuilder(low).mode(8, 24),
       75,
       75,
       8,
       24,
       0,
       637,
       828,
       3,
       1,
       0,
       {kBgZero}},
      {"JPEG 50 dpi in CVexur",
       vexur,
       {},
       ScanParameterBuilder(low).mode(8, 24),
       75,
       75,
       8,
       24,
       0,
       637,
       828,
       3,
       1,
       0,
       {kBgZero}},
      {"JPEG 50 dpi in CBetixD2MPlus",
       mplus,
       {},
       ScanParameterBuilder(low).mode(8, 24),
       75,
       75,
       8,
       24,
       0,
       637,
       828,
       3,
       1,
       0,
       {kBgZero}},
      {"unlimited page keeps its four words",
       d2,
       {},
       ScanParameterBuilder().unlimited(),
       300,
       300,
       4,
       24,
       0,
       2480,
       0xFFFFFFFFu,
       0,
       0,
       0,
       {kBgOne}},
      // CVenun_600WITH300.
      {"600 x 600 colour scanned at 300",
       v300,
       {},
       ScanParameterBuilder().resolution(600, 600).pixels(4960).lines(6600),
       300,
       300,
       4,
       24,
       0,
       2544,
       3300,
       0,
       1,
       0,
       {kBgOne}},
      {"300 x 600 kept",
       v300,
       {},
       ScanParameterBuilder().resolution(300, 600).lines(6600),
       300,
       600,
       4,
       24,
       0,
       2480,
       6600,
       0,
       0,
       0,
       {kBgOne}},
      {"lineart 600 as grey 300",
       v300,
       {},
       ScanParameterBuilder().resolution(600, 600).mode(0, 1).pattern(3).pixels(5088).lines(6600),
       300,
       300,
       2,
       8,
       0,
       2544,
       3300,
       0,
       1,
       0,
       {kBgOne}},
      // Resolution limits from the INQUIRY reply.
      {"byte 38 = 6, colour 1200",
       bonox,
       {{38, 6}},
       ScanParameterBuilder().resolution(1200, 1200).pixels(10200).lines(13200),
       600,
       600,
       4,
       24,
       0,
       5096,
       6600,
       0,
       1,
       0,
       {kBgOne}},
      {"lineart 600 above its limit",
       gisen,
       kLimits,
       ScanParameterBuilder().resolution(600, 600).mode(0, 1).pixels(5088).lines(6600),
       300,
       300,
       2,
       8,
       0,
       2544,
       3300,
       0,
       1,
       0,
       {kBgOne}},
      {"colour 600 x 1200 within the limits",
       gisen,
       kLimits,
       ScanParameterBuilder().resolution(600, 1200).pixels(5096).lines(13200),
       600,
       1200,
       4,
       24,
       0,
       5096,
       13200,
       0,
       0,
       0,
       {kBgOne}},
      {"lineart 150 x 80",
       bonox,
       {},
       ScanParameterBuilder().resolution(150, 80).mode(0, 1).pixels(1272).lines(880),
       100,
       100,
       2,
       8,
       0,
       848,
       1100,
       0,
       1,
       0,
       {kBgOne}},
      {"lineart 100 x 100 with limits",
       bonox,
       {},
       ScanParameterBuilder().resolution(100, 100).mode(0, 1).pixels(840).lines(1100),
       100,
       100,
       2,
       8,
       0,
       848,
       1100,
       0,
       0,
       8,
       {kBgOne}},
      {"grey 60 raised to 75",
       bonox,
       {},
       ScanParameterBuilder().resolution(60, 60).mode(2, 8).pixels(504).lines(660),
       75,
       75,
       2,
       8,
       0,
       632,
       828,
       3,
       1,
       0,
       {kBgOne}},
      {"limits of 0 limit nothing",
       bonox,
       kZeroLimits,
       ScanParameterBuilder().resolution(1200, 1200).pixels(10200).lines(13200),
       1200,
       1200,
       4,
       24,
       0,
       10200,
       13200,
       0,
       0,
       0,
       {kBgOne}},
      {"a 0 Y limit keeps Y",
       gisen,
       kLineartXOnly,
       ScanParameterBuilder().resolution(600, 600).mode(0, 1).pixels(5088).lines(6600),
       300,
       600,
       2,
       8,
       0,
       2544,
       6600,
       0,
       1,
       0,
       {kBgOne}},
  };
}

TEST(BetixD2FamilyTest, DerivationPerRow) {
  // Counts lists that hold a stage kind the engine lacks. They do not fail the test; the sum over
  // the rows is merely printed at the end.
  int waiting = 0;
  for (const FamilyRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    // A fresh model for each row, so no derived value or flag of one request can show up in the
    // next.
    std::unique_ptr<CScanner> model(row.make());
    Lines log = SetAndLog(model.get(), row.host, Inquiry(row.inquiry));
    const tagScanParameter& d = model->NewScanParameter;
    // The unary plus promotes the field to int: gtest then prints the derived value as a number
    // even for byte fields, and gets a temporary rather than a reference into the structure.
    EXPECT_EQ(row.xRes, +d.XRes);
    EXPECT_EQ(row.yRes, +d.YRes);
    EXPECT_EQ(row.mode, +d.ScanMode);
    EXPECT_EQ(row.bits, +d.BitPerPixel);
    EXPECT_EQ(row.pattern, +d.HTPatternNo);
    EXPECT_EQ(row.pixels, +d.PixelNum);
    // The derived count is split into LineNum and HiWordLineNum, so it is compared here as one
    // 32-bit value. The unlimited row needs that, with 0xFFFFFFFF as its expected count.
    EXPECT_EQ(row.lines, DerivedLines(*model));
    EXPECT_EQ(row.addedLines, model->dwAddedLines);
    EXPECT_EQ(row.scaling, +model->blScaling);
    EXPECT_EQ(row.cutRight, model->dwCutRight);
    // There is no column for the left cut, because surplus pixels in these rows come off the right
    // side alone.
    EXPECT_EQ(0u, model->dwCutLeft);
    // Compares the complete list, so an additional, missing or reordered log line fails the row as
    // well as a changed one.
    EXPECT_EQ(row.log, log);
    waiting += ExpectEngineAcceptsLists(*model);
  }
  if (waiting > 0) std::printf("%d lists wait for stage kinds the engine lacks\n", waiting);
}

// An unlimited page is marked by 0xFFFF in four words, and rounding would destroy the mark:
// 0xFFFFFFFF rounded up to a multiple of 4 wraps to 0 in 32 bits. The row table sees the line
// count alone, so the two length words are checked here.
TEST(BetixD2FamilyTest, UnlimitedPageIsNotWrittenBack) {
  CBetixD2 model;
  SetAndLog(&model, ScanParameterBuilder().unlimited());
  const tagScanParameter& d = model.NewScanParameter;
  EXPECT_EQ(0xFFFF, +d.LineNum);
  EXPECT_EQ(0xFFFF, +d.HiWordLineNum);
  EXPECT_EQ(0xFFFF, +d.Length);
  EXPECT_EQ(0xFFFF, +d.HiWordLength);
}

// Input and results for two queries that read the INQUIRY reply and the scan parameters directly.
// Host and derived mode are separate because the two queries do not look at the same one: the case
// with host YCC and derived colour is there to tell them apart.
struct BoundaryCase {
  const char* name;
  uint16_t duplexLines;  // INQUIRY bytes 142-143
  uint8_t controller;    // INQUIRY byte 91
  uint8_t method, hostMode, derivedMode;
  uint32_t lineBoundary;
  uint32_t interleave;
};

// The boundary is 12 when duplex, derived colour, controller 8 and a line count above 0 come
// together, and 4 otherwise. The interleave is the count from the reply, with 0 taken as 1, and an
// odd count is doubled when the host asked for YCC: 3 gives 6 and 0 gives 2, while duplex colour
// keeps 3.
TEST(BetixD2FamilyTest, LineBoundaryAndInterleave) {
  const BoundaryCase cases[] = {
      {"duplex colour", 6, 8, 4, 4, 4, 12, 6},           {"duplex YCC 4:2:0", 6, 8, 4, 6, 6, 4, 6},
      {"simplex colour", 6, 8, 0, 4, 4, 4, 6},           {"other controller", 6, 0x80, 4, 4, 4, 4, 6},
      {"odd lines in YCC", 3, 8, 4, 6, 6, 4, 6},         {"odd lines duplex colour", 3, 8, 4, 4, 4, 12, 3},
      {"no lines given", 0, 8, 4, 4, 4, 4, 1},           {"no lines given, YCC", 0, 8, 4, 6, 6, 4, 2},
      {"host YCC, derived colour", 0, 8, 4, 6, 4, 4, 2}, {"grey 12 boundary", 6, 8, 4, 12, 12, 4, 6},
  };
  std::vector<std::pair<const char*, CScanner* (*)()>> classes = {
      {"CBetixD2", &CBetixD2::Create},           {"CBivux", &CBivux::Create}, {"CVexur", &CVexur::Create},
      {"CBetixD2MPlus", &CBetixD2MPlus::Create}, {"CVenun", &CVenun::Create}, {"CGisen", &CGisen::Create}};
  // Runs the whole case table against six classes, which have to agree on both answers.
  for (const auto& cls : classes) {
    for (const BoundaryCase& c : cases) {
      SCOPED_TRACE(std::string(cls.first) + " " + c.name);
      std::unique_ptr<CScanner> model(cls.second());
      ScopedInquiry inquiry(InquiryBuilder().be16(142, c.duplexLines).modelCode(c.controller));
      // Both parameter sets are written straight into the model, bypassing the derivation, since
      // that would choose the derived mode itself and could not be made to produce every pair in
      // the table.
      model->ScanParameter = ScanParameterBuilder().method(c.method).mode(c.hostMode, 24);
      model->NewScanParameter = ScanParameterBuilder().method(c.method).mode(c.derivedMode, 24);
      EXPECT_EQ(c.lineBoundary, model->GetLineBoundary());
      // Both results start at 0, which no case expects, so a method that leaves them unwritten
      // fails.
      uint8_t unit = 0;
      uint32_t size = 0;
      model->GetDeMuxDuplexInformation(&unit, &size);
      EXPECT_EQ(1, unit);
      EXPECT_EQ(c.interleave, size);
    }
  }
}

// CBetixD2, duplex colour at 300 dpi, INQUIRY byte 91 = 8 and bytes 142-143 = 6, 3301 host lines:
// the line count rounds up to 3312, and the window carries both sides' lines.
// clang-format off
const uint8_t kDuplexColourWindow[71] = {
    0x00, 0x00, 0x01, 0x2C, 0x01, 0x2C,              // 0-5 300 x 300 dpi
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 6-13
    0x00, 0x00, 0x27, 0xD8, 0x00, 0x00, 0x33, 0x90,  // 14-21 width 10200, length 13200
    0x80, 0x80, 0x80, 0x05, 0x08, 0x00, 0x00, 0x03,  // 22-29 RGB 8 bits
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 30-39
    0xFF, 0x1D, 0xE0, 0xFF, 0x00,                    // 40-44: 42 feeder, colour
    0x1D, 0x10, 0x19, 0xE0,                          // 45-46 7440 bytes, 47-48 6624 lines
    0x00, 0x00,                                      // 49 speed bit off at quality 0
    0x00, 0x64, 0x00, 0x64, 0x00, 0x64,              // 51-56
    0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // 57 duplex, 61 one background line
    0x00, 0x00, 0x00, 0x00, 0x00,                    // 66-70
};
// CBivux, the same scan: feature 52 sends the count undoubled (3312 = 0x0CF0).
const uint8_t kBivuxDuplexWindow[71] = {
    0x00, 0x00, 0x01, 0x2C, 0x01, 0x2C,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x27, 0xD8, 0x00, 0x00, 0x33, 0x90,
    0x80, 0x80, 0x80, 0x05, 0x08, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x1D, 0xE0, 0xFF, 0x00,
    0x1D, 0x10, 0x0C, 0xF0,
    0x00, 0x00,
    0x00, 0x64, 0x00, 0x64, 0x00, 0x64,
    0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00,
};
// CRalunNoBatch, duplex colour with 5 pages asked: 2 pages derived, one sheet in byte 62; INQUIRY
// byte 91 = 0 keeps the speed bit; 3300 lines doubled to 6600.
const uint8_t kNoBatchDuplexWindow[71] = {
    0x00, 0x00, 0x01, 0x2C, 0x01, 0x2C,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x27, 0xD8, 0x00, 0x00, 0x33, 0x90,
    0x80, 0x80, 0x80, 0x05, 0x08, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x1D, 0xE0, 0xFF, 0x00,
    0x1D, 0x10, 0x19, 0xC8,
    0x10, 0x00,
    0x00, 0x64, 0x00, 0x64, 0x00, 0x64,
    0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00,
};
// clang-format on

void ExpectWindow(CScanner* model, const ScanParameterBuilder& host, const InquiryBuilder& inquiry,
                  const uint8_t* expected) {
  // Derives first, because the descriptor is filled from the derived values. The INQUIRY reply and
  // the current model are then put in place for the GetWindowDescriptor call itself, and the
  // guards hold both until the comparison is done.
  SetAndLog(model, host, inquiry);
  ScopedInquiry scopedInquiry(inquiry);
  ScopedCurrentModel current(model);
  ZELK_WindowDescription window;
  // The expected windows contain no 0xAA, so a byte the model leaves unwritten shows up as a
  // mismatch instead of passing as a lucky 0.
  memset(&window, 0xAA, sizeof window);
  model->GetWindowDescriptor(&window);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&window);
  for (int i = 0; i < 71; ++i) EXPECT_EQ(expected[i], bytes[i]) << "byte " << i;
}

// The three windows share 300 dpi and 2480 pixels, hence 7440 bytes a line (0x1D10), and differ
// chiefly in the line count: 2 x 3312 = 0x19E0, 3312 = 0x0CF0 and 2 x 3300 = 0x19C8.
TEST(BetixD2FamilyTest, DuplexWindows) {
  InquiryBuilder d2Inquiry = InquiryBuilder().modelCode(8).be16(142, 6);
  // 3301 is just past a multiple of 12 (275 x 12 = 3300), so the duplex colour boundary takes it
  // to 3312 and adds 11. A boundary of 4 would stop at 3304, which the window bytes would reveal.
  ScanParameterBuilder duplex = ScanParameterBuilder().method(4).lines(3301);
  {
    SCOPED_TRACE("CBetixD2");
    CBetixD2 model;
    ExpectWindow(&model, duplex, d2Inquiry, kDuplexColourWindow);
    EXPECT_EQ(11u, model.dwAddedLines);
  }
  {
    SCOPED_TRACE("CBivux");
    CBivux model;
    ExpectWindow(&model, duplex, d2Inquiry, kBivuxDuplexWindow);
  }
  {
    SCOPED_TRACE("CRalunNoBatch");
    CRalunNoBatch model;
    ExpectWindow(&model, ScanParameterBuilder().method(4).pages(5), InquiryBuilder(), kNoBatchDuplexWindow);
  }
}

// ---- CGisen's per-side lists ----

class GisenListTest : public ::testing::Test {
 protected:
  // bGammaTable is global, so its contents are saved before being replaced by a pattern that tells
  // the tables apart. Entry i of table t is t * 16 + i, wrapped to a byte: table 2 starts at 32
  // and table 6 at 96. The pattern repeats after 16 tables.
  void SetUp() override {
    memcpy(saved_, bGammaTable, sizeof saved_);
    for (uint32_t t = 0; t < kGammaTableCount; ++t)
      for (uint32_t i = 0; i < kGammaTableSize; ++i) bGammaTable[t][i] = static_cast<uint8_t>(t * 16 + i);
  }
  // gtest runs TearDown even after a fatal assertion in the test body, so later tests find the
  // global tables as they were.
  void TearDown() override { memcpy(bGammaTable, saved_, sizeof saved_); }
  // Looks up the gamma stage of one list and returns its parameter block, or null if the list has
  // none. The cast is valid because the search is for kStageSWGamma alone.
  static const CImageProcess_Parameter_SWGamma* Gamma(CScanner& model, uint32_t index) {
    const CImageProcess_InitializeParameter* stage = Find(model, index, kStageSWGamma);
    return stage ? static_cast<const CImageProcess_Parameter_SWGamma*>(stage->pParameter) : nullptr;
  }
  static bool TableIs(const uint8_t* table, uint32_t index) {
    return memcmp(table, bGammaTable[index], 256) == 0;
  }
  uint8_t saved_[kGammaTableCount][kGammaTableSize];
};

// Lists 0 and 1 are the front and rear image, 2 and 3 the front and rear background. Filter 2
// picks table 2 for the front and table 6, four further on, for the rear.
TEST_F(GisenListTest, GreyWithFilterTakesOneTablePerSide) {
  CGisen model;
  SetAndLog(&model, ScanParameterBuilder().mode(2, 8).filter(2));
  EXPECT_EQ(Stages{"SWGamma channels=1 px=2480"}, List(model, 0));
  EXPECT_EQ(Stages{"SWGamma channels=1 px=2480"}, List(model, 1));
  EXPECT_EQ(Stages{"SWGamma channels=1 px=2480"}, List(model, 2));
  EXPECT_EQ(Stages{"SWGamma channels=1 px=2480"}, List(model, 3));
  for (uint32_t index : {0u, 2u}) {
    ASSERT_NE(nullptr, Gamma(model, index));
    EXPECT_TRUE(TableIs(Gamma(model, index)->bTable[0], 2)) << index;
  }
  for (uint32_t index : {1u, 3u}) {
    ASSERT_NE(nullptr, Gamma(model, index));
    EXPECT_TRUE(TableIs(Gamma(model, index)->bTable[0], 6)) << index;
  }
  // The sides must not share a gamma block: it holds the table itself, so one side's table would
  // replace the other's.
  EXPECT_NE(Gamma(model, 0), Gamma(model, 1));
  EXPECT_NE(Gamma(model, 2), Gamma(model, 3));
  ExpectEngineAcceptsLists(model);
}

// 2476 is no multiple of 8, so the background lists pack 2472 pixels and need a nearest-neighbour
// stage to get back to 2476 before unpacking. Gamma tables 1 to 3 serve the front and 5 to 7 the
// rear, in image and background lists alike.
TEST_F(GisenListTest, ColourTakesThreeTablesPerSideAfterThePack) {
  CGisen model;
  InquiryBuilder inquiry;
  inquiry.byte(94, 0x40);
  SetAndLog(&model, ScanParameterBuilder().pixels(2476).filter(1), inquiry);
  const Stages image = {"Kator Color Pack px=2476", "SWGamma channels=3 px=2476"};
  const Stages background = {"Kator Color Pack px=2472", "SWGamma channels=3 px=2472",
                             "Nearest 2472x1->2476x1 rate=0/0 lineart=0 color=1 byRate=0",
                             "Background Color Unpack px=2476"};
  EXPECT_EQ(image, List(model, 0));
  EXPECT_EQ(image, List(model, 1));
  EXPECT_EQ(background, List(model, 2));
  EXPECT_EQ(background, List(model, 3));
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_TRUE(TableIs(Gamma(model, 0)->bTable[c], 1 + c));
    EXPECT_TRUE(TableIs(Gamma(model, 1)->bTable[c], 5 + c));
    EXPECT_TRUE(TableIs(Gamma(model, 2)->bTable[c], 1 + c));
    EXPECT_TRUE(TableIs(Gamma(model, 3)->bTable[c], 5 + c));
  }
  // Stages other than the gamma share one block across the sides.
  EXPECT_EQ(Find(model, 2, kStageNearestScale)->pParameter, Find(model, 3, kStageNearestScale)->pParameter);
  ExpectEngineAcceptsLists(model);
}

// Filter 4 does not lead to tables 4 and 8. The single grey channel falls back to 1 and 5, the
// first tables of the front and rear colour sets.
TEST_F(GisenListTest, FilterWithoutRearTableReadsTheFullSets) {
  CGisen model;
  SetAndLog(&model, ScanParameterBuilder().mode(2, 8).filter(4));
  EXPECT_TRUE(TableIs(Gamma(model, 0)->bTable[0], 1));
  EXPECT_TRUE(TableIs(Gamma(model, 1)->bTable[0], 5));
}

// Valid indices end at 3. Count and list start out as 9 and a real pointer, so the call has to
// overwrite both to pass; leaving them untouched would fail.
TEST_F(GisenListTest, IndexFourIsEmpty) {
  CGisen model;
  SetAndLog(&model, ScanParameterBuilder().mode(2, 8));
  uint32_t count = 9;
  CImageProcess_InitializeParameter* list = model.ImageStages.Stages;
  model.GetImageProcessVariable(4, &count, &list);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, list);
}

}  // namespace
