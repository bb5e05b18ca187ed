// Form-lines removal's geometric tests on small mark maps: edge flags, rectangles back from
// projection coordinates, removed lines beside a box, edge samples, masked replacement, framed
// thin objects, ink near a point, the dominant neighbour mark and content in a table's gap.
#include <gtest/gtest.h>

#include <vector>

#include "FLRanalysis.h"
#include "FlrTestUtil.h"
#include "PixtrelTestUtil.h"
#include "ToviimageProcess.h"
#include "TovistructManager.h"

namespace {

TEST(FlrSetEdgeFlags, EachSideInsideOrOutsideForTheFirstAndLastShift) {
  struct Case {
    const char* what;
    ToviRect box;
    std::vector<int32_t> shiftVer, shiftHor;
    int32_t flags;
  };
  // The map is 100 x 50.
  const Case cases[] = {
      {"inside, no shifts", {10, 89, 10, 39}, {0, 0}, {0, 0}, 0x55},
      {"touching the top, first ShiftVer positive", {10, 89, 0, 39}, {1, 0}, {0, 0}, 0x56},
      {"touching the top, shifts 0", {10, 89, 0, 39}, {0, 0}, {0, 0}, 0x55},
      {"last ShiftVer carries the bottom out", {10, 89, 10, 45}, {0, 5}, {0}, 0x59},
      {"ShiftHor carries the left edge out", {3, 89, 10, 39}, {0}, {2, 4}, 0x65},
      {"and the right one", {10, 97, 10, 39}, {0}, {0, 3}, 0x95},
      {"no shifts at all", {0, 99, 0, 49}, {}, {}, 0x55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkMap map(100, 50);
    ObjectFixture o;
    o.SetBox(c.box.iLeft, c.box.iRight, c.box.iTop, c.box.iBottom);
    SetInts(&o->ShiftVer, c.shiftVer);
    SetInts(&o->ShiftHor, c.shiftHor);
    o->EdgeFlags = 0xFFFF;
    ASSERT_EQ(0, flrSetEdgeFlags(&map.image, o.get()));
    EXPECT_EQ(c.flags, o->EdgeFlags);
  }
}

TEST(FlrUnshearBox, BackFromProjectionCoordinatesIntoTheImage) {
  MarkMap map(100, 60);
  ObjectFixture o;
  o.SetBox(20, 69, 10, 39);
  struct Case {
    const char* what;
    FlrCornerRect rect;
    std::vector<int32_t> listA, listB;
    int32_t which;
    FlrCornerRect out;
  };
  const Case cases[] = {
      {"no shear: moved by the box corner", {5, 3, 15, 8}, {0, 0, 0}, {0, 0, 0}, 1, {25, 13, 35, 18}},
      {"which 1: listB at q moves p, listA at p moves q",
       {5, 1, 15, 2},
       std::vector<int32_t>(20, 1),
       {0, 2, 4},
       1,
       {21, 10, 33, 11}},
      {"which 2 exchanges the roles", {1, 5, 2, 15}, std::vector<int32_t>(20, 1), {0, 2, 4}, 2, {20, 11, 21, 23}},
      {"clamped to the image", {-40, -30, 200, 100}, {0}, {0}, 1, {0, 0, 99, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectFixture lists(0x11575);
    SetInts(&lists->ShiftHor, c.listA);
    SetInts(&lists->ShiftVer, c.listB);
    FlrCornerRect out{};
    ASSERT_EQ(0, flrUnshearBox(o.get(), &map.image, &c.rect, &out, &lists->ShiftHor, &lists->ShiftVer, c.which));
    EXPECT_EQ(std::vector<int32_t>({c.out.P0, c.out.Q0, c.out.P1, c.out.Q1}),
              std::vector<int32_t>({out.P0, out.Q0, out.P1, out.Q1}));
  }
  FlrCornerRect out{};
  const FlrCornerRect rect{0, 0, 1, 1};
  EXPECT_EQ(-4, flrUnshearBox(o.get(), &map.image, &rect, &out, &o->ShiftHor, &o->ShiftVer, 3));
}

TEST(FlrSidesHaveRemovedLine, BothSidesAcrossTheLine) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> marks;  // x, y, value
    int32_t which, result;
  };
  // The box is columns 10 to 20, rows 5 to 9.
  const Case cases[] = {
      {"removed pixels in both columns", {{10, 7, 64}, {20, 5, 64}}, 1, 1},
      {"only the left column", {{10, 7, 64}}, 1, 0},
      {"kept line is not removed", {{10, 7, 64}, {20, 5, 32}}, 1, 0},
      {"both rows", {{15, 5, 64}, {11, 9, 64}}, 2, 1},
      {"a removed pixel inside is no side", {{15, 7, 64}, {11, 9, 64}}, 2, 0},
      {"another which", {{10, 7, 64}, {20, 5, 64}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkMap map(30, 15);
    for (const auto& m : c.marks) map.At(m[0], m[1]) = static_cast<uint8_t>(m[2]);
    const ToviRect box{10, 20, 5, 9};
    EXPECT_EQ(c.result, flrSidesHaveRemovedLine(&map.image, &box, c.which));
  }
}

std::vector<std::vector<int32_t>> Points(const ToviPoint* p, int32_t n) {
  std::vector<std::vector<int32_t>> v;
  for (int32_t i = 0; i < n; ++i) v.push_back({p[i].iX, p[i].iY});
  return v;
}

TEST(FlrSampleEdgePoints, FirstMatchFromEachSideInSpreadLines) {
  MarkMap map(40, 20);
  // A shape in rows 3 to 12 whose bottom edge is row 12 in columns 0 to 3; row 2 (y0) of column 2
  // also matches.
  map.Fill(0, 3, 3, 12, kFlrMarkObject);
  map.At(2, 2) = kFlrMarkObject;
  ToviPoint points[16];
  int32_t n = -1;
  ASSERT_EQ(0, flrSampleEdgePoints(map.pixels.data(), 40, 0, 3, 2, 15, kFlrMarkObject, 10, points, &n,
                                   kFlrSideBottom));
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 12}, {1, 12}, {2, 12}, {3, 12}}), Points(points, n));
  ASSERT_EQ(0, flrSampleEdgePoints(map.pixels.data(), 40, 0, 3, 2, 15, kFlrMarkObject, 10, points, &n, kFlrSideTop));
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 3}, {1, 3}, {2, 2}, {3, 3}}), Points(points, n));

  // A column whose only match is in row y0 gives no point from below, nor one in row y1 from above.
  MarkMap lone(10, 10);
  lone.At(1, 2) = kFlrMarkObject;
  lone.At(2, 8) = kFlrMarkObject;
  ASSERT_EQ(0, flrSampleEdgePoints(lone.pixels.data(), 10, 0, 3, 2, 8, kFlrMarkObject, 10, points, &n, kFlrSideBottom));
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{2, 8}}), Points(points, n));
  ASSERT_EQ(0, flrSampleEdgePoints(lone.pixels.data(), 10, 0, 3, 2, 8, kFlrMarkObject, 10, points, &n, kFlrSideTop));
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{1, 2}}), Points(points, n));
}

TEST(FlrSampleEdgePoints, RowsFromTheRightAndLeftAndEvenSteps) {
  MarkMap map(40, 40);
  map.Fill(5, 0, 30, 39, kFlrMarkObject);
  ToviPoint points[16];
  int32_t n = -1;
  // Rows 0 to 30 in 16 samples: a step of 30 / 15 = 2, from y1 upwards for the right side.
  ASSERT_EQ(0, flrSampleEdgePoints(map.pixels.data(), 40, 0, 35, 0, 30, kFlrMarkObject, 16, points, &n, kFlrSideRight));
  ASSERT_EQ(16, n);
  EXPECT_EQ((std::vector<int32_t>{30, 30}), (std::vector<int32_t>{points[0].iX, points[0].iY}));
  EXPECT_EQ((std::vector<int32_t>{30, 0}), (std::vector<int32_t>{points[15].iX, points[15].iY}));
  ASSERT_EQ(0, flrSampleEdgePoints(map.pixels.data(), 40, 0, 35, 0, 30, kFlrMarkObject, 16, points, &n, kFlrSideLeft));
  ASSERT_EQ(16, n);
  EXPECT_EQ((std::vector<int32_t>{5, 0}), (std::vector<int32_t>{points[0].iX, points[0].iY}));
  EXPECT_EQ((std::vector<int32_t>{5, 30}), (std::vector<int32_t>{points[15].iX, points[15].iY}));
  // The left scan stops before x1, the right one after x0.
  ASSERT_EQ(0, flrSampleEdgePoints(map.pixels.data(), 40, 0, 5, 0, 3, kFlrMarkObject, 16, points, &n, kFlrSideLeft));
  EXPECT_EQ(0, n);
  ASSERT_EQ(0, flrSampleEdgePoints(map.pixels.data(), 40, 30, 35, 0, 3, kFlrMarkObject, 16, points, &n, kFlrSideRight));
  EXPECT_EQ(0, n);
  EXPECT_EQ(-4, flrSampleEdgePoints(map.pixels.data(), 40, 0, 5, 0, 3, kFlrMarkObject, 16, points, &n, 3));
  // One sample of a long strip takes its first line.
  ASSERT_EQ(0, flrSampleEdgePoints(map.pixels.data(), 40, 0, 35, 0, 30, kFlrMarkObject, 1, points, &n, kFlrSideLeft));
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{5, 0}}), Points(points, n));
}

TEST(FlrReplaceMaskedPixels, MaskedPixelsOfTheBoxOnly) {
  MarkMap map(10, 6);
  map.Fill(0, 0, 9, 5, 3);
  map.At(4, 2) = kFlrMarkLineRemoved;
  const std::vector<uint8_t> before = map.pixels;
  for (const ToviRect& bad : {ToviRect{5, 4, 0, 1}, ToviRect{0, 1, 3, 2}, ToviRect{-1, 3, 0, 1},
                              ToviRect{8, 10, 0, 1}, ToviRect{0, 1, 5, 6}, ToviRect{20, 30, 20, 30}}) {
    EXPECT_EQ(-4, flrReplaceMaskedPixels(&map.image, &bad, 1, kFlrMarkKept));
    EXPECT_EQ(before, map.pixels);
  }
  const ToviRect box{3, 5, 1, 2};
  ASSERT_EQ(0, flrReplaceMaskedPixels(&map.image, &box, 1, kFlrMarkKept));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const bool inside = x >= 3 && x <= 5 && y >= 1 && y <= 2 && !(x == 4 && y == 2);
      EXPECT_EQ(inside ? kFlrMarkKept : before[size_t(y) * 10 + x], map.At(x, y)) << x << "," << y;
    }
}

TEST(FlrProfileEndsFull, ThinObjectFramedByFullPeaks) {
  const FlrParams p = ParamsAt(300);  // DefaultMinLineLength 94; 1 mm is 12 at 300 dpi
  struct Case {
    const char* what;
    std::vector<int32_t> profile;
    int32_t spanHor, spanVer, which, result;
  };
  const std::vector<int32_t> framed = {0, 0, 40, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 39, 0};
  const Case cases[] = {
      {"peaks above SpanVer - 1 mm at both ends", framed, 30, 50, 1, 1},
      {"one peak too low", {0, 38, 3, 3, 3, 3, 3, 39, 0}, 30, 50, 1, 0},
      {"the object is not thin", framed, 48, 50, 1, 0},
      {"a peak after the first 8 non-zero bins", {1, 1, 1, 1, 1, 1, 1, 1, 40, 1, 1, 1, 1, 1, 1, 1, 1, 40}, 30, 50,
       1, 0},
      {"an empty half", {0, 0, 0, 0, 0, 40, 0, 40}, 30, 50, 1, 0},
      {"which 2 reads the other spans", framed, 50, 30, 2, 1},
      {"another which", framed, 30, 50, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectFixture o;
    o->SpanHor = c.spanHor;
    o->SpanVer = c.spanVer;
    SetInts(c.which == 2 ? &o->ProbeProfile2 : &o->ProbeProfile1, c.profile);
    EXPECT_EQ(c.result, flrProfileEndsFull(300, &o->ProbeProfile1, &o->ProbeProfile2, o.get(), &p, c.which));
  }
}

TEST(FlrInkNearPoint, RingsOutToTheDistance) {
  // 2 mm at 300 dpi with step 1: 24 rings around (50, 50).
  struct Case {
    const char* what;
    int32_t x, y;
    uint8_t value;
    uint8_t mask;
    int32_t mode, result;
  };
  const Case cases[] = {
      {"a mark in the corner of ring 24", 74, 26, kFlrMarkKept, 16, 0, 1},
      {"a mark on the side of ring 24", 26, 60, kFlrMarkKept, 16, 0, 1},
      {"a mark at distance 25", 75, 50, kFlrMarkKept, 16, 0, 0},
      {"a mark without a bit of the mask", 60, 50, kFlrMarkLineKept, 16, 0, 0},
      {"unvisited ink in mode 1", 60, 50, kFlrMarkInk, 16, 1, 1},
      {"unvisited ink in mode 0", 60, 50, kFlrMarkInk, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkMap map(120, 120);
    map.At(c.x, c.y) = c.value;
    const ToviPoint point{50, 50};
    EXPECT_EQ(c.result, flrInkNearPoint(&map.image, &point, 2, 1, c.mask, c.mode));
  }
  // Step 2 looks at every second ring only: 12 rings of 2.
  MarkMap map(120, 120);
  const ToviPoint point{50, 50};
  map.At(51, 50) = kFlrMarkKept;
  EXPECT_EQ(0, flrInkNearPoint(&map.image, &point, 2, 2, 16, 0));
  map.At(52, 54) = kFlrMarkKept;  // on ring 2, 4 pixels out
  EXPECT_EQ(1, flrInkNearPoint(&map.image, &point, 2, 2, 16, 0));
}

TEST(FlrInkNearPoint, SidesOutsideTheImageAreNeverLookedAt) {
  // A point on the left edge: reading left of it would wrap to the ends of the rows above, where
  // ink lies that no ring inside the image reaches.
  MarkMap map(100, 60);
  map.Fill(90, 0, 99, 59, kFlrMarkKept);
  const ToviPoint left{0, 30};
  EXPECT_EQ(0, flrInkNearPoint(&map.image, &left, 2, 1, 16, 0));
  map.At(24, 54) = kFlrMarkKept;  // the bottom row of ring 24
  EXPECT_EQ(1, flrInkNearPoint(&map.image, &left, 2, 1, 16, 0));
  // Corners: every side out on some ring, in a map smaller than the rings.
  MarkMap small(5, 5);
  const ToviPoint corner{4, 4};
  EXPECT_EQ(0, flrInkNearPoint(&small.image, &corner, 2, 1, 16, 0));
  small.At(0, 0) = kFlrMarkKept;
  EXPECT_EQ(1, flrInkNearPoint(&small.image, &corner, 2, 1, 16, 0));
  const ToviPoint outside{5, 0};
  EXPECT_EQ(0, flrInkNearPoint(&small.image, &outside, 2, 1, 16, 0));
}

TEST(FlrDominantNeighbourMark, MostFrequentMaskedNeighbour) {
  const ToviRect box{3, 6, 3, 4};
  {
    MarkMap map(10, 8);
    map.Fill(3, 3, 6, 4, 2);
    EXPECT_EQ(kFlrMarkBackground, flrDominantNeighbourMark(&map.image, &box, 2, 112)) << "only background";
    map.Fill(3, 2, 6, 2, kFlrMarkLineRemoved);  // four removed-line pixels above
    map.At(7, 3) = kFlrMarkKept;
    map.At(7, 4) = kFlrMarkKept;  // two kept pixels to the right
    EXPECT_EQ(kFlrMarkLineRemoved, flrDominantNeighbourMark(&map.image, &box, 2, 112));
    map.Fill(3, 5, 6, 5, kFlrMarkKept);  // four more kept below
    EXPECT_EQ(kFlrMarkKept, flrDominantNeighbourMark(&map.image, &box, 2, 112));
  }
  {
    // Equal tallies: the value met first.
    MarkMap map(10, 8);
    map.Fill(3, 3, 6, 4, 2);
    map.At(3, 2) = kFlrMarkLineKept;
    map.At(6, 5) = kFlrMarkLineRemoved;
    EXPECT_EQ(kFlrMarkLineKept, flrDominantNeighbourMark(&map.image, &box, 2, 112));
    // Pixels at the image border have fewer neighbours; nothing is read outside.
    const ToviRect all{0, 9, 0, 7};
    MarkMap full(10, 8);
    full.Fill(0, 0, 9, 7, 2);
    EXPECT_EQ(kFlrMarkBackground, flrDominantNeighbourMark(&full.image, &all, 2, 112));
  }
}

// A node list of (start, end) pairs under the test tag.
void FillNodes(ToviNodeList* list, const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  toviListInit(list, kFlrObjectTestTag, kToviMemPool);
  for (const auto& p : pairs) {
    ToviNode* node = toviListAppend(kFlrPool, list, kToviBlockOfTen, 0, nullptr);
    ASSERT_NE(nullptr, node);
    node->iData1 = p.first;
    node->iData2 = p.second;
  }
}

// A table of three horizontal lines (rows 10-12, 60-62, 90-92) over columns 20 to 219, marked
// as object ink; the gaps between the lines are 13-59 and 63-89.
MarkMap Table() {
  MarkMap map(240, 110);
  for (int32_t y : {10, 60, 90}) map.Fill(20, y, 219, y + 2, kFlrMarkObject);
  return map;
}

// The lines of the table (or of the table turned) and the gaps between them.
void TableLists(ToviNodeList* lines, ToviNodeList* gaps) {
  FillNodes(lines, {{10, 12}, {60, 62}, {90, 92}});
  FillNodes(gaps, {{13, 59}, {63, 89}});
}

TEST(FlrGapHasContent, BlankGapAndGapWithText) {
  const ToviRect box{20, 219, 10, 92};
  ToviNodeList lines, gaps;
  ObjectFixture o;
  TableLists(&lines, &gaps);
  int32_t error = 7;
  MarkMap blank = Table();
  EXPECT_EQ(0, flrGapHasContent(o.get(), &blank.image, &box, &lines, &gaps, kFlrMarkObject, 1, &error));
  EXPECT_EQ(0, error);
  // Strips of the widest gap (13-59): rows 22 to 31 and 40 to 49, profiles per column.
  EXPECT_EQ(200, o->ProbeProfile1.iDataNumber);

  // A line of text through the widest gap: characters 3 pixels wide every 5 columns, 30 tall.
  MarkMap text = Table();
  for (int32_t x = 22; x < 215; x += 5) text.Fill(x, 20, x + 2, 49, kFlrMarkObject);
  EXPECT_EQ(1, flrGapHasContent(o.get(), &text.image, &box, &lines, &gaps, kFlrMarkObject, 1, &error));

  // Text only in the narrower gap is not looked at.
  MarkMap other = Table();
  for (int32_t x = 22; x < 215; x += 5) other.Fill(x, 66, x + 2, 86, kFlrMarkObject);
  EXPECT_EQ(0, flrGapHasContent(o.get(), &other.image, &box, &lines, &gaps, kFlrMarkObject, 1, &error));

  // A short mark in one strip only: the strips differ in few bins.
  MarkMap dot = Table();
  dot.Fill(100, 25, 110, 28, kFlrMarkObject);
  EXPECT_EQ(0, flrGapHasContent(o.get(), &dot.image, &box, &lines, &gaps, kFlrMarkObject, 1, &error));
  // A longer mark in one strip: both strips are still mostly empty, but they differ in more than
  // a quarter of the bins.
  dot.Fill(30, 25, 89, 28, kFlrMarkObject);
  EXPECT_EQ(1, flrGapHasContent(o.get(), &dot.image, &box, &lines, &gaps, kFlrMarkObject, 1, &error));
}

TEST(FlrGapHasContent, OnlyBracketedGapsCount) {
  MarkMap map = Table();
  const ToviRect box{20, 219, 10, 92};
  ObjectFixture o;
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> lines, gaps;
    int32_t error;
  };
  const Case cases[] = {
      {"no line after the gap", {{10, 12}, {5, 8}}, {{13, 59}}, -11},
      {"lines overlapping the gap are passed over", {{10, 12}, {20, 70}, {5, 8}}, {{13, 59}}, -11},
      {"no gaps", {{10, 12}, {60, 62}}, {}, -11},
      {"no lines", {}, {{13, 59}}, -11},
      {"bracketed through an overlapping line", {{60, 62}, {20, 70}, {10, 12}}, {{13, 59}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToviNodeList lines, gaps;
    FillNodes(&lines, c.lines);
    FillNodes(&gaps, c.gaps);
    int32_t error = 7;
    EXPECT_EQ(0, flrGapHasContent(o.get(), &map.image, &box, &lines, &gaps, kFlrMarkObject, 1, &error));
    EXPECT_EQ(c.error, error);
  }
}

TEST(FlrGapHasContent, VerticalLinesProbeColumnsAndFailuresGoToTheError) {
  // The table turned: vertical lines in columns 10-12, 60-62 and 90-92, text down the wide gap.
  MarkMap map(110, 240);
  for (int32_t x : {10, 60, 90}) map.Fill(x, 20, x + 2, 219, kFlrMarkObject);
  const ToviRect box{10, 92, 20, 219};
  ToviNodeList lines, gaps;
  ObjectFixture o;
  TableLists(&lines, &gaps);
  int32_t error = 7;
  EXPECT_EQ(0, flrGapHasContent(o.get(), &map.image, &box, &lines, &gaps, kFlrMarkObject, 2, &error));
  EXPECT_EQ(200, o->ProbeProfile2.iDataNumber) << "one bin per row";
  for (int32_t y = 22; y < 215; y += 5) map.Fill(20, y, 49, y + 2, kFlrMarkObject);
  EXPECT_EQ(1, flrGapHasContent(o.get(), &map.image, &box, &lines, &gaps, kFlrMarkObject, 2, &error));

  // A gap beyond the image: the projection refuses the strip.
  ToviNodeList far;
  FillNodes(&far, {{300, 400}});
  ToviNodeList around;
  FillNodes(&around, {{10, 12}, {500, 510}});
  EXPECT_EQ(0, flrGapHasContent(o.get(), &map.image, &box, &around, &far, kFlrMarkObject, 2, &error));
  EXPECT_EQ(-4, error);
  EXPECT_EQ(0, flrGapHasContent(o.get(), &map.image, &box, &lines, &gaps, kFlrMarkObject, 3, &error));
  EXPECT_EQ(-4, error);
}

TEST(FlrGapHasContent, ProbeMemoryGoesWithTheObjectsTag) {
  const ToviRect box{20, 219, 10, 92};
  ExpectEveryFailureCleanedUp(
      [&](const std::function<void()>& arm) {
        MarkMap map = Table();
        ObjectFixture o;
        ToviNodeList lines, gaps;
        TableLists(&lines, &gaps);
        int32_t error = 0;
        arm();
        const int32_t result = flrGapHasContent(o.get(), &map.image, &box, &lines, &gaps, kFlrMarkObject, 1, &error);
        return result == 0 ? error : 0;
      },
      {kFlrObjectTestTag, ToviTagOf(&toviProjectAtAngle)});
}

}  // namespace
