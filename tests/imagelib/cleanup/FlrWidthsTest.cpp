// Form-lines removal's line widths: the width ranges from hand-made thickness histograms, the
// width classes of positions, the trimmed thickness figures of segments and the evenness test.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "FLRanalysis.h"
#include "FlrTestUtil.h"

namespace {

// Pins down how line thickness is turned into width ranges and then into decisions about positions
// and segments. A thickness histogram goes through flrEstimateLineWidths, which leaves a main and
// a second range in FlrParams; flrMarkWidthClasses then sorts the positions of a trace into
// classes by those ranges. The segment figures and the evenness test are checked separately, on
// run thicknesses alone. Table rows that need a trace or parameters build new ones, while the
// running-extremes test deliberately carries both from one line to the next. Bounds groups the
// four range limits so that one comparison covers them, with -1 standing for no range.
struct Bounds {
  int32_t lo1, hi1, lo2, hi2;
  bool operator==(const Bounds& o) const { return lo1 == o.lo1 && hi1 == o.hi1 && lo2 == o.lo2 && hi2 == o.hi2; }
};

// Found by gtest through argument-dependent lookup, so a failed comparison shows readable ranges
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << "main " << b.lo1 << "-" << b.hi1 << ", second " << b.lo2 << "-" << b.hi2;
}

Bounds BoundsOf(const FlrParams& p) { return {p.WidthBound1Lo, p.WidthBound1Hi, p.WidthBound2Lo, p.WidthBound2Hi}; }

// A histogram with counts from bin first on.
void SetHistogram(FlrLineTrace* trace, int32_t first, const std::vector<uint16_t>& counts) {
  // Clearing comes first because a trace may be refilled for another line. Nothing checks the
  // reach: first + counts.size() must stay within the histogram.
  for (uint16_t& b : trace->ThicknessHist) b = 0;
  for (size_t i = 0; i < counts.size(); ++i) trace->ThicknessHist[first + i] = counts[i];
}

TEST(FlrEstimateLineWidths, RangesOfHandMadeHistogramsAt300Dpi) {
  struct Case {
    const char* what;
    int32_t first;
    std::vector<uint16_t> counts;
    Bounds bounds;
    int32_t max2, min2;  // the running extremes of the second range after one line
  };
  // The main range is the strongest, not the thinnest: with 5 and 1 in bins 2 and 3 but 9 and 9 in
  // bins 6 and 7, 6-7 is main and 2-3 second. One empty bin keeps two ranges apart, as bin 5 does
  // between 3-4 and 6-7. In the reach case the centre is bin 5, so the range stops at 5 - 3 = 2
  // and 5 + 2 = 7 although bins 1, 8 and 9 are filled too.
  const Case cases[] = {
      {"one pair", 3, {10, 7}, {3, 4, -1, -1}, -1, -1},
      {"two distant bins", 2, {10, 0, 0, 0, 0, 0, 0, 8}, {2, 2, 9, 9}, 9, 9},
      {"second pair below the valley", 3, {10, 5, 5, 5}, {3, 5, -1, -1}, -1, -1},
      {"two apart, not merged", 3, {10, 9, 0, 6, 8}, {3, 4, 6, 7}, 7, 6},
      {"touching ranges merged", 3, {10, 1, 6}, {3, 5, -1, -1}, -1, -1},
      {"second range below the main one", 2, {5, 1, 0, 0, 9, 9}, {6, 7, 2, 3}, 3, 2},
      {"at most 3 bins below and 2 above the centre", 1, {1, 1, 1, 1, 9, 1, 1, 1, 1}, {2, 7, -1, -1}, -1, -1},
      {"empty histogram", 0, {}, {1, 1, -1, -1}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceFixture t;
    SetHistogram(t.get(), c.first, c.counts);
    FlrParams p = ParamsAt(300);
    ASSERT_EQ(0, flrEstimateLineWidths(300, t.get(), &p));
    EXPECT_EQ(c.bounds, BoundsOf(p));
    // After a single line the running extremes must equal that line's own bounds, so the starting
    // values from ParamsAt may not show through.
    EXPECT_EQ(c.bounds.lo1, p.WidthMin1);
    EXPECT_EQ(c.bounds.hi1, p.WidthMax1);
    EXPECT_EQ(c.max2, p.WidthMax2);
    EXPECT_EQ(c.min2, p.WidthMin2);
  }
}

TEST(FlrEstimateLineWidths, HistogramReachByResolution) {
  // Bins beyond maxBin (2 mm rounded up) are not looked at: a peak at 9 and 10 is seen from 9 on.
  struct Case {
    uint16_t dpi;
    int32_t rc;
    Bounds bounds;
  };
  // At 110 dpi, 2 mm is 110 * 2 / 25.4 = 8.66 pixels, so bin 9 is still read and its 50 beats the
  // 5 in bin 3. At 39 dpi 3.07 rounds up to 4 and works; at 38 dpi 2.99 gives 3, which is refused
  // with the bounds set to -1.
  const Case cases[] = {
      {100, 0, {3, 3, -1, -1}},   // maxBin 8
      {110, 0, {9, 9, 3, 3}},     // maxBin 9
      {50, 0, {3, 3, -1, -1}},    // maxBin 4
      {39, 0, {3, 3, -1, -1}},    // maxBin 4
      {38, -10, {-1, -1, -1, -1}},  // maxBin 3
      {0, -10, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    TraceFixture t;
    SetHistogram(t.get(), 3, {5, 0, 0, 0, 0, 0, 50, 50});
    FlrParams p = ParamsAt(300);
    // Four different values, so that a refused call that overwrites or swaps an extreme is
    // noticed.
    p.WidthMax1 = 6;
    p.WidthMin1 = 5;
    p.WidthMax2 = 7;
    p.WidthMin2 = 8;
    EXPECT_EQ(c.rc, flrEstimateLineWidths(c.dpi, t.get(), &p));
    EXPECT_EQ(c.bounds, BoundsOf(p));
    if (c.rc != 0) {
      EXPECT_EQ(std::vector<int32_t>({6, 5, 7, 8}), std::vector<int32_t>({p.WidthMax1, p.WidthMin1, p.WidthMax2,
                                                                         p.WidthMin2}))
          << "extremes untouched";
    }
  }
}

TEST(FlrEstimateLineWidths, RunningExtremesOverAnObjectsLines) {
  FlrParams p = ParamsAt(300);
  TraceFixture t;
  SetHistogram(t.get(), 2, {10, 0, 0, 0, 0, 0, 0, 8});  // 2-2 and 9-9
  ASSERT_EQ(0, flrEstimateLineWidths(300, t.get(), &p));
  SetHistogram(t.get(), 4, {10, 9, 0, 6, 8});  // 4-5 and 7-8
  ASSERT_EQ(0, flrEstimateLineWidths(300, t.get(), &p));
  // The extremes can come from different lines: the main minimum 2 is from the first, the maximum
  // 5 from the second.
  EXPECT_EQ(2, p.WidthMin1);
  EXPECT_EQ(5, p.WidthMax1);
  EXPECT_EQ(7, p.WidthMin2);
  EXPECT_EQ(9, p.WidthMax2);
  SetHistogram(t.get(), 3, {10, 7});  // no second range: its minimum becomes -1
  ASSERT_EQ(0, flrEstimateLineWidths(300, t.get(), &p));
  // The -1 of an absent range enters the minimum but cannot beat the maximum of 9, so the two no
  // longer describe one interval.
  EXPECT_EQ(-1, p.WidthMin2);
  EXPECT_EQ(9, p.WidthMax2);
}

TEST(FlrMarkWidthClasses, ClassOfEachThickness) {
  struct Case {
    const char* what;
    Bounds bounds;
    std::vector<int32_t> thickness;
    // Bits expected in Marks: 1 for no run, 4 main range, 8 second range, 16 thinner than both, 32
    // between them, 64 thicker than both, 128 from 80 up.
    std::vector<uint8_t> classes;
  };
  // Thickness 0 stays class 1 even when the main range starts at 0, and 80 gets 128 instead of 64.
  const Case cases[] = {
      {"main range only", {3, 4, -1, -1}, {0, 1, 2, 3, 4, 5, 79, 80, 200}, {1, 16, 16, 4, 4, 64, 64, 128, 128}},
      {"second range above", {3, 4, 8, 9}, {0, 2, 3, 5, 7, 8, 9, 10, 80}, {1, 16, 4, 32, 32, 8, 8, 64, 128}},
      {"second range below", {8, 9, 2, 3}, {1, 2, 4, 7, 9, 12}, {16, 8, 32, 32, 4, 64}},
      {"a range from 0", {0, 2, -1, -1}, {0, 1, 3}, {1, 4, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t n = static_cast<int32_t>(c.thickness.size());
    // Two positions more than the object covers, so a mark written past its end lands in Marks[n]
    // and is seen.
    TraceFixture t(50, n + 2);
    for (int32_t i = 0; i < n; ++i)
      if (c.thickness[i] > 0) t.SetRun(50 + i, 10, 10 + c.thickness[i] - 1);
    // A bit set beforehand must survive, since classes are added to the marks and do not replace
    // them.
    t->Marks[0] = kFlrMarkSecondRun;
    FlrParams p = ParamsAt(300);
    p.WidthBound1Lo = c.bounds.lo1;
    p.WidthBound1Hi = c.bounds.hi1;
    p.WidthBound2Lo = c.bounds.lo2;
    p.WidthBound2Hi = c.bounds.hi2;
    FlrObject o{};
    o.Box.stRect = {50, 50 + n - 1, 0, 99};  // positions Left to Right
    ASSERT_EQ(0, flrMarkWidthClasses(&o, t.get(), &p, kFlrDirHorizontal));
    std::vector<uint8_t> got(t->Marks, t->Marks + n);
    std::vector<uint8_t> expected = c.classes;
    expected[0] |= kFlrMarkSecondRun;
    EXPECT_EQ(expected, got);
    EXPECT_EQ(0, t->Marks[n]) << "beyond the object's extent";
  }
}

TEST(FlrMarkWidthClasses, ExtentByDirection) {
  TraceFixture t(0, 10);
  t.SetRuns(0, 9, 5, 3);
  FlrParams p = ParamsAt(300);
  p.WidthBound1Lo = 3;
  p.WidthBound1Hi = 3;
  FlrObject o{};
  // Unequal sides tell the directions apart: vertical must mark four positions, where the column
  // extent would give two.
  o.Box.stRect = {0, 1, 0, 3};  // two columns, four rows
  ASSERT_EQ(0, flrMarkWidthClasses(&o, t.get(), &p, kFlrDirVertical));
  EXPECT_EQ(std::vector<uint8_t>({4, 4, 4, 4, 0, 0}), std::vector<uint8_t>(t->Marks, t->Marks + 6));
  EXPECT_EQ(-4, flrMarkWidthClasses(&o, t.get(), &p, 3));
  o.Box.stRect = {0, 40, 0, 3};  // longer than the trace: its positions only
  ASSERT_EQ(0, flrMarkWidthClasses(&o, t.get(), &p, kFlrDirHorizontal));
  // The vertical call covered only positions 0 to 3, so this mark comes from the clipped
  // horizontal one.
  EXPECT_EQ(4, t->Marks[9]);
}

TEST(FlrSegmentThicknessStats, TrimmedQuartileFigures) {
  struct Case {
    const char* what;
    std::vector<int32_t> thickness;
    int32_t upper, lower, mean;
  };
  // The number dropped at each end steps up just after a multiple of four: from 4 to 5 positions
  // the lower figure rises from 1 to 2, and from 8 to 9 it rises to 3 because both thin positions
  // are gone.
  const Case cases[] = {
      {"4 positions, none dropped", {1, 2, 3, 3}, 3, 1, 2},
      {"5 positions, one dropped at each end", {1, 2, 3, 3, 3}, 3, 2, 3},
      {"8 positions, one dropped", {1, 2, 3, 3, 3, 3, 3, 3}, 3, 2, 3},
      {"9 positions, two dropped", {1, 2, 3, 3, 3, 3, 3, 3, 3}, 3, 3, 3},
      {"quartile bins weighted twice", {2, 3, 3, 5}, 3, 2, 3},
      {"a thick tail", {1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9}, 1, 1, 1},
      {"thicker than 79 counts as 79", {90, 90, 90}, 79, 79, 79},
      {"a spread", {2, 4, 6, 8, 10, 12, 14, 16}, 10, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t n = static_cast<int32_t>(c.thickness.size());
    // Two positions without a run lie on either side of the segment, which spans 102 to 101 + n
    // inclusive.
    TraceFixture t(100, n + 4);
    for (int32_t i = 0; i < n; ++i) t.SetRun(102 + i, 0, c.thickness[i] - 1);
    FlrLineSegment* s = t.Add(102, 101 + n, kFlrClassMain);
    ASSERT_EQ(0, flrSegmentThicknessStats(t.get(), s));
    EXPECT_EQ(c.upper, s->ThicknessUpper);
    EXPECT_EQ(c.lower, s->ThicknessLower);
    EXPECT_EQ(c.mean, s->ThicknessMean);
  }
}

std::vector<int32_t> Zeros(size_t n) { return std::vector<int32_t>(n, 0); }

// The end rows of runs of the given thicknesses starting at row 0.
std::vector<int32_t> EndsFor(const std::vector<int32_t>& thickness) {
  std::vector<int32_t> ends;
  // End rows are inclusive, so thickness 3 from row 0 ends at row 2.
  for (int32_t t : thickness) ends.push_back(t - 1);
  return ends;
}

TEST(FlrIsEvenThickness, RegularityByAngleAndShareNearTheMode) {
  struct Case {
    const char* what;
    // In thousandths of a degree.
    int32_t angle;
    std::vector<int32_t> thickness;
    int32_t even;
  };
  // Twelve positions with 4 repeats, 10 of them within 2 of the mode: regular off the axes, where
  // 80 percent suffice, and not regular near them, where 90 percent are needed.
  const std::vector<int32_t> mixed = {3, 3, 5, 5, 3, 3, 5, 3, 5, 3, 20, 20};
  // The modes 3 and 9 are equally frequent: the thinner one is taken.
  const std::vector<int32_t> twoModes = {3, 3, 3, 3, 7, 7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 11};
  // For the mixed list 10 of 12 is 83 percent, between the two limits, so the angle alone decides.
  // Exactly 10 and 80 degrees already count as off the axes, and the stricter limit also applies
  // around 90 and 180 degrees. Alternating 3 and 4 has no repeats but stays within 2 of the mode,
  // which is enough.
  const Case cases[] = {
      {"alternating 3 and 4 along the axis", 0, {3, 4, 3, 4}, 1},
      {"mixed along the axis", 0, mixed, 0},
      {"mixed at 30 degrees", 30000, mixed, 1},
      {"mixed at 10 degrees (not below 10)", 10000, mixed, 1},
      {"mixed at 9.999 degrees", 9999, mixed, 0},
      {"mixed at 80 degrees", 80000, mixed, 1},
      {"mixed at 80.001 degrees", 80001, mixed, 0},
      {"mixed at -85 degrees (95 folded)", -85000, mixed, 0},
      {"mixed at 170.001 degrees", 170001, mixed, 0},
      {"uneven", 0, {2, 9, 2, 9, 15, 2, 9, 30}, 0},
      {"two modes, the thinner taken", 0, twoModes, 0},
      {"one position", 45000, {6}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int32_t> starts = Zeros(c.thickness.size());
    const std::vector<int32_t> ends = EndsFor(c.thickness);
    EXPECT_EQ(c.even, flrIsEvenThickness(300, c.angle, starts.data(), ends.data(),
                                         static_cast<int32_t>(c.thickness.size())));
  }
}

TEST(FlrCompareIntDesc, LargestFirstWithoutOverflow) {
  struct Pair {
    int32_t key, other;
  };
  // The second members are ordered the opposite way, so a comparison that looked beyond the
  // leading integer would show.
  const Pair a{5, 0}, b{3, 9};
  EXPECT_EQ(-2, flrCompareIntDesc(&a, &b));
  EXPECT_EQ(2, flrCompareIntDesc(&b, &a));
  EXPECT_EQ(0, flrCompareIntDesc(&a, &a));
  const int32_t lo = INT_MIN, hi = INT_MAX;
  // A plain 32-bit subtraction would wrap here, INT_MIN - INT_MAX giving 1, and sort the largest
  // value last. Only the sign is checked, as the true difference does not fit the result.
  EXPECT_LT(flrCompareIntDesc(&hi, &lo), 0);
  EXPECT_GT(flrCompareIntDesc(&lo, &hi), 0);
}

}  // namespace
