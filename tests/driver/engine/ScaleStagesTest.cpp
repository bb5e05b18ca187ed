// The scaling, cutting and line-difference stage kinds: line counts over the page for any block
// split, the source pixels and lines the scalers pick, two-tap interpolation at the edges and
// across blocks, margins and top lines cut in both modes, and colour channels realigned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "CImageProcess.h"
#include "EngineFaults.h"
#include "StageBlocks.h"

namespace {

using Bytes = StageBytes;

// Value-initialising the struct leaves each field not set here at 0, blYByRate among them. Rate
// relies on that and switches the field on afterwards.
CImageProcess_Parameter_Scale Scale(uint32_t srcWidth, uint32_t srcLength, uint32_t destWidth,
                                    uint32_t destLength, bool colour = false, bool lineart = false) {
  CImageProcess_Parameter_Scale s = {};
  s.dwSrcWidth = srcWidth;
  s.dwSrcLength = srcLength;
  s.dwDestWidth = destWidth;
  s.dwDestLength = destLength;
  s.blColor = colour;
  s.blLineart = lineart;
  return s;
}

// Both lengths go in as 0 because the number of lines comes from the fraction instead. With 2 and
// 3, a block of 6 lines is expected to give 4.
CImageProcess_Parameter_Scale Rate(uint32_t srcWidth, uint32_t destWidth, uint32_t numerator,
                                   uint32_t denominator, bool colour = false) {
  CImageProcess_Parameter_Scale s = Scale(srcWidth, 0, destWidth, 0, colour);
  s.blYByRate = 1;
  s.dwYRateFraction[0] = numerator;
  s.dwYRateFraction[1] = denominator;
  return s;
}

// A gray page whose line y is filled with y (mod 256), so an output line names its source line.
Bytes NumberedLines(uint32_t lines, uint32_t width) {
  // The braces widen the line count to size_t before the multiplication, so the product is not
  // formed in 32 bits.
  Bytes page(size_t{lines} * width);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < width; ++x) page[size_t{y} * width + x] = static_cast<uint8_t>(y);
  return page;
}

// Turns the byte counts that Page reports for each block into line counts. lineBytes must be
// non-zero and must be the width of an output line, which differs from the input width when
// margins are cut. The division truncates, so a size that is not a whole number of lines would be
// rounded down here.
std::vector<uint32_t> LinesOf(const std::vector<uint32_t>& sizes, uint32_t lineBytes) {
  std::vector<uint32_t> lines;
  for (uint32_t s : sizes) lines.push_back(s / lineBytes);
  return lines;
}

// ---- NearestScale ----

TEST(NearestScale, ShrinksAPageInOneBlockToEveryOtherLine) {
  CImageProcess_Parameter_Scale block = Scale(3, 100, 3, 50);
  StageUnderTest stage(kStageNearestScale, &block);
  Bytes out = stage.Page(NumberedLines(100, 3), {100}, 3);
  ASSERT_EQ(out.size(), 150u);
  for (uint32_t k = 0; k < 50; ++k) EXPECT_EQ(out[3 * k], 2 * k) << k;
}

// The lines a block gives are the page total reached after it less the lines already given. For 10
// to 5 in blocks of 3, the input totals 3, 6, 9, 10 scale to 1, 3, 4, 5, so the blocks give 1, 2,
// 1, 1. For 10 to 3, the totals after three 1-line blocks are still 0, but the first block gives a
// line anyway, and the last block gives 3 - 1 = 2.
TEST(NearestScale, BlockOutputFollowsThePageTotals) {
  struct Case {
    const char* name;
    uint32_t srcLength, destLength;
    std::vector<uint32_t> blocks, wantLines;
  } cases[] = {
      {"10 to 5 in blocks of 3", 10, 5, {3, 3, 3, 1}, {1, 2, 1, 1}},
      {"a first 1-line block whose total is 0 gives a line", 10, 3, {1, 1, 1, 7}, {1, 0, 0, 2}},
      {"stretching 2 to 6", 2, 6, {1, 1}, {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageProcess_Parameter_Scale block = Scale(2, c.srcLength, 2, c.destLength);
    StageUnderTest stage(kStageNearestScale, &block);
    std::vector<uint32_t> sizes;
    // The pixels are not looked at here. Only the size of each block's output matters, and the
    // width of 2 is the same on both sides.
    stage.Page(NumberedLines(c.srcLength, 2), c.blocks, 2, &sizes);
    EXPECT_EQ(LinesOf(sizes, 2), c.wantLines);
  }
}

// The two directions pick lines by different rules. Stretching 2 to 6 takes floor(k / 3), so each
// line appears three times. Adding the half that shrinking uses would move the change forward and
// give 0, 0, 1, 1, 1, 1.
TEST(NearestScale, StretchingRepeatsLinesAndShrinkingRoundsToTheNearestLine) {
  CImageProcess_Parameter_Scale up = Scale(1, 2, 1, 6), down = Scale(1, 7, 1, 3);
  StageUnderTest stretch(kStageNearestScale, &up), shrink(kStageNearestScale, &down);
  EXPECT_EQ(stretch.Page(NumberedLines(2, 1), {2}, 1), (Bytes{0, 0, 0, 1, 1, 1}));
  // q = 7 / 3: lines floor(0.5), floor(2.83), floor(5.17).
  EXPECT_EQ(shrink.Page(NumberedLines(7, 1), {7}, 1), (Bytes{0, 2, 5}));
}

// All cases follow p(i) = floor(i * source / dest + 0.5), held to the last pixel. Gray 5 to 2
// picks floor(0.5) = 0 and floor(3.0) = 3, hence 10 and 40. Colour 2 to 4 picks pixels 0, 1, 1, 1
// and moves all three bytes of each. 1-bit pixels count from the top bit of a byte, so the even
// bits of 1011 0010 0110 1100 are 1101 0110, or 0xD6.
TEST(NearestScale, PicksSourcePixelsRoundedToNearestAndHeldToTheLine) {
  struct Case {
    const char* name;
    CImageProcess_Parameter_Scale block;
    Bytes line, want;
  } cases[] = {
      // 4 to 8: p(i) = floor(0.5 i + 0.5) = 0 1 1 2 2 3 3 4, and p(7) = 4 is held to pixel 3.
      {"gray 4 to 8", Scale(4, 1, 8, 1), {10, 20, 30, 40}, {10, 20, 20, 30, 30, 40, 40, 40}},
      {"gray 5 to 2", Scale(5, 1, 2, 1), {10, 20, 30, 40, 50}, {10, 40}},
      {"colour 2 to 4", Scale(2, 1, 4, 1, true), {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6}},
      // 1 bit, 16 to 8: bit k is source bit 2k.
      {"1-bit 16 to 8", Scale(16, 1, 8, 1, false, true), {0xB2, 0x6C}, {0xD6}},
      // 1 bit, 8 to 16: source bits 0 1 1 2 2 3 3 4 | 4 5 5 6 6 7 7 7 of 1011 0010.
      {"1-bit 8 to 16", Scale(8, 1, 16, 1, false, true), {0xB2}, {0x9E, 0x18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageUnderTest stage(kStageNearestScale, &c.block);
    ASSERT_TRUE(stage.initialized());
    // The line length is given in bytes, not pixels: the 16-pixel 1-bit line is 2 bytes and the
    // 2-pixel colour line is 6.
    EXPECT_EQ(stage.Page(c.line, {1}, static_cast<uint32_t>(c.line.size())), c.want);
  }
}

// ---- Both page-counting scalers ----

struct ScalerCase {
  uint32_t id;
  bool colour;
  uint32_t srcLength, destLength;
};

// One stage takes ten pages in a row, each split differently. A line count that carried over from
// one page to the next, or rounding lost between blocks, would change the size of a later page.
// The generator has a fixed seed, so its sequence is the same on each run.
TEST(PageCountingScalers, EmitExactlyTheRequestedLinesForAnySplit) {
  const uint32_t width = 5;
  std::mt19937 random(11);
  const ScalerCase cases[] = {
      {kStageNearestScale, false, 300, 200}, {kStageNearestScale, true, 200, 300},
      {kStageNearestScale, false, 97, 13},   {kStageBiLinearScale, false, 300, 200},
      {kStageBiLinearScale, true, 200, 300}, {kStageBiLinearScale, false, 97, 13},
      {kStageBiLinearScale, false, 13, 97},  {kStageBiLinearScale, false, 50, 1},
  };
  for (const ScalerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " " << c.srcLength << " to "
                                    << c.destLength << (c.colour ? " colour" : " gray"));
    CImageProcess_Parameter_Scale block = Scale(width, c.srcLength, 3, c.destLength, c.colour);
    StageUnderTest stage(c.id, &block);
    // Bytes per pixel, needed on both sides: an input line has 5 pixels and an output line has 3.
    uint32_t pixel = c.colour ? 3 : 1;
    Bytes page = PatternPage(c.srcLength, width * pixel);
    for (int round = 0; round < 10; ++round) {
      // Rounds 0 to 4 split the page with a limit of 4 and rounds 5 to 9 with 40, so the same
      // stage meets both kinds of split.
      Bytes out = stage.Page(page, RandomSplit(c.srcLength, round < 5 ? 4 : 40, &random), width * pixel);
      EXPECT_EQ(out.size(), size_t{c.destLength} * 3 * pixel);
    }
  }
}

TEST(PageCountingScalers, InRateModeEachBlockIsScaledOnItsOwn) {
  std::mt19937 random(5);
  for (uint32_t id : {uint32_t{kStageNearestScale}, uint32_t{kStageBiLinearScale}}) {
    CImageProcess_Parameter_Scale block = Rate(4, 4, 2, 3);
    StageUnderTest stage(id, &block);
    std::vector<uint32_t> split = RandomSplit(60, 7, &random), sizes;
    stage.Page(PatternPage(60, 4), split, 4, &sizes);
    // The order of the operations matters: the line count is truncated before it is multiplied by
    // the 4 bytes of a line. A block of 5 lines gives 10 / 3 = 3 lines, or 12 bytes. The remainder
    // is not carried to the next block, so the page total depends on the split, unlike in the
    // page-total mode.
    for (size_t i = 0; i < split.size(); ++i) EXPECT_EQ(sizes[i], split[i] * 2 / 3 * 4) << i;
  }
}

// With a source length of 0 there is no ratio to form, and rate mode is off as well. The stage
// must still initialise and treat the vertical scale as 1 to 1. As the widths are equal too, the
// page comes back byte for byte.
TEST(PageCountingScalers, AZeroSourceLengthKeepsTheLineCount) {
  for (uint32_t id : {uint32_t{kStageNearestScale}, uint32_t{kStageBiLinearScale}}) {
    CImageProcess_Parameter_Scale block = Scale(2, 0, 2, 0);
    StageUnderTest stage(id, &block);
    ASSERT_TRUE(stage.initialized());
    Bytes page = NumberedLines(7, 2);
    EXPECT_EQ(stage.Page(page, {3, 4}, 2), page);
  }
}

// ---- BiLinearScale ----

TEST(BiLinearScale, InterpolatesBetweenPixelsAndHoldsTheRightEdge) {
  // Output pixel i lies at i * source / dest and blends the pixels on either side of it. In the
  // gray 4 to 8 case, 2.5 lies halfway between 200 and 40 and gives 120. In colour, the pixel at
  // 0.5 is (10 + 200) / 2 = 105, (20 + 150) / 2 = 85 and (30 + 100) / 2 = 65. For 6 to 3 the
  // coordinates are 0, 2 and 4, so no blending takes place.
  struct Case {
    const char* name;
    CImageProcess_Parameter_Scale block;
    Bytes line, want;
  } cases[] = {
      // Coordinates 0, 0.5, ..., 3.5; at 3 the second tap has weight 0, past 3 pixel 3 has weight 1.
      {"gray 4 to 8", Scale(4, 2, 8, 2), {0, 100, 200, 40}, {0, 50, 100, 150, 200, 120, 40, 40}},
      {"colour 2 to 4, each channel its own",
       Scale(2, 2, 4, 2, true),
       {10, 20, 30, 200, 150, 100},
       {10, 20, 30, 105, 85, 65, 200, 150, 100, 200, 150, 100}},
      {"gray 6 to 3", Scale(6, 2, 3, 2), {0, 10, 20, 30, 40, 50}, {0, 20, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageUnderTest stage(kStageBiLinearScale, &c.block);
    // The page is the same line twice and the height is kept. Any vertical blend is then between
    // equal samples, and the expected values depend on the horizontal step alone.
    Bytes page = c.line;
    page.insert(page.end(), c.line.begin(), c.line.end());
    Bytes want = c.want;
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(stage.Page(page, {2}, static_cast<uint32_t>(c.line.size())), want);
  }
}

TEST(BiLinearScale, WhiteStaysAtTheTopOfTheRange) {
  // Each direction truncates its 23-bit weights, so white may lose up to 1 per direction, but no
  // sample wraps past 255.
  CImageProcess_Parameter_Scale block = Scale(3, 3, 10, 10);
  StageUnderTest stage(kStageBiLinearScale, &block);
  Bytes out = stage.Page(Bytes(9, 255), {3}, 3);
  ASSERT_EQ(out.size(), 100u);
  // The bound is 255 less 1 for each of the two directions. A sum that wrapped past 255 would come
  // out as a small value and fail here.
  for (uint8_t v : out) EXPECT_GE(v, 253);
  EXPECT_EQ(out[0], 255);
}

// A page whose line y holds a ramp value for all its samples.
Bytes VerticalRamp(uint32_t lines, uint32_t width) {
  // Needs at least two lines, because the ramp divides by lines - 1. It runs from 0 on the first
  // line to 255 on the last. With 120 lines, neighbouring lines differ by 2 or 3, so a line taken
  // from the wrong place exceeds a tolerance of 1.
  Bytes page(size_t{lines} * width);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < width; ++x)
      page[size_t{y} * width + x] = static_cast<uint8_t>(y * 255 / (lines - 1));
  return page;
}

// Pages of different sizes start at 1000, which is more than two bytes can differ by, so a missing
// line fails the comparison even when the common part is equal. The bytes are promoted to int
// before the subtraction, so 10 - 20 is -10 and not 246.
int LargestDifference(const Bytes& a, const Bytes& b) {
  int largest = a.size() == b.size() ? 0 : 1000;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// Reducing, a block's outputs lie within its lines and the lines before it (the carry buffer), so
// small blocks give the page of one block. (Enlarging, an output past a block's last line can only
// take that line.)
TEST(BiLinearScale, SmallBlocksInterpolateFromTheRightLines) {
  const uint32_t width = 4;
  std::mt19937 random(3);
  struct Case {
    uint32_t srcLength, destLength;
  } cases[] = {{300, 100}, {300, 299}, {120, 47}, {200, 133}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcLength << " to " << c.destLength);
    // The widths are equal, so a difference between the outputs can only come from which lines
    // were blended and with what weights.
    CImageProcess_Parameter_Scale block = Scale(width, c.srcLength, width, c.destLength);
    StageUnderTest stage(kStageBiLinearScale, &block);
    Bytes page = VerticalRamp(c.srcLength, width);
    // The page sent as one block is the reference, since all its lines are at hand at once. The
    // split pages below may differ from it by one gray level.
    Bytes whole = stage.Page(page, {c.srcLength}, width);
    ASSERT_EQ(whole.size(), size_t{c.destLength} * width);
    // Blocks of one line carry their lines over to the blocks that interpolate from them.
    EXPECT_LE(LargestDifference(stage.Page(page, std::vector<uint32_t>(c.srcLength, 1), width), whole), 1);
    for (int round = 0; round < 5; ++round)
      EXPECT_LE(LargestDifference(stage.Page(page, RandomSplit(c.srcLength, 9, &random), width), whole), 1);
  }
}

// The same stage takes three pages with different contents. If the line carried between blocks
// outlived its page, the first output line of the second or third page would be mixed with the end
// of the page before.
TEST(BiLinearScale, TheFirstOutputLineOfEveryPageIsInputLineZero) {
  CImageProcess_Parameter_Scale block = Scale(4, 10, 4, 4);
  StageUnderTest stage(kStageBiLinearScale, &block);
  for (uint32_t seed : {1u, 2u, 3u}) {
    Bytes page = PatternPage(10, 4, seed);
    Bytes out = stage.Page(page, {3, 7}, 4);
    // Four output lines of 4 bytes each.
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(page.begin(), page.begin() + 4)) << seed;
  }
}

TEST(BiLinearScale, OneOutputLineIsInputLineZero) {
  CImageProcess_Parameter_Scale block = Scale(2, 10, 2, 1);
  StageUnderTest stage(kStageBiLinearScale, &block);
  ASSERT_TRUE(stage.initialized());
  Bytes page = PatternPage(10, 2);
  EXPECT_EQ(stage.Page(page, {4, 6}, 2), Bytes(page.begin(), page.begin() + 2));
}

// ---- HighQualityScaleUp ----

TEST(HighQualityScaleUp, RepeatsLinesAndPixelsWithinEachBlock) {
  CImageProcess_Parameter_Scale gray = Scale(2, 2, 4, 4), colour = Scale(1, 1, 2, 2, true);
  StageUnderTest grayStage(kStageHighQualityScaleUp, &gray), colourStage(kStageHighQualityScaleUp, &colour);
  EXPECT_EQ(grayStage.Page({1, 2, 3, 4}, {2}, 2), (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  EXPECT_EQ(colourStage.Page({7, 8, 9}, {1}, 3), (Bytes{7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}));
}

// ---- CutImage ----

CImageProcess_Parameter_CutImage Cut(uint32_t pixels, uint32_t left, uint32_t right, uint32_t top,
                                     bool delay = false, bool colour = false) {
  // The margins are counted in pixels and the top in lines. An output line has pixels - left -
  // right pixels, so Cut(6, 1, 2, 5) leaves 3.
  CImageProcess_Parameter_CutImage c = {};
  c.blColor = colour;
  c.blDelayCutTop = delay;
  c.dwPixel = pixels;
  c.dwCutLeft = left;
  c.dwCutRight = right;
  c.dwCutTop = top;
  return c;
}

TEST(CutImage, NormalModeDropsTheFirstLinesOfThePage) {
  CImageProcess_Parameter_CutImage block = Cut(6, 1, 2, 5);
  StageUnderTest stage(kStageCutImage, &block);
  Bytes page = NumberedLines(12, 6);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(page[i] * 10 + i % 6);
  std::vector<uint32_t> sizes;
  Bytes out = stage.Page(page, {3, 3, 3, 3}, 6, &sizes);
  // Five lines are to go. The first block loses all 3, the second loses 2 and keeps 1, and the
  // rest pass whole. That makes 7 lines of 3 bytes, the 21 checked below.
  EXPECT_EQ(LinesOf(sizes, 3), (std::vector<uint32_t>{0, 1, 3, 3}));
  ASSERT_EQ(out.size(), 21u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{51, 52, 53, 61, 62, 63}));
}

TEST(CutImage, DelayModeLagsByTheTopLinesAndKeepsTheLastOnesBack) {
  CImageProcess_Parameter_CutImage block = Cut(2, 0, 1, 2, true);
  StageUnderTest stage(kStageCutImage, &block);
  std::vector<uint32_t> sizes;
  Bytes out = stage.Page(NumberedLines(6, 2), {1, 2, 3}, 2, &sizes);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{0, 1, 3}));
  EXPECT_EQ(out, (Bytes{0, 1, 2, 3}));
  // The next page starts with an empty ring.
  EXPECT_EQ(stage.Page(NumberedLines(3, 2), {3}, 2), (Bytes{0}));
}

// One pixel off each side is 3 bytes off each side, which leaves bytes 3 to 8 of the 12.
TEST(CutImage, ColourCountsThreeBytesAPixel) {
  CImageProcess_Parameter_CutImage block = Cut(4, 1, 1, 0, false, true);
  StageUnderTest stage(kStageCutImage, &block);
  Bytes line = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(stage.Page(line, {1}, 12), (Bytes{3, 4, 5, 6, 7, 8}));
}

TEST(CutImage, ASplitPageComesOutTheSame) {
  std::mt19937 random(9);
  for (bool delay : {false, true}) {
    CImageProcess_Parameter_CutImage block = Cut(9, 2, 3, 7, delay, true);
    StageUnderTest stage(kStageCutImage, &block);
    Bytes page = PatternPage(50, 27);
    Bytes whole = stage.Page(page, {50}, 27);
    EXPECT_EQ(whole.size(), (delay ? 43u : 43u) * 12);
    for (int round = 0; round < 10; ++round)
      EXPECT_EQ(stage.Page(page, RandomSplit(50, 8, &random), 27), whole);
  }
}

// The refused blocks have margins equal to the width, a left margin wider than the line, margins
// whose 32-bit sum wraps, and no pixels at all. In the third, 0xFFFFFFFF + 2 wraps to 1, which a
// plain comparison of the sum with 10 would let through.
TEST(CutImage, InitRefusesMarginsThatLeaveNothingAndReportsMemoryShortage) {
  for (CImageProcess_Parameter_CutImage block :
       {Cut(10, 5, 5, 0), Cut(10, 11, 0, 0), Cut(10, 0xFFFFFFFFu, 2, 0), Cut(0, 0, 0, 0)}) {
    CImageProcess pipeline;
    CImageProcess_InitializeParameter request = {kStageCutImage, &block};
    EXPECT_FALSE(pipeline.Initialize(1, &request));
    EXPECT_EQ(pipeline.dwStatus, 151u);
    EXPECT_EQ(pipeline.dwStatusLong, 2005u);
  }
  CImageProcess_Parameter_CutImage delayed = Cut(10, 1, 1, 4, true);
  // Delay mode is needed here, as the ring is the allocation that is meant to fail. The failure is
  // armed before the pipeline is created, so that the pipeline's own allocations are counted.
  ScopedEngineAllocFailure fail(4);  // the pipeline's three, the record, then the ring
  CImageProcess pipeline;
  CImageProcess_InitializeParameter request = {kStageCutImage, &delayed};
  EXPECT_FALSE(pipeline.Initialize(1, &request));
  EXPECT_EQ(pipeline.dwStatus, 152u);
  EXPECT_EQ(pipeline.dwStatusLong, 2006u);
}

// ---- LineDifference ----

// Colour lines whose red, green and blue bytes name the line: y, 100 + y, 200 - y.
Bytes ChannelNumberedLines(uint32_t lines, uint32_t pixels) {
  // Up to 156 lines keep all three values within a byte; the tests use at most 20. Blue falls
  // while the others rise, so swapped channels cannot match by chance.
  Bytes page;
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < pixels; ++x)
      page.insert(page.end(), {uint8_t(y), uint8_t(100 + y), uint8_t(200 - y)});
  return page;
}

// Filled by position: the pixel count comes first, then the three skips in the order red, green,
// blue that dwSkipLines is read in below.
CImageProcess_Parameter_LineDifference Skips(uint32_t pixels, uint32_t red, uint32_t green, uint32_t blue) {
  return {pixels, {red, green, blue}};
}

TEST(LineDifference, TakesEachChannelFromItsLineAndLosesTheFirstLines) {
  struct Case {
    const char* name;
    CImageProcess_Parameter_LineDifference block;
  } cases[] = {{"skips 0, 4, 8", Skips(2, 0, 4, 8)},
               {"skips 1, 0, 0", Skips(2, 1, 0, 0)},
               {"skips 3, 0, 3", Skips(2, 3, 0, 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageUnderTest stage(kStageLineDifference, &c.block);
    const uint32_t* skip = c.block.dwSkipLines;
    // An output line is complete when the channel with the largest skip has arrived, so that many
    // lines of the page give no output. Skips 0, 4, 8 leave 20 - 8 = 12 lines.
    uint32_t largest = std::max({skip[0], skip[1], skip[2]});
    std::vector<uint32_t> sizes;
    Bytes out = stage.Page(ChannelNumberedLines(20, 2), {5, 5, 10}, 6, &sizes);
    ASSERT_EQ(out.size(), (20 - largest) * 6u);
    // Output line k takes each channel from input line k + its skip.
    for (uint32_t k = 0; k < 20 - largest; ++k) {
      for (uint32_t x = 0; x < 2; ++x) {
        const uint8_t* pixel = &out[k * 6 + x * 3];
        EXPECT_EQ(pixel[0], k + skip[0]);
        EXPECT_EQ(pixel[1], 100 + k + skip[1]);
        EXPECT_EQ(pixel[2], 200 - k - skip[2]);
      }
    }
  }
}

// The input totals are 3, 6, 8 and 12. At exactly 8 lines the blue channel has not yet reached its
// first line, so the third block still gives nothing, and the last gives 12 - 8 = 4.
TEST(LineDifference, TheFirstLinesOfAPageGiveNothing) {
  CImageProcess_Parameter_LineDifference block = Skips(1, 0, 4, 8);
  StageUnderTest stage(kStageLineDifference, &block);
  std::vector<uint32_t> sizes;
  stage.Page(ChannelNumberedLines(12, 1), {3, 3, 2, 4}, 3, &sizes);
  EXPECT_EQ(LinesOf(sizes, 3), (std::vector<uint32_t>{0, 0, 0, 4}));
}

// With a largest skip of 0 no line is held back, so even the first block comes out whole.
TEST(LineDifference, NoSkipsPassTheLinesThroughUnchanged) {
  CImageProcess_Parameter_LineDifference block = Skips(3, 0, 0, 0);
  StageUnderTest stage(kStageLineDifference, &block);
  Bytes page = PatternPage(6, 9);
  EXPECT_EQ(stage.Page(page, {2, 4}, 9), page);
}

// The largest skip is on the middle channel and the last one has none, so the channels reach
// across block borders by different distances.
TEST(LineDifference, ASplitPageComesOutTheSame) {
  std::mt19937 random(4);
  CImageProcess_Parameter_LineDifference block = Skips(5, 2, 7, 0);
  StageUnderTest stage(kStageLineDifference, &block);
  Bytes page = PatternPage(40, 15);
  Bytes whole = stage.Page(page, {40}, 15);
  for (int round = 0; round < 10; ++round)
    EXPECT_EQ(stage.Page(page, RandomSplit(40, 6, &random), 15), whole);
}

// ---- All of them ----

TEST(GeometryStages, AnEmptyBlockGivesAnEmptyOutput) {
  // The cut uses delay mode and the difference uses unequal skips, so the two stages that hold
  // lines back are tested in that state.
  CImageProcess_Parameter_Scale scale = Scale(4, 8, 6, 12);
  CImageProcess_Parameter_CutImage cut = Cut(4, 1, 1, 1, true);
  CImageProcess_Parameter_LineDifference difference = Skips(4, 0, 1, 2);
  struct Case {
    uint32_t id;
    // Untyped, so that one table can hold three kinds of parameter block; the id says which one
    // the pointer means.
    const void* block;
  } cases[] = {{kStageBiLinearScale, &scale},
               {kStageNearestScale, &scale},
               {kStageHighQualityScaleUp, &scale},
               {kStageCutImage, &cut},
               {kStageLineDifference, &difference}};
  for (const Case& c : cases) {
    StageUnderTest stage(c.id, c.block);
    ASSERT_TRUE(stage.initialized()) << c.id;
    // Two empty blocks in a row make up the page, so neither the first nor a following one may
    // produce a line.
    EXPECT_TRUE(stage.Page({}, {0, 0}, 1).empty()) << c.id;
  }
}

TEST(GeometryStages, AnOutputNoBufferCanHoldIsAShortageOfMemory) {
  // 0xFFFFFFFF output lines per input line: the size is refused before it is formed or allocated.
  CImageProcess_Parameter_Scale rate = Rate(4, 4, 0xFFFFFFFFu, 1), tall = Scale(4, 1, 4, 0xFFFFFFFFu);
  const std::pair<uint32_t, const CImageProcess_Parameter_Scale*> cases[] = {
      {kStageNearestScale, &rate}, {kStageBiLinearScale, &rate}, {kStageHighQualityScaleUp, &tall}};
  for (auto [id, block] : cases) {
    StageUnderTest stage(id, block);
    ASSERT_TRUE(stage.initialized()) << id;
    // Two lines of 4 gray pixels. The output would need about 2 * 4 * 0xFFFFFFFF bytes, which does
    // not fit in 32 bits.
    Bytes lines(8, 1);
    uint8_t* out = lines.data();
    uint32_t size = 1;
    // Process is called directly because the failure itself is the result wanted here.
    // Initialisation has succeeded by now, so the size is refused when the block arrives.
    EXPECT_FALSE(stage.pipeline().Process(lines.data(), 8, &out, &size)) << id;
    EXPECT_EQ(stage.pipeline().dwStatus, 152u);
    EXPECT_EQ(stage.pipeline().dwStatusLong, 2006u);
  }
}

TEST(GeometryStages, InitRefusesZeroWidthsAndReportsMemoryShortage) {
  for (uint32_t id :
       {uint32_t{kStageBiLinearScale}, uint32_t{kStageNearestScale}, uint32_t{kStageHighQualityScaleUp}}) {
    for (CImageProcess_Parameter_Scale block :
         {Scale(0, 1, 4, 1), Scale(4, 1, 0, 1), Scale(4, 1, 4, 1, false, true)}) {
      // The nearest kind does get the 1-bit block and must refuse it: its 4 pixels do not fill a
      // single byte.
      if (id != kStageNearestScale && block.blLineart) continue;  // 1-bit pixels are the nearest kind's only
      StageUnderTest stage(id, &block);
      EXPECT_FALSE(stage.initialized()) << id;
      EXPECT_EQ(stage.pipeline().dwStatus, 151u);
    }
  }
  CImageProcess_Parameter_Scale scale = Scale(100, 300, 200, 200, true);
  CImageProcess_Parameter_LineDifference difference = Skips(100, 0, 1, 2);
  // After the pipeline's three allocations: the record, then each buffer of the kind in turn.
  struct Case {
    uint32_t id;
    const void* block;
    // Counts the record as well as the buffers, so 4 means a record and three buffers.
    uint32_t allocations;
  } cases[] = {{kStageBiLinearScale, &scale, 4},
               {kStageNearestScale, &scale, 2},
               {kStageLineDifference, &difference, 2}};
  for (const Case& c : cases) {
    for (uint32_t extra = 0; extra < c.allocations; ++extra) {
      // Lets the three pipeline allocations and the first extra ones of the stage succeed, and
      // fails the next. Walking extra over the whole range makes each allocation of the kind fail
      // once.
      ScopedEngineAllocFailure fail(3 + extra);
      StageUnderTest stage(c.id, c.block);
      EXPECT_FALSE(stage.initialized()) << c.id << " " << extra;
      EXPECT_EQ(stage.pipeline().dwStatus, 152u);
      EXPECT_EQ(stage.pipeline().dwStatusLong, 2006u);
    }
  }
}

}  // namespace
