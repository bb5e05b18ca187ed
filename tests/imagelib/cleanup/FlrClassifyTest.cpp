// Form-lines removal's segment classification on hand-built traces: class lists, the order by
// length, long lines and their chains, short pieces joined across a crossing stroke, kept lines
// (direction not removed, shorter than the caller's minimum), the coverage check, the projected
// length and the length rule of ranges.
#include <gtest/gtest.h>

#include <vector>

#include "FLRanalysis.h"
#include "FlrTestUtil.h"

namespace {

constexpr uint16_t kDecided = kFlrSegDecided;

TEST(FlrBuildClassLists, ListsByWidthClassInStorageOrder) {
  TraceFixture t(0, 0);
  const uint8_t classes[] = {4, 64, 5, 128, 8, 11, 0, 16, 19, 67, 32, 35, 12, 131, 1, 36, 2};
  for (size_t i = 0; i < sizeof classes; ++i) t.Add(int32_t(i), int32_t(i), classes[i]);
  t->Store.Records[2].InUse = 0;  // a record not in use belongs to no list
  ASSERT_EQ(0, flrBuildClassLists(t.get()));
  auto order = [](const FlrLineSegment* s) {
    std::vector<int32_t> v;
    for (; s; s = s->ClassNext) v.push_back(s->First);
    return v;
  };
  EXPECT_EQ(std::vector<int32_t>({0, 4, 5, 7, 8, 10, 11}), order(t->MainHead));
  EXPECT_EQ(std::vector<int32_t>({1, 9}), order(t->Class64Head));
  EXPECT_EQ(std::vector<int32_t>({3, 13}), order(t->Class128Head));
  EXPECT_EQ(t->MainHead, t->MainCursor);
  EXPECT_EQ(t->Class64Head, t->Class64Cursor);
  EXPECT_EQ(t->Class128Head, t->Class128Cursor);

  // Segments in a further block follow those of the inner block.
  FlrSegmentBlock more{};
  flrLinkSegmentBlock(more.Records, kFlrSegmentBlockRecords);
  more.Records[0].InUse = 1;
  more.Records[0].First = 500;
  more.Records[0].WidthClass = kFlrClassThin;
  more.Used = 1;
  t->Store.Next = &more;
  ASSERT_EQ(0, flrBuildClassLists(t.get()));
  EXPECT_EQ(500, order(t->MainHead).back());

  TraceFixture empty;
  EXPECT_EQ(-5, flrBuildClassLists(empty.get()));
  EXPECT_EQ(nullptr, empty->MainHead);
}

TEST(FlrSortByLength, LongestFirstEqualLengthsInTheirOrder) {
  TraceFixture t;
  const int32_t lengths[] = {2, 2, 2, 5, 4, 1, 1};
  int32_t at = 0;
  for (int32_t n : lengths) {
    t.Add(at, at + n - 1, kFlrClassMain);
    at += n;
  }
  ASSERT_EQ(0, flrBuildClassLists(t.get()));
  FlrLineSegment* cursor = nullptr;
  ASSERT_EQ(0, flrSortByLength(&t->MainHead, &cursor));
  EXPECT_EQ(t->MainHead, cursor);
  std::vector<int32_t> got, firsts;
  for (const FlrLineSegment* s = t->MainHead; s; s = s->ClassNext) {
    got.push_back(s->Length);
    firsts.push_back(s->First);
  }
  EXPECT_EQ(std::vector<int32_t>({5, 4, 2, 2, 2, 1, 1}), got);
  EXPECT_EQ(std::vector<int32_t>({6, 11, 0, 2, 4, 15, 16}), firsts) << "equal lengths keep their order";

  // Two: swapped only when the second is longer.
  TraceFixture two;
  two.Add(0, 2, kFlrClassMain);
  two.Add(3, 8, kFlrClassMain);
  ASSERT_EQ(0, flrBuildClassLists(two.get()));
  ASSERT_EQ(0, flrSortByLength(&two->MainHead, &two->MainCursor));
  EXPECT_EQ(3, two->MainHead->First);
  FlrLineSegment* none = nullptr;
  EXPECT_EQ(-5, flrSortByLength(&none, &cursor));
}

struct LineCase {
  const char* what;
  uint8_t mask;
  int32_t minLength;
  uint16_t lineFlag;   // what the long segment gets
  int32_t chainMark;   // the long segment's chain mark
  uint16_t memberFlag;  // what its absorbed neighbours get
};

// A long even straight horizontal line with a short like piece on each side.
TEST(FlrClassifySegments, LongLineAndItsChain) {
  const LineCase cases[] = {
      {"removed", 1, -1, kFlrSegRemove, kFlrChainLong, kFlrSegRemove},
      {"both directions removed", 3, -1, kFlrSegRemove, kFlrChainLong, kFlrSegRemove},
      {"direction not selected", 2, -1, kFlrSegKeepDirection, kFlrChainMember, kFlrSegKeepDirection},
      {"caller's 20 mm keeps a 15-mm line", 1, Mm300(20), kFlrSegKeepShort, kFlrChainMember, kFlrSegKeepShort},
      {"caller's 10 mm removes it", 1, Mm300(10), kFlrSegRemove, kFlrChainLong, kFlrSegRemove},
  };
  const FlrParams p = ParamsAt(300);
  const int32_t length = Mm300(15);  // 177, above the automatic 8 mm (94)
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    TraceFixture t(0, 400);
    FlrLineSegment* left = t.Add(0, 29, kFlrClassMain);
    FlrLineSegment* line = t.Add(30, 29 + length, kFlrClassMain);
    FlrLineSegment* right = t.Add(30 + length, 49 + length, kFlrClassMain);
    line->Flags = kFlrSegEven;  // a long segment needs no straight-edge flag, only its fits
    t.Classify(p, Options(c.mask, c.minLength), kFlrDirHorizontal);
    EXPECT_EQ(c.lineFlag, line->Flags & kDecided);
    EXPECT_EQ(c.chainMark, line->ChainMark);
    for (const FlrLineSegment* s : {left, right}) {
      EXPECT_EQ(c.memberFlag, s->Flags & kDecided);
      EXPECT_EQ(kFlrChainMember, s->ChainMark);
      EXPECT_TRUE(s->Flags & kFlrSegVisited);
    }
    EXPECT_EQ(nullptr, t->MainCursor) << "the cursor went through the list";
  }
}

TEST(FlrClassifySegments, LongSegmentsNeedStraightFlatEvenEdges) {
  const FlrParams p = ParamsAt(300);
  struct Case {
    const char* what;
    int32_t topConfidence, upper, lower;
    uint16_t flags;
  };
  const Case cases[] = {
      {"crooked top edge", 85, 3, 3, kFlrSegEven},
      {"upper thickness beyond lower + 3", 100, 7, 3, kFlrSegEven},
      {"uneven", 100, 3, 3, kFlrSegStraight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceFixture t(0, 300);
    FlrLineSegment* s = t.Add(0, 199, kFlrClassMain);
    s->TopConfidence = c.topConfidence;
    s->ThicknessUpper = c.upper;
    s->ThicknessLower = c.lower;
    s->Flags = c.flags;
    t.Classify(p, Options(3), kFlrDirHorizontal);
    EXPECT_EQ(0, s->Flags & kDecided);
    EXPECT_EQ(0, s->ChainMark);
  }
}

// Two short even pieces of one class on both sides of a crossing stroke (its positions of
// another width class).
TEST(FlrClassifySegments, ShortPiecesJoinAcrossANarrowStroke) {
  const FlrParams p = ParamsAt(300);  // NeighbourReach 38, automatic length 94
  struct Case {
    const char* what;
    int32_t stroke;
    uint8_t mask;
    int32_t minLength;
    uint16_t flag;
  };
  const Case cases[] = {
      {"a 10-pixel stroke: one chain of 110", 10, 1, -1, kFlrSegRemove},
      {"direction not selected", 10, 2, -1, kFlrSegKeepDirection},
      {"chain reaches 8 mm but not the caller's 12 mm", 10, 1, Mm300(12), kFlrSegKeepShort},
      {"a 40-pixel stroke is wider than the reach", 40, 1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceFixture t(0, 400);
    FlrLineSegment* a = t.Add(0, 49, kFlrClassMain);
    FlrLineSegment* stroke = t.Add(50, 49 + c.stroke, kFlrClassThick, 12);
    FlrLineSegment* b = t.Add(50 + c.stroke, 99 + c.stroke, kFlrClassMain);
    t.Classify(p, Options(c.mask, c.minLength), kFlrDirHorizontal);
    EXPECT_EQ(c.flag, a->Flags & kDecided);
    EXPECT_EQ(c.flag, b->Flags & kDecided);
    EXPECT_EQ(0, stroke->Flags & kDecided) << "the stroke is never line";
    if (c.flag) {
      EXPECT_EQ(c.flag, a->Flags) << "a settled candidate keeps only its decision";
      EXPECT_EQ(kFlrChainMember, b->ChainMark);
      EXPECT_EQ(kFlrChainOther, stroke->ChainMark);
    }
  }
}

TEST(FlrClassifySegments, ShortPieceBesideADecidedLineFollowsIt) {
  // A thick short piece is passed over by the long line's chain; classified on its own it counts
  // the removed line as its neighbour and is removed with it.
  const FlrParams p = ParamsAt(300);
  TraceFixture t(0, 400);
  FlrLineSegment* piece = t.Add(0, 49, kFlrClassMain, 7);
  FlrLineSegment* line = t.Add(50, 249, kFlrClassMain);
  t.Classify(p, Options(1), kFlrDirHorizontal);
  EXPECT_EQ(kFlrSegRemove, line->Flags & kDecided);
  EXPECT_EQ(0, piece->ChainMark) << "not absorbed";
  EXPECT_EQ(kFlrSegRemove, piece->Flags & kDecided);

  // Too short even with its neighbours, or too thick for its length: unclassified.
  TraceFixture shortOne(0, 100);
  FlrLineSegment* s = shortOne.Add(0, 39, kFlrClassMain);
  shortOne.Classify(p, Options(1), kFlrDirHorizontal);
  EXPECT_EQ(0, s->Flags & (kDecided | kFlrSegCandRemove));
  TraceFixture stubby(0, 100);
  s = stubby.Add(0, 59, kFlrClassMain, 8);  // 10 x 60 <= 80 x 8
  stubby.Classify(p, Options(1), kFlrDirHorizontal);
  EXPECT_EQ(0, s->Flags & (kDecided | kFlrSegCandRemove));
}

TEST(FlrClassifySegments, ChainEndsAtAGapOrAPieceNotInUse) {
  const FlrParams p = ParamsAt(300);
  TraceFixture t(0, 600);
  FlrLineSegment* line = t.Add(100, 299, kFlrClassMain);
  FlrLineSegment* apart = t.Add(302, 330, kFlrClassMain);  // two positions away: MaxSegmentGap is 0
  t.Classify(p, Options(1), kFlrDirHorizontal);
  EXPECT_EQ(kFlrChainEnd, apart->ChainMark);
  EXPECT_EQ(kFlrSegRemove, line->Flags & kDecided);
  EXPECT_EQ(0, apart->Flags & kFlrSegRemove) << "not a member";
}

TEST(FlrCheckRemovalCoverage, FlagsStayOnlyOnAWellCoveredLine) {
  struct Case {
    const char* what;
    int16_t mode;
    std::vector<std::pair<int32_t, int32_t>> removed;
    bool kept;
  };
  // The line runs from 0 to 299: half is 150, the first third ends at 99, the last begins at 199.
  const Case cases[] = {
      {"covered", 1, {{0, 149}, {200, 299}}, true},
      {"below half", 1, {{0, 140}}, false},
      {"first third uncovered", 1, {{100, 299}}, false},
      {"last third uncovered", 1, {{0, 198}}, false},
      {"just enough", 1, {{99, 248}}, true},
      {"mode 0 checks nothing", 0, {{0, 10}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceFixture t(0, 300, c.mode);
    std::vector<FlrLineSegment*> segments;
    for (auto r : c.removed) {
      segments.push_back(t.Add(r.first, r.second, kFlrClassMain));
      segments.back()->Flags = kFlrSegRemove;
    }
    FlrLineSegment* keptShort = t.Add(150, 150, kFlrClassMain);
    keptShort->Flags = kFlrSegKeepShort | kFlrSegRemove;
    ASSERT_EQ(0, flrBuildClassLists(t.get()));
    ASSERT_EQ(0, flrCheckRemovalCoverage(t.get()));
    for (FlrLineSegment* s : segments) EXPECT_EQ(c.kept ? kFlrSegRemove : 0, s->Flags);
    EXPECT_EQ(c.kept ? (kFlrSegKeepShort | kFlrSegRemove) : kFlrSegKeepShort, keptShort->Flags);
  }
}

TEST(FlrProjectLengthOnAxis, LengthAlongTheNearerAxis) {
  struct Case {
    int32_t length, angle, projected;
  };
  const Case cases[] = {
      {100, 30000, 87}, {100, 60000, 87},  {100, 90000, 100}, {100, 0, 100},   {100, 45000, 71},
      {100, 134999, 71}, {100, 135000, 70}, {100, 150000, 86}, {100, -30000, 86}, {100, 210000, 87},
      {0, 30000, 0},     {94, 0, 94},       {236, 3000, 236},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.projected, flrProjectLengthOnAxis(c.length, c.angle)) << c.length << " at " << c.angle;
}

TEST(FlrClassifyRangeByLength, NeighbouringRangesWithinReachExtendIt) {
  const FlrParams p = ParamsAt(300);  // reach 38, automatic minimum 94
  const FlrRange range{100, 150, nullptr};
  // Candidate neighbours: too far before, within reach before, overlapping, within reach after.
  FlrRange after{160, 200, nullptr};
  FlrRange inside{120, 130, &after};
  FlrRange near{70, 90, &inside};
  FlrRange far{40, 60, &near};
  FlrRange lonely{120, 130, nullptr};
  struct Case {
    const char* what;
    const FlrRange* ranges;
    int32_t angle, directionBit;
    uint8_t mask;
    int32_t minLength;
    int32_t rc;
    uint8_t mark;
  };
  const Case cases[] = {
      {"alone: 51 < 94", nullptr, 0, 1, 3, -1, -27, 16},
      {"70 to 200 is removed", &far, 0, 1, 3, -1, 0, 64},
      {"direction not removed", &far, 0, 2, 1, -1, 0, 32},
      {"caller's 200 is longer", &far, 0, 1, 1, 200, -27, 16},
      {"only an overlapping one", &lonely, 0, 1, 1, 60, -27, 16},
      {"caller's 110 at 0 degrees", &after, 0, 1, 1, 110, -27, 16},
      {"caller's 110 at 60 degrees is 95", &after, 60000, 1, 1, 110, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t mark = 0;
    const FlrLineOptions o = Options(c.mask, c.minLength);
    EXPECT_EQ(c.rc, flrClassifyRangeByLength(&range, c.ranges, c.angle, &p, &o, c.directionBit, &mark));
    EXPECT_EQ(c.mark, mark);
  }
  // The last neighbour in list order wins.
  FlrRange later{62, 64, nullptr};
  FlrRange earlier{70, 90, &later};
  uint8_t mark = 0;
  const FlrLineOptions o = Options(1, 89);
  EXPECT_EQ(0, flrClassifyRangeByLength(&range, &earlier, 0, &p, &o, 1, &mark));  // 62 to 150
  const FlrLineOptions longer = Options(1, 90);
  EXPECT_EQ(-27, flrClassifyRangeByLength(&range, &earlier, 0, &p, &longer, 1, &mark));
}

}  // namespace
