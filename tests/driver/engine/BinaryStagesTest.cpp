// The lineart, halftone and error-diffusion stage kinds: thresholds, the halftone patterns
// (reconstructed from the stage's output and compared with the patterns typed out a second time
// here), dithering over block boundaries, and error diffusion worked by hand.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CImageProcess.h"
#include "EngineFaults.h"
#include "StageBlocks.h"

namespace {

using Bytes = StageBytes;

Bytes Uniform(size_t size, uint8_t value) { return Bytes(size, value); }

CImageProcess_Parameter_Halftone Halftone(uint32_t width, uint8_t index) {
  CImageProcess_Parameter_Halftone h = {};
  h.dwPixel = width;
  h.bTableIndex = index;
  return h;
}

TEST(Lineart, APixelAboveTheThresholdIsWhiteEightPixelsAByte) {
  CImageProcess_Parameter_Lineart block = {16, 128};
  StageUnderTest stage(kStageG8ToLineart, &block);
  ASSERT_TRUE(stage.initialized());
  struct Case {
    const char* name;
    Bytes in, want;
  } cases[] = {
      {"128 black, 129 white",
       {128, 129, 128, 129, 0, 255, 127, 130, 129, 129, 129, 129, 128, 128, 128, 128},
       {0xAA, 0x0F}},
      {"16 pixels give 2 bytes", Uniform(16, 200), {0x00, 0x00}},
      {"a partial byte is dropped", Uniform(12, 0), {0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stage.Block(c.in), c.want);
  }
}

// The patterns typed out again: rows separated by ';', "(twice)" repeats the four rows.
std::vector<uint8_t> TypedPattern(std::string text) {
  bool twice = text.find("(twice)") != std::string::npos;
  std::vector<uint8_t> values;
  std::istringstream in(text.substr(0, text.find('(')));
  std::string token;
  while (in >> token) {
    if (token.back() == ';') token.pop_back();
    values.push_back(static_cast<uint8_t>(std::stoi(token)));
  }
  if (twice) values.insert(values.end(), values.begin(), values.end());
  return values;
}

struct TypedRow {
  int index;
  const char* text;
};
const TypedRow kTypedPatterns[] = {
    {0,
     "127 201 174 147 120 46 73 100; 103 83 56 110 137 157 184 130; 53 19 26 90 194 228 221 151; 76 39 32 63 "
     "164 208 215 178; 117 46 70 97 124 201 171 144; 140 161 188 134 107 86 59 113; 194 228 221 154 53 19 26 "
     "93; 167 208 215 181 80 39 32 66"},
    {1,
     "127 140 130 144 134 147 124 137; 154 167 157 171 161 174 151 164; 181 194 184 198 188 201 178 191; 208 "
     "221 211 225 215 228 205 218; 19 32 22 36 26 39 16 29; 46 59 49 63 53 66 43 56; 73 86 76 90 80 93 70 "
     "83; 100 113 103 117 107 120 97 110"},
    {2,
     "127 154 181 208 19 46 73 100; 140 167 194 221 32 59 86 113; 130 157 184 211 22 49 76 103; 144 171 198 "
     "225 36 63 90 117; 134 161 188 215 26 53 80 107; 147 174 201 228 39 66 93 120; 124 151 178 205 16 43 70 "
     "97; 137 164 191 218 29 56 83 110"},
    {3,
     "127 46 154 26 134 53 161 19; 73 208 100 188 80 215 120 181; 167 32 140 66 174 39 147 59; 113 194 86 "
     "228 120 201 93 221; 134 53 161 19 127 46 154 26; 80 215 120 181 73 208 100 188; 174 39 147 59 167 32 "
     "140 66; 120 201 93 221 113 194 86 228"},
    {4,
     "124 137 97 110 124 137 97 110; 29 151 83 16 29 151 83 16; 43 164 70 56 43 164 70 56; 191 178 218 205 "
     "191 178 218 205 (twice)"},
    {5,
     "124 97 56 137 124 97 56 137; 83 43 178 110 83 43 178 110; 29 164 205 70 29 164 205 70; 151 191 218 16 "
     "151 191 218 16 (twice)"},
    {6,
     "191 70 124 178 191 70 124 178; 205 151 97 218 205 151 97 218; 83 29 43 164 83 29 43 164; 137 16 56 110 "
     "137 16 56 110 (twice)"},
    {7,
     "45 155 234 237 81 165 233 236; 194 217 240 244 200 220 240 243; 229 235 111 175 231 235 135 185; 238 "
     "241 206 223 238 242 211 227; 98 170 233 236 63 160 234 237; 203 221 239 243 197 218 240 245; 232 235 "
     "147 189 230 235 122 180; 238 242 214 228 238 241 208 225"},
    {13,
     "202 194 186 178 74 66 58 50; 210 250 242 170 82 10 2 42; 218 226 234 162 90 18 26 34; 130 138 146 154 "
     "98 106 114 122; 78 70 62 54 206 198 190 182; 86 14 6 46 214 254 246 174; 94 22 30 38 222 230 238 166; "
     "102 110 118 126 134 142 150 158"},
    {14,
     "82 178 98 50 90 186 106 58; 146 2 226 194 154 10 234 202; 210 34 66 130 218 42 74 138; 114 242 162 18 "
     "122 250 170 26; 94 190 110 62 86 182 102 54; 158 14 238 206 150 6 230 198; 222 46 78 142 214 38 70 "
     "134; 126 254 174 30 118 246 166 22"},
    {15,
     "6 238 62 222 10 226 50 210; 134 70 190 126 138 74 178 114; 38 198 22 254 42 202 26 242; 166 102 150 86 "
     "170 106 154 90; 14 230 54 214 2 234 58 218; 142 78 182 118 130 66 186 122; 46 206 30 246 34 194 18 "
     "250; 174 110 158 94 162 98 146 82"},
};

// The thresholds a halftone stage uses, read from its output: on an 8 x 8 page of uniform gray v a
// pixel is black exactly when v is at most its threshold.
std::vector<uint8_t> ThresholdsOf(const CImageProcess_Parameter_Halftone& block) {
  StageUnderTest stage(kStageG8ToHalftone, &block);
  EXPECT_TRUE(stage.initialized());
  std::vector<uint8_t> thresholds(64, 0);
  std::vector<int> blackCount(64, 0);
  for (int v = 0; v < 256; ++v) {
    Bytes out = stage.Page(Uniform(64, static_cast<uint8_t>(v)), {8}, 8);
    for (int i = 0; i < 64; ++i) blackCount[i] += (out[i / 8] >> (7 - i % 8)) & 1;
  }
  for (int i = 0; i < 64; ++i) thresholds[i] = static_cast<uint8_t>(blackCount[i] - 1);
  return thresholds;
}

TEST(Halftone, UsesEachOfTheSixteenPatterns) {
  std::vector<std::vector<uint8_t>> typed(16);
  for (const TypedRow& row : kTypedPatterns) typed[row.index] = TypedPattern(row.text);
  // Patterns 8 to 11 are 3 to 6 again, and 12 is 0.
  for (int i = 8; i <= 11; ++i) typed[i] = typed[i - 5];
  typed[12] = typed[0];
  for (int index = 0; index < 16; ++index) {
    SCOPED_TRACE(index);
    ASSERT_EQ(typed[index].size(), 64u);
    EXPECT_EQ(ThresholdsOf(Halftone(8, static_cast<uint8_t>(index))), typed[index]);
  }
}

TEST(Halftone, AnIndexOf16OrMoreSelectsPatternZeroAndACustomMatrixIsUsed) {
  std::vector<uint8_t> zero = ThresholdsOf(Halftone(8, 0));
  for (uint8_t index : {16, 17, 200, 255}) EXPECT_EQ(ThresholdsOf(Halftone(8, index)), zero) << int(index);
  CImageProcess_Parameter_Halftone custom = Halftone(8, 3);
  custom.blCustomHalftoneTable = 1;
  for (int i = 0; i < 64; ++i) custom.bCustomHalftoneTable[i] = static_cast<uint8_t>(i * 4);
  EXPECT_EQ(ThresholdsOf(custom),
            std::vector<uint8_t>(custom.bCustomHalftoneTable, custom.bCustomHalftoneTable + 64));
}

TEST(Halftone, PatternZeroTurnsGray127IntoF0OnTheFirstLine) {
  CImageProcess_Parameter_Halftone block = Halftone(32, 0);
  StageUnderTest stage(kStageG8ToHalftone, &block);
  Bytes out = stage.Page(Uniform(32, 127), {1}, 32);
  EXPECT_EQ(out, (Bytes{0xF0, 0xF0, 0xF0, 0xF0}));
}

TEST(Halftone, ThePageComesOutTheSameForAnySplitAndRestartsAfterReset) {
  const uint32_t width = 24, lines = 40;
  CImageProcess_Parameter_Halftone block = Halftone(width, 7);
  StageUnderTest stage(kStageG8ToHalftone, &block);
  Bytes page = PatternPage(lines, width);
  Bytes whole = stage.Page(page, {lines}, width);
  ASSERT_EQ(whole.size(), page.size() / 8);
  Bytes firstEight(page.begin(), page.begin() + 8 * width);
  EXPECT_EQ(stage.Page(firstEight, {3, 5}, width), stage.Page(firstEight, {8}, width));
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint32_t> split = RandomSplit(lines, 9, &random);
    EXPECT_EQ(stage.Page(page, split, width), whole) << "round " << round;
  }
  // A new page starts again at the matrix's first row.
  stage.Page(Bytes(page.begin(), page.begin() + 5 * width), {5}, width);
  EXPECT_EQ(stage.Page(page, {lines}, width), whole);
}

TEST(Halftone, AWidthThatIsNoMultipleOfEightRunsTheBitsOnThroughTheBlock) {
  // Width 4: the column is the pixel's place in the block, the row changes with each line.
  CImageProcess_Parameter_Halftone block = Halftone(4, 0);
  StageUnderTest stage(kStageG8ToHalftone, &block);
  // Gray 126 against pattern 0: row 0 is 127 201 174 147 | 120 46 73 100, row 1 is
  // 103 83 56 110 | 137 157 184 130. Line 0 takes columns 0..3 of row 0, line 1 columns 4..7 of row 1.
  EXPECT_EQ(stage.Page(Uniform(8, 126), {2}, 4), (Bytes{0xFF}));
  EXPECT_EQ(stage.Page(Uniform(8, 150), {2}, 4), (Bytes{0x66}));
}

// ---- Error diffusion ----

TEST(ErrorDiffusion, UniformWhiteIsAllWhiteAndUniformBlackAllBlack) {
  CImageProcess_Parameter_Pixel block = {64};
  StageUnderTest stage(kStageG8ToErrorDiffusion, &block);
  EXPECT_EQ(stage.Page(Uniform(64 * 10, 255), {4, 6}, 64), Bytes(80, 0x00));
  EXPECT_EQ(stage.Page(Uniform(64 * 10, 0), {10}, 64), Bytes(80, 0xFF));
}

// Three lines of 8 pixels, worked by hand from the rule: darkness d = 255 - gray, v the diffused
// error, m = d + v, black for m >= 128 (error m - 255, 0 above 255), white below (error m, 0 below 0).
TEST(ErrorDiffusion, MatchesAHandWorkedPageInTwoBlocks) {
  Bytes page = {100, 100, 100, 100, 160, 160, 160, 160,   // line 0
                100, 110, 120, 130, 140, 150, 160, 170,   // line 1
                90,  90,  90,  90,  200, 200, 200, 200};  // line 2
  CImageProcess_Parameter_Pixel block = {8};
  StageUnderTest stage(kStageG8ToErrorDiffusion, &block);
  // Blocks of 2 and 1 lines.
  // Line 0, pixel 0: both rows start at -1, so v = (7(-1) + (-1) + 5(-1) + 3(-1)) / 16 = -1 (E = 20);
  //   m = 154: black, error -101. Pixel 1: v = (7(-101) - 1 - 5 - 3) / 16 = -44, m = 111: white,
  //   error 111. Pixel 3 sits before the 100/160 step with line 1's 130 below: E = 120 > 70, v = 0,
  //   m = 155: black. Pixel 7, the last: v = (7 e6 + 9 e_upleft) / 16 = (7(-110) + 9(-1)) / 16 = -48.
  // Line 1 is the last line of the first block and is its own line below, so E = 20 everywhere but
  //   the last pixel (E = 0); its errors come from line 0 through the other row.
  // Line 2 opens the second block and takes line 1's errors from the first: pixel 0 gets
  //   v = (7(-1) + (-1) + 5(-111) + 3(116)) / 16 = -13, m = 152: black.
  EXPECT_EQ(stage.Page(page, {2, 1}, 8), (Bytes{0xB2, 0xA8, 0xD2}));
  // In one block line 1 has line 2 below it (edges at pixel 3 to 5), and the result differs: the
  // output of this kind depends on the split by design.
  EXPECT_EQ(stage.Page(page, {3}, 8), (Bytes{0xB2, 0xA0, 0xB5}));
  // A new page seeds both rows with -1 again.
  EXPECT_EQ(stage.Page(page, {2, 1}, 8), (Bytes{0xB2, 0xA8, 0xD2}));
}

TEST(ErrorDiffusion, NothingIsDiffusedBesideASharpStep) {
  CImageProcess_Parameter_Pixel block = {8};
  StageUnderTest stage(kStageG8ToErrorDiffusion, &block);
  // Gray 128 (darkness 127) up to a white last pixel: pixel 6 has E = 254 > 70 and keeps m = 127
  // (white) on both lines. On line 1 the errors around it (92 to the left, 127 and 55 above)
  // would have given v = 84 and a black pixel.
  Bytes page = {128, 128, 128, 128, 128, 128, 128, 255, 128, 128, 128, 128, 128, 128, 128, 255};
  EXPECT_EQ(stage.Page(page, {2}, 8), (Bytes{0x54, 0xA8}));
  // A 0/255 step: beside it each pixel is what its own value makes it.
  Bytes step = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_EQ(stage.Page(step, {2}, 8), (Bytes{0xF0, 0xF0}));
}

TEST(BinaryStages, InitRefusesAZeroWidthAndReportsMemoryShortage) {
  CImageProcess_Parameter_Halftone halftone = Halftone(0, 0);
  CImageProcess_Parameter_Pixel pixel = {0};
  EXPECT_FALSE(StageUnderTest(kStageG8ToHalftone, &halftone).initialized());
  EXPECT_FALSE(StageUnderTest(kStageG8ToErrorDiffusion, &pixel).initialized());
  pixel.dwPixel = 100;
  halftone.dwPixel = 100;
  // The pipeline's own three allocations go through; the stage's records do not.
  for (uint32_t id : {uint32_t{kStageG8ToHalftone}, uint32_t{kStageG8ToErrorDiffusion}}) {
    for (uint32_t succeed : {3u, 4u}) {
      if (id == kStageG8ToHalftone && succeed == 4) continue;  // one record only
      ScopedEngineAllocFailure fail(succeed);
      CImageProcess pipeline;
      CImageProcess_InitializeParameter request = {
          id, id == kStageG8ToHalftone ? static_cast<void*>(&halftone) : static_cast<void*>(&pixel)};
      EXPECT_FALSE(pipeline.Initialize(1, &request));
      EXPECT_EQ(pipeline.dwStatus, 152u);
      EXPECT_EQ(pipeline.dwStatusLong, 2006u);
    }
  }
}

}  // namespace
