// The window kernel, the cross painters and the binarisers' plan at scales 2, 3, 4 and 8 on
// planes made by hand: triggers and left-out neighbours of every rule, paint shapes, row-major
// wrap-around at the row ends, band levels and band geometry, quiet cells; and on generated pages
// the invariants of the plan (only black is written, the order of the cells does not matter).
#include <random>
#include <set>
#include <utility>

#include "ThresholdTestUtil.h"

namespace {

// ---- Window kernel ----

struct KernelCase {
  const char* name;
  std::vector<std::pair<int, uint8_t>> tones;  // (count, value), 36 pixels in all
  uint8_t start;                               // the CrossMean of the cell
  int32_t result;
  uint8_t level;
};

// The kernel on a 12 x 12 page whose window around (4, 4) holds the tones and whose other pixels
// are 0 (a window placed wrongly sees a dark tone of 0 and finds nothing).
int32_t RunKernel(const KernelCase& c, LthLevels* levels) {
  std::vector<uint8_t> gray(144, 0);
  int k = 0;
  for (const auto& tone : c.tones)
    for (int i = 0; i < tone.first; ++i, ++k) gray[size_t(2 + k / 6) * 12 + 2 + k % 6] = tone.second;
  EXPECT_EQ(36, k);
  std::vector<uint8_t> thumb(9, c.start);
  return lthWindowThreshold(&gray[4 * 12 + 4], &thumb[4], 3, 12, levels);
}

TEST(ThresholdKernel, LevelsOfTwoToneWindows) {
  const KernelCase cases[] = {
      {"18 at 40 and 18 at 200 from 120: at once", {{18, 40}, {18, 200}}, 120, 1, 120},
      {"the same from 40: in two steps", {{18, 40}, {18, 200}}, 40, 1, 120},
      {"one gray value, start below it", {{36, 100}}, 50, 0, 0},
      {"one gray value, start at it", {{36, 100}}, 100, 0, 0},
      {"a dark tone of 0", {{18, 0}, {18, 255}}, 100, 0, 0},
      {"means 6 apart", {{18, 100}, {18, 106}}, 100, 1, 103},
      {"means 5 apart", {{18, 100}, {18, 105}}, 100, 0, 0},
      // Midpoints 111, 126, 141: still moving after the third step, taken as it is.
      {"still moving after three steps", {{1, 10}, {1, 60}, {1, 120}, {33, 220}}, 10, 1, 141},
  };
  for (const KernelCase& c : cases) {
    SCOPED_TRACE(c.name);
    LthLevels levels;
    EXPECT_EQ(c.result, RunKernel(c, &levels));
    if (c.result != 1) continue;
    for (uint8_t v : {levels.LowMean, levels.HighMean, levels.MidLevel, levels.FinalLevel, levels.Level})
      EXPECT_EQ(c.level, v);
  }
}

TEST(ThresholdKernel, BytesLeftByAFailedWindow) {
  // Stopped by the start level: Level holds it, the others are untouched.
  LthLevels levels;
  levels.SetAll(7);
  EXPECT_EQ(0, RunKernel({"", {{36, 100}}, 150, 0, 0}, &levels));
  EXPECT_EQ(150, levels.Level);
  EXPECT_EQ(7, levels.LowMean);
  // Stopped by the contrast: that step's means.
  EXPECT_EQ(0, RunKernel({"", {{18, 100}, {18, 105}}, 100, 0, 0}, &levels));
  EXPECT_EQ(100, levels.LowMean);
  EXPECT_EQ(105, levels.HighMean);
  EXPECT_EQ(7, levels.FinalLevel);
}

// ---- Painters ----

struct PainterBlock {
  uint8_t LthLevels::*level;
  int32_t y0, y1, x0, x1;  // relative to the cell origin, inclusive; y0 > y1 for no block
};

// Each level byte alone at 100 on a page of 100s (one pixel of each block at 101): exactly that
// byte's block turns black, the pixel at 101 stays white, a black pixel elsewhere stays black.
void ExpectPainterBlocks(void (*paint)(const uint8_t*, uint8_t*, int32_t, const LthLevels&),
                         const std::vector<PainterBlock>& blocks) {
  const int32_t W = 24, x0 = 10, y0 = 10;
  for (const PainterBlock& b : blocks) {
    std::vector<uint8_t> gray(size_t(W) * W, 100), out(gray.size(), 255);
    if (b.y0 <= b.y1) gray[size_t(y0 + b.y1) * W + x0 + b.x1] = 101;
    out[0] = 0;
    LthLevels levels;
    levels.SetAll(0);
    levels.*b.level = 100;
    paint(&gray[size_t(y0) * W + x0], &out[size_t(y0) * W + x0], W, levels);
    EXPECT_EQ(0, out[0]);
    for (int32_t y = 0; y < W; ++y)
      for (int32_t x = 0; x < W; ++x) {
        if (x == 0 && y == 0) continue;
        const bool inBlock = y - y0 >= b.y0 && y - y0 <= b.y1 && x - x0 >= b.x0 && x - x0 <= b.x1;
        const bool black = inBlock && gray[size_t(y) * W + x] == 100;
        EXPECT_EQ(black ? 0 : 255, out[size_t(y) * W + x]) << x << ", " << y;
      }
  }
}

TEST(ThresholdPainters, EachLevelPaintsItsBlock) {
  ExpectPainterBlocks(lthPaintCross3, {{&LthLevels::Level, 0, 2, 0, 2},
                                       {&LthLevels::LowMean, 0, 2, -3, -1},
                                       {&LthLevels::HighMean, 0, 2, 3, 5},
                                       {&LthLevels::MidLevel, -3, -1, 0, 2},
                                       {&LthLevels::FinalLevel, 3, 5, 0, 2}});
  ExpectPainterBlocks(lthPaintCross4, {{&LthLevels::LowMean, 0, 3, -4, 7},
                                       {&LthLevels::MidLevel, -4, -1, 0, 3},
                                       {&LthLevels::FinalLevel, 4, 7, 0, 3},
                                       {&LthLevels::HighMean, 1, 0, 0, 0},
                                       {&LthLevels::Level, 1, 0, 0, 0}});
}

// ---- Edge-cell rules ----

const int32_t kScales[] = {2, 3, 4, 8};
constexpr uint8_t kWeak = 0x80, kStrong = 0x04;

// A page of 11 x 11 cells at a scale with flags set by hand.
HandPlanes ElevenCells(int32_t s) { return HandPlanes(s, 11 * s, 11 * s); }

bool Triggers(HandPlanes& p, int32_t mode, int32_t i, int32_t j) {
  const LthCellRule& rule = lthScalePlan(p.scale).rules[lthModeFamily(mode)][lthColumnClass(j, p.n)];
  return lthRuleTriggers(rule, p.Page(0), int64_t(i) * p.n + j);
}

// Neighbours that no rule leaves out.
const std::pair<int32_t, int32_t> kFreeOffsets[] = {{-1, -1}, {1, 1}, {0, 2}, {2, 0}, {-2, 1}, {1, -2}};

TEST(ThresholdRules, TriggerCounts) {
  struct Case {
    int32_t mode, weak;
    bool strong, triggers;
  };
  // Mode 1: two weak neighbours (three flagged cells with the cell); mode 30: five (six); mode 40:
  // a strong neighbour only. Modes 5, 36 and 37 select as 1, 30 and 40.
  const Case cases[] = {{1, 1, false, false},  {1, 2, false, true},   {5, 2, false, true},
                        {30, 2, false, false}, {30, 4, false, false}, {30, 5, false, true},
                        {36, 5, false, true},  {40, 6, false, false}, {37, 6, false, false},
                        {1, 0, true, true},    {30, 0, true, true},   {40, 0, true, true}};
  for (int32_t s : kScales)
    for (const Case& c : cases) {
      SCOPED_TRACE("scale " + std::to_string(s) + " mode " + std::to_string(c.mode) + " weak " +
                   std::to_string(c.weak));
      HandPlanes p = ElevenCells(s);
      p.Flag(5, 5) = kWeak;
      for (int32_t k = 0; k < c.weak; ++k)
        p.Flag(5 + kFreeOffsets[k].first, 5 + kFreeOffsets[k].second) = kWeak;
      if (c.strong) p.Flag(3, 7) = kStrong;
      EXPECT_EQ(c.triggers, Triggers(p, c.mode, 5, 5));
    }
  // Mode 40 at any count of weak neighbours: every other cell of the block weak.
  for (int32_t s : kScales) {
    HandPlanes p = ElevenCells(s);
    for (int32_t i = 2; i <= 8; ++i)
      for (int32_t j = 2; j <= 8; ++j) p.Flag(i, j) = 0x08;
    EXPECT_FALSE(Triggers(p, 40, 5, 5)) << s;
    EXPECT_TRUE(Triggers(p, 30, 5, 5)) << s;
  }
}

using Offsets = std::set<std::pair<int32_t, int32_t>>;
const Offsets kAboveLeft = {{-3, -3}, {-3, -2}, {-3, -1}};
const Offsets kBelowLeft = {{3, -3}, {3, -2}, {3, -1}};
const Offsets kBelowRight = {{3, 1}, {3, 2}, {3, 3}};
Offsets Join(Offsets a, const Offsets& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(ThresholdRules, LeftOutNeighboursOfEachForm) {
  struct Case {
    int32_t scale, mode, column;  // column 1: side 0, 5: interior, 9: side 1 (of 11)
    Offsets leftOut;
  };
  const Offsets straight = {{-3, 0}, {3, 0}};
  std::vector<Case> cases = {
      {8, 1, 1, kAboveLeft},
      {8, 1, 5, {}},
      {8, 1, 9, kBelowRight},
      // Mode 30 at scale 8 never looks straight up or down three cells; its mode-40 side 0 form
      // leaves out the row below on the left.
      {8, 30, 1, Join(straight, kAboveLeft)},
      {8, 30, 5, straight},
      {8, 30, 9, Join(straight, kBelowRight)},
      {8, 40, 1, kBelowLeft},
      {8, 40, 5, {}},
      {8, 40, 9, kBelowRight},
  };
  for (int32_t s : {2, 3, 4})
    for (int32_t mode : {1, 30, 40}) {
      cases.push_back({s, mode, 1, kAboveLeft});
      cases.push_back({s, mode, 5, {}});
      cases.push_back({s, mode, 9, kBelowRight});
    }
  for (const Case& c : cases)
    for (int32_t dy = -3; dy <= 3; ++dy)
      for (int32_t dx = -3; dx <= 3; ++dx) {
        if (dy == 0 && dx == 0) continue;
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " mode " + std::to_string(c.mode) + " column " +
                     std::to_string(c.column) + " at (" + std::to_string(dy) + ", " + std::to_string(dx) +
                     ")");
        HandPlanes p = ElevenCells(c.scale);
        p.Flag(5, c.column) = kWeak;
        // Row-major: a column beyond the row lies in the row above or below.
        p.flags[size_t(5 + dy) * p.n + c.column + dx] = 0x40;
        EXPECT_EQ(c.leftOut.count({dy, dx}) == 0, Triggers(p, c.mode, 5, c.column));
      }
}

// A side-0 cell in column 0 reads the last cells of the rows above as its left neighbours; of row
// y - 4 (dy -3) it leaves them out.
TEST(ThresholdRules, ColumnZeroReadsThePreviousRowsEnds) {
  for (int32_t s : kScales) {
    SCOPED_TRACE(s);
    for (auto at : std::vector<std::pair<std::pair<int32_t, int32_t>, bool>>{
             {{4, 10}, true}, {{2, 8}, true}, {{7, 10}, true}, {{1, 10}, false}, {{1, 8}, false}}) {
      HandPlanes p = ElevenCells(s);
      p.Flag(5, 0) = kWeak;
      p.Flag(at.first.first, at.first.second) = kStrong;
      EXPECT_EQ(at.second, Triggers(p, 1, 5, 0)) << at.first.first << ", " << at.first.second;
    }
  }
}

// A strong cell in row 3 and column 0 at scale 8 with the mode-40 side-0 form would read before the
// plane's start: those neighbours count as no edge.
TEST(ThresholdRules, NeighboursBeforeThePlaneCountAsNoEdge) {
  HandPlanes p = ElevenCells(8);
  p.Flag(3, 0) = kWeak;
  EXPECT_FALSE(Triggers(p, 40, 3, 0));
  // Pages one or two cells wide: rows above and below lie partly outside the plane too.
  for (int32_t width : {2, 4}) {
    HandPlanes narrow(2, width, 40);
    EXPECT_FALSE(Triggers(narrow, 1, 3, 0));
    EXPECT_FALSE(Triggers(narrow, 40, 3, narrow.n - 1));
    EXPECT_FALSE(Triggers(narrow, 30, narrow.m - 4, narrow.n - 1));
  }
}

// ---- Paint shapes through the cell decision ----

// The row-major indices of a shape of cells around cell (i, j): the plus (the cell and its four
// edge neighbours) or the 3 x 3 cells.
std::set<int64_t> ShapeIndices(const HandPlanes& p, int32_t i, int32_t j, bool square) {
  std::set<int64_t> at;
  const int32_t s = p.scale;
  for (int32_t ci = -1; ci <= 1; ++ci)
    for (int32_t cj = -1; cj <= 1; ++cj) {
      if (!square && ci != 0 && cj != 0) continue;
      for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x) at.insert(int64_t(s * (i + ci) + y) * p.W + s * (j + cj) + x);
    }
  return at;
}

std::set<int64_t> BlackIndices(const HandPlanes& p) {
  std::set<int64_t> at;
  for (size_t k = 0; k < p.out.size(); ++k)
    if (p.out[k] == 0) at.insert(int64_t(k));
  return at;
}

// A weak cell that the kernel gives 125 (18 window pixels at 200 in rows -2 to 0, the page at 50):
// the square for mode 1, the plus for modes 30 and 40; the pixels at 200 stay white.
TEST(ThresholdRules, PaintShapesOfWeakCells) {
  for (int32_t s : kScales)
    for (int32_t mode : {1, 30, 40}) {
      SCOPED_TRACE("scale " + std::to_string(s) + " mode " + std::to_string(mode));
      HandPlanes p(s, 9 * s, 9 * s, 50, 100);
      const int32_t x0 = 4 * s, y0 = 4 * s;
      p.FillGray(x0 - 2, y0 - 2, x0 + 4, y0 + 1, 200);
      p.Flag(4, 4) = kWeak;
      p.Flag(2, 2) = kStrong;
      lthDecideCell(lthScalePlan(s), p.Page(0), mode, 4, 4);
      std::set<int64_t> expected;
      for (int64_t k : ShapeIndices(p, 4, 4, mode == 1))
        if (p.gray[size_t(k)] <= 125) expected.insert(k);
      EXPECT_EQ(expected, BlackIndices(p));
      if (s == 4) {
        EXPECT_EQ(mode == 1 ? 144 - 18 : 80 - 14, int64_t(expected.size()));
      }
    }
}

// A strong cell paints its plus with its CrossMean, also where the window is flat; pixels equal
// to the mean turn black. In column 0 the left block is the end of the rows above.
TEST(ThresholdRules, StrongCellsPaintThePlus) {
  for (int32_t s : kScales)
    for (int32_t j : {0, 4, 8}) {
      SCOPED_TRACE("scale " + std::to_string(s) + " column " + std::to_string(j));
      HandPlanes p(s, 9 * s, 9 * s, 100, 100);
      p.Flag(4, j) = 0x40;
      lthDecideCell(lthScalePlan(s), p.Page(0), 30, 4, j);
      EXPECT_EQ(ShapeIndices(p, 4, j, false), BlackIndices(p));
    }
}

// The window of a cell in column 0 reaches its two left columns at the end of the rows above:
// dark pixels there alone give the kernel its two tones.
TEST(ThresholdRules, ColumnZeroWindowReadsThePreviousRowsEnds) {
  for (int32_t s : kScales) {
    SCOPED_TRACE(s);
    HandPlanes p(s, 9 * s, 9 * s, 200, 100);
    const int32_t y0 = 4 * s;
    for (int32_t y = y0 - 3; y <= y0 + 2; ++y) p.FillGray(p.W - 2, y, p.W, y + 1, 50);
    p.Flag(4, 0) = kWeak;
    p.Flag(2, 2) = kStrong;
    lthDecideCell(lthScalePlan(s), p.Page(0), 30, 4, 0);
    // The plus's left block is the end of the rows above: its dark pixels turn black.
    EXPECT_GT(p.Black(), 0);
    for (size_t k = 0; k < p.out.size(); ++k) {
      if (p.out[k] == 0) {
        EXPECT_EQ(50, p.gray[k]) << k;
      }
    }
  }
}

// A quiet cell whose mean equals the dark limit stays white; below it only the pixels below the
// limit turn black.
TEST(ThresholdRules, QuietCellsAgainstTheDarkLimit) {
  for (int32_t s : kScales) {
    SCOPED_TRACE(s);
    HandPlanes p(s, 9 * s, 9 * s, 60, 90);
    p.Thumb(4, 4) = 90;
    lthDecideCell(lthScalePlan(s), p.Page(90), 1, 4, 4);
    EXPECT_EQ(0, p.Black());
    p.Thumb(4, 4) = 89;
    p.Gray(4 * s, 4 * s) = 90;
    lthDecideCell(lthScalePlan(s), p.Page(90), 1, 4, 4);
    EXPECT_EQ(s * s - 1, p.Black());
    EXPECT_EQ(255, p.Out(4 * s, 4 * s));
  }
}

// ---- Bands ----

TEST(ThresholdBands, BandLevels) {
  struct Case {
    int32_t maxBlack, minWhite, level;
  };
  // White at least 100; at least 30; all 255; black at most 60; white 120 and black 90; white
  // 125 and black 90 (both terms 105); a light black pixel beyond 255.
  const Case cases[] = {{0, 100, 80},   {0, 30, 15},    {0, 255, 15}, {60, 255, 75},
                        {90, 120, 105}, {90, 125, 105}, {0, 35, 15},  {250, 255, 265}};
  for (const Case& c : cases)
    EXPECT_EQ(c.level, lthBandLevel(c.maxBlack, c.minWhite)) << c.maxBlack << ", " << c.minWhite;
}

TEST(ThresholdBands, ReferencePixelsOfAGroup) {
  for (int32_t s : kScales) {
    SCOPED_TRACE(s);
    HandPlanes p(s, 6 * s + 1, 4 * s, 200);
    const int32_t row = 2;
    // Group 0 reads columns 0 to 2 only: column 3 is left out even at scale 4.
    p.Gray(3, row) = 40;
    p.Gray(1, row) = 100;
    EXPECT_EQ(80, lthGroupBandLevel(p.Page(0), s, row, 0));
    // Group 3 reads columns 3s - 2 to 3s + 2: the darkest white 60, a black one at 90.
    p.Gray(3 * s - 2, row) = 60;
    p.Gray(3 * s + 2, row) = 90;
    p.out[size_t(row) * p.W + 3 * s + 2] = 0;
    EXPECT_EQ(105, lthGroupBandLevel(p.Page(0), s, row, 3));
    // All black: the lightest of them (200) + 15.
    for (int32_t x = 3 * s - 2; x <= 3 * s + 2; ++x) p.out[size_t(row) * p.W + x] = 0;
    EXPECT_EQ(200 + 15, lthGroupBandLevel(p.Page(0), s, row, 3));
    // A reference row outside the page: no reference, 15.
    EXPECT_EQ(15, lthGroupBandLevel(p.Page(0), s, p.H, 3));
    // The last group: a reference beyond the row's end is left out, not read in the next row.
    HandPlanes even(s, 4 * s, 4 * s, 200);
    even.Gray(3 * s + 1, row) = 150;
    even.Gray(0, row + 1) = 20;
    EXPECT_EQ(130, lthGroupBandLevel(even.Page(0), s, row, 3));
  }
}

// Which rows the cell pass and the bands decide: a page of gray 10 with dark limit 0, so that the
// band rows turn black (every band level is at least 15) and the rows of the cell pass stay white.
TEST(ThresholdBands, BandGeometry) {
  struct Case {
    int32_t scale, W, H, sensitivity;
    int32_t firstWhite, lastWhite;  // the rows left white; firstWhite > lastWhite for none
  };
  const Case cases[] = {
      {4, 43, 27, 20, 1, 0},      // 6 cell rows: no cell pass; top band 0-11, bottom 12-26
      {4, 43, 43, 128, 27, 42},   // bottom band from 12, 12 + 3 leftover rows high
      {4, 43, 43, 20, 12, 27},    // cell pass over rows 12-27, bottom band 28-42
      {8, 50, 50, 20, 1, 0},      // ThumbHeight 6: the bands cover rows 0-25 and 24-49
      {8, 61, 100, 128, 52, 99},  // bottom band 24-51, top band 0-27
      {8, 61, 100, 20, 28, 71},   // cell pass 24-71, bottom band 72-99, top band 0-27
      {2, 41, 41, 128, 13, 40},   // odd Line: the top band covers rows 0-6
      {2, 41, 41, 20, 7, 33},     // cell pass 6-33, bottom band 34-40
      {3, 40, 40, 128, 19, 39},   // bottom band 9-18
      {3, 40, 40, 20, 9, 29},     // cell pass 9-29, bottom band 30-39, top band 0-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " " + std::to_string(c.W) + " x " +
                 std::to_string(c.H) + " sensitivity " + std::to_string(c.sensitivity));
    HandPlanes p(c.scale, c.W, c.H, 10, 10);
    lthBinariseWithPlan(lthScalePlan(c.scale), p.Page(0), 1, c.sensitivity);
    for (int32_t y = 0; y < c.H; ++y) {
      const bool white = y >= c.firstWhite && y <= c.lastWhite;
      EXPECT_EQ(white ? 0 : c.W, p.BlackInRows(y, y)) << "row " << y;
    }
  }
}

// Columns right of the last cell: in the cell rows by the dark limit alone, in the bands by the
// last group's level.
TEST(ThresholdBands, LeftoverColumns) {
  for (int32_t s : kScales) {
    SCOPED_TRACE(s);
    const int32_t W = 10 * s + s - 1, H = 12 * s;
    HandPlanes p(s, W, H, 200, 200);
    p.FillGray(10 * s, 0, W, H, 10);
    lthBinariseWithPlan(lthScalePlan(s), p.Page(50), 1, 20);
    EXPECT_EQ(int64_t(s - 1) * H, p.Black());
    for (int32_t y = 0; y < H; ++y) EXPECT_EQ(0, p.Out(W - 1, y)) << y;
  }
}

// A band level above 255 blackens every pixel of its group.
TEST(ThresholdBands, LevelsBeyond255) {
  HandPlanes p(3, 30, 20, 255, 255);
  // No cell pass (6 rows of cells): the bottom band starts at row 9 with references in row 8.
  p.Gray(6, 8) = 250;
  p.out[size_t(8) * p.W + 6] = 0;
  lthBandPasses(lthScalePlan(3), p.Page(0), false);
  for (int32_t y = 9; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(x >= 6 && x <= 8 ? 0 : 255, p.Out(x, y)) << x << ", " << y;
}

// ---- Invariants on generated pages ----

// The planes of a generated text page at a scale, as DynamicThreshold builds them.
HandPlanes GeneratedPlanes(int32_t s, int32_t* darkLimit, uint32_t seed) {
  PaperSceneRecipe r;
  r.dpi = s == 2 ? 200 : s == 3 ? 300 : s == 4 ? 600 : 1200;
  r.width = 37 * s + 5, r.height = 41 * s + 3;
  r.seed = seed;
  r.noise = 6;
  r.shading = 90;
  r.text.push_back({SceneBox{2, 2, r.width - 2, r.height - 2}, 10, 0});
  r.rules.push_back({SceneBox{0, r.height / 2, r.width, r.height}, std::max(r.dpi / 30, 5), 0, 10});
  const PaperScene scene = RenderPaperScene(r);
  const std::vector<uint8_t> pixels = ScenePixels(scene, kSceneGray);
  HandPlanes p(s, scene.width, scene.height);
  NIDATA ni = ThresholdNi(2, scene.width, scene.height, r.dpi);
  uint8_t level = 150;
  const uint8_t bgLevel = level;
  switch (s) {
    case 2:
      lthThumbnail2(p.gray.data(), pixels.data(), p.thumb.data(), &ni, &level, kLthDarkShare, 0);
      break;
    case 3:
      lthThumbnail3(p.gray.data(), pixels.data(), p.thumb.data(), &ni, &level, kLthDarkShare, 0);
      break;
    case 4:
      lthThumbnail4(p.gray.data(), pixels.data(), p.thumb.data(), &ni, &level, kLthDarkShare, 0);
      break;
    default:
      lthThumbnail8(p.gray.data(), pixels.data(), p.thumb.data(), &ni, &level, kLthDarkShare, 8, 0);
  }
  *darkLimit = lthDarkLimit(bgLevel, level);
  lthEdgeFlags(p.thumb.data(), p.flags.data(), p.n, p.m, 20);
  return p;
}

TEST(ThresholdInvariants, OnlyBlackIsWrittenInAnyCellOrder) {
  std::mt19937 rng(34);
  for (int32_t s : kScales)
    for (int32_t mode : {1, 30, 40}) {
      SCOPED_TRACE("scale " + std::to_string(s) + " mode " + std::to_string(mode));
      int32_t darkLimit = 0;
      HandPlanes p = GeneratedPlanes(s, &darkLimit, 100u + uint32_t(s));
      const LthScalePlan& plan = lthScalePlan(s);
      lthBinariseWithPlan(plan, p.Page(darkLimit), mode, 20);
      const std::vector<uint8_t> reference = p.out;
      EXPECT_GT(p.Black(), 0);
      for (uint8_t v : reference) ASSERT_TRUE(v == 0 || v == 255);

      // The cells of the cell pass in a shuffled order, then the bands: the same plane.
      std::vector<std::pair<int32_t, int32_t>> cells;
      for (int32_t i = 3; i <= p.m - 4; ++i)
        for (int32_t j = 0; j < p.n; ++j) cells.push_back({i, j});
      std::shuffle(cells.begin(), cells.end(), rng);
      std::fill(p.out.begin(), p.out.end(), 255);
      for (const auto& c : cells) lthDecideCell(plan, p.Page(darkLimit), mode, c.first, c.second);
      for (int32_t i = p.m - 4; i >= 3; --i) lthDecideLeftover(plan, p.Page(darkLimit), i);
      lthBandPasses(plan, p.Page(darkLimit), true);
      EXPECT_EQ(reference, p.out);

      // Pixels that are black before the binariser runs stay black.
      std::fill(p.out.begin(), p.out.end(), 255);
      std::vector<size_t> preset;
      for (size_t k = 0; k < p.out.size(); k += 1 + rng() % 97) preset.push_back(k), p.out[k] = 0;
      lthBinariseWithPlan(plan, p.Page(darkLimit), mode, 20);
      for (size_t k : preset) ASSERT_EQ(0, p.out[k]) << k;
    }
}

}  // namespace
