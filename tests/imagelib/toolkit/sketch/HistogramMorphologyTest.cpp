// Histogram, region and 3 x 3 morphology routines, one table of cases per routine. Histograms
// are built from a few (level, count) pairs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HistogramMorphology.h"
#include "PaperPages.h"
#include "PixtrelRecords.h"

namespace {

using Levels = std::vector<std::pair<int, int>>;  // (level, count)

// Counts are added, so a level listed twice gets the sum. The same helper builds expected
// histograms, with unlisted levels at 0.
std::vector<int32_t> HistogramOf(const Levels& levels) {
  std::vector<int32_t> h(256, 0);
  for (auto [level, count] : levels) h[level] += count;
  return h;
}

// A narrow peak: v at the level, v/2, v/4 and v/16 one, two and three levels away.
void AddPeak(std::vector<int32_t>& h, int level, int v) {
  h[level] += v;
  // The shares use integer division: a peak of 1000 gives 500, 250 and 62 at distances one, two
  // and three.
  for (auto [d, share] : {std::pair<int, int>{1, 2}, {2, 4}, {3, 16}}) {
    // Levels outside 0 to 255 are dropped, so a peak near an end loses part of its flank.
    if (level - d >= 0) h[level - d] += v / share;
    if (level + d <= 255) h[level + d] += v / share;
  }
}

// Gives the total count that the peak routines take beside the histogram. It has to be computed
// after the last peak is added.
int32_t Total(const std::vector<int32_t>& h) {
  int32_t t = 0;
  for (int32_t v : h) t += v;
  return t;
}

TEST(RegionHistogramPeaks, DarkAndBrightPeaks) {
  struct Case {
    const char* name;
    Levels pixels;  // in raster order
    int darkLevel, darkCount, brightLevel, brightCount;
  };
  // In the tie case, levels 30 and 40 both end at three pixels, but 40 gets its third pixel last
  // and wins. Where no level qualifies for a side, both its level and count are expected as 0.
  const std::vector<Case> cases = {
      {"both sides", {{20, 5}, {220, 7}}, 20, 5, 220, 7},
      {"equal counts: the last to reach it",
       {{30, 1}, {40, 1}, {30, 1}, {40, 1}, {30, 1}, {40, 1}},
       40,
       3,
       0,
       0},
      // Only dark levels: the strongest +-6 local maximum below the dark count stands in.
      {"only dark", {{10, 50}, {60, 20}, {100, 30}}, 10, 50, 100, 30},
      {"only dark, one level", {{50, 40}}, 50, 40, 0, 0},
      {"only dark, neighbour 6 away is stronger", {{10, 50}, {100, 30}, {106, 35}}, 10, 50, 106, 35},
      {"only dark, equal neighbour 6 away", {{10, 50}, {100, 30}, {106, 30}}, 10, 50, 0, 0},
      {"only dark, 7 apart", {{10, 50}, {100, 30}, {107, 30}}, 10, 50, 107, 30},
      {"only dark, outside 6..122", {{3, 20}, {60, 50}, {125, 20}}, 60, 50, 0, 0},
      // Only bright levels: the same search from 122 upward for the dark one.
      {"only bright", {{200, 40}, {150, 10}}, 150, 10, 200, 40},
      {"only bright, above 249", {{200, 40}, {252, 10}}, 0, 0, 200, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The region (columns 2..cols + 1, rows 1..rows, both inclusive) sits in a frame of level
    // 250, cols the largest divisor of the pixel count up to 10.
    std::vector<uint8_t> levels;
    for (auto [level, count] : c.pixels) levels.insert(levels.end(), count, static_cast<uint8_t>(level));
    // Searches down from 10 for a width that divides the pixel count exactly. The 12 pixels of the
    // first case give 6 columns and 2 rows; 1 always divides, so the search ends.
    int cols = 10;
    while (levels.size() % cols) --cols;
    // The stride leaves two frame columns on each side of the region, and the image has one frame
    // row above and one below.
    const int rows = static_cast<int>(levels.size()) / cols, stride = cols + 4;
    std::vector<uint8_t> image(static_cast<size_t>(stride) * (rows + 2), 250);
    for (size_t i = 0; i < levels.size(); ++i) image[(1 + i / cols) * stride + 2 + i % cols] = levels[i];
    std::vector<int32_t> h(256, 0);
    // The histogram and the count start non-zero to show that the routine adds to what the caller
    // passes. Level 250 also marks the frame, so a single frame pixel read by mistake would raise
    // this 3.
    h[250] = 3;
    // The outputs start at -1, so an expected 0 must really have been written.
    int32_t count = 7, dl = -1, dc = -1, bl = -1, bc = -1;
    EXPECT_EQ(0, GetRegionHistogramPeaks(image.data(), stride, rows + 2, 2, 1, cols + 1, rows, h.data(),
                                         &count, &dl, &dc, &bl, &bc));
    EXPECT_EQ(c.darkLevel, dl);
    EXPECT_EQ(c.darkCount, dc);
    EXPECT_EQ(c.brightLevel, bl);
    EXPECT_EQ(c.brightCount, bc);
    EXPECT_EQ(7 + static_cast<int32_t>(levels.size()), count) << "added to the caller's count";
    EXPECT_EQ(3, h[250]) << "the frame is outside the region";
  }
}

// Threshold 128: levels at or above it become 255.
TEST(ThresholdAndRatio, BlackToWhiteRatio) {
  struct Case {
    const char* name;
    std::vector<uint8_t> source;
    int32_t height, invert;
    std::vector<uint8_t> expect;
    double ratio;
  };
  // The ratio is taken from the written image: six black and two white pixels give 3.0, and one
  // black against three white gives 1/3. With no white pixel to divide by, the result is 1.0, and
  // the same holds for an image without rows.
  const std::vector<Case> cases = {
      {"all white", {200, 128, 255, 130}, 1, 0, {255, 255, 255, 255}, 0.0},
      {"all black", {0, 10, 127, 100}, 1, 0, {0, 0, 0, 0}, 1.0},
      {"inverted white is black", {200, 128, 255, 130}, 1, 1, {0, 0, 0, 0}, 1.0},
      {"three to one", {10, 20, 30, 200, 10, 20, 30, 200}, 2, 0, {0, 0, 0, 255, 0, 0, 0, 255}, 3.0},
      {"one to three inverted", {10, 20, 30, 200}, 1, 1, {255, 255, 255, 0}, 1.0 / 3.0},
      {"no rows", {10, 20, 30, 200}, 0, 0, {7, 7, 7, 7}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler 7 is neither 0 nor 255, so the case without rows can show that the destination
    // stays untouched.
    std::vector<uint8_t> dst(c.source.size(), 7);
    double ratio = -5;
    // A height of 0 is replaced by 1 in the division, which keeps the width meaningful for the
    // empty image.
    const int32_t width = static_cast<int32_t>(c.source.size()) / (c.height > 0 ? c.height : 1);
    EXPECT_EQ(0,
              ThresholdAndRatio(c.source.data(), width, c.height, dst.data(), 0, 0, 128, c.invert, &ratio));
    EXPECT_EQ(c.expect, dst);
    EXPECT_DOUBLE_EQ(c.ratio, ratio);
  }
}

TEST(ClassifyRegionFill, FillsByContent) {
  struct Case {
    const char* name;
    int black, white, gray;  // pixels of the 10 x 10 region, in that order
    int32_t modeIn;
    int fill;  // -1: nothing filled
    int32_t result, modeOut;
    bool noRows;
  };
  // The region has 100 pixels, so the counts read as percentages. Three black pixels among 97
  // white still fill with 255, while four fill with 0 and set the result to 1. In mode 8 the
  // content does not matter: an even mix becomes 128.
  const std::vector<Case> cases = {
      {"mode 8", 50, 50, 0, 8, 128, 0, 8, false},
      {"2 black, 98 white", 2, 98, 0, 0, 255, 0, 1, false},
      {"3 black, 97 white", 3, 97, 0, 0, 255, 0, 1, false},
      {"4 black, 96 white", 4, 96, 0, 0, 0, 1, 0, false},
      {"all white", 0, 100, 0, 5, 255, 0, 5, false},
      {"all black", 100, 0, 0, 0, 0, 1, 0, false},
      {"only gray", 0, 0, 100, 0, 0, 1, 0, false},
      {"gray does not count", 0, 1, 99, 0, 255, 0, 0, false},
      {"no rows", 0, 100, 0, 0, -1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Region columns 1..10 and rows 1..10 (x1 = y1 = 11 exclusive) in a 12 x 12 frame of 77.
    const int stride = 12;
    std::vector<uint8_t> image(static_cast<size_t>(stride) * 12, 77);
    for (int i = 0; i < 100; ++i) {
      // The first pixels are black, the next white and the remainder gray, in raster order within
      // the region.
      const uint8_t v = i < c.black ? 0 : i < c.black + c.white ? 255 : 128;
      image[(1 + i / 10) * stride + 1 + i % 10] = v;
    }
    const std::vector<uint8_t> before = image;
    int32_t result = -3, mode = c.modeIn;
    // The end row is exclusive, so passing 1 for both the first and the end row makes an empty
    // region.
    EXPECT_EQ(0, ClassifyRegionFill(image.data(), stride, 12, 1, 1, 11, c.noRows ? 1 : 11, &result, &mode));
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.modeOut, mode);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const size_t at = static_cast<size_t>(y) * stride + x;
        const bool inside = x >= 1 && x <= 10 && y >= 1 && y <= 10;
        // Outside the region, and everywhere when nothing is filled, each pixel must keep its
        // earlier value.
        const int expect = (inside && c.fill >= 0) ? c.fill : before[at];
        ASSERT_EQ(expect, image[at]) << x << ", " << y;
      }
  }
}

// Total 4000: the P feet end at a count of at most 10, the Q feet at one below 10.
TEST(FindHistogramBounds, WidthsOfTheFeet) {
  // The width includes the peak and both feet. For P at 50 the lower foot is 46 with 5 and the
  // upper is 53 with exactly 10, so levels 46 to 53 make 8.
  const Levels feetP = {{46, 5}, {47, 50}, {48, 200}, {49, 500}, {50, 1000}, {51, 600}, {52, 100}, {53, 10}};
  // Level 198 holds exactly 10, which does not end a Q foot, so the walk goes on to 197. Levels
  // 197 to 202 make a width of 6.
  const Levels feetQ = {{197, 9}, {198, 10}, {199, 300}, {200, 800}, {201, 400}, {202, 9}};
  auto both = [&](Levels extra) {
    Levels all = feetQ;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // Levels 101 to 115 stay well above the foot limit, so no foot lies between the peaks at 100 and
  // 110. On the outer sides, empty level 99 gives P a part of 2, and empty level 116 gives Q a
  // part of 6.
  Levels between = {{100, 1000}};
  for (int level = 101; level <= 115; ++level) between.push_back({level, level == 110 ? 800 : 500});
  struct Case {
    const char* name;
    Levels levels;
    int32_t P, countP, Q, countQ;
    int32_t widthP, widthQ;  // -77: left unchanged
  };
  const std::vector<Case> cases = {
      {"two peaks", both(feetP), 50, 1000, 200, 800, 5 + 3, 4 + 2},
      {"P at level 0", feetQ, 0, 0, 200, 800, 0, 4 + 2},
      {"walk below P runs off", both({{0, 500}, {1, 500}, {2, 500}, {3, 1000}, {4, 0}}), 3, 1000, 200, 800,
       -77, -77},
      {"walk above Q runs off", {{10, 1000}, {254, 800}, {255, 500}}, 10, 1000, 254, 800, -77, -77},
      // The feet between two close peaks pass the other peak: 100 levels each.
      {"close peaks", between, 100, 1000, 110, 800, 2 + 100, 100 + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> h = HistogramOf(c.levels);
    // When one walk runs off the histogram, both widths must keep this value, including that of
    // the peak whose feet could be found.
    int32_t wp = -77, wq = -77;
    EXPECT_EQ(0, FindHistogramBounds(h.data(), 4000, c.P, c.countP, c.Q, c.countQ, &wp, &wq));
    EXPECT_EQ(c.widthP, wp);
    EXPECT_EQ(c.widthQ, wq);
  }
}

// The second histogram is the one that receives the sum: level 128 becomes 5 + 10 = 15, and level
// 3, absent from the source, keeps its 2. The counts add up the same way, 15 + 12 = 27.
TEST(AddHistogram, AddsBinsAndCount) {
  std::vector<int32_t> h = HistogramOf({{0, 1}, {128, 5}, {255, 9}}), sum = HistogramOf({{128, 10}, {3, 2}});
  int32_t sumCount = 12;
  EXPECT_EQ(0, AddHistogram(h.data(), 15, sum.data(), &sumCount));
  EXPECT_EQ(HistogramOf({{0, 1}, {3, 2}, {128, 15}, {255, 9}}), sum);
  EXPECT_EQ(27, sumCount);
}

TEST(SmoothHistogram, KernelAndEnds) {
  struct Case {
    const char* name;
    Levels levels;
    Levels expect;
  };
  // With 16 in each bin, the division by 16 leaves the sum of the kernel weights that fall inside
  // the histogram.
  std::vector<int32_t> flat(256, 16);
  // The weights are 1, 4, 6, 4, 1 over 16, and neighbours beyond the ends count as 0 without
  // rescaling. Two spikes two levels apart give 4 + 4 = 8 between them and 6 + 1 = 7 at each. A
  // count of 2 gives 12 / 16, which rounds down to 0.
  const std::vector<Case> cases = {
      {"spike at 100", {{100, 16}}, {{98, 1}, {99, 4}, {100, 6}, {101, 4}, {102, 1}}},
      {"spike at 0", {{0, 16}}, {{0, 6}, {1, 4}, {2, 1}}},
      {"spike at 255", {{255, 16}}, {{253, 1}, {254, 4}, {255, 6}}},
      {"rounded down", {{100, 2}}, {{100, 0}}},
      {"two spikes overlap",
       {{100, 16}, {102, 16}},
       {{98, 1}, {99, 4}, {100, 7}, {101, 8}, {102, 7}, {103, 4}, {104, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> h = HistogramOf(c.levels);
    // The array is smoothed in place, yet the expected values need the original counts of the
    // neighbours, not ones already replaced.
    EXPECT_EQ(0, SmoothHistogram(h.data()));
    EXPECT_EQ(HistogramOf(c.expect), h);
  }
  SmoothHistogram(flat.data());
  EXPECT_EQ(11, flat[0]) << "(6 + 4 + 1) x 16 / 16";
  // One neighbour is missing here, so the weights 4 + 6 + 4 + 1 give 15.
  EXPECT_EQ(15, flat[1]);
  EXPECT_EQ(16, flat[2]);
  EXPECT_EQ(15, flat[254]);
  EXPECT_EQ(11, flat[255]);
}

TEST(IsTwoPeakHistogram, CleanPairsOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> peaks;  // (level, value) of AddPeak
    Levels extra;
    int32_t expect;
  };
  // Level 30 is left out of the loop because HistogramOf adds duplicates, which would raise the
  // main peak from 1000 to 1100.
  auto plateau = [](int last) {
    Levels l = {{30, 1000}};
    for (int level = 5; level <= last; ++level)
      if (level != 30) l.push_back({level, 100});
    return l;
  };
  // Several cases sit on either side of a limit. A third peak of 140 beside a main one of 1000 is
  // 14 % and is ignored, while 300 spoils the pair unless it lies within 20 levels of another
  // peak. A second peak of 400 is accepted, but 500, half the main, is not.
  const std::vector<Case> cases = {
      {"all at level 0", {}, {{0, 100}}, 1},
      {"a single count at level 0", {}, {{0, 1}}, 0},
      {"clean pair", {{30, 1000}, {200, 400}}, {}, 1},
      {"a third peak far from both", {{30, 1000}, {120, 300}, {200, 400}}, {}, 0},
      {"a third peak within 20 levels", {{30, 1000}, {185, 300}, {200, 400}}, {}, 1},
      {"a weak third peak", {{30, 1000}, {120, 140}, {200, 400}}, {}, 1},
      {"main in 46..139 needs a second", {{100, 1000}, {200, 100}}, {}, 0},
      {"a second of exactly 15 % is not significant", {{100, 1000}, {200, 150}}, {}, 0},
      {"main in 46..139 with a second", {{100, 1000}, {200, 400}}, {}, 1},
      {"second as large as half the main", {{30, 1000}, {200, 500}}, {}, 0},
      // The second peak rises from a valley below the count at which the first was recorded.
      {"a second peak after a slow fall",
       {},
       [&] {
         // Levels 31 to 40 hold 600, level 41 is empty, and the counts then climb to 550 at level
         // 45. The later peak therefore never exceeds the counts passed on the way down from the
         // main one.
         Levels l = {{30, 1000}, {42, 100}, {43, 200}, {44, 400}, {45, 550}, {46, 200}, {47, 50}};
         for (int level = 31; level <= 40; ++level) l.push_back({level, 600});
         return l;
       }(),
       0},
      {"a second peak much broader than the main",
       {{30, 1000}},
       [&] {
         // The second peak spreads over 21 levels, 190 to 210, whereas the main one from AddPeak
         // covers seven, 27 to 33.
         Levels l = {{200, 400}};
         for (int level = 190; level <= 210; ++level)
           if (level != 200) l.push_back({level, 60});
         return l;
       }(),
       0},
      // The main peak's feet from a plateau of 100 over levels 5..b: b - 2 levels wide.
      {"main peak 51 levels wide", {}, plateau(53), 1},
      {"main peak 52 levels wide", {}, plateau(54), 0},
      {"main at 45 without a second", {{45, 1000}, {200, 100}}, {}, 1},
      {"main at 46 without a second", {{46, 1000}, {200, 100}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> h = HistogramOf(c.extra);
    // Peaks are added on top of the extra levels, and the total passed below covers both.
    for (auto [level, value] : c.peaks) AddPeak(h, level, value);
    int32_t result = -1;
    EXPECT_EQ(0, IsTwoPeakHistogram(h.data(), Total(h), &result));
    EXPECT_EQ(c.expect, result);
  }
}

TEST(FindMainPeakBounds, FeetAndSymmetry) {
  struct Case {
    const char* name;
    std::vector<int32_t> h;
    int32_t upperIn, lowerIn;
    int32_t upper, lower, symmetric;
  };
  // The second histogram is the upper half of a peak of 1000, so there is no level below it to
  // walk to.
  std::vector<int32_t> symmetric(256, 0), atZero = HistogramOf({{0, 1000}, {1, 500}, {2, 250}, {3, 62}});
  // The shares reach three levels out, so the first empty levels are 104 and 96. That gives 4
  // above, and 5 below with the peak's own level counted.
  AddPeak(symmetric, 100, 1000);
  // A peak at 100 with 500 at 99 and a tail of 400 over n levels above it.
  auto tail = [](int n) {
    // The tail ends at 100 + n, so the upper foot is n + 1 levels away. The lower one stays at 3:
    // levels 100, 99 and the empty 98.
    std::vector<int32_t> h = HistogramOf({{99, 500}, {100, 1000}});
    for (int level = 101; level <= 100 + n; ++level) h[level] = 400;
    return h;
  };
  // A larger peak nine levels from the top is never recorded; one ten levels from it is.
  auto late = [](int level) {
    // The small peak at 100 has feet of 3 and 4, while the large one has 4 and 5, so the bounds
    // tell which of them was taken.
    std::vector<int32_t> h = HistogramOf({{98, 100}, {99, 300}, {100, 500}, {101, 300}, {102, 100}});
    AddPeak(h, level, 1000);
    return h;
  };
  // Feet may differ by at most 6 to count as symmetric: 9 against 3 passes and 10 against 3 does
  // not. For the peak at level 0, the caller's lower value decides: 4 against 3 passes, 4 against
  // 77 fails.
  const std::vector<Case> cases = {
      // The lower foot counts the peak's own level.
      {"symmetric peak", symmetric, -9, -9, 4, 5, 1},
      {"long tail above", tail(20), -9, -9, 21, 3, 0},
      {"feet 6 apart", tail(8), -9, -9, 9, 3, 1},
      {"feet 7 apart", tail(9), -9, -9, 10, 3, 0},
      {"a larger peak 9 levels from the top", late(246), -9, -9, 3, 4, 1},
      {"a larger peak 10 levels from the top", late(245), -9, -9, 4, 5, 1},
      // At level 0 the lower foot is not written; the symmetry uses the value already there.
      {"peak at level 0, lower 3", atZero, -9, 3, 4, 3, 1},
      {"peak at level 0, lower 77", atZero, -9, 77, 4, 77, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both bounds are passed in with a value, because the lower one can come back unchanged and is
    // then part of the result.
    int32_t sym = -1, upper = c.upperIn, lower = c.lowerIn;
    EXPECT_EQ(0, FindMainPeakBounds(c.h.data(), Total(c.h), &sym, &upper, &lower));
    EXPECT_EQ(c.upper, upper);
    EXPECT_EQ(c.lower, lower);
    EXPECT_EQ(c.symmetric, sym);
  }
}

// Images drawn as text: '#' 255, '.' 0, 'g' 128.
std::vector<uint8_t> Draw(const std::vector<std::string>& rows) {
  // Rows are joined without padding, so the stride equals the width, and the rows of one drawing
  // must have equal length.
  std::vector<uint8_t> out;
  for (const std::string& r : rows)
    for (char c : r) out.push_back(c == '#' ? 255 : c == 'g' ? 128 : 0);
  return out;
}

using MorphFn = int32_t (*)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t, int32_t);

TEST(Morphology3x3, ErodeAndDilate) {
  struct Case {
    const char* name;
    MorphFn fn;
    int32_t value;
    std::vector<std::string> in, out;
  };
  // The value names the color that is eroded or dilated. Eroding 255 turns a white pixel black if
  // one of its eight neighbours is black, so eroding one color gives the same picture as dilating
  // the other. Positions outside the image do not act, and a gray pixel keeps its value even next
  // to a black one.
  const std::vector<Case> cases = {
      {"erode white around a black pixel",
       Erode3x3,
       255,
       {"#####", "#####", "##.##", "#####", "#####"},
       {"#####", "#...#", "#...#", "#...#", "#####"}},
      {"dilate white from a white pixel",
       Dilate3x3,
       255,
       {".....", ".....", "..#..", ".....", "....."},
       {".....", ".###.", ".###.", ".###.", "....."}},
      {"a corner pixel has 3 neighbours",
       Erode3x3,
       255,
       {".####", "#####", "#####", "#####", "#####"},
       {"..###", "..###", "#####", "#####", "#####"}},
      {"an edge pixel has 5 neighbours",
       Dilate3x3,
       255,
       {"..#..", ".....", ".....", ".....", "....."},
       {".###.", ".###.", ".....", ".....", "....."}},
      {"erode black shrinks black",
       Erode3x3,
       0,
       {".....", ".....", "..#..", ".....", "....."},
       {".....", ".###.", ".###.", ".###.", "....."}},
      {"dilate black grows black",
       Dilate3x3,
       0,
       {"#####", "#####", "##.##", "#####", "#####"},
       {"#####", "#...#", "#...#", "#...#", "#####"}},
      {"gray neither acts nor changes",
       Erode3x3,
       255,
       {"#####", "#g###", "#####", "###.#", "####g"},
       {"#####", "#g###", "##...", "##...", "##..g"}},
      {"one column", Dilate3x3, 255, {".", "#", ".", "."}, {"#", "#", "#", "."}},
      {"one row", Erode3x3, 255, {"##.##"}, {"#...#"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> src = Draw(c.in);
    const int32_t h = static_cast<int32_t>(c.in.size()), w = static_cast<int32_t>(c.in[0].size());
    // 99 is not a value that Draw produces, so a byte the routine fails to write shows up in the
    // comparison.
    std::vector<uint8_t> dst(src.size(), 99);
    EXPECT_EQ(0, c.fn(src.data(), w, h, dst.data(), w, h, c.value));
    EXPECT_EQ(Draw(c.out), dst);
  }
}

TEST(Morphology3x3, OtherValuesFillTheDestinationAndFail) {
  for (MorphFn fn : {Erode3x3, Dilate3x3}) {
    const std::vector<uint8_t> src = Draw({"#.#", ".#.", "#.#"});
    std::vector<uint8_t> dst(12, 99);
    // The source is 3 x 3 but the destination is 5 x 2. The fill follows the destination's size,
    // so 10 bytes become 7 and the last two stay 99, although the call returns an error.
    EXPECT_EQ(ERR_NOTSUPPORT, fn(src.data(), 3, 3, dst.data(), 5, 2, 7));
    EXPECT_EQ(std::vector<uint8_t>({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 99, 99}), dst) << "5 x 2 bytes filled";
  }
}

// The row-at-a-time path against the plain rule, on random images of 0, 255 and gray.
std::vector<uint8_t> PlainRule(const std::vector<uint8_t>& src, int w, int h, uint8_t target, uint8_t hit) {
  // Starting from a copy lets gray pixels, and those already of the other color, pass through
  // unchanged.
  std::vector<uint8_t> out = src;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (src[y * w + x] != target) continue;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          // Neighbours are read from the source and not from the output; otherwise a changed pixel
          // would change the next one and the effect would spread further than one pixel.
          if ((dx || dy) && xx >= 0 && yy >= 0 && xx < w && yy < h && src[yy * w + xx] == hit)
            out[y * w + x] = hit;
        }
    }
  return out;
}

TEST(Morphology3x3, RandomImagesFollowThePlainRule) {
  PageRandom rnd(77);
  for (int trial = 0; trial < 200; ++trial) {
    // The first 150 trials use small images, where edges, corners and single rows or columns are
    // common. The last 50 allow longer rows. The added 1 avoids an empty image.
    const int w = 1 + rnd.Below(trial < 150 ? 9 : 60), h = 1 + rnd.Below(trial < 150 ? 9 : 40);
    std::vector<uint8_t> src(static_cast<size_t>(w) * h);
    for (uint8_t& b : src) {
      const int r = rnd.Below(10);
      // Five of ten draws give white, four black and one gray, so both colors meet often and gray
      // pixels still turn up among them.
      b = r < 5 ? 255 : r < 9 ? 0 : 128;
    }
    for (uint8_t v : {uint8_t(0), uint8_t(255)}) {
      std::vector<uint8_t> eroded(src.size()), dilated(src.size());
      ASSERT_EQ(0, Erode3x3(src.data(), w, h, eroded.data(), w, h, v));
      ASSERT_EQ(0, Dilate3x3(src.data(), w, h, dilated.data(), w, h, v));
      // Eroding v changes pixels of v that touch the opposite color, which is 255 - v.
      ASSERT_EQ(PlainRule(src, w, h, v, static_cast<uint8_t>(255 - v)), eroded) << w << " x " << h;
      // Dilating v swaps the two roles: pixels of 255 - v that touch v become v.
      ASSERT_EQ(PlainRule(src, w, h, static_cast<uint8_t>(255 - v), v), dilated) << w << " x " << h;
    }
  }
}

}  // namespace
