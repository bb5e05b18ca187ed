// Form-lines removal's groups of short lines: the side-by-side test, group results with their
// direction and box, dense runs of narrow peaks in hand-written profiles, and hatching drawn on
// mark maps found and restored, also through the engine's group steps.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "BWPages.h"
#include "FLRanalysis.h"
#include "FlrTestUtil.h"
#include "PixtrelTestUtil.h"
#include "TovilogDebug.h"

namespace {

constexpr ToviTag kGroupTestTag = 0x6A0B;

int32_t SideBySide(ToviPoint p1, ToviPoint p2, ToviPoint q1, ToviPoint q2, int32_t axis, int32_t* error = nullptr) {
  return flrLinesSideBySide(&p1, &p2, &q1, &q2, axis, axis, error);
}

TEST(FlrLinesSideBySide, OverlappingPiecesShiftedByAtMostAFifth) {
  struct Case {
    const char* what;
    ToviPoint q1, q2;
    int32_t result;
  };
  // P runs from (0, 10) to (100, 10); Q lies 20 rows below it.
  const Case cases[] = {
      {"identical extents", {0, 30}, {100, 30}, 0},
      {"shifted by a tenth", {10, 30}, {110, 30}, 1},
      {"shifted back by a tenth", {-10, 30}, {90, 30}, 1},
      {"shifted by a fifth", {20, 30}, {120, 30}, 1},
      {"shifted by more than a fifth", {21, 30}, {121, 30}, 0},
      {"nested", {10, 30}, {90, 30}, 0},
      {"apart", {200, 30}, {300, 30}, 0},
      {"much longer", {10, 30}, {160, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, SideBySide({0, 10}, {100, 10}, c.q1, c.q2, 1));
    // The same pieces standing upright, compared in y.
    EXPECT_EQ(c.result, SideBySide({10, 0}, {10, 100}, {c.q1.iY, c.q1.iX}, {c.q2.iY, c.q2.iX}, 2));
  }
  // Boxes of slanted pieces as the grouping hands them: (Left, Bottom) and (Right, Top).
  EXPECT_EQ(1, SideBySide({0, 15}, {100, 10}, {10, 35}, {110, 30}, 1));
  EXPECT_EQ(0, SideBySide({0, 15}, {100, 10}, {25, 35}, {125, 30}, 1));
}

TEST(FlrLinesSideBySide, ErrorsAndDegeneratePieces) {
  int32_t error = 7;
  EXPECT_EQ(0, SideBySide({0, 10}, {100, 10}, {0, 30}, {100, 30}, 1, &error));
  EXPECT_EQ(0, error);
  const ToviPoint p1{0, 10}, p2{100, 10}, q1{10, 30}, q2{110, 30};
  EXPECT_EQ(0, flrLinesSideBySide(&p1, &p2, &q1, &q2, 1, 3, &error));
  EXPECT_EQ(-11, error);
  EXPECT_EQ(0, flrLinesSideBySide(&p1, &p2, &q1, &q2, 0, 1, &error));
  EXPECT_EQ(-11, error);
  // A piece that is a single point: its perpendicular meets nothing, taken as (0, 0).
  EXPECT_EQ(0, SideBySide({50, 10}, {50, 10}, {10, 30}, {110, 30}, 1, &error));
  EXPECT_EQ(0, error);
}

// A group list and a result list under the test tag, freed with the fixture.
struct Groups {
  FlrGroupList groups;
  FlrGroupResultList results;
  Groups() {
    flrInitGroupList(&groups, kGroupTestTag, kToviMemPool);
    flrInitGroupResultList(&results, kGroupTestTag, kToviMemPool);
  }
  ~Groups() { toviPoolFreeTag(kFlrPool, kGroupTestTag); }
  // A new group of the given pieces.
  void Add(const std::vector<FlrLineRecord>& pieces) {
    ASSERT_EQ(0, flrAppendLineGroup(&groups));
    for (const FlrLineRecord& r : pieces) {
      FlrLineNode* node = flrGroupAppendLineNode(&groups.Tail->Lines, kFlrGrowByBlock, 0, nullptr);
      ASSERT_NE(nullptr, node);
      static_cast<FlrLineRecord&>(*node) = r;
    }
  }
  int32_t Build(MarkMap& map) { return flrBuildGroupResults(&map.image, groups.Head, &results); }
};

FlrLineRecord Piece(int32_t angle, int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t changed = 1) {
  FlrLineRecord r{};
  r.Angle = angle;
  r.ChangedCount = changed;
  r.SeedX = left;
  r.SeedY = top;
  r.Left = left, r.Right = right, r.Top = top, r.Bottom = bottom;
  r.Spare[0] = 7;
  return r;
}

std::vector<int32_t> BoxOf(const FlrGroupResult* r) { return {r->Left, r->Right, r->Top, r->Bottom}; }

TEST(FlrBuildGroupResults, OnePieceWidenedAcrossItAndClampedAtThePage) {
  // 16 mm at 300 dpi is 188 pixels.
  MarkMap map(400, 600);
  Groups g;
  g.Add({Piece(0, 100, 300, 150, 152)});
  g.Add({Piece(90000, 380, 382, 200, 350)});
  ASSERT_EQ(0, g.Build(map));
  const FlrGroupResult* first = g.results.Head;
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(90000, first->Angle);
  EXPECT_EQ((std::vector<int32_t>{100, 300, 0, 340}), BoxOf(first)) << "the top clamped at the page border";
  ASSERT_EQ(1, first->LineCount);
  EXPECT_EQ(300, first->Lines[0].Right);
  EXPECT_EQ(7, first->Lines[0].Spare[0]);
  const FlrGroupResult* second = first->Next;
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(0, second->Angle);
  EXPECT_EQ((std::vector<int32_t>{192, 399, 200, 350}), BoxOf(second)) << "the right clamped";
  EXPECT_EQ(nullptr, second->Next);
}

TEST(FlrBuildGroupResults, MedianAngleOfThePiecesPlusARightAngle) {
  struct Case {
    std::vector<int32_t> angles;
    int32_t angle;
  };
  const Case cases[] = {
      {{10, 2000, 500}, 90500},
      {{3000, 1000, 4000, 2000}, 93000},
      {{100000, 100000}, 10000},
      {{179999}, 89999},
  };
  for (const Case& c : cases) {
    MarkMap map(600, 600);
    Groups g;
    std::vector<FlrLineRecord> pieces;
    for (size_t i = 0; i < c.angles.size(); ++i)
      pieces.push_back(Piece(c.angles[i], 200, 300, 200 + 4 * int32_t(i), 201 + 4 * int32_t(i)));
    g.Add(pieces);
    ASSERT_EQ(0, g.Build(map));
    ASSERT_NE(nullptr, g.results.Head);
    EXPECT_EQ(c.angle, g.results.Head->Angle);
    ASSERT_EQ(int32_t(c.angles.size()), g.results.Head->LineCount);
    for (size_t i = 0; i < c.angles.size(); ++i) EXPECT_EQ(c.angles[i], g.results.Head->Lines[i].Angle);
  }
  MarkMap map(10, 10);
  Groups none;
  EXPECT_EQ(0, none.Build(map));
  EXPECT_EQ(nullptr, none.results.Head);
}

TEST(FlrBuildGroupResults, FailedAllocationsLeaveNothingBehind) {
  ExpectEveryFailureCleanedUp(
      [](const std::function<void()>& arm) {
        MarkMap map(400, 400);
        Groups g;
        g.Add({Piece(0, 100, 200, 100, 101), Piece(0, 110, 210, 112, 113)});
        g.Add({Piece(0, 100, 200, 300, 301)});
        arm();
        return g.Build(map);
      },
      {kGroupTestTag});
}

// A profile of count peaks 2 bins wide every 12 bins from bin 5.
std::vector<int32_t> Peaks(int32_t count, int32_t value = 10) {
  std::vector<int32_t> v(size_t(5 + count * 12 + 10), 0);
  for (int32_t k = 0; k < count; ++k) v[size_t(5 + k * 12)] = v[size_t(6 + k * 12)] = value;
  return v;
}

struct DenseResult {
  int32_t rc, nodes, start, end;
};

DenseResult Dense(const std::vector<int32_t>& profile, int32_t minRun = 1) {
  ObjectFixture o;
  SetInts(&o->ProfileHor, profile);
  FlrRangeList ranges;
  flrInitRangeList(&ranges, kGroupTestTag, kToviMemPool);
  DenseResult r{flrFindDenseRunRange(&o->ProfileHor, minRun, 17, 17, 20, &ranges), ranges.Count, -1, -1};
  if (ranges.Head) r.start = ranges.Head->Start, r.end = ranges.Head->End;
  return r;
}

TEST(FlrFindDenseRunRange, TwentyNarrowPeaksWithShortGaps) {
  // 300 dpi: runs of 1 to 17 bins, gaps up to 17, at least 20 runs; peaks 2 bins wide every 12.
  struct Case {
    const char* what;
    std::vector<int32_t> profile;
    int32_t minRun;
    int32_t nodes, start, end;
  };
  std::vector<int32_t> wide = Peaks(25);
  std::fill(wide.begin() + 5 + 20 * 12 - 4, wide.begin() + 5 + 20 * 12 + 16, 10);  // after the 20th
  std::vector<int32_t> apart = Peaks(10);
  const std::vector<int32_t> twenty = Peaks(20);
  apart.resize(apart.size() + 30, 0);
  apart.insert(apart.end(), twenty.begin(), twenty.end());
  std::vector<int32_t> twice = Peaks(20);
  twice.resize(twice.size() + 30, 0);
  twice.insert(twice.end(), twenty.begin(), twenty.end());
  std::vector<int32_t> negative = Peaks(20);
  for (int32_t& v : negative) v = v ? v : -5;
  const int32_t shift = int32_t(Peaks(10).size()) + 30;
  const int32_t shift2 = int32_t(Peaks(20).size()) + 30;
  const Case cases[] = {
      {"19 peaks", Peaks(19), 1, 0, -1, -1},
      {"20 peaks", Peaks(20), 1, 1, 5, 5 + 19 * 12 + 1},
      {"21 peaks move the end", Peaks(21), 1, 1, 5, 5 + 20 * 12 + 1},
      {"a wide run after the 20th of 25", wide, 1, 1, 5, 5 + 19 * 12 + 1},
      {"10 peaks, a long gap, 20 peaks", apart, 1, 1, shift + 5, shift + 5 + 19 * 12 + 1},
      {"two qualifying stretches: one node over both", twice, 1, 1, 5, shift2 + 5 + 19 * 12 + 1},
      {"negative background", negative, 1, 1, 5, 5 + 19 * 12 + 1},
      {"peaks narrower than the shortest run", Peaks(25), 3, 0, -1, -1},
      {"nothing positive", std::vector<int32_t>(50, -3), 1, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DenseResult r = Dense(c.profile, c.minRun);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(c.nodes, r.nodes);
    EXPECT_EQ(c.start, r.start);
    EXPECT_EQ(c.end, r.end);
  }
}

TEST(FlrFindDenseRunRange, ThresholdIsTwoFifthsOfTheMeanPositiveValue) {
  // Peaks of 100 and, between them, 190 bins of 3 (below the threshold of 7) or of 9 (at the
  // threshold of 9).
  std::vector<int32_t> low = Peaks(20, 100), high = Peaks(20, 100);
  for (size_t i = 5; i < 5 + 19 * 12; ++i) {
    if (low[i] == 0) low[i] = 3;
    if (high[i] == 0) high[i] = 9;
  }
  EXPECT_EQ(1, Dense(low).nodes);
  EXPECT_EQ(0, Dense(high).nodes) << "the whole stretch is one wide run";
  // A list that cannot take a node reports the append's code.
  ObjectFixture o;
  SetInts(&o->ProfileHor, Peaks(20));
  FlrRangeList closed{};
  EXPECT_EQ(-3, flrFindDenseRunRange(&o->ProfileHor, 1, 17, 17, 20, &closed));
}

// Hatching as the passes leave it: count short horizontal strokes (mark 64) 10 mm long, one
// pixel high, every 1 mm down from row 100 at columns 100 to 217, each recorded as a piece.
std::vector<FlrLineRecord> DrawHatching(MarkMap& map, int32_t count, int32_t unchanged = -1) {
  std::vector<FlrLineRecord> pieces;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t y = 100 + 12 * k;
    map.Fill(100, y, 217, y, kFlrMarkLineRemoved);
    pieces.push_back(Piece(0, 100, 217, y, y, k == unchanged ? 0 : 118));
  }
  return pieces;
}

TEST(FlrFindGroupHatching, DenseStrokesFoundAndRestored) {
  MarkMap map(320, 700);
  Groups g;
  g.Add(DrawHatching(map, 25, 12));
  // Ink outside the group's box is left alone.
  map.Fill(240, 100, 242, 400, kFlrMarkLineKept);
  ASSERT_EQ(0, g.Build(map));
  ASSERT_EQ(0, flrFindGroupHatching(&map.image, &g.results));
  const FlrGroupResult* r = g.results.Head;
  EXPECT_EQ(90000, r->Angle);
  EXPECT_EQ((std::vector<int32_t>{100, 217, 0, 576}), BoxOf(r));
  EXPECT_EQ(118, r->Shift.iDataNumber) << "one shift per column";
  ASSERT_EQ(1, r->Ranges.Count);
  EXPECT_NEAR(100, r->Ranges.Head->Start, 2);
  EXPECT_NEAR(388, r->Ranges.Head->End, 2);

  ASSERT_EQ(0, flrRestoreHatchStrokes(&map.image, &g.results));
  for (int32_t k = 0; k < 25; ++k) {
    const int32_t y = 100 + 12 * k;
    const uint8_t expected = k == 12 ? kFlrMarkLineRemoved : kFlrMarkKept;
    for (int32_t x = 100; x <= 217; ++x) ASSERT_EQ(expected, map.At(x, y)) << k << " at " << x;
  }
  EXPECT_EQ(kFlrMarkLineKept, map.At(241, 200));
}

TEST(FlrFindGroupHatching, SparseStrokesStayRemoved) {
  MarkMap map(320, 700);
  Groups g;
  g.Add(DrawHatching(map, 15));
  ASSERT_EQ(0, g.Build(map));
  ASSERT_EQ(0, flrFindGroupHatching(&map.image, &g.results));
  EXPECT_EQ(0, g.results.Head->Ranges.Count);
  ASSERT_EQ(0, flrRestoreHatchStrokes(&map.image, &g.results));
  EXPECT_EQ(15 * 118, std::count(map.pixels.begin(), map.pixels.end(), kFlrMarkLineRemoved));
}

TEST(FlrFindGroupHatching, ScratchAndFillMemoryGoesWithTheirTags) {
  ExpectEveryFailureCleanedUp(
      [](const std::function<void()>& arm) {
        MarkMap map(320, 700);
        Groups g;
        g.Add(DrawHatching(map, 22));
        if (g.Build(map) != 0) return -1;
        arm();
        int32_t rc = flrFindGroupHatching(&map.image, &g.results);
        if (rc == 0) rc = flrRestoreHatchStrokes(&map.image, &g.results);
        return rc;
      },
      {kGroupTestTag, ToviTagOf(&flrFindGroupHatching), ToviTagOf(&flrRestoreHatchStrokes)});
}

// The engine's group steps on a page of hatching: a first step marks the strokes as removed
// lines and records them, a grouping step puts them into one group; the library's own steps
// then find the hatching and give the strokes back.
std::vector<FlrLineRecord> gHatchPieces;

int32_t MarkHatching(ToviImage* map, FlrParams*, const FlrLineOptions*, FlrLineList* lines) {
  for (const FlrLineRecord& piece : gHatchPieces) {
    for (int32_t x = piece.Left; x <= piece.Right; ++x) map->ucpData[size_t(piece.Top) * map->iWidth + x] = 64;
    int32_t error = 0;
    FlrLineNode* node = flrAppendLineNode(kFlrPool, lines, kFlrGrowByBlock, 0, &error);
    if (!node) return error;
    static_cast<FlrLineRecord&>(*node) = piece;
  }
  return 0;
}

int32_t GroupAll(FlrLineList* lines, FlrGroupList* groups) {
  if (int32_t rc = flrAppendLineGroup(groups)) return rc;
  int32_t error = 0;
  for (const FlrLineNode* n = lines->Head; n; n = n->Next) {
    FlrLineNode* copy = flrGroupAppendLineNode(&groups->Tail->Lines, kFlrGrowByBlock, 0, &error);
    if (!copy) return error;
    static_cast<FlrLineRecord&>(*copy) = *n;
  }
  return 0;
}

TEST(FlrFormLinesRemoval, GroupStepsGiveHatchingBack) {
  const FlrRemovalSteps saved = gFlrRemovalSteps;
  gFlrRemovalSteps.wholeImagePass = MarkHatching;
  gFlrRemovalSteps.groupShortLines = GroupAll;
  BWPage page(320, 700);
  MarkMap unused(320, 700);
  gHatchPieces = DrawHatching(unused, 25, 12);
  for (const FlrLineRecord& p : gHatchPieces) page.Fill(p.Left, p.Top, p.Right + 1, p.Top + 1, false);
  uint8_t* out = nullptr;
  uint16_t outBytes = 0;
  const int32_t rc = flrFormLinesRemoval(page.bits.data(), 320, 700, page.stride, 300, &out, &outBytes, 3, -1);
  gFlrRemovalSteps = saved;
  ASSERT_EQ(0, rc);
  BWPage result(320, 700);
  std::copy(out, out + result.bits.size(), result.bits.begin());
  FreeMemory(out);
  for (int32_t k = 0; k < 25; ++k)
    for (int32_t x = 100; x <= 217; ++x)
      ASSERT_EQ(k == 12, result.White(x, 100 + 12 * k)) << "stroke " << k << " at " << x;
}

}  // namespace
