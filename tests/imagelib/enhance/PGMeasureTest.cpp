// The photo-gray histogram measures on crafted histograms: ScaleSum, FindMax, MarkOnIt and the
// clean-up of its class table.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PGheader.h"

namespace {

using Histogram = std::array<uint32_t, 256>;

TEST(ScaleSum, LevelOneTwentyEightCountsAsDark) {
  Histogram nr{};
  nr[0] = 1, nr[128] = 5, nr[129] = 7, nr[255] = 11;
  uint32_t dark = 0, total = 0;
  ScaleSum(nr.data(), &dark, &total);
  EXPECT_EQ(6u, dark);
  EXPECT_EQ(24u, total);
}

TEST(FindMax, NeverLevel255AndTheLowestOnTies) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint32_t>> counts;
    uint8_t top, topHighlight;  // expected, from 7 and 200 passed in
  } cases[] = {
      {"only level 255 counted: both kept", {{255, 1000}}, 7, 200},
      {"empty histogram: both kept", {}, 7, 200},
      {"ties: the lowest level", {{40, 9}, {90, 9}, {150, 4}, {240, 4}}, 40, 150},
      {"level 128 is no highlight", {{128, 50}}, 128, 200},
      {"level 255 beaten by 254 only when it is examined", {{254, 3}, {255, 900}}, 254, 254},
  };
  for (const Case& c : cases) {
    Histogram nr{};
    for (auto [level, n] : c.counts) nr[level] = n;
    uint8_t top = 7, th = 200;
    FindMax(nr.data(), &top, &th);
    EXPECT_EQ(c.top, top) << c.what;
    EXPECT_EQ(c.topHighlight, th) << c.what;
  }
}

// A main level at 100 and a triangular hill peaking at `peak` (15 levels up, 15 down, clipped).
Histogram HillAt(int peak) {
  Histogram nr{};
  nr[100] = 1000;
  for (int k = peak - 15; k <= peak + 15 && k < 256; ++k) nr[k] = 100 + 10 * (15 - std::abs(k - peak));
  return nr;
}

struct Marks {
  int32_t mark, low, top, white;
};
Marks Mark(const Histogram& nr, uint8_t topHighlight, uint8_t top) {
  Marks m{0, 9, 9, 0};
  m.mark = MarkOnIt(nr.data(), &m.low, &m.top, &m.white, topHighlight, top);
  return m;
}

TEST(MarkOnIt, APeakIsSoughtDownToTheMidpointOfTheHighlightAnd255) {
  const Histogram nr = HillAt(240);
  // (225 + 255) / 2 = 240 and (226 + 255) / 2 = 240 reach the peak; 227 stops at 241.
  for (const int th : {200, 225, 226}) {
    const Marks m = Mark(nr, uint8_t(th), 100);
    EXPECT_EQ(240, m.mark) << th;
    EXPECT_EQ(1, m.top);
    EXPECT_EQ(0, m.low);
    EXPECT_EQ(0, m.white);
  }
  // No mark, and exactly two peak levels (100 and 240) in all: WhiteMark.
  const Marks m = Mark(nr, 227, 100);
  EXPECT_EQ(0, m.mark);
  EXPECT_EQ(0, m.top);
  EXPECT_EQ(0, m.low);
  EXPECT_EQ(1, m.white);
}

TEST(MarkOnIt, APeakAt252OrAboveNeedsOnlyALongEnoughRun) {
  // A hill rising from level 230 to its peak and falling for two levels: the right run is 2, so
  // only a peak above 251 qualifies.
  for (const int peak : {251, 252, 253}) {
    Histogram nr{};
    nr[100] = 1000;
    for (int k = 230; k <= peak; ++k) nr[k] = 100 + 10 * (k - 230);
    nr[peak + 1] = nr[peak] - 50;
    nr[peak + 2] = nr[peak] - 100;
    const Marks m = Mark(nr, 230, 100);
    EXPECT_EQ(peak > 251 ? peak : 0, m.mark) << peak;
    EXPECT_EQ(peak > 251 ? 1 : 0, m.top) << peak;
  }
}

TEST(MarkOnIt, AValleyBetweenLongSlopesIsAMarkLow) {
  Histogram nr{};
  nr[100] = 1000;
  nr[200] = 400;
  for (int k = 230; k <= 240; ++k) nr[k] = 200 + 10 * (240 - k);  // falling into the valley at 240
  for (int k = 241; k <= 250; ++k) nr[k] = 200 + 12 * (k - 240);  // rising out of it
  const Marks m = Mark(nr, 200, 100);
  EXPECT_EQ(240, m.mark);
  EXPECT_EQ(1, m.low);
  EXPECT_EQ(0, m.top);
  // A valley whose rise is cut short after two levels is no mark.
  Histogram shortRise = nr;
  for (int k = 243; k <= 255; ++k) shortRise[k] = 0;
  EXPECT_EQ(0, Mark(shortRise, 200, 100).low);
}

// The clean-up pass on class sequences around level 100; other levels are 0.
TEST(PGCleanClasses, EachRuleForAPeakAndAValley) {
  struct Case {
    const char* what;
    std::vector<int8_t> in, out;  // levels 97 to 104
  } cases[] = {
      // k - 3, k - 2, k - 1, k, k + 1, k + 2, k + 3, k + 4 with k = 100
      {"peak rule 1: rising, peak, falling stays", {0, 0, 1, 2, -1, 0, 0, 0}, {0, 0, 1, 2, -1, 0, 0, 0}},
      {"peak rule 2", {0, 0, 1, 2, 0, 1, 0, 0}, {0, 0, 1, 1, 1, 1, 0, 0}},
      {"peak rule 3", {0, -1, 0, 2, -1, 0, 0, 0}, {0, -1, -1, -1, -1, 0, 0, 0}},
      {"peak rule 4, first form", {0, 1, 0, 2, 0, 1, 0, 0}, {0, 1, 1, 1, 1, 1, 0, 0}},
      {"peak rule 4, second form", {0, 1, 0, 2, 0, 0, 1, 0}, {0, 1, 1, 1, 1, 1, 1, 0}},
      {"peak rule 4 falling to rule 6", {-1, 1, 0, 2, 0, -1, 0, 0}, {-1, -1, -1, -1, -1, -1, 0, 0}},
      {"peak rule 5, first form", {0, -1, 0, 2, 0, -1, 0, 0}, {0, -1, -1, -1, -1, -1, 0, 0}},
      {"peak rule 5, second form", {0, -1, 0, 2, 0, 0, -1, 0}, {0, -1, -1, -1, -1, -1, -1, 0}},
      {"peak rule 6, rising", {1, 0, 0, 2, 0, 1, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0}},
      {"peak rule 6, falling", {-1, 0, 0, 2, 0, -1, 0, 0}, {-1, -1, -1, -1, -1, -1, 0, 0}},
      {"peak rule 6, nothing", {0, 0, 0, 2, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 0, 0, 0}},
      {"valley rule 1: rising, falling, valley stays",
       {0, 1, -1, -2, 0, 0, 0, 0},
       {0, 1, -1, -2, 0, 0, 0, 0}},
      {"valley: rising, falling around it is no rule 1",
       {0, -1, 1, -2, -1, 0, 0, 0},
       {0, -1, -1, -1, -1, 0, 0, 0}},
      {"valley rule 2", {0, 0, 1, -2, 0, 1, 0, 0}, {0, 0, 1, 1, 1, 1, 0, 0}},
      {"valley rule 3", {0, -1, 0, -2, -1, 0, 0, 0}, {0, -1, -1, -1, -1, 0, 0, 0}},
      {"valley rule 4", {0, 1, 0, -2, 0, 1, 0, 0}, {0, 1, 1, 1, 1, 1, 0, 0}},
      {"valley rule 5", {0, -1, 0, -2, 0, 0, -1, 0}, {0, -1, -1, -1, -1, -1, -1, 0}},
      {"valley rule 6", {1, 0, 0, -2, 0, 1, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    int8_t classes[256] = {};
    for (size_t i = 0; i < c.in.size(); ++i) classes[97 + i] = c.in[i];
    PGCleanClasses(classes);
    EXPECT_EQ(c.out, std::vector<int8_t>(classes + 97, classes + 105)) << c.what;
  }
}

TEST(PGCleanClasses, OnlyLevels3To252AreCleaned) {
  int8_t classes[256] = {};
  classes[1] = 1, classes[2] = 2, classes[4] = 1;        // rule 2 would apply at level 2
  classes[252] = 1, classes[253] = 2, classes[255] = 1;  // and at level 253
  int8_t before[256];
  memcpy(before, classes, sizeof before);
  PGCleanClasses(classes);
  EXPECT_EQ(0, memcmp(before, classes, sizeof before));
}

}  // namespace
