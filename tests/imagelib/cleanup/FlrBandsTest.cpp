// Form-lines removal's tests around a segment on tiny mark maps: line pixels beside a segment's
// ends, bands along a line (their spans, edges, slopes and memory), lines through a band, both
// ends crossed, and the table-piece rules of trace mode 2 that use them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FLRanalysis.h"
#include "FlrTestUtil.h"
#include "PixtrelTestUtil.h"
#include "TovilogDebug.h"

namespace {

constexpr ToviTag kBandTag = 0xBA4D;

// The map transposed: the same scene for vertical lines.
MarkMap Transposed(const MarkMap& m) {
  MarkMap t(m.height, m.width);
  for (int32_t y = 0; y < m.height; ++y)
    for (int32_t x = 0; x < m.width; ++x) t.At(y, x) = m.pixels[size_t(y) * m.width + x];
  return t;
}

TEST(FlrSegmentEndsTouchLines, ContactsBesideBothEnds) {
  // A horizontal segment over columns 10 to 39, runs in rows 8 to 10; W (WidthBound1Hi) is 3.
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> marks;  // x0, y0, x1, y1, value
    int32_t first, width;
    int32_t touches;
  };
  const Case cases[] = {
      {"lines across both ends", {{9, 0, 9, 19, 32}, {40, 0, 40, 19, 64}}, 10, 3, 1},
      {"only the head", {{9, 0, 9, 19, 32}}, 10, 3, 0},
      {"only the tail", {{40, 0, 40, 19, 32}}, 10, 3, 0},
      {"kept ink is no line", {{9, 0, 9, 19, 16}, {40, 0, 40, 19, 64}}, 10, 3, 0},
      {"above the head's first W runs", {{12, 7, 12, 7, 64}, {40, 0, 40, 19, 64}}, 10, 3, 1},
      {"above the head's fourth run", {{13, 7, 13, 7, 64}, {40, 0, 40, 19, 64}}, 10, 3, 0},
      {"below the tail's last W runs", {{9, 0, 9, 19, 32}, {37, 11, 37, 11, 32}}, 10, 3, 1},
      {"only beside the runs' rows", {{9, 0, 9, 6, 32}, {9, 12, 9, 19, 32}, {40, 0, 40, 19, 64}}, 10, 3, 0},
      {"segment shorter than W", {{9, 0, 9, 19, 32}, {40, 0, 40, 19, 64}}, 10, 31, 0},
      {"at the image's left edge", {{0, 7, 0, 7, 64}, {40, 0, 40, 19, 64}}, 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkMap map(60, 20);
    for (const auto& m : c.marks) map.Fill(m[0], m[1], m[2], m[3], static_cast<uint8_t>(m[4]));
    const int32_t last = 39;
    const int32_t n = last - c.first + 1;
    const std::vector<int32_t> starts(size_t(n), 8), ends(size_t(n), 10);
    FlrParams p = ParamsAt(300);
    p.WidthBound1Hi = c.width;
    map.Fill(c.first, 8, last, 10, kFlrMarkObject);
    EXPECT_EQ(c.touches, flrSegmentEndsTouchLines(&map.image, &p, c.first, last, starts.data(), ends.data(),
                                                  kFlrMaskLinePixels, kFlrDirHorizontal));
    // The same scene turned for a vertical segment.
    MarkMap turned = Transposed(map);
    EXPECT_EQ(c.touches, flrSegmentEndsTouchLines(&turned.image, &p, c.first, last, starts.data(), ends.data(),
                                                  kFlrMaskLinePixels, kFlrDirVertical));
  }
}

TEST(FlrSegmentEndsTouchLines, RunsAtTheImageBordersAndPositionsWithoutRuns) {
  // Runs over the whole height and positions without a run: nothing outside the image is looked
  // at, so only the line beside the head's column can make the head touch.
  MarkMap map(30, 6);
  map.Fill(20, 0, 20, 5, 32);
  FlrParams p = ParamsAt(300);
  p.WidthBound1Hi = 3;
  const std::vector<int32_t> starts = {0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0};
  const std::vector<int32_t> ends = {5, -2, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, -2, 5};
  EXPECT_EQ(0, flrSegmentEndsTouchLines(&map.image, &p, 5, 19, starts.data(), ends.data(), 96, kFlrDirHorizontal));
  map.Fill(4, 0, 4, 5, 32);
  EXPECT_EQ(1, flrSegmentEndsTouchLines(&map.image, &p, 5, 19, starts.data(), ends.data(), 96, kFlrDirHorizontal));
  EXPECT_EQ(0, flrSegmentEndsTouchLines(&map.image, &p, 5, 19, starts.data(), ends.data(), 96, 3));
}

// A band of the given kind through (x, y) at an angle, its spans from the heap.
FlrLineBand Band(int32_t kind, int32_t x, int32_t y, int32_t angle, int32_t mode = kToviMemHeap) {
  FlrLineBand b{};
  b.Kind = kind;
  b.CentreX = x;
  b.CentreY = y;
  b.Angle = angle;
  b.Active = 1;
  b.Built = 1;
  b.Mode = mode;
  b.Tag = kBandTag;
  return b;
}

void FreeSpans(FlrLineBand& b) {
  if (b.Mode == kToviMemHeap) FreeMemory(b.Spans);
  b.Spans = nullptr;
}

struct SpanAt {
  int32_t lo, hi;
  bool operator==(const SpanAt& o) const { return lo == o.lo && hi == o.hi; }
};
std::ostream& operator<<(std::ostream& os, const SpanAt& s) { return os << "[" << s.lo << ", " << s.hi << "]"; }

SpanAt SpanOf(const FlrLineBand& b, int32_t position) {
  const int32_t i = position - b.First;
  return {b.Spans[2 * i], b.Spans[2 * i + 1]};
}

TEST(FlrBuildLineBand, StraightBandsAndTheirEnds) {
  ScopedAllocHooks hooks;
  MarkMap map(60, 20);
  struct Case {
    const char* what;
    int32_t kind, x, y, angle, halfWidth;
    int32_t first, centreIndex, last;
    SpanAt centreSpan;
  };
  // 10 back and 10 forward: 9 spans behind the centre and 9 ahead of it, as the band is built.
  const Case cases[] = {
      {"along the columns", kFlrBandColumns, 30, 10, 0, 2, 21, 9, 39, {8, 12}},
      {"angle folded from 180", kFlrBandColumns, 30, 10, 180000, 2, 21, 9, 39, {8, 12}},
      {"near the left edge", kFlrBandColumns, 3, 10, 0, 2, 1, 2, 12, {8, 12}},
      {"near the right edge", kFlrBandColumns, 55, 10, 0, 2, 46, 9, 58, {8, 12}},
      {"clamped at the bottom", kFlrBandColumns, 30, 19, 0, 2, 21, 9, 39, {17, 19}},
      {"down the rows", kFlrBandRows, 30, 10, 90000, 3, 1, 9, 18, {27, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlrLineBand b = Band(c.kind, c.x, c.y, c.angle);
    ASSERT_EQ(0, flrBuildLineBand(&map.image, 10, 10, &b, c.halfWidth));
    EXPECT_EQ(c.first, b.First);
    EXPECT_EQ(c.centreIndex, b.CentreIndex);
    EXPECT_EQ(c.last, b.Last);
    EXPECT_EQ(c.last - c.first, b.LastIndex);
    EXPECT_EQ(flrFoldAngle(c.angle), b.Angle);
    const int32_t centre = c.kind == kFlrBandColumns ? c.x : c.y;
    for (int32_t p = b.First; p <= b.Last; ++p) EXPECT_EQ(c.centreSpan, SpanOf(b, p)) << p;
    EXPECT_EQ(c.centreSpan, SpanOf(b, centre));
    FreeSpans(b);
  }
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

TEST(FlrBuildLineBand, SlopedBandFollowsTheAngle) {
  // At 20 degrees the line moves s = 34202 hundred-thousandths of a row a column (the sine,
  // truncated): k columns from the centre it lies floor((50000 + k s) / 100000) rows away, up
  // behind the centre and down ahead of it.
  MarkMap map(80, 60);
  const int64_t s = static_cast<int64_t>(std::sin(20.0 * M_PI / 180.0) * 100000);
  ASSERT_EQ(34202, s);
  auto offset = [s](int32_t k) { return static_cast<int32_t>((50000 + k * s) / 100000); };
  FlrLineBand b = Band(kFlrBandColumns, 40, 30, 20000);
  ASSERT_EQ(0, flrBuildLineBand(&map.image, 20, 20, &b, 1));
  EXPECT_EQ(17, b.CentreIndex) << "trunc(20 cos 20) = 18 back, of which 17 are built";
  EXPECT_EQ(40 + 17, b.Last);
  for (int32_t k = -b.CentreIndex; k <= b.LastIndex - b.CentreIndex; ++k) {
    const int32_t row = 30 + (k < 0 ? -offset(-k) : offset(k));
    EXPECT_EQ((SpanAt{row - 1, row + 1}), SpanOf(b, 40 + k)) << k;
  }
  FreeSpans(b);

  // Behind the centre the walk stops where the line would leave the top of the image.
  FlrLineBand top = Band(kFlrBandColumns, 40, 2, 20000);
  ASSERT_EQ(0, flrBuildLineBand(&map.image, 20, 20, &top, 0));
  EXPECT_EQ(7, top.CentreIndex);
  EXPECT_EQ(33, top.First);
  EXPECT_EQ((SpanAt{0, 0}), SpanOf(top, top.First));
  FreeSpans(top);
}

TEST(FlrBuildLineBand, RefusalsAndSpanMemory) {
  MarkMap map(40, 40);
  // Not active: -11, nothing changes.
  FlrLineBand idle = Band(kFlrBandColumns, 10, 10, 200000);
  idle.Active = 0;
  EXPECT_EQ(-11, flrBuildLineBand(&map.image, 5, 5, &idle, 1));
  EXPECT_EQ(200000, idle.Angle);
  EXPECT_EQ(nullptr, idle.Spans);
  // Another kind, or a centre outside the image.
  FlrLineBand odd = Band(3, 10, 10, 0);
  EXPECT_EQ(-11, flrBuildLineBand(&map.image, 5, 5, &odd, 1));
  FlrLineBand outside = Band(kFlrBandColumns, 10, -1, 0);
  EXPECT_EQ(-11, flrBuildLineBand(&map.image, 5, 5, &outside, 1));

  // The caller's buffer: used when it holds the steps, -2 when missing or short.
  std::vector<int32_t> mine(2 * 11);
  FlrLineBand own = Band(kFlrBandColumns, 20, 20, 0, 0);
  EXPECT_EQ(-2, flrBuildLineBand(&map.image, 5, 5, &own, 1));
  own.Spans = mine.data();
  own.SpanBytes = 8 * 10;
  EXPECT_EQ(-2, flrBuildLineBand(&map.image, 5, 5, &own, 1));
  own.SpanBytes = 8 * 11;
  EXPECT_EQ(0, flrBuildLineBand(&map.image, 5, 5, &own, 1));
  EXPECT_EQ(mine.data(), own.Spans);
  EXPECT_EQ(19, mine[0]);

  // Pool spans grow under the band's tag and are reused; a failed growth leaves none, and the
  // next build grows them afresh.
  ScopedAllocHooks hooks;
  FlrLineBand pooled = Band(kFlrBandColumns, 20, 20, 0, kToviMemPool);
  ASSERT_EQ(0, flrBuildLineBand(&map.image, 5, 5, &pooled, 1));
  EXPECT_EQ(1, ScopedAllocHooks::counts().allocs);
  ASSERT_EQ(0, flrBuildLineBand(&map.image, 3, 3, &pooled, 1));
  EXPECT_EQ(1, ScopedAllocHooks::counts().allocs) << "room enough already";
  ScopedAllocHooks::counts().failReallocs = true;
  EXPECT_EQ(-2, flrBuildLineBand(&map.image, 15, 15, &pooled, 1));
  EXPECT_EQ(nullptr, pooled.Spans);
  EXPECT_EQ(0, pooled.SpanBytes);
  ScopedAllocHooks::counts().failReallocs = false;
  ASSERT_EQ(0, flrBuildLineBand(&map.image, 15, 15, &pooled, 1));
  EXPECT_EQ(0, toviPoolFreeTag(kFlrPool, kBandTag));
  // A heap band gives its old spans back when they cannot grow.
  FlrLineBand heap = Band(kFlrBandColumns, 20, 20, 0);
  ASSERT_EQ(0, flrBuildLineBand(&map.image, 2, 2, &heap, 1));
  ScopedAllocHooks::counts().failReallocs = true;
  EXPECT_EQ(-2, flrBuildLineBand(&map.image, 15, 15, &heap, 1));
  ScopedAllocHooks::counts().failReallocs = false;
  EXPECT_EQ(nullptr, heap.Spans);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

TEST(FlrBandHasLine, MaskedPixelsThroughTheCentre) {
  const FlrParams p = ParamsAt(300);  // LineMinLength 47
  struct Case {
    const char* what;
    int32_t from, to;  // a horizontal line of 64 in row 10
    uint8_t value;
    int32_t gap;  // a background column, or -1
    int32_t kind;
    int32_t hasLine;
  };
  const Case cases[] = {
      {"50 pixels", 5, 54, 64, -1, kFlrBandColumns, 1},
      {"47 pixels", 10, 56, 64, -1, kFlrBandColumns, 1},
      {"46 pixels", 10, 55, 64, -1, kFlrBandColumns, 0},
      {"kept ink is not in the mask", 5, 54, 16, -1, kFlrBandColumns, 0},
      {"a gap ends the walk", 5, 54, 64, 20, kFlrBandColumns, 0},
      {"another kind", 5, 54, 64, -1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkMap map(60, 20);
    map.Fill(c.from, 10, c.to, 10, c.value);
    if (c.gap >= 0) map.At(c.gap, 10) = kFlrMarkBackground;
    FlrLineBand b = Band(kFlrBandColumns, 30, 11, 0);
    ASSERT_EQ(0, flrBuildLineBand(&map.image, 94, 94, &b, 1));
    b.Kind = c.kind;
    EXPECT_EQ(c.hasLine, flrBandHasLine(&map.image, &p, &b, kFlrMaskEndBand));
    b.Kind = kFlrBandColumns;
    // The same along rows in the turned map.
    MarkMap turned = Transposed(map);
    FlrLineBand r = Band(kFlrBandRows, 11, 30, 90000);
    ASSERT_EQ(0, flrBuildLineBand(&turned.image, 94, 94, &r, 1));
    r.Kind = c.kind == 3 ? 3 : kFlrBandRows;
    EXPECT_EQ(c.hasLine, flrBandHasLine(&turned.image, &p, &r, kFlrMaskEndBand));
    FreeSpans(b);
    FreeSpans(r);
  }
}

TEST(FlrBothEndsCrossed, LinesAcrossBothEnds) {
  const FlrParams p = ParamsAt(300);
  struct Case {
    const char* what;
    bool line1, line2;
    bool failSpans;
    int32_t crossed;
  };
  const Case cases[] = {
      {"both crossed", true, true, false, 1},
      {"first only", true, false, false, 0},
      {"second only", false, true, false, 0},
      {"spans not to be had", true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedAllocHooks hooks;
    MarkMap map(60, 60);
    if (c.line1) map.Fill(10, 0, 11, 59, kFlrMarkLineKept);
    if (c.line2) map.Fill(40, 0, 40, 59, kFlrMarkObject);
    FlrLineBand b1 = Band(kFlrBandRows, 10, 30, 90000);
    FlrLineBand b2 = Band(kFlrBandRows, 40, 30, 90000);
    ScopedAllocHooks::counts().failOnly = c.failSpans ? 2 : 0;
    EXPECT_EQ(c.crossed, flrBothEndsCrossed(&map.image, &p, 2, &b1, &b2, kFlrMaskEndBand));
    FreeSpans(b1);
    FreeSpans(b2);
    const int failed = c.failSpans ? 1 : 0;  // the hooks count a failed allocation too
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - failed, ScopedAllocHooks::counts().frees);
  }
}

// Trace mode 2: a short straight even piece with side contact, alone on its line, judged by the
// lines across its ends; or by a neighbour.
TEST(FlrClassifySegments, TablePiecesInMode2) {
  const FlrParams p = ParamsAt(300);
  struct Case {
    const char* what;
    bool crossLines;
    uint16_t flags;
    uint8_t mask;
    bool removedNeighbour;
    uint16_t decided;
  };
  constexpr uint16_t kAll = kFlrSegStraight | kFlrSegEven | kFlrSegSideContact;
  const Case cases[] = {
      {"both ends crossed", true, kAll, 1, false, kFlrSegRemove},
      {"direction not selected", true, kAll, 2, false, kFlrSegKeepDirection},
      {"no lines across", false, kAll, 1, false, 0},
      {"no side contact", true, kFlrSegStraight | kFlrSegEven, 1, false, 0},
      {"a removed neighbour before it", false, kAll, 1, true, kFlrSegRemove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedAllocHooks hooks;
    MarkMap map(60, 60);
    TraceFixture t(0, 60, 2);
    t.SetRuns(0, 59, 29, 3);
    if (c.removedNeighbour) {
      FlrLineSegment* before = t.Add(0, 19, kFlrClassThin);
      before->Flags = kFlrSegRemove;
      before->TopAngle = 9000;  // its own edges differ: only its remove flag makes it valid
    } else {
      t->Store.Used = 1;  // an unused record before the piece
      t->Store.Records[0].InUse = 0;
    }
    FlrLineSegment* piece = t.Add(20, 39, kFlrClassMain);
    piece->Flags = c.flags;
    map.Fill(20, 29, 39, 31, kFlrMarkObject);
    if (c.crossLines) {
      map.Fill(21, 0, 21, 59, kFlrMarkLineKept);
      map.Fill(38, 0, 38, 59, kFlrMarkLineKept);
    }
    FlrLineBand b1 = Band(0, 0, 0, 0), b2 = Band(0, 0, 0, 0);
    t.Classify(p, Options(c.mask), kFlrDirHorizontal, &map.image, &b1, &b2);
    EXPECT_EQ(c.decided, piece->Flags & kFlrSegDecided);
    if (!c.removedNeighbour && (c.flags & kFlrSegSideContact)) {
      // The end bands stand across the line at its ends, through the middle of the runs.
      EXPECT_EQ(kFlrBandRows, b1.Kind);
      EXPECT_EQ(21, b1.CentreX);
      EXPECT_EQ(38, b2.CentreX);
      EXPECT_EQ(30, b1.CentreY);
      EXPECT_EQ(90000, b1.Angle);
    }
    FreeSpans(b1);
    FreeSpans(b2);
  }
}

}  // namespace
