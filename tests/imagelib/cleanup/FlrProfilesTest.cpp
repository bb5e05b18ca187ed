// Form-lines removal's profiles and candidate maps written out by hand: runs, full lines, gaps,
// spans, copies, cleared stretches, run and gap figures, dense stacks of lines, long stretches in
// a band, concentrated profiles and the order of an object's angles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FLRanalysis.h"
#include "FlrTestUtil.h"
#include "PixtrelTestUtil.h"
#include "TovilogDebug.h"

namespace {

struct CandidateRun {
  int32_t first, last;
  bool operator==(const CandidateRun& o) const { return first == o.first && last == o.last; }
};

std::vector<CandidateRun> RunsOf(FlrObject* o, int32_t which) {
  std::vector<CandidateRun> runs;
  for (int32_t from = 0;;) {
    CandidateRun r{-2, -2};
    EXPECT_EQ(0, flrNextCandidateRun(o, from, &r.first, &r.last, which));
    if (r.first < 0) {
      EXPECT_EQ(-1, r.last);
      return runs;
    }
    runs.push_back(r);
    from = r.last + 1;
  }
}

TEST(FlrCandidateRuns, RunsAndFullLinesOfBothSets) {
  for (int32_t which : {kFlrWhichHor, kFlrWhichVer}) {
    SCOPED_TRACE(which);
    ObjectFixture o;
    FlrWhichSet set;
    ASSERT_TRUE(flrWhichSet(o.get(), which, &set));
    SetBytes(set.CandidateMap, {0, 1, 1, 0, 0, 1});
    SetInts(set.Profile, {0, 9, 3, 0, 0, 50});
    *set.OtherSpan = 10;  // a full line reaches 9
    EXPECT_EQ((std::vector<CandidateRun>{{1, 2}, {5, 5}}), RunsOf(o.get(), which));
    ASSERT_EQ(0, flrCountCandidateRuns(o.get(), which));
    EXPECT_EQ(2, *set.CandidateCount);
    EXPECT_EQ(1, *set.FullCount) << "the run at the map's end is never full";
    *set.OtherSpan = 11;  // 11 x 9 / 10 = 9 in integers
    ASSERT_EQ(0, flrCountCandidateRuns(o.get(), which));
    EXPECT_EQ(1, *set.FullCount);
    *set.OtherSpan = 12;  // 108 / 10 = 10
    ASSERT_EQ(0, flrCountCandidateRuns(o.get(), which));
    EXPECT_EQ(0, *set.FullCount);
  }
}

TEST(FlrCandidateRuns, RefusesOtherSetsAndEmptyMaps) {
  ObjectFixture o;
  int32_t first = 7, last = 7;
  EXPECT_EQ(-4, flrNextCandidateRun(o.get(), 0, &first, &last, 3));
  EXPECT_EQ(-4, flrCountCandidateRuns(o.get(), 0));
  EXPECT_EQ(-4, flrMeasureCandidateGaps(o.get(), 3));
  EXPECT_EQ(-4, flrMeasureSpan(o.get(), 4, 0));
  EXPECT_EQ(-4, flrCopyProfile(o.get(), 0));
  EXPECT_EQ(0, flrNextCandidateRun(o.get(), 0, &first, &last, kFlrWhichHor));
  EXPECT_EQ(-1, first);
  EXPECT_EQ(-1, last);
  EXPECT_EQ(0, flrCountCandidateRuns(o.get(), kFlrWhichVer));
  EXPECT_EQ(0, o->iNumOfCandidateLines_ProjectToVerAxis);
}

TEST(FlrMeasureCandidateGaps, LargestAndSmallestGapAfterTheFirstLine) {
  struct Case {
    std::vector<uint8_t> map;
    int32_t largest, smallest;
  };
  const Case cases[] = {
      {{0, 0, 1, 0, 0, 0, 1, 1, 0}, 3, 1},  // the trailing gap counts, the leading one not
      {{1, 0, 1, 1, 0, 0, 1}, 2, 1},
      {{0, 1, 1, 1}, 0, 0},
      {{0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    ObjectFixture o;
    SetBytes(&o->CandidateMapHor, c.map);
    ASSERT_EQ(0, flrMeasureCandidateGaps(o.get(), kFlrWhichHor));
    EXPECT_EQ(c.largest, o->MaxGapHor);
    EXPECT_EQ(c.smallest, o->MinGapHor);
  }
}

TEST(FlrMeasureSpan, BridgesSingleEmptyBinsAndDividesByTheCosine) {
  struct Case {
    std::vector<int32_t> profile;
    int32_t angle, span;
  };
  const Case cases[] = {
      {{0, 3, 0, 4, 4, 0, 0, 5}, 0, 4},
      {{0, 3, 0, 4, 4, 0, 0, 5}, 37000, 5},   // 4 / cos 37 = 5.01
      {{0, 3, 0, 4, 4, 0, 0, 5}, 127000, 5},  // folded to 37 degrees
      {{0, 3, 0, 4, 4, 0, 0, 5}, 53000, 5},   // 90 - 53 = 37
      {{1, 0, 1, 0, 1}, 0, 5},
      {{0, 0, 7}, 0, 1},
      {{0, 0, 0}, 30000, 0},
      {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 45000, 14},  // 10 / cos 45 = 14.1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    ObjectFixture o;
    SetInts(&o->ProfileVer, c.profile);
    EXPECT_EQ(c.span, flrMeasureSpan(o.get(), kFlrWhichVer, c.angle));
    EXPECT_EQ(c.span, o->SpanVer);
    EXPECT_EQ(0, o->SpanHor);
  }
}

TEST(FlrCopyProfile, CopiesIntoTheSmoothingBufferAndKeepsItsLengthWhenItCannotGrow) {
  ObjectFixture o;
  SetInts(&o->ProfileHor, {4, 0, 9, 2});
  ASSERT_EQ(0, flrCopyProfile(o.get(), kFlrWhichHor));
  EXPECT_EQ((std::vector<int32_t>{4, 0, 9, 2}), Ints(o->SmoothHor));
  EXPECT_TRUE(Ints(o->SmoothVer).empty());

  SetInts(&o->ProfileHor, std::vector<int32_t>(5000, 1));
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failReallocs = true;
  EXPECT_EQ(-2, flrCopyProfile(o.get(), kFlrWhichHor));
  EXPECT_EQ((std::vector<int32_t>{4, 0, 9, 2}), Ints(o->SmoothHor));
}

TEST(FlrClearCandidateStretch, WritesValidStretchesAndLogsTheOthers) {
  TempDir dir;
  ScopedDebug debug(1, dir.slash());
  ObjectFixture o;
  ToviBuf* map = &o->CandidateMapHor;
  SetBytes(map, {1, 1, 1, 1, 1, 1});
  struct Case {
    int32_t from, to;
    int32_t rc;
    std::vector<uint8_t> after;
  };
  const Case cases[] = {
      {5, 5, 0, {1, 1, 1, 1, 1, 0}},   // the last valid bin, one byte
      {1, 2, 0, {1, 0, 0, 1, 1, 0}},
      {4, 6, -11, {1, 0, 0, 1, 1, 0}},  // to = the count
      {3, 2, -11, {1, 0, 0, 1, 1, 0}},
      {-1, 0, -11, {1, 0, 0, 1, 1, 0}},
  };
  int logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(c.rc, flrClearCandidateStretch(map, c.from, c.to, 0));
    EXPECT_EQ(c.after, std::vector<uint8_t>(static_cast<uint8_t*>(map->cpBuf), static_cast<uint8_t*>(map->cpBuf) + 6));
    logged += c.rc != 0;
    EXPECT_EQ(logged, CountInFile(dir.file("DebugLog.Log"), "iStartIndex = "));
  }
  EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"), " iStartIndex = 4\n, iEndIndex = 6\n"));
  EXPECT_EQ(-4, flrClearCandidateStretch(nullptr, 0, 0, 0));
}

TEST(FlrClearCandidateStretch, MapWithoutCountIsBoundedByItsCapacity) {
  ObjectFixture o;
  ToviBuf* map = &o->CandidateMapVer;
  SetBytes(map, {1, 1, 1, 1});
  map->iDataNumber = 0;
  EXPECT_EQ(0, flrClearCandidateStretch(map, 0, 1, 0));
  EXPECT_EQ(0, static_cast<uint8_t*>(map->cpBuf)[1]);
  EXPECT_EQ(-11, flrClearCandidateStretch(map, 0, map->iBufSize, 0));
  EXPECT_EQ(1, static_cast<uint8_t*>(map->cpBuf)[2]);
}

TEST(FlrRunGapStatistics, RunsGapsLeadAndTrail) {
  struct Case {
    std::vector<uint8_t> map;
    FlrMinMeanMax runs, gaps;
  };
  const Case cases[] = {
      // Two runs: the lead (2) and trail (1) join the inner gap (3); the mean is their sum.
      {{0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0}, {2, 3, 3}, {1, 6, 3}},
      // Three runs: the gaps between them only, lead and trail play no part.
      {{0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0}, {1, 1, 2}, {1, 2, 2}},
      // Runs up to both ends, no lead or trail.
      {{1, 1, 0, 0, 0, 1}, {1, 2, 2}, {0, 3, 3}},
  };
  for (const Case& c : cases) {
    ObjectFixture o;
    SetBytes(&o->CandidateMapHor, c.map);
    FlrMinMeanMax runs{}, gaps{};
    ASSERT_EQ(0, flrRunGapStatistics(&o->CandidateMapHor, &runs, &gaps));
    EXPECT_EQ(std::vector<int32_t>({c.runs.Min, c.runs.Mean, c.runs.Max}),
              std::vector<int32_t>({runs.Min, runs.Mean, runs.Max}));
    EXPECT_EQ(std::vector<int32_t>({c.gaps.Min, c.gaps.Mean, c.gaps.Max}),
              std::vector<int32_t>({gaps.Min, gaps.Mean, gaps.Max}));
  }
}

TEST(FlrIsDenseLineStack, FullLinesCloserThanTheSpacingTolerance) {
  const FlrParams p = ParamsAt(300);  // SpacingTolerance 35
  // Lines 8 bins thick; the object is wide and low (SpanVer <= SpanHor: the which-2 set), so a
  // line is full from 90 (9/10 of SpanHor) and the short span is SpanVer.
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> lines;  // first bin, profile value
    int32_t spanVer;
    int32_t dense;
  };
  const Case cases[] = {
      {"full lines 12 bins apart", {{10, 100}, {30, 100}, {50, 100}, {70, 100}}, 90, 1},
      {"full lines 40 bins apart", {{10, 100}, {58, 100}, {106, 100}}, 90, 0},
      {"gaps of 8: the object is too tall for them", {{10, 100}, {26, 100}, {42, 100}}, 90, 0},
      {"lines too thin for the object's height", {{10, 100}, {30, 100}, {50, 100}}, 97, 0},
      {"one full line, the others 12 bins around it", {{10, 30}, {30, 100}, {50, 30}}, 75, 1},
      {"one full line, a gap of 37 after it", {{10, 30}, {30, 100}, {75, 30}}, 75, 0},
      {"no full line", {{10, 30}, {30, 30}, {50, 30}}, 75, 0},
      {"one full line and three others", {{0, 30}, {12, 30}, {24, 30}, {36, 100}}, 75, 1},
      {"one full line and six others", {{0, 30}, {12, 30}, {24, 30}, {36, 100}, {48, 30}, {60, 30}, {72, 30}}, 75, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> map(200, 0);
    std::vector<int32_t> profile(200, 0);
    for (const auto& line : c.lines)
      for (int32_t i = line.first; i < line.first + 8; ++i) map[size_t(i)] = 1, profile[size_t(i)] = line.second;
    ObjectFixture o;
    o->SpanHor = 100;
    o->SpanVer = c.spanVer;
    SetBytes(&o->CandidateMapVer, map);
    SetInts(&o->ProfileVer, profile);
    ASSERT_EQ(0, flrCountCandidateRuns(o.get(), kFlrWhichVer));
    EXPECT_EQ(c.dense, flrIsDenseLineStack(o.get(), &p));
  }
  // A tall, narrow object takes its vertical lines: full from 180 of SpanVer 200, short span 90.
  ObjectFixture o;
  o->SpanHor = 90;
  o->SpanVer = 200;
  std::vector<uint8_t> map(60, 0);
  std::vector<int32_t> profile(60, 0);
  for (int32_t at : {5, 25, 45})
    for (int32_t i = at; i < at + 8; ++i) map[size_t(i)] = 1, profile[size_t(i)] = 190;
  SetBytes(&o->CandidateMapHor, map);
  SetInts(&o->ProfileHor, profile);
  ASSERT_EQ(0, flrCountCandidateRuns(o.get(), kFlrWhichHor));
  ASSERT_EQ(3, o->NumOfFullLinesHor);
  EXPECT_EQ(1, flrIsDenseLineStack(o.get(), &p));
}

TEST(FlrBandHasLongStretches, OccupiedLinesOverTheMinimumLength) {
  const FlrParams p = ParamsAt(300);  // DefaultMinLineLength 94
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> ink;  // x0, y0, x1, y1 of mark 1
    int32_t which;
    int32_t result;
  };
  // A box of 200 x 40 at (10, 10); band bins 5 to 7 of a projection at angle 0.
  const Case cases[] = {
      {"a line over the whole band", {{10, 16, 209, 16}}, 2, 1},
      {"a stretch of 100 lines", {{10, 16, 109, 16}}, 2, 1},
      {"two stretches of 90", {{10, 16, 99, 16}, {110, 16, 199, 16}}, 2, 0},
      {"a line outside the band", {{10, 19, 209, 19}}, 2, 0},
      {"nothing without bits 0 and 1", {{10, 16, 209, 16}}, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkMap map(230, 60);
    for (const auto& r : c.ink) map.Fill(r[0], r[1], r[2], r[3], kFlrMarkObject);
    ObjectFixture o;
    o.SetBox(10, 209, 10, 49);
    const bool rows = c.which & 1;
    SetInts(&o->ShiftHor, std::vector<int32_t>(40, 0));
    SetInts(&o->ShiftVer, std::vector<int32_t>(200, 0));
    const int32_t band[2] = {5, 7};
    EXPECT_EQ(c.result, flrBandHasLongStretches(&map.image, o.get(), band, 0, kFlrMarkObject,
                                                rows ? &o->ShiftHor : &o->ShiftVer, c.which, &p));
  }
}

TEST(FlrBandHasLongStretches, FollowsTheShiftsAndStaysInsideTheImage) {
  const FlrParams p = ParamsAt(300);
  // A vertical line at column 20 seen through a band whose rows are shifted: which 1, rows of
  // the box, band bins 3 to 3 minus each row's shift.
  MarkMap map(40, 130);
  map.Fill(20, 0, 20, 129, kFlrMarkObject);
  ObjectFixture o;
  o.SetBox(17, 30, 0, 119);
  std::vector<int32_t> shifts(120, 0);
  SetInts(&o->ShiftHor, shifts);
  const int32_t band[2] = {3, 3};
  EXPECT_EQ(1, flrBandHasLongStretches(&map.image, o.get(), band, 0, kFlrMarkObject, &o->ShiftHor, 1, &p));
  EXPECT_EQ(1, flrBandHasLongStretches(&map.image, o.get(), band, 0, kFlrMarkObject, &o->ShiftHor, 3, &p))
      << "bit 0 chooses the rows of the box";
  for (int32_t i = 60; i < 120; ++i) shifts[size_t(i)] = 1;  // the lower half looks one column left
  SetInts(&o->ShiftHor, shifts);
  EXPECT_EQ(0, flrBandHasLongStretches(&map.image, o.get(), band, 0, kFlrMarkObject, &o->ShiftHor, 1, &p));
  // Bands far outside the image read nothing.
  const int32_t outside[2] = {-500, -400};
  EXPECT_EQ(0, flrBandHasLongStretches(&map.image, o.get(), outside, 0, kFlrMarkObject, &o->ShiftHor, 1, &p));
  const int32_t beyond[2] = {400, 500};
  EXPECT_EQ(0, flrBandHasLongStretches(&map.image, o.get(), beyond, 0, kFlrMarkObject, &o->ShiftHor, 1, &p));
}

TEST(FlrHasConcentratedWindow, NinetyFivePercentInOneWindow) {
  struct Case {
    std::vector<int32_t> profile;
    int32_t window, result;
  };
  const Case cases[] = {
      {{0, 0, 10, 10, 0}, 2, 1},            // T = 19, bins 2-3 hold 20
      {{6, 0, 0, 0, 6}, 4, 0},              // T = 11, every window holds 6
      {{6, 0, 0, 0, 6}, 5, 1},              // a window as long as the profile
      {{1, 19, 0, 0, 0, 0, 0, 0, 1}, 1, 0},  // T = 20 (20.4 rounded)
      {{0, 0, 0, 0, 20, 0, 0, 0, 1}, 1, 1},  // T = 20
      {{1, 2, 3}, 0, 0},
      {{0, 0, 0}, 0, 1},  // T = 0: even an empty window reaches it
  };
  for (const Case& c : cases) {
    ObjectFixture o;
    SetInts(&o->ProfileHor, c.profile);
    EXPECT_EQ(c.result, flrHasConcentratedWindow(&o->ProfileHor, c.window)) << c.window;
  }
}

TEST(FlrClusterAngles, CountsThenSpreadThenLargestDistance) {
  int32_t out[kFlrObjectAngles] = {};
  int32_t n = 0;
  const double edges[] = {0.5, 0.5, 90.4, 1.0};
  ASSERT_EQ(0, flrClusterAngles(edges, 4, out, &n));
  ASSERT_EQ(3, n);
  EXPECT_EQ((std::vector<int32_t>{500, 90400, 1000}), std::vector<int32_t>(out, out + 3));

  // Equal counts: the smaller spread first (a right angle counts as no distance), ties in their
  // input order.
  const double square[] = {2.0, 91.0, 1.0, 0.0};
  ASSERT_EQ(0, flrClusterAngles(square, 4, out, &n));
  ASSERT_EQ(4, n);
  EXPECT_EQ((std::vector<int32_t>{91000, 1000, 2000, 0}), std::vector<int32_t>(out, out + 4));

  ASSERT_EQ(0, flrClusterAngles(nullptr, 0, out, &n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(0, out[0]);
}

TEST(FlrClusterAngles, EqualClustersKeepTheirInputOrder) {
  int32_t out[kFlrObjectAngles] = {};
  int32_t n = 0;
  const double two[] = {1.0, 3.0};
  ASSERT_EQ(0, flrClusterAngles(two, 2, out, &n));
  EXPECT_EQ((std::vector<int32_t>{1000, 3000}), std::vector<int32_t>(out, out + n));
  const double reversed[] = {3.0, 1.0};
  ASSERT_EQ(0, flrClusterAngles(reversed, 2, out, &n));
  EXPECT_EQ((std::vector<int32_t>{3000, 1000}), std::vector<int32_t>(out, out + n));
  // Twelve angles a degree apart from 0 to 11: the middle pairs tie and keep their input order.
  double many[kFlrObjectAngles];
  for (int32_t i = 0; i < kFlrObjectAngles; ++i) many[i] = i;
  ASSERT_EQ(0, flrClusterAngles(many, kFlrObjectAngles, out, &n));
  ASSERT_EQ(kFlrObjectAngles, n);
  EXPECT_EQ((std::vector<int32_t>{5000, 6000, 4000, 7000}), std::vector<int32_t>(out, out + 4));
}

}  // namespace
