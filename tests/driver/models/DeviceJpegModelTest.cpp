// The device-JPEG models CDarul and CNelus: their derivation, their front, rear and background
// lists, their window bytes and their duplex answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CDarul.h"
#include "CNelus.h"
#include "ModelStageLists.h"

namespace {

using namespace model_stages;
using Lines = std::vector<std::string>;
using InquiryBytes = std::vector<std::pair<int, uint8_t>>;

// Each pair is a byte position in the inquiry reply and the value to put there; an empty list
// gives the builder's default reply.
InquiryBuilder Inquiry(const InquiryBytes& bytes) {
  InquiryBuilder inquiry;
  for (const auto& b : bytes) inquiry.byte(b.first, b.second);
  return inquiry;
}

// The rows are filled by position, so the order of these fields must match the tables in Rows. A
// field inserted in the middle would shift the plain numbers after it, often without a compile
// error.
struct JpegRow {
  const char* name;
  bool nelus;
  uint8_t quality;
  InquiryBytes inquiry;
  ScanParameterBuilder host;
  uint16_t xRes, yRes;
  uint8_t mode, bits;
  uint16_t pixels;
  uint32_t lines;
  uint8_t compression, backgroundLines;
  uint8_t scaling, lineartAsGrey;
  // Pixels to cut from each side of the front and rear page. They are held apart because the two
  // models put the surplus on opposite edges.
  uint32_t frontLeft, frontRight, rearLeft, rearRight;
  // The expected stages in running order; background stands for both background lists, indexes 2
  // and 3.
  Stages front, rear, background;
  Lines log;
};

const char* const kBgOne = "Reset Background Line to 1";

std::vector<JpegRow> Rows() {
  ScanParameterBuilder base;
  // The scan is 2552 pixels wide and the host wants 2544, so 8 are surplus. CDarul takes them off
  // the right edge and CNelus, with the next text, off the left.
  const std::string cutRight8 = "Cut color=0 delay=0 px=2552 left=0 right=8 top=0";
  const std::string cutLeft8 = "Cut color=0 delay=0 px=2552 left=8 right=0 top=0";
  const std::string lineart = "Lineart px=2544 threshold=128";
  // At quality the pages are scaled with Bilinear, at speed with Nearest. The background line uses
  // Nearest in both cases, so its text is written out in the rows.
  const std::string bilinear250 = "Bilinear 2552x3300->2120x2750 rate=0/0 lineart=0 color=0 byRate=0";
  // In the YCC row the pages are converted directly at 2476 pixels. The background arrives with
  // 2464, which is 154 x 16, and has to be stretched to 2476 before the same conversion.
  const std::string ycc = "C24ToR2YCC px=2476 w=0.299/0.587/0.114";
  return {
      {"grey 250 dpi",
       false,
       1,
       {},
       ScanParameterBuilder().resolution(250, 250).pixels(2120).lines(2750).mode(2, 8),
       300,
       300,
       11,
       8,
       2552,
       3300,
       128,
       1,
       1,
       0,
       0,
       0,
       0,
       0,
       {bilinear250},
       {bilinear250},
       {"Nearest 2552x1->2120x1 rate=0/0 lineart=0 color=0 byRate=0"},
       {kBgOne}},
      {"grey 250 dpi at speed",
       false,
       0,
       {},
       ScanParameterBuilder().resolution(250, 250).pixels(2120).lines(2750).mode(2, 8),
       300,
       300,
       11,
       8,
       2552,
       3300,
       128,
       1,
       1,
       0,
       0,
       0,
       0,
       0,
       {"Nearest 2552x3300->2120x2750 rate=0/0 lineart=0 color=0 byRate=0"},
       {"Nearest 2552x3300->2120x2750 rate=0/0 lineart=0 color=0 byRate=0"},
       {"Nearest 2552x1->2120x1 rate=0/0 lineart=0 color=0 byRate=0"},
       {kBgOne}},
      {"CDarul lineart 300 dpi",
       false,
       1,
       {{55, 8}},
       ScanParameterBuilder().pixels(2544).mode(0, 1),
       300,
       300,
       11,
       8,
       2552,
       3300,
       128,
       1,
       0,
       1,
       0,
       8,
       0,
       8,
       {cutRight8, lineart},
       {cutRight8, lineart},
       {"Nearest 2552x1->2544x1 rate=0/0 lineart=0 color=0 byRate=0", lineart},
       {kBgOne}},
      {"CNelus lineart 300 dpi",
       true,
       1,
       {{55, 8}},
       ScanParameterBuilder().pixels(2544).mode(0, 1),
       300,
       300,
       11,
       8,
       2552,
       3300,
       128,
       1,
       0,
       1,
       8,
       0,
       8,
       0,
       {cutLeft8, lineart},
       {cutLeft8, lineart},
       {"Nearest 2552x1->2544x1 rate=0/0 lineart=0 color=0 byRate=0", lineart},
       {kBgOne}},
      {"colour 300 dpi",
       false,
       1,
       {},
       ScanParameterBuilder().pixels(2544),
       300,
       300,
       8,
       24,
       2552,
       3300,
       128,
       1,
       0,
       0,
       0,
       8,
       0,
       8,
       {"Cut color=1 delay=0 px=2552 left=0 right=8 top=0"},
       {"Cut color=1 delay=0 px=2552 left=0 right=8 top=0"},
       {"Nearest 2552x1->2544x1 rate=0/0 lineart=0 color=1 byRate=0", "Background Color Unpack px=2544"},
       {kBgOne}},
      {"YCC request scanned as colour 24",
       false,
       1,
       {{54, 16}},
       ScanParameterBuilder().pixels(2476).mode(6, 12).compression(0),
       300,
       300,
       4,
       24,
       2476,
       3300,
       0,
       2,
       0,
       0,
       0,
       0,
       0,
       0,
       {ycc},
       {ycc},
       {"Nearest 2464x2->2476x2 rate=0/0 lineart=0 color=1 byRate=0", ycc},
       {"Reset Background Line to 2", "Reset Scan mode to RGB24"}},
      {"halftone pattern equal to the scanner's count",
       false,
       1,
       {{63, 3}},
       ScanParameterBuilder().pixels(2552).mode(1, 1).pattern(3),
       300,
       300,
       11,
       8,
       2552,
       3300,
       128,
       1,
       0,
       1,
       0,
       0,
       0,
       0,
       {"Halftone px=2552 custom=0 index=3"},
       {"Halftone px=2552 custom=0 index=3"},
       {"Halftone px=2552 custom=0 index=2"},
       {kBgOne}},
      {"halftone pattern beyond the scanner's count",
       false,
       1,
       {{63, 3}},
       ScanParameterBuilder().pixels(2552).mode(1, 1).pattern(4),
       300,
       300,
       11,
       8,
       2552,
       3300,
       128,
       1,
       0,
       1,
       0,
       0,
       0,
       0,
       {"Gray 8 to Error Diffusion px=2552"},
       {"Gray 8 to Error Diffusion px=2552"},
       {"Halftone px=2552 custom=0 index=3"},
       {kBgOne}},
      {"halftone pattern 0",
       false,
       1,
       {{63, 3}},
       ScanParameterBuilder().pixels(2552).mode(1, 1).pattern(0),
       300,
       300,
       11,
       8,
       2552,
       3300,
       128,
       1,
       0,
       1,
       0,
       0,
       0,
       0,
       {"Gray 8 to Error Diffusion px=2552"},
       {"Gray 8 to Error Diffusion px=2552"},
       {"Gray 8 to Error Diffusion px=2552"},
       {kBgOne}},
      {"colour JPEG request, no background lines",
       false,
       1,
       {},
       ScanParameterBuilder().mode(8, 24),
       300,
       300,
       8,
       24,
       2480,
       3300,
       0,
       1,
       0,
       0,
       0,
       0,
       0,
       0,
       {},
       {},
       {"Background Color Unpack px=2480"},
       {kBgOne}},
      {"150 dpi grey scanned at 200",
       true,
       1,
       {},
       ScanParameterBuilder().resolution(150, 150).pixels(1272).lines(1650).mode(2, 8),
       200,
       200,
       11,
       8,
       1704,
       2200,
       128,
       1,
       1,
       0,
       0,
       0,
       0,
       0,
       {"Bilinear 1704x2200->1272x1650 rate=0/0 lineart=0 color=0 byRate=0"},
       {"Bilinear 1704x2200->1272x1650 rate=0/0 lineart=0 color=0 byRate=0"},
       {"Nearest 1704x1->1272x1 rate=0/0 lineart=0 color=0 byRate=0"},
       {kBgOne}},
      {"400 dpi colour scanned at 600",
       false,
       1,
       {},
       ScanParameterBuilder().resolution(400, 400).pixels(3400).lines(4400),
       600,
       600,
       8,
       24,
       5104,
       6600,
       128,
       1,
       1,
       0,
       0,
       0,
       0,
       0,
       {"Bilinear 5104x6600->3400x4400 rate=0/0 lineart=0 color=1 byRate=0"},
       {"Bilinear 5104x6600->3400x4400 rate=0/0 lineart=0 color=1 byRate=0"},
       {"Nearest 5104x1->3400x1 rate=0/0 lineart=0 color=1 byRate=0", "Background Color Unpack px=3400"},
       {kBgOne}},
  };
}

// The caller owns the model. The flag passed here must also be given to State.
std::unique_ptr<CScanner> Make(bool nelus) {
  return nelus ? std::unique_ptr<CScanner>(new CNelus()) : std::unique_ptr<CScanner>(new CDarul());
}
DeviceJpegState& State(CScanner* m, bool nelus) {
  // Jpeg is reached through the concrete class, and static_cast does not check the type, so a flag
  // that differs from the one given to Make is undefined behaviour.
  return nelus ? static_cast<CNelus*>(m)->Jpeg : static_cast<CDarul*>(m)->Jpeg;
}

TEST(DeviceJpegModelTest, DerivationAndListsPerRow) {
  int waiting = 0;
  for (const JpegRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    // A fresh model for each row keeps cuts, scaling and lists of one row out of the next.
    std::unique_ptr<CScanner> model = Make(row.nelus);
    // The quality setting has to be in place before the derivation, since it decides between the
    // Bilinear and Nearest stages in the grey 250 dpi rows.
    model->SetQualityMode(row.quality != 0);
    Lines log = SetAndLog(model.get(), row.host, Inquiry(row.inquiry));
    const tagScanParameter& d = model->NewScanParameter;
    EXPECT_EQ(row.xRes, +d.XRes);
    EXPECT_EQ(row.yRes, +d.YRes);
    EXPECT_EQ(row.mode, +d.ScanMode);
    EXPECT_EQ(row.bits, +d.BitPerPixel);
    EXPECT_EQ(row.pixels, +d.PixelNum);
    EXPECT_EQ(row.lines, DerivedLines(*model));
    EXPECT_EQ(row.compression, +d.CompressionArgument);
    EXPECT_EQ(row.backgroundLines, +d.byBackgroundLines);
    EXPECT_EQ(row.scaling, +model->blScaling);
    EXPECT_EQ(row.lineartAsGrey, +model->blLineartAsGray);
    const DeviceJpegState& s = State(model.get(), row.nelus);
    EXPECT_EQ(row.frontLeft, +s.dwFrontCutLeft);
    EXPECT_EQ(row.frontRight, +s.dwFrontCutRight);
    EXPECT_EQ(row.rearLeft, +s.dwRearCutLeft);
    EXPECT_EQ(row.rearRight, +s.dwRearCutRight);
    EXPECT_EQ(row.front, List(*model, 0));
    EXPECT_EQ(row.rear, List(*model, 1));
    // The background lists are not just the page lists on fewer lines: for host pattern 3 the page
    // expects index 3 and the background index 2, and for pattern 4 only the background still uses
    // a pattern.
    EXPECT_EQ(row.background, List(*model, 2));
    EXPECT_EQ(row.background, List(*model, 3));
    EXPECT_EQ(row.log, log);
    // Lists that cannot be tried because the engine lacks a stage kind are counted and printed at
    // the end; they do not fail the test.
    waiting += ExpectEngineAcceptsLists(*model);
  }
  if (waiting > 0) std::printf("%d lists wait for stage kinds the engine lacks\n", waiting);
}

TEST(DeviceJpegModelTest, EachSideCutsWithItsOwnBlock) {
  CDarul model;
  // The host width of 2544 against 2552 scanned is what brings a cut stage into both lists; with
  // equal widths there would be none to find.
  SetAndLog(&model, ScanParameterBuilder().pixels(2544).mode(0, 1));
  const CImageProcess_InitializeParameter* front = Find(model, 0, kStageCutImage);
  const CImageProcess_InitializeParameter* rear = Find(model, 1, kStageCutImage);
  // These stop the test before the pointers are used, since Find gives null when a list has no
  // such stage.
  ASSERT_NE(nullptr, front);
  ASSERT_NE(nullptr, rear);
  // Comparing addresses shows that each list points into its own side's block. With one common
  // block, the sides could not be cut differently.
  EXPECT_EQ(&model.Jpeg.FrontCutImage, front->pParameter);
  EXPECT_EQ(&model.Jpeg.RearCutImage, rear->pParameter);
  // The conversion after the cut is one block that both lists share.
  EXPECT_EQ(Find(model, 0, kStageG8ToLineart)->pParameter, Find(model, 1, kStageG8ToLineart)->pParameter);
}

TEST(DeviceJpegModelTest, ListsIndexBeyondThreeAreEmpty) {
  CDarul model;
  SetAndLog(&model, ScanParameterBuilder().mode(8, 24));
  // Count and pointer start with values that are not empty, so the test fails if the call returns
  // without writing them.
  uint32_t count = 7;
  CImageProcess_InitializeParameter* list = model.ImageStages.Stages;
  model.GetImageProcessVariable(4, &count, &list);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, list);
}

TEST(DeviceJpegModelTest, LaterJobKeepsNoScaleOfAnEarlierOne) {
  CDarul model;
  SetAndLog(&model, ScanParameterBuilder().resolution(250, 250).pixels(2120).lines(2750).mode(2, 8));
  // This makes sure that the first job really built a scaling stage; otherwise the empty lists
  // below would prove nothing.
  ASSERT_EQ(1u, List(model, 0).size());
  SetAndLog(&model, ScanParameterBuilder().pixels(2480).mode(8, 24));
  EXPECT_EQ(0, model.blScaling);
  EXPECT_EQ(Stages{}, List(model, 0));
  EXPECT_EQ(Stages{}, List(model, 1));
}

TEST(DeviceJpegModelTest, UnlimitedPageScalesByTheResolutionRate) {
  CNelus model;
  SetAndLog(&model, ScanParameterBuilder().resolution(250, 250).pixels(2120).unlimited().mode(2, 8));
  // With no line count both heights are 0, so the vertical scale cannot come from them. The stage
  // is told to use the rate instead: 250 wanted over 300 scanned.
  EXPECT_EQ(Stages{"Bilinear 2552x0->2120x0 rate=250/300 lineart=0 color=0 byRate=1"}, List(model, 0));
  EXPECT_EQ(0xFFFF, +model.NewScanParameter.LineNum);
  EXPECT_EQ(0xFFFF, +model.NewScanParameter.HiWordLength);
}

TEST(DeviceJpegModelTest, ZeroGranuleCountsAsOne) {
  CDarul model;
  InquiryBuilder inquiry;
  // The formula adds one granule even when the width divides exactly. With 8 it gives 8 x (318 +
  // 1) = 2552, and with 0 taken as 1 it gives 2551, which leaves 2551 - 2544 = 7 to cut.
  inquiry.granule(1, 0);
  SetAndLog(&model, ScanParameterBuilder().pixels(2544).mode(2, 8), inquiry);
  EXPECT_EQ(2551, +model.NewScanParameter.PixelNum);  // 1 x (2550 / 1 + 1)
  EXPECT_EQ(7u, model.Jpeg.dwFrontCutRight);
}

// CDarul lineart at 300 dpi on the flatbed, scanned as grey JPEG.
// clang-format off
const uint8_t kDarulLineartWindow[71] = {
    0x00, 0x00, 0x01, 0x2C, 0x01, 0x2C,  // 0-5 300 x 300 dpi
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 6-13 left, top
    0x00, 0x00, 0x27, 0xD8, 0x00, 0x00, 0x33, 0x90,  // 14-21 width 10200, length 13200
    0x80, 0x80, 0x80,                    // 22-24
    0x02, 0x08, 0x00, 0x00, 0x03,        // 25 grey, 26 8 bits, 27-28 no pattern, 29
    0x00, 0x00, 0x02, 0x04,              // 30-31, 32 JPEG, 33 grey JPEG
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 34-39
    0xFF, 0x1D, 0x70, 0xFF, 0x00,        // 40-44, 42 flatbed without filter
    0x09, 0xF8, 0x0C, 0xE4,              // 45-46 2552 bytes, 47-48 3300 lines
    0x00, 0x00,                          // 49 speed bit cleared for lineart as grey, 50
    0x00, 0x64, 0x00, 0x64, 0x00, 0x64,  // 51-56
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80,  // 57-65: 61 one background line, 65 quality 128
    0x00, 0x00, 0x00, 0x00, 0x00,        // 66-70
};
// clang-format on

TEST(DeviceJpegModelTest, WindowOfLineartScannedAsGreyJpeg) {
  // Positions and sizes in the window are in 1/1200 inch, four times the host's 1/300: 2550
  // becomes 10200 and 3300 becomes 13200. The pixel data at bytes 45 to 48 follows the derived
  // parameter, 2552 wide, and not the host's 2544.
  CDarul model;
  SetAndLog(&model, ScanParameterBuilder().pixels(2544).mode(0, 1));
  ScopedCurrentModel current(&model);
  ZELK_WindowDescription window;
  // The value 0xAA does not occur in the expected table, so a byte that the call leaves unwritten
  // shows up as a mismatch, including those that should be 0.
  memset(&window, 0xAA, sizeof window);
  model.GetWindowDescriptor(&window);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&window);
  // Bytes are compared one at a time, so multi-byte values are checked in the order they are sent,
  // high byte first, whatever the order of the machine.
  for (int i = 0; i < 71; ++i) EXPECT_EQ(kDarulLineartWindow[i], bytes[i]) << "byte " << i;
}

}  // namespace
