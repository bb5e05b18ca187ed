// The stage-list dump in the driver log: one request of every id family with its exact lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CImageProcess.h"
#include "DriverLog.h"

namespace {

using Lines = std::vector<std::string>;

// The dump is called on the class without an object, so no stage is set up and the blocks only
// need values that can be printed. The messages are collected before the scoped log ends with the
// function.
Lines Dump(uint32_t count, const CImageProcess_InitializeParameter* list) {
  ScopedDriverLog log(1);
  CImageProcess::DumpImageProcessVariables(1, count, list);
  return log.VerbatimMessages();
}

// The blocks of the kinds without a row that the dump still names.
struct DuplexFaceBlock {
  uint8_t blColor;
  // Spells out the gap before the 32-bit field, so dwPixel sits at offset 4. The dump gets the
  // block through an untyped pointer, so this layout has to match the one it reads.
  uint8_t pad[3];
  uint32_t dwPixel;
};

// Nearly all numbers within a block differ, so a dump that reads a neighbouring field prints a
// wrong value. The whole list is compared at once, which also fixes the order of the lines.
TEST(StageDump, WritesTheNameAndFieldsOfEveryFamily) {
  CImageProcess_Parameter_Pixel pixel = {2480};
  CImageProcess_Parameter_ColorToGray gray = {100, 0.299, 0.587, 0.114, 2};
  CImageProcess_Parameter_Lineart lineart = {300, 128};
  // The flag and the index are both printed even though the flag is set; the custom table itself
  // gets no line.
  CImageProcess_Parameter_Halftone halftone = {301, 1, 7, {}};
  CImageProcess_Parameter_YCCToC24 ycc = {302, 0.299, 0.587, 0.114, 1, {}};
  // Weights chosen to show rounding to three decimals: 0.2999 must print as 0.300 and 0.1139 as
  // 0.114, where cutting off the digits would give 0.299 and 0.113.
  CImageProcess_Parameter_C24ToR2YCC toYcc = {303, 0.2999, 0.5871, 0.1139};
  // The pair {2, 3} is printed as the text 2/3, not as a quotient.
  CImageProcess_Parameter_Scale scale = {10, 20, 30, 40, {2, 3}, 1, 0, 1};
  // The two flags come first in the block, but the dump writes the pixel count, 50, ahead of them.
  CImageProcess_Parameter_CutImage cut = {1, 0, 50, 2, 3, 4};
  CImageProcess_Parameter_LineDifference diff = {60, {1, 0, 8}};
  DuplexFaceBlock face = {1, {}, 70};
  CImageProcess_Parameter_KetunYCC422ToTrueGray trueGray = {80, 1, {}};
  // Block order and line order differ here: 600, 3, 5, 2480 is written as left 5, pixels 2480,
  // pixel size 3, resolution 600.
  CImageProcess_Parameter_KetunCisPack ketun = {600, 3, 5, 2480, 1, {}};
  // The section order is the last member of the block, yet its four lines come before the cuts 10
  // to 17.
  CImageProcess_Parameter_RinixRgbCisPack rinix = {864, 3,  12, 3400, 1,  0,  1,  10,
                                                   11,  12, 13, 14,   15, 16, 17, {3, 2, 1, 0}};
  // This kind gets its heading only; neither the 3 channels nor the width 2480 is written.
  CImageProcess_Parameter_SWGamma gamma = {3, 2480, {}};
  CImageProcess_Parameter_HorizontalMirror mirror = {2480, 3};
  // The padding value is printed in decimal, so 0xDC appears as 220.
  CImageProcess_Parameter_LeftRightPadding padding = {7440, 6, 9, 0xDC};
  // The position in this list is the stage number in each heading, so a new entry in the middle
  // renumbers the expected lines after it. Each id must be paired with its own block type, as the
  // compiler cannot check the pointer. The last id has no name: it gives a question mark and no
  // field lines, despite its valid block.
  CImageProcess_InitializeParameter list[] = {
      {kStageG16ToG8, &pixel},
      {kStageC48ToG16, &gray},
      {kStageG8ToLineart, &lineart},
      {kStageG8ToHalftone, &halftone},
      {kStageKetunYCC422ToC24, &ycc},
      {kStageC24ToR2YCC, &toYcc},
      {kStageHighQualityScaleUp, &scale},
      {kStageCutImage, &cut},
      {kStageLineDifference, &diff},
      {kStageR2ShiftBug, &face},
      {kStageKetunYCC422ToTrueGray, &trueGray},
      {kStageKetunCisPack, &ketun},
      {kStageRinixRgbCisPack, &rinix},
      {kStageSWGamma, &gamma},
      {kStageHorizontalMirror, &mirror},
      {kStageLeftRightPadding, &padding},
      {0x77, &pixel},
  };
  // clang-format off
  Lines want = {
      "ImageProcess Stage 0 : Gray 16 to Gray 8", " -> Pixel : 2480",
      "ImageProcess Stage 1 : Color 48 to Gray 16", " -> Pixel : 100", " -> CofficientR : 0.299",
      " -> CofficientG : 0.587", " -> CofficientB : 0.114", " -> ColorFilter : 2",
      "ImageProcess Stage 2 : Gray 8 to Lineart", " -> Pixel : 300", " -> bThreshold : 128",
      "ImageProcess Stage 3 : Gray 8 to Halftone", " -> Pixel : 301", " -> blCustomHalftoneTable : 1",
      " -> bTableIndex : 7",
      "ImageProcess Stage 4 : Ketun YCC422 to C24", " -> Pixel : 302", " -> fYCCRPart : 0.299",
      " -> fYCCGPart : 0.587", " -> fYCCBPart : 0.114", " -> blApplyGamma : 1",
      "ImageProcess Stage 5 : Color 24 to R2 YCC", " -> Pixel : 303", " -> fYCCRPart : 0.300",
      " -> fYCCGPart : 0.587", " -> fYCCBPart : 0.114",
      "ImageProcess Stage 6 : High Quality Scale up", " -> dwSrcWidth : 10", " -> dwSrcLength : 20",
      " -> dwDestWidth : 30", " -> dwDestLength : 40", " -> dwYRateFraction : 2/3", " -> blLineart : 1",
      " -> blColor : 0", " -> blYByRate : 1",
      "ImageProcess Stage 7 : Cut Image", " -> Pixel : 50", " -> blColor : 1", " -> blDelayCutTop : 0",
      " -> dwCutLeft : 2", " -> dwCutRight : 3", " -> dwCutTop : 4",
      "ImageProcess Stage 8 : Line Difference", " -> Pixel : 60", " -> dwSkipLines[0] : 1",
      " -> dwSkipLines[1] : 0", " -> dwSkipLines[2] : 8",
      "ImageProcess Stage 9 : R2 Shift bug", " -> Pixel : 70", " -> blColor : 1",
      "ImageProcess Stage 10 : Ketun YCC422 to TrueGray", " -> Pixel : 80", " -> blApplyGamma : 1",
      "ImageProcess Stage 11 : Ketun Cis Pack", " -> dwLeft : 5", " -> dwPixels : 2480", " -> dwPixelSize : 3",
      " -> dwResolution : 600", " -> blReverse : 1",
      "ImageProcess Stage 12 : Rinix RGB Cis Pack", " -> dwPixelsPerSection : 864", " -> dwBytesPerPixel : 3",
      " -> dwLeft : 12", " -> dwPixels : 3400", " -> blReverse : 1", " -> blNotReorderSection : 0",
      " -> blNotCutUnUsedPixels : 1", " -> bSectionOrder[0] : 3", " -> bSectionOrder[1] : 2",
      " -> bSectionOrder[2] : 1", " -> bSectionOrder[3] : 0", " -> bCutSection0Left : 10",
      " -> bCutSection0Right : 11", " -> bCutSection1Left : 12", " -> bCutSection1Right : 13",
      " -> bCutSection2Left : 14", " -> bCutSection2Right : 15", " -> bCutSection3Left : 16",
      " -> bCutSection3Right : 17",
      "ImageProcess Stage 13 : Software gamma",
      "ImageProcess Stage 14 : Horizontal Mirror", " -> dwPixelPerLine : 2480", " -> dwBytePerPixel : 3",
      "ImageProcess Stage 15 : Left Right Padding", " -> dwSourceBytesPerLine : 7440",
      " -> dwLeftPaddingBytes : 6", " -> dwRightPaddingBytes : 9", " -> bPaddingValue : 220",
      "ImageProcess Stage 16 : ?",
  };
  // clang-format on
  EXPECT_EQ(Dump(sizeof list / sizeof list[0], list), want);
}

TEST(StageDump, TheOtherIdsOfEachFamilyShareItsLines) {
  CImageProcess_Parameter_Pixel pixel = {5};
  CImageProcess_Parameter_ColorToGray gray = {6, 1, 0, 0, 1};
  CImageProcess_Parameter_YCCToC24 ycc = {7, 0, 0, 0, 0, {}};
  DuplexFaceBlock face = {0, {}, 8};
  const uint32_t pixelIds[] = {0x01, 0x04, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0F, 0x12, 0x1A, 0xFFFE};
  for (uint32_t id : pixelIds) {
    CImageProcess_InitializeParameter request = {id, &pixel};
    Lines lines = Dump(1, &request);
    // Stops the test before lines[1] is read from a shorter result. The id in the message is
    // decimal, so 0x1A shows as 26.
    ASSERT_EQ(lines.size(), 2u) << id;
    EXPECT_EQ(lines[1], " -> Pixel : 5") << id;
  }
  for (uint32_t id : {0x02u, 0x03u, 0x05u, 0x06u}) {
    CImageProcess_InitializeParameter request = {id, &gray};
    // Six lines are the heading, the pixel count, three coefficients and the colour filter.
    EXPECT_EQ(Dump(1, &request).size(), 6u) << id;
  }
  CImageProcess_InitializeParameter r2 = {kStageR2YCCToC24, &ycc};
  // The flag is the last line, and 0 here complements the 1 in the full list above.
  EXPECT_EQ(Dump(1, &r2).back(), " -> blApplyGamma : 0");
  for (uint32_t id : {0x13u, 0x14u}) {
    CImageProcess_Parameter_Scale scale = {};
    CImageProcess_InitializeParameter request = {id, &scale};
    // Nine lines are the heading and eight fields; the 0/0 rate of the zeroed block still gets its
    // line.
    EXPECT_EQ(Dump(1, &request).size(), 9u) << id;
  }
  for (uint32_t id : {0x18u, 0x19u}) {
    CImageProcess_InitializeParameter request = {id, &face};
    // The heading takes its name from the lookup function, so this checks that the two agree, not
    // the wording.
    EXPECT_EQ(Dump(1, &request), (Lines{std::string("ImageProcess Stage 0 : ") + GetImageProcessStageName(id),
                                        " -> Pixel : 8", " -> blColor : 0"}));
  }
}

// The list still holds a request while the count is 0, so a dump that looked at the list
// regardless of the count would write lines and fail.
TEST(StageDump, AnEmptyListWritesNothing) {
  CImageProcess_Parameter_Pixel pixel = {5};
  CImageProcess_InitializeParameter request = {kStageNoProcessing, &pixel};
  EXPECT_TRUE(Dump(0, &request).empty());
}

}  // namespace
