// Form-lines removal's line tracing on small mark maps: the runs of each position across a band,
// the segment store, the edge fits in windows by length, straight edges, and lines traced and
// erased with the widths and classification around crossing strokes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "FLRanalysis.h"
#include "FlrTestUtil.h"
#include "PixtrelTestUtil.h"
#include "TovilogDebug.h"
#include "TovistructManager.h"

namespace {

constexpr ToviTag kTraceTestTag = 0x7EACE;

// A mark map with one object and a pass's trace; the object's shifts are those of angle 0. For
// direction 2 the scene is painted transposed, so that the same coordinates describe it.
class LineScene {
 public:
  LineScene(int32_t along, int32_t across, int32_t direction = kFlrDirHorizontal)
      : direction_(direction),
        map(direction == kFlrDirHorizontal ? along : across, direction == kFlrDirHorizontal ? across : along),
        trace(new FlrLineTrace) {
    flrInitLineTrace(trace.get(), kTraceTestTag, kToviMemPool);
  }
  ~LineScene() { toviPoolFreeTag(kFlrPool, kTraceTestTag); }

  // Paints [p0, p1] along by [a0, a1] across.
  void Paint(int32_t p0, int32_t a0, int32_t p1, int32_t a1, uint8_t value) {
    if (direction_ == kFlrDirHorizontal)
      map.Fill(p0, a0, p1, a1, value);
    else
      map.Fill(a0, p0, a1, p1, value);
  }
  uint8_t& At(int32_t p, int32_t a) { return direction_ == kFlrDirHorizontal ? map.At(p, a) : map.At(a, p); }
  // The object's box along [p0, p1] and across [a0, a1], with zero shifts and its edge flags.
  void Box(int32_t p0, int32_t a0, int32_t p1, int32_t a1) {
    if (direction_ == kFlrDirHorizontal)
      object.SetBox(p0, p1, a0, a1);
    else
      object.SetBox(a0, a1, p0, p1);
    SetInts(&object->ShiftVer, std::vector<int32_t>(size_t(object->Box.iWidth), 0));
    SetInts(&object->ShiftHor, std::vector<int32_t>(size_t(object->Box.iHeight), 0));
    flrSetEdgeFlags(&map.image, object.get());
  }
  int32_t Measure(int32_t first, int32_t last) {
    return flrMeasureLineRuns(&map.image, object.get(), trace.get(), &params, first, last, kFlrMarkObject, direction_);
  }
  // The band (bins of the projection across the line) through the whole chain.
  int32_t Erase(int32_t first, int32_t last) {
    ToviNodeList ranges;
    toviListInit(&ranges, kTraceTestTag, kToviMemPool);
    ToviNode* node = toviListAppend(kFlrPool, &ranges, kToviBlockOfTen, 0, nullptr);
    node->iData1 = first;
    node->iData2 = last;
    return flrEraseLinesInRanges(&map.image, object.get(), trace.get(), &params, &options, kFlrMarkObject, &ranges,
                                 direction_);
  }
  int32_t Count(uint8_t value) const { return int32_t(std::count(map.pixels.begin(), map.pixels.end(), value)); }

 private:
  int32_t direction_;

 public:
  MarkMap map;
  ObjectFixture object;
  std::unique_ptr<FlrLineTrace> trace;
  FlrParams params = ParamsAt(300);
  FlrLineOptions options = Options(3);
};

TEST(FlrMeasureLineRuns, RunsOfOnePositionAcrossTheBand) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> ink;  // rows of the column's runs
    int32_t bandFirst, bandLast;
    int32_t start, end;
    uint8_t mark;
    int32_t bin;
  };
  // One column of a map 300 rows high; the box starts at row 0, so band bins are rows.
  const Case cases[] = {
      {"one run inside", {{10, 12}}, 5, 20, 10, 12, 0, 3},
      {"a second run adds to the count", {{10, 12}, {15, 16}}, 5, 20, 10, 14, 2, 5},
      {"a run begun above the band", {{2, 12}}, 5, 20, 2, 12, 0, 11},
      {"followed up 80 rows at most", {{0, 150}}, 120, 125, 40, 118, 0, 79},
      {"a run past the band's end", {{20, 50}}, 10, 30, 20, 50, 0, 31},
      {"a second run past the band's end", {{10, 11}, {28, 40}}, 5, 30, 10, 24, 2, 15},
      {"a run of 100 inside the band", {{10, 109}}, 0, 200, 10, 88, 0, 79},
      {"down to the image's last row", {{290, 299}}, 285, 299, 290, 299, 0, 10},
      {"nothing in the band", {{40, 50}}, 5, 20, -1, -2, 0, 0},
      {"a band below the image", {{290, 299}}, 400, 500, -1, -2, 0, 0},
  };
  for (int32_t direction : {kFlrDirHorizontal, kFlrDirVertical}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", direction " << direction);
      LineScene s(3, 300, direction);
      for (const auto& run : c.ink) s.Paint(1, run.first, 1, run.second, kFlrMarkObject);
      s.Box(1, 0, 1, 299);
      ASSERT_EQ(0, s.Measure(c.bandFirst, c.bandLast));
      ASSERT_EQ(1, s.trace->Length);
      EXPECT_EQ(c.start, s.trace->Starts[0]);
      EXPECT_EQ(c.end, s.trace->Ends[0]);
      EXPECT_EQ(c.mark, s.trace->Marks[0]);
      for (int32_t j = 0; j < kFlrThicknessBins; ++j) {
        EXPECT_EQ(j == c.bin ? 1 : 0, s.trace->ThicknessHist[j]) << j;
        EXPECT_EQ(j == c.bin ? 1 : 0, s.object->ThicknessHist[j]) << j;
      }
    }
  }
}

TEST(FlrMeasureLineRuns, BandsClippedByTheirShiftsAndTheEdgeFlags) {
  // Three columns of a line in rows 0 to 2; the first column's shift of 10 puts bins 0 to 5 at
  // rows -10 to -5, wholly above the image.
  LineScene s(3, 40);
  s.Paint(0, 0, 2, 2, kFlrMarkObject);
  s.Box(0, 0, 2, 30);
  SetInts(&s.object->ShiftVer, {10, 0, 0});
  flrSetEdgeFlags(&s.map.image, s.object.get());
  EXPECT_EQ(kFlrEdgeTopOutside, s.object->EdgeFlags & 0x03);
  ASSERT_EQ(0, s.Measure(0, 5));
  EXPECT_EQ((std::vector<int32_t>{-1, 0, 0}), std::vector<int32_t>(s.trace->Starts, s.trace->Starts + 3));
  EXPECT_EQ((std::vector<int32_t>{-2, 2, 2}), std::vector<int32_t>(s.trace->Ends, s.trace->Ends + 3));
  EXPECT_EQ(1, s.trace->ThicknessHist[0]);
  EXPECT_EQ(2, s.trace->ThicknessHist[3]);
  // Flags that claim the band stays inside spare the clipping, but nothing outside is read.
  s.object->EdgeFlags = kFlrEdgeTopInside | kFlrEdgeBottomInside;
  ASSERT_EQ(0, s.Measure(0, 5));
  EXPECT_EQ(-2, s.trace->Ends[0]);
  ASSERT_EQ(0, s.Measure(-50, 100));
  EXPECT_EQ((std::vector<int32_t>{2, 2, 2}), std::vector<int32_t>(s.trace->Ends, s.trace->Ends + 3));
  EXPECT_EQ(-4, flrMeasureLineRuns(&s.map.image, s.object.get(), s.trace.get(), &s.params, 0, 5, 1, 3));
}

TEST(FlrMeasureLineRuns, PositionArraysGrowUnderTheTracesTag) {
  LineScene s(500, 20);
  s.Paint(0, 5, 499, 7, kFlrMarkObject);
  s.Box(0, 0, 499, 19);
  {
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = 2;
    EXPECT_EQ(-2, s.Measure(4, 8));
    EXPECT_EQ(0, s.trace->Capacity);
  }
  ASSERT_EQ(0, s.Measure(4, 8));
  EXPECT_EQ(500, s.trace->Capacity);
  EXPECT_EQ(500, s.trace->ThicknessHist[3]);
  EXPECT_EQ(500, s.object->ThicknessHist[3]) << "the failed call added nothing";
  ScopedAllocHooks hooks;
  ASSERT_EQ(0, s.Measure(4, 8));
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs + ScopedAllocHooks::counts().reallocs) << "the arrays only grow";
  EXPECT_EQ(1000, s.object->ThicknessHist[3]) << "the object's histogram adds up";
}

// A trace whose positions 0 to n - 1 all have the width class 4.
std::unique_ptr<TraceFixture> ClassFourTrace(int32_t n) {
  auto t = std::make_unique<TraceFixture>(0, n);
  for (int32_t i = 0; i < n; ++i) (*t)->Marks[i] = kFlrClassMain;
  return t;
}

// Fits a segment over the whole trace whose run starts follow edge(i); the run ends lie 3 below.
FlrLineSegment FitOver(int32_t n, const std::function<int32_t(int32_t)>& edge) {
  auto t = ClassFourTrace(n);
  for (int32_t i = 0; i < n; ++i) t->SetRun(i, edge(i), edge(i) + 2);
  FlrLineSegment s{};
  s.First = 0;
  s.Last = n - 1;
  s.Length = n;
  EXPECT_EQ(0, flrFitSegmentEdges(t->get(), &s));
  EXPECT_EQ(s.TopAngle, s.BottomAngle);
  EXPECT_EQ(s.TopConfidence, s.BottomConfidence);
  return s;
}

TEST(FlrFitSegmentEdges, WindowsByLength) {
  // A 45-degree edge (run start = position) with outliers where no fit may look.
  for (int32_t n : {7, 3}) {
    const FlrLineSegment s = FitOver(n, [](int32_t i) { return i; });
    EXPECT_EQ(kFlrNoEdgeAngle, s.TopAngle);
    EXPECT_EQ(0, s.TopConfidence);
  }
  for (int32_t n : {8, 27, 28, 51}) {
    SCOPED_TRACE(n);
    const FlrLineSegment s =
        FitOver(n, [n](int32_t i) { return i < 2 || i > n - 3 ? i + 40 : i + 10; });  // positions 2 to n - 3
    EXPECT_NEAR(45000, s.TopAngle, 1);
    EXPECT_EQ(100, s.TopConfidence);
  }
  // Two windows (52 to 75): even and odd positions; the second window, on odd ones, is used.
  for (int32_t n : {52, 75}) {
    SCOPED_TRACE(n);
    const FlrLineSegment s = FitOver(n, [](int32_t i) { return i % 2 ? i : 20; });
    EXPECT_NEAR(45000, s.TopAngle, 1);
  }
  // Three windows (76 to 99) starting at positions 2, 3 and 4, each every third position: the
  // most confident one, here the clean one through the multiples of 3.
  auto noisyBut = [](int32_t period, int32_t clean) {
    return [period, clean](int32_t i) { return i % period == clean ? i : i + ((i / period) % 2 ? 9 : -9) + 20; };
  };
  for (int32_t n : {76, 99}) {
    SCOPED_TRACE(n);
    const FlrLineSegment s = FitOver(n, noisyBut(3, 0));
    EXPECT_NEAR(45000, s.TopAngle, 1);
    EXPECT_EQ(100, s.TopConfidence);
  }
  // Four windows from 100 on, c / 4 apart: at 196 positions (c = 8) they start at 2, 4, 6 and 8
  // and sample every eighth position; only the one at 6 is clean.
  const FlrLineSegment s = FitOver(196, noisyBut(8, 6));
  EXPECT_NEAR(45000, s.TopAngle, 1);
  EXPECT_EQ(100, s.TopConfidence);
}

TEST(FlrFitSegmentEdges, OnlyPositionsOfTheLineClassesGivePoints) {
  // 20 positions; the ones whose marks lack the classes 4-32 carry wild runs.
  auto t = ClassFourTrace(20);
  for (int32_t i = 0; i < 20; ++i) t->SetRun(i, 10, 12);
  for (int32_t i : {5, 9, 13}) {
    (*t)->Marks[i] = kFlrClassThick;
    t->SetRun(i, 0, 40);
  }
  FlrLineSegment s{};
  s.First = 0, s.Last = 19, s.Length = 20;
  ASSERT_EQ(0, flrFitSegmentEdges(t->get(), &s));
  EXPECT_EQ(0, s.TopAngle);
  EXPECT_EQ(0, s.BottomAngle);
  EXPECT_EQ(100, s.BottomConfidence);
}

TEST(FlrSegmentEdgesStraight, LongEnoughAndStraightInEveryWindow) {
  const int32_t twoMm = 23;  // 2 x 300 / 25.4
  auto straight = [](int32_t n, const std::function<int32_t(int32_t)>& edge) {
    std::vector<int32_t> starts, ends;
    for (int32_t i = 0; i < n; ++i) starts.push_back(edge(i)), ends.push_back(edge(i) + 3);
    return flrSegmentEdgesStraight(300, starts.data(), ends.data(), n);
  };
  auto flat = [](int32_t) { return 10; };
  EXPECT_EQ(0, straight(twoMm - 1, flat)) << "shorter than 2 mm";
  EXPECT_EQ(1, straight(twoMm, flat));
  EXPECT_EQ(1, straight(27, [](int32_t i) { return i / 4; }));
  EXPECT_EQ(1, straight(27, [](int32_t i) { return i < 2 || i > 24 ? 30 : 10; })) << "the ends are not fitted";
  EXPECT_EQ(0, straight(27, [](int32_t i) { return i % 2 ? 10 : 16; }));
  // A zigzag of 2 rows either way fits with a confidence of 80: enough for one fit of a short
  // segment, but windows must average 85.
  EXPECT_EQ(1, straight(27, [](int32_t i) { return i % 2 ? 8 : 12; }));
  EXPECT_EQ(0, straight(400, [](int32_t i) { return (i / 16) % 2 ? 8 : 12; }));
  for (int32_t n : {28, 60, 99, 120, 400}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(1, straight(n, [](int32_t i) { return i / 3; }));
    // A step of 8 rows half way: each window that sees it fits badly.
    EXPECT_EQ(0, straight(n, [n](int32_t i) { return i < n / 2 ? 10 : 18; }));
  }
}

TEST(FlrSegmentStore, BlocksOfAHundredReusedFromLineToLine) {
  LineScene s(400, 20);
  s.Box(0, 0, 399, 19);
  ASSERT_EQ(0, s.Measure(0, 19));
  FlrLineTrace* t = s.trace.get();
  EXPECT_EQ(-4, flrAddLineSegment(&s.map.image, t, &s.params, 0, 0, kFlrClassNoRun | kFlrMarkSecondRun, 1));
  EXPECT_EQ(0, t->Store.Used);
  {
    ScopedAllocHooks hooks;
    for (int32_t i = 0; i < 150; ++i)
      ASSERT_EQ(0, flrAddLineSegment(&s.map.image, t, &s.params, 2 * i, 2 * i + 1, kFlrClassThin, 1));
    EXPECT_EQ(1, ScopedAllocHooks::counts().allocs) << "one block behind the inner one";
  }
  ASSERT_NE(nullptr, t->Store.Next);
  EXPECT_EQ(100, t->Store.Used);
  EXPECT_EQ(50, t->Store.Next->Used);
  EXPECT_EQ(&t->Store.Next->Records[0], t->Store.Records[99].Forward);
  EXPECT_EQ(&t->Store.Records[99], t->Store.Next->Records[0].Backward);
  const FlrLineSegment& last = t->Store.Next->Records[49];
  EXPECT_EQ((std::vector<int32_t>{1, 298, 299, 2, kFlrClassThin}),
            (std::vector<int32_t>{last.InUse, last.First, last.Last, last.Length, last.WidthClass}));

  flrResetSegmentStore(t);
  EXPECT_EQ(0, t->Store.Used);
  EXPECT_EQ(0, t->Store.Next->Used);
  EXPECT_EQ(0, t->Store.Next->Records[49].InUse);
  EXPECT_EQ(&t->Store.Next->Records[0], t->Store.Records[99].Forward) << "links kept";
  EXPECT_EQ(&t->Store, t->CurrentBlock);
  ScopedAllocHooks hooks;
  for (int32_t i = 0; i < 150; ++i)
    ASSERT_EQ(0, flrAddLineSegment(&s.map.image, t, &s.params, 2 * i, 2 * i + 1, kFlrClassThin, 1));
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  ScopedAllocHooks::counts().failAllocs = true;
  flrResetSegmentStore(t);
  for (int32_t i = 0; i < 200; ++i)
    ASSERT_EQ(0, flrAddLineSegment(&s.map.image, t, &s.params, i, i, kFlrClassThin, 1));
  EXPECT_EQ(-2, flrAddLineSegment(&s.map.image, t, &s.params, 200, 200, kFlrClassThin, 1));
}

// A piece of a table line: a straight line 3 rows thick from row `row` over columns 20 to 219,
// between two removed vertical lines across the whole map; the object is the piece.
void TablePiece(LineScene& s, int32_t row, int32_t height) {
  s.Paint(20, row, 219, row + 2, kFlrMarkObject);
  s.Paint(18, 0, 19, height - 1, kFlrMarkLineRemoved);
  s.Paint(220, 0, 221, height - 1, kFlrMarkLineRemoved);
  s.Box(20, row, 219, row + 2);
}

TEST(FlrAddLineSegment, FitsAndFlagsByClassAndMode) {
  LineScene s(240, 40);
  TablePiece(s, 10, 40);
  ASSERT_EQ(0, s.Measure(0, 2));
  ASSERT_EQ(0, flrEstimateLineWidths(300, s.trace.get(), &s.params));
  ASSERT_EQ(0, flrMarkWidthClasses(s.object.get(), s.trace.get(), &s.params, 1));
  ASSERT_EQ(3, s.params.WidthBound1Hi);
  struct Case {
    uint8_t widthClass;
    int16_t mode;
    uint16_t flags;
    bool fitted;
  };
  const Case cases[] = {
      {kFlrClassMain, 0, kFlrSegStraight | kFlrSegEven, true},
      {kFlrClassSecond, 1, kFlrSegStraight | kFlrSegEven, true},
      {kFlrClassBetween, 0, kFlrSegStraight | kFlrSegEven, true},
      {kFlrClassThin, 0, 0, false},
      {kFlrClassThick, 0, 0, false},
      {kFlrClassHuge, 0, 0, false},
      {kFlrClassMain, 2, kFlrSegStraight | kFlrSegEven | kFlrSegSideContact, true},
      {kFlrClassThick, 2, kFlrSegSideContact, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.widthClass) << " in mode " << c.mode);
    flrResetSegmentStore(s.trace.get());
    s.trace->Mode = c.mode;
    ASSERT_EQ(0, flrAddLineSegment(&s.map.image, s.trace.get(), &s.params, 20, 219, c.widthClass, 1));
    const FlrLineSegment& seg = s.trace->Store.Records[0];
    EXPECT_EQ(c.flags, seg.Flags);
    EXPECT_EQ(0, seg.TopAngle);
    EXPECT_EQ(c.fitted ? 100 : 0, seg.TopConfidence);
    EXPECT_EQ(c.fitted ? 3 : 0, seg.ThicknessMean);
  }
}

// A horizontal line 3 pixels thick (rows 50 to 52) over columns 10 to 409, crossed at columns
// 200 to 202 by a stroke 3 pixels wide from row 20 to row 80; the object's box is the union.
void LineWithStroke(LineScene& s) {
  s.Paint(10, 50, 409, 52, kFlrMarkObject);
  s.Paint(200, 20, 202, 80, kFlrMarkObject);
  s.Box(10, 20, 409, 80);
}

TEST(FlrTraceAndEraseLine, LineRemovedAndTheCrossingStrokeKept) {
  for (int32_t direction : {kFlrDirHorizontal, kFlrDirVertical}) {
    SCOPED_TRACE(direction);
    LineScene s(420, 100, direction);
    LineWithStroke(s);
    s.trace->Mode = 1;
    ASSERT_EQ(0, s.Erase(29, 33));  // rows 49 to 53: the line with a row each side
    for (int32_t p = 10; p <= 409; ++p)
      for (int32_t a = 50; a <= 52; ++a) {
        const bool stroke = p >= 200 && p <= 202;
        ASSERT_EQ(stroke ? kFlrMarkObject : kFlrMarkLineRemoved, s.At(p, a)) << p << "," << a;
      }
    EXPECT_EQ(3 * 61, s.Count(kFlrMarkObject)) << "the stroke keeps all its pixels";
    EXPECT_EQ(3 * 397, s.object->ChangedCount);
    EXPECT_EQ(3, s.params.WidthBound1Lo);
    EXPECT_EQ(3, s.params.WidthBound1Hi);
  }
}

TEST(FlrTraceAndEraseLine, DirectionsNotSelectedAreWrittenAsKeptLines) {
  struct Case {
    int32_t direction;
    uint8_t mask;
    uint8_t written;
  };
  for (const Case& c : {Case{1, 2, kFlrMarkLineKept}, Case{2, 1, kFlrMarkLineKept}, Case{2, 2, kFlrMarkLineRemoved},
                        Case{1, 3, kFlrMarkLineRemoved}}) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << ", mask " << int(c.mask));
    LineScene s(420, 100, c.direction);
    LineWithStroke(s);
    s.options = Options(c.mask);
    ASSERT_EQ(0, s.Erase(29, 33));
    EXPECT_EQ(3 * 397, s.Count(c.written));
    EXPECT_EQ(3 * 61, s.Count(kFlrMarkObject));
    EXPECT_EQ(3 * 397, s.object->ChangedCount);
  }
}

TEST(FlrTraceAndEraseLine, SecondRunPositionIsOverwrittenOverItsWholeRange) {
  // A lone pixel two rows below the line at column 100: the position counts 4 pixels, start 50,
  // end 53; row 53 (background between the runs) is written too, row 54 lies beyond the end.
  LineScene s(420, 100);
  s.Paint(10, 50, 409, 52, kFlrMarkObject);
  s.At(100, 54) = kFlrMarkObject;
  s.Box(10, 50, 409, 54);
  ASSERT_EQ(0, s.Erase(0, 4));
  EXPECT_EQ(kFlrMarkSecondRun, s.trace->Marks[90] & kFlrMarkSecondRun);
  for (int32_t a = 50; a <= 53; ++a) EXPECT_EQ(kFlrMarkLineRemoved, s.At(100, a)) << a;
  EXPECT_EQ(kFlrMarkObject, s.At(100, 54));
  EXPECT_EQ(kFlrMarkBackground, s.At(101, 53));
  EXPECT_EQ(3 * 400 + 1, s.object->ChangedCount);
}

TEST(FlrTraceAndEraseLine, NothingToWriteWithoutLineSegments) {
  for (uint8_t mark : {kFlrClassNoRun, kFlrClassThick, kFlrClassHuge}) {
    LineScene s(60, 20);
    s.Paint(0, 5, 59, 7, kFlrMarkObject);
    s.Box(0, 0, 59, 19);
    ASSERT_EQ(0, s.Measure(0, 19));
    std::fill(s.trace->Marks, s.trace->Marks + 60, mark);
    const std::vector<uint8_t> before = s.map.pixels;
    EXPECT_EQ(-5, flrTraceAndEraseLine(&s.map.image, s.object.get(), s.trace.get(), &s.params, &s.options,
                                       kFlrMarkObject, 1));
    EXPECT_EQ(before, s.map.pixels);
  }
  LineScene s(60, 20);
  s.Box(0, 0, 59, 19);
  EXPECT_EQ(-4, flrTraceAndEraseLine(&s.map.image, s.object.get(), s.trace.get(), &s.params, &s.options, 1, 0));
  ToviNodeList none;
  toviListInit(&none, kTraceTestTag, kToviMemPool);
  EXPECT_EQ(-4, flrEraseLinesInRanges(&s.map.image, s.object.get(), s.trace.get(), &s.params, &s.options, 1, &none, 3));
  EXPECT_EQ(-4, flrEraseCandidateLines(&s.map.image, s.object.get(), s.trace.get(), &s.params, &s.options, 1, 0));
}

TEST(FlrEraseCandidateLines, EveryCountedRunOfTheCandidateMap) {
  // Two horizontal lines (rows 10-12 and 40-42) over 300 columns; the candidate map across them
  // marks bins 9-13 and 39-43.
  for (int32_t counted : {2, 1}) {
    SCOPED_TRACE(counted);
    LineScene s(320, 60);
    s.Paint(10, 10, 309, 12, kFlrMarkObject);
    s.Paint(10, 40, 309, 42, kFlrMarkObject);
    s.Box(10, 0, 309, 59);
    std::vector<uint8_t> map(60, 0);
    for (int32_t i : {9, 10, 11, 12, 13, 39, 40, 41, 42, 43}) map[size_t(i)] = 1;
    SetBytes(&s.object->CandidateMapVer, map);
    s.object->iNumOfCandidateLines_ProjectToVerAxis = counted;
    ASSERT_EQ(0, flrEraseCandidateLines(&s.map.image, s.object.get(), s.trace.get(), &s.params, &s.options,
                                        kFlrMarkObject, kFlrDirHorizontal));
    EXPECT_EQ(counted * 900, s.Count(kFlrMarkLineRemoved));
    EXPECT_EQ(kFlrMarkLineRemoved, s.At(10, 10));
    EXPECT_EQ(counted == 2 ? kFlrMarkLineRemoved : kFlrMarkObject, s.At(10, 40));
  }
}

TEST(FlrEraseLinesInRanges, MemoryOfTheTraceAndTheBandsGoesWithTheirTags) {
  // A piece of a table line between two removed vertical lines, traced in mode 2: its segment
  // touches lines at both ends and has no neighbour, so the classifier builds bands at its ends.
  {
    LineScene s(240, 60);
    TablePiece(s, 30, 60);
    s.trace->Mode = 2;
    ScopedAllocHooks hooks;
    ASSERT_EQ(0, s.Erase(0, 2));
    const FlrLineSegment& piece = s.trace->Store.Records[0];
    EXPECT_EQ(kFlrSegStraight | kFlrSegEven | kFlrSegSideContact, piece.Flags & 0x13);
    EXPECT_EQ(0, s.trace->Store.Records[1].InUse);
    EXPECT_EQ(5, ScopedAllocHooks::counts().allocs) << "three position arrays and the spans of two bands";
  }
  ExpectEveryFailureCleanedUp(
      [](const std::function<void()>& arm) {
        LineScene s(240, 60);
        TablePiece(s, 30, 60);
        s.trace->Mode = 2;
        arm();
        return s.Erase(0, 2);
      },
      {kTraceTestTag, kFlrObjectTestTag, ToviTagOf(&flrTraceAndEraseLine)});
}

}  // namespace
