// The toolkit's geometry and numeric routines: line fit with its confidence, maximum,
// intersection, slope, point ranges, point offset and rotation, the comparator, the centroid
// and the degree functions (the same doubles in both builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "PixtrelTestUtil.h"
#include "ToviNumeric.h"
#include "ToviimageProcess.h"
#include "TovilogDebug.h"
#include "Toviresources.h"

namespace {

// ---- Line fit ----

struct FitResult {
  int32_t rc;
  double a, b, c;
  int32_t confidence;
};

// Each output starts at -7, so a coefficient or confidence that toviFitLine leaves unwritten shows
// up in the comparison. Only the return code is replaced in every case.
FitResult Fit(const std::vector<ToviPoint>& pts, int32_t mode) {
  FitResult r = {0, -7, -7, -7, -7};
  r.rc = toviFitLine(pts.data(), static_cast<int32_t>(pts.size()), &r.a, &r.b, &r.c, mode, &r.confidence);
  return r;
}

TEST(ToviFitLine, LinesAndTheirConfidence) {
  struct Case {
    const char* what;
    std::vector<ToviPoint> pts;
    int32_t mode;
    double a, b, c;
    int32_t confidence;
  };
  const std::vector<ToviPoint> row = {{0, 5}, {1, 5}, {2, 5}};
  const std::vector<ToviPoint> column = {{7, 0}, {7, 3}, {7, 9}};
  const std::vector<ToviPoint> band4 = {{-1, 2}, {-1, -2}, {1, 2}, {1, -2}};  // residuals of +-2
  // The mean squared residual is 25, and 100 - 5 x 25 = -25, so the expected 0 shows that the
  // confidence is held at zero and does not go negative. For band4 the same formula gives 100 - 5
  // x 4 = 80.
  const std::vector<ToviPoint> band25 = {{-1, 5}, {-1, -5}, {1, 5}, {1, -5}};
  const std::vector<ToviPoint> slope = {{0, 1}, {1, 3}, {2, 5}, {3, 7}};  // y = 2x + 1
  // Coordinates whose squares and products do not fit 32 bits: y = x + 3.
  const std::vector<ToviPoint> far = {{60000, 60003}, {60001, 60004}, {60005, 60008}};
  // The coefficients describe a x + b y + c = 0. Fitting y on x sets b to 1, so y = 2x + 1 becomes
  // (-2, 1, -1); fitting x on y sets a to 1, so the same line becomes (1, -0.5, 0.5). Modes 1 and
  // 2 select x on y and y on x, mode 3 the better of them.
  const Case cases[] = {
      {"row, better fit: degenerate x on y", row, 3, 0, 1, -5, 100},
      {"row, y on x", row, 2, -0.0, 1, -5, 100},
      {"column, better fit: vertical y on x", column, 3, 1, 0, -7, 100},
      {"column, x on y", column, 1, 1, -0.0, -7, 100},
      {"mean squared residual 4", band4, 2, -0.0, 1, -0.0, 80},
      {"mean squared residual 25", band25, 2, -0.0, 1, -0.0, 0},
      {"slope 2, y on x", slope, 2, -2, 1, -1, 100},
      {"slope 2, x on y", slope, 1, 1, -0.5, 0.5, 100},
      {"far points", far, 2, -1, 1, -3, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FitResult r = Fit(c.pts, c.mode);
    ASSERT_EQ(0, r.rc);
    // EXPECT_NEAR looks at the difference only, so a result of 0 also matches an expected -0.0.
    EXPECT_NEAR(c.a, r.a, 1e-9);
    EXPECT_NEAR(c.b, r.b, 1e-9);
    EXPECT_NEAR(c.c, r.c, 1e-6);
    EXPECT_EQ(c.confidence, r.confidence);
  }
}

TEST(ToviFitLine, TheBetterFitHasTheSmallerResidual) {
  // Steep points: x on y fits them exactly, y on x does not.
  std::vector<ToviPoint> steep = {{0, 0}, {1, 10}, {2, 20}, {3, 30}, {1, 5}};
  FitResult better = Fit(steep, 3), xOnY = Fit(steep, 1), yOnX = Fit(steep, 2);
  ASSERT_EQ(0, better.rc);
  EXPECT_GE(better.confidence, std::max(xOnY.confidence, yOnX.confidence));
  // Compared without tolerance: mode 3 must hand back the very coefficients that mode 1 computes,
  // not a third fit.
  EXPECT_EQ(xOnY.a, better.a);
  EXPECT_EQ(xOnY.b, better.b);
  // A residual between 0 and 20 gives 100 - 5 e, truncated: e = 2.5 gives 87.
  FitResult r = Fit({{-1, 1}, {-1, -1}, {1, 2}, {1, -2}}, 2);
  // About the line y = 0 the squared residuals are 1, 1, 4 and 4, with mean 2.5; 100 - 12.5 = 87.5
  // is cut to 87.
  EXPECT_EQ(87, r.confidence);
}

TEST(ToviFitLine, Refusals) {
  const std::vector<ToviPoint> same = {{4, 4}, {4, 4}, {4, 4}};
  // Identical points have no spread in x or in y, so neither fit has a direction. This, a single
  // point and a mode outside 1 to 3 all give -1, while a null point list gives -4.
  EXPECT_EQ(-1, Fit(same, 3).rc);
  EXPECT_EQ(-1, Fit({{1, 2}}, 1).rc);
  EXPECT_EQ(-1, Fit({{1, 2}, {3, 4}}, 4).rc);
  EXPECT_EQ(-1, Fit({{1, 2}, {3, 4}}, 0).rc);
  EXPECT_EQ(-4, toviFitLine(nullptr, 3, nullptr, nullptr, nullptr, 1, nullptr));
  const std::vector<ToviPoint> pts = {{1, 2}, {3, 4}};
  EXPECT_EQ(0, toviFitLine(pts.data(), 2, nullptr, nullptr, nullptr, 3, nullptr)) << "outputs may be null";
}

// ---- Maximum, intersection, slope, range ----

TEST(ToviGetMaxValue, MaximumOrStatus) {
  std::vector<int32_t> values = {-7, -3, -12};
  // The 12 and 3 match the bytes and the count of three int32_t values, as 4 and 1 do for the
  // single value further down.
  ToviBuf buf = {values.data(), 12, 3, 0, 2};
  int32_t status = 99;
  EXPECT_EQ(-3, toviGetMaxValue(&buf, &status));
  EXPECT_EQ(0, status);
  buf.iDataNumber = 0;
  // An error code comes back twice, as the return value and in the status. The return value alone
  // is ambiguous, because the data may hold the same number.
  EXPECT_EQ(-11, toviGetMaxValue(&buf, &status));
  EXPECT_EQ(-11, status);
  EXPECT_EQ(-4, toviGetMaxValue(nullptr, &status));
  EXPECT_EQ(-4, status);
  values = {-4};  // a maximum that looks like an error: only the status tells
  // The buffer is filled in again because iDataNumber was left at 0 and the vector now holds one
  // value.
  buf = {values.data(), 4, 1, 0, 2};
  EXPECT_EQ(-4, toviGetMaxValue(&buf, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(-4, toviGetMaxValue(&buf, nullptr));
}

TEST(ToviLineIntersection, CrossingAndParallel) {
  // The first line is given by the point p and the direction d, the second by its two points a and
  // b. Here y = x meets x + y = 10 at (5, 5).
  ToviPoint p = {0, 0}, d = {1, 1}, a = {0, 10}, b = {10, 0};
  ToviDPoint out = {-1, -1};
  EXPECT_EQ(0, toviLineIntersection(&p, &d, &a, &b, &out));
  EXPECT_DOUBLE_EQ(5, out.dX);
  EXPECT_DOUBLE_EQ(5, out.dY);
  // The direction need not have unit length: (0, 3) from (2, 1) is the line x = 2, which meets y =
  // 4 at (2, 4).
  ToviPoint p2 = {2, 1}, d2 = {0, 3}, a2 = {-5, 4}, b2 = {5, 4};  // vertical meets horizontal
  EXPECT_EQ(0, toviLineIntersection(&p2, &d2, &a2, &b2, &out));
  EXPECT_DOUBLE_EQ(2, out.dX);
  EXPECT_DOUBLE_EQ(4, out.dY);
  // From A to B is (10, -10), so d3 is the same direction reversed. The result is -11, and the -1
  // stored beforehand shows that out.dX is not written.
  ToviPoint d3 = {-10, 10};  // parallel to A-B
  out = {-1, -1};
  EXPECT_EQ(-11, toviLineIntersection(&p, &d3, &a, &b, &out));
  EXPECT_EQ(-1, out.dX);
  // Coordinates whose products leave 32 bits.
  ToviPoint pf = {0, 0}, df = {100000, 100000}, af = {0, 200000}, bf = {200000, 0};
  EXPECT_EQ(0, toviLineIntersection(&pf, &df, &af, &bf, &out));
  EXPECT_DOUBLE_EQ(100000, out.dX);
  EXPECT_EQ(-4, toviLineIntersection(&p, &d, &a, &b, nullptr));
}

TEST(ToviSlopeToDegrees, AngleOfTheLine) {
  double deg = 0;
  // The arguments are a and b of a x + b y + c = 0, the form toviFitLine returns, so the slope is
  // -a / b: (-1, 1) rises at 45 degrees and (1, 1) falls at 45.
  EXPECT_EQ(0, toviSlopeToDegrees(-1, 1, &deg));
  EXPECT_NEAR(45, deg, 1e-12);
  EXPECT_EQ(0, toviSlopeToDegrees(1, 1, &deg));
  EXPECT_NEAR(-45, deg, 1e-12);
  // With b = 0 the line is vertical and -a / b has no finite value; the answer must then be
  // exactly 90.
  EXPECT_EQ(0, toviSlopeToDegrees(3, 0, &deg));
  EXPECT_EQ(90, deg);
  EXPECT_EQ(-4, toviSlopeToDegrees(1, 1, nullptr));
}

TEST(ToviGetPointsRange, BoundsOfTheList) {
  const ToviDPoint pts[] = {{5, 50}, {3, 70}, {9, 10}, {-1, 60}};
  double minY, maxY, minX, maxX;
  // The y bounds come before the x bounds in the argument list. All four are doubles, so swapping
  // them would still compile.
  EXPECT_EQ(0, toviGetPointsRange(pts, 4, &minY, &maxY, &minX, &maxX));
  EXPECT_EQ(10, minY);
  EXPECT_EQ(70, maxY);
  EXPECT_EQ(-1, minX);
  EXPECT_EQ(9, maxX);
  // A negative count is not refused as 0 is: the bounds collapse to the first point, (5, 50).
  EXPECT_EQ(0, toviGetPointsRange(pts, -3, &minY, &maxY, &minX, &maxX));
  EXPECT_EQ(50, minY);
  EXPECT_EQ(50, maxY);
  EXPECT_EQ(5, maxX);
  EXPECT_EQ(-4, toviGetPointsRange(pts, 0, &minY, &maxY, &minX, &maxX));
  EXPECT_EQ(-4, toviGetPointsRange(pts, 4, &minY, nullptr, &minX, &maxX));
}

// ---- Point offset and rotation ----

ToviPoint Offset(int32_t mm, int32_t angle, int32_t dpi, ToviPoint from = {1000, 2000}) {
  ToviPoint to = {0, 0};
  EXPECT_EQ(0, toviOffsetPoint(&from, &to, mm, angle, dpi));
  // The displacement is returned instead of the target, so the expected values do not depend on
  // the starting point.
  return {to.iX - from.iX, to.iY - from.iY};
}

TEST(ToviOffsetPoint, AlongTheAxesAndTheSlope) {
  struct Case {
    // Angles are in thousandths of a degree: 90000 is a right angle.
    int32_t mm, angle, dpi;
    ToviPoint delta;
  };
  // The length is cut to whole pixels first: 16 x 300 / 25.4 = 188.97 gives 188. The longer axis
  // is then rounded, 188 cos 30 = 162.8 to 163, and the other axis follows from it by the tangent,
  // cut to four decimals.
  const Case cases[] = {
      {16, 0, 300, {188, 0}},        // 16 mm at 300 dpi is 188 pixels
      {16, 90000, 300, {0, 188}},    // along y only
      {16, 180000, 300, {-188, 0}},  // the opposite way, the same length
      {16, -90000, 300, {0, -188}},
      {16, 30000, 300, {163, 94}},  // y follows tan 30 = 0.5773 in steps: 5773 x 163 / 10000
      {16, 60000, 300, {94, 163}},  // x follows 1 / tan 60 in the same way
      {16, -500, 300, {188, -1}},   // tan of -0.5 degrees: x positive, y negative
      {0, 45000, 300, {0, 0}},
      {10, 45000, 254, {71, 70}},  // tan 45 is 0.9999...: 9999 x 71 / 10000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    ToviPoint d = Offset(c.mm, c.angle, c.dpi);
    EXPECT_EQ(c.delta.iX, d.iX);
    EXPECT_EQ(c.delta.iY, d.iY);
  }
}

TEST(ToviOffsetPoint, OppositeAnglesAreSymmetric) {
  for (int32_t angle : {0, 500, -500, 30000, 45000, 60000, 89999, 90000, 123456, -170000, 179999}) {
    for (int32_t mm : {1, 16, 37}) {
      SCOPED_TRACE(::testing::Message() << angle << " " << mm);
      // The second angle reaches 359999, so values beyond a half turn must work too. The exact
      // mirror image holds only if both signs round alike: rounding down would turn 94.1 into 94
      // but -94.1 into -95.
      ToviPoint a = Offset(mm, angle, 300), b = Offset(mm, angle + 180000, 300);
      EXPECT_EQ(a.iX, -b.iX);
      EXPECT_EQ(a.iY, -b.iY);
    }
  }
  ToviPoint p = {0, 0};
  EXPECT_EQ(-4, toviOffsetPoint(&p, nullptr, 1, 0, 300));
  EXPECT_EQ(-4, toviOffsetPoint(nullptr, &p, 1, 0, 300));
}

TEST(ToviRotatePoints, RotatesIntoAPoolArrayOrTheCallersArray) {
  ScopedAllocHooks hooks;
  const ToviPoint pts[] = {{1, 0}, {0, 2}, {3, 4}};
  const ToviTag tag = 0x9000;
  // A null pointer asks the routine to allocate the result from the pool under the tag; a non-null
  // one names the caller's own array.
  ToviDPoint* out = nullptr;
  EXPECT_EQ(0, toviRotatePoints(0, pts, 3, 90, &out, tag));
  ASSERT_NE(nullptr, out);
  // One allocation holds the three points plus room for one pointer.
  EXPECT_EQ(3 * sizeof(ToviDPoint) + sizeof(void*), ScopedAllocHooks::counts().allocSizes.back());
  // The rotation is x' = x cos - y sin, y' = x sin + y cos, so (1, 0) goes to (0, 1) and (3, 4) to
  // (-4, 3). The cosine of 90 degrees is a tiny non-zero double, hence the tolerance here.
  EXPECT_NEAR(0, out[0].dX, 1e-15);
  EXPECT_DOUBLE_EQ(1, out[0].dY);
  EXPECT_DOUBLE_EQ(-2, out[1].dX);
  EXPECT_DOUBLE_EQ(-4, out[2].dX);
  EXPECT_DOUBLE_EQ(3, out[2].dY);
  // The caller never frees the array by its address; releasing the tag gives it back, and the
  // hooks count exactly one free.
  EXPECT_EQ(0, toviPoolFreeTag(0, tag));
  EXPECT_EQ(1, ScopedAllocHooks::counts().frees);

  ToviDPoint mine[3];
  ToviDPoint* pMine = mine;
  EXPECT_EQ(0, toviRotatePoints(0, pts, 3, 30, &pMine, tag));
  EXPECT_EQ(mine, pMine);
  EXPECT_DOUBLE_EQ(CosDeg(30) * 3 - SinDeg(30) * 4, mine[2].dX);
  // Still the one allocation of the first call: rotating into the caller's array must not touch
  // the pool.
  EXPECT_EQ(1, ScopedAllocHooks::counts().allocs);
}

TEST(ToviRotatePoints, Refusals) {
  ScopedAllocHooks hooks;
  const ToviPoint pts[] = {{1, 0}};
  ToviDPoint* out = nullptr;
  // An empty list has its own code, -5; a negative count is treated like a null argument, -4. None
  // of these refusals may allocate or set out.
  EXPECT_EQ(-5, toviRotatePoints(0, pts, 0, 10, &out, 0x9000));
  EXPECT_EQ(-4, toviRotatePoints(0, pts, -1, 10, &out, 0x9000));
  EXPECT_EQ(-4, toviRotatePoints(0, pts, 1, 10, nullptr, 0x9000));
  EXPECT_EQ(-4, toviRotatePoints(0, nullptr, 1, 10, &out, 0x9000));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  ScopedAllocHooks::counts().failOnly = 1;
  // The arguments are valid this time, so -2 stems from the failed allocation alone, and out must
  // stay null.
  EXPECT_EQ(-2, toviRotatePoints(0, pts, 1, 10, &out, 0x9000));
  EXPECT_EQ(nullptr, out);
}

// ---- Comparator, centroid, degrees ----

TEST(CompareIntAscending, ConsistentOrderForQsort) {
  int32_t a = 5, b = 5, c = 6;
  EXPECT_EQ(0, CompareIntAscending(&a, &b));
  EXPECT_EQ(0, CompareIntAscending(&b, &a));
  EXPECT_EQ(-1, CompareIntAscending(&a, &c));
  EXPECT_EQ(1, CompareIntAscending(&c, &a));
  int32_t lo = INT_MIN, hi = INT_MAX;
  // The difference of these two does not fit an int, so a comparator that subtracts would overflow
  // and could report the wrong order.
  EXPECT_EQ(-1, CompareIntAscending(&lo, &hi));
  EXPECT_EQ(1, CompareIntAscending(&hi, &lo));

  std::mt19937 rng(7);
  std::vector<int32_t> v(5000);
  for (int32_t& x : v) {
    // About one value in a hundred is INT_MIN and one in a hundred INT_MAX; the rest lie in -20 to
    // 19, so 5000 values bring many duplicates as well as the extremes.
    uint32_t pick = static_cast<uint32_t>(rng() % 100);
    x = pick == 0 ? INT_MIN : pick == 1 ? INT_MAX : static_cast<int32_t>(rng() % 40) - 20;
  }
  std::vector<int32_t> expected = v;
  std::sort(expected.begin(), expected.end());
  qsort(v.data(), v.size(), sizeof(int32_t), &CompareIntAscending);
  EXPECT_EQ(expected, v);
}

// A key and its place in the input, so that the order of equal keys shows.
struct SortItem {
  int32_t key;
  int32_t place;
};

// Only the keys are compared. Two items with equal keys give 0 whatever their places, which leaves
// their order to the sort under test.
int CompareItemKeys(const void* a, const void* b) {
  return CompareIntAscending(&static_cast<const SortItem*>(a)->key, &static_cast<const SortItem*>(b)->key);
}

TEST(StableSort, KeepsEqualKeysInTheirInputOrder) {
  // Lengths around the insertion blocks and the merge steps, few distinct keys so that many are
  // equal; std::stable_sort is the reference.
  std::mt19937 rng(11);
  for (size_t n : {0u, 1u, 2u, 19u, 20u, 21u, 40u, 41u, 97u, 1000u, 4099u}) {
    SCOPED_TRACE(n);
    std::vector<SortItem> v(n);
    // Seven distinct keys, -3 to 3; place records the input index.
    for (size_t i = 0; i < n; ++i) v[i] = {static_cast<int32_t>(rng() % 7) - 3, static_cast<int32_t>(i)};
    std::vector<SortItem> expected = v;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    StableSort(v.data(), v.size(), sizeof(SortItem), CompareItemKeys);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(expected[i].key, v[i].key) << i;
      ASSERT_EQ(expected[i].place, v[i].place) << i;
    }
  }
  // Elements wider than the swap chunk.
  struct Wide {
    // The key must stay the first member: CompareIntAscending reads an int32_t at the address of
    // the element.
    int32_t key;
    uint8_t body[100];
  };
  std::vector<Wide> wide(50);
  for (size_t i = 0; i < wide.size(); ++i) {
    // Keys run from 50 down to 1, so the sort reverses the array. Position i then holds key i + 1,
    // which came from index 49 - i, and the last body byte proves that the whole element moved
    // with its key.
    wide[i].key = static_cast<int32_t>(50 - i);
    memset(wide[i].body, static_cast<int>(i), sizeof wide[i].body);
  }
  StableSort(wide.data(), wide.size(), sizeof(Wide), CompareIntAscending);
  for (size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(static_cast<int32_t>(i + 1), wide[i].key);
    EXPECT_EQ(49 - i, wide[i].body[99]);
  }
  StableSort(nullptr, 5, 4, CompareIntAscending);  // nothing to sort: no effect
}

TEST(ToviInitMath, SetsTheAngleConstantsOnce) {
  EXPECT_EQ(0, toviInitMath());
  EXPECT_EQ(M_PI, gToviPi);
  EXPECT_EQ(M_PI / 180.0, gToviRadPerDeg);
  EXPECT_EQ(180.0 / M_PI, gToviDegPerRad);
  // A repeated call must succeed and leave the constants as they are.
  EXPECT_EQ(0, toviInitMath());
  EXPECT_EQ(M_PI, gToviPi);
}

TEST(GetPointsCentroid, MeanOfThePoints) {
  const ToviPoint pts[] = {{0, 0}, {1, 0}, {1, 1}};
  double out[2] = {-1, -1};
  // On success the return value is the number of points, here 3; the means are 2/3 and 1/3.
  EXPECT_EQ(3, GetPointsCentroid(pts, 3, out));
  EXPECT_EQ(0.6666666666666666, out[0]);
  EXPECT_EQ(0.3333333333333333, out[1]);
  // Sums that leave 32 bits.
  const ToviPoint big[] = {{INT_MAX, INT_MIN}, {INT_MAX, INT_MIN}};
  EXPECT_EQ(2, GetPointsCentroid(big, 2, out));
  // The x sum is 2 x 2147483647 = 4294967294, yet the mean must come out exact.
  EXPECT_EQ(static_cast<double>(INT_MAX), out[0]);
  EXPECT_EQ(static_cast<double>(INT_MIN), out[1]);
  // Reset so that the last check can tell that the refused calls wrote nothing to out[0]. Null
  // pointers give -1013, a count of zero or less -1007.
  out[0] = out[1] = -1;
  EXPECT_EQ(-1013, GetPointsCentroid(nullptr, 3, out));
  EXPECT_EQ(-1013, GetPointsCentroid(pts, 3, nullptr));
  EXPECT_EQ(-1007, GetPointsCentroid(pts, 0, out));
  EXPECT_EQ(-1007, GetPointsCentroid(pts, -2, out));
  EXPECT_EQ(-1, out[0]);
}

TEST(DegreeFunctions, ValuesOfBothBuilds) {
  EXPECT_NEAR(1.0, TanDeg(45), 2e-16);
  EXPECT_NEAR(0.5, SinDeg(30), 1e-16);
  EXPECT_NEAR(0.5, CosDeg(60), 2e-16);
  // cos of the double nearest pi/2: not 0, and the same double in the 32- and 64-bit builds.
  EXPECT_EQ(6.123233995736766e-17, CosDeg(90));
  // The double just below 1. Cut to four decimals it gives 0.9999 and not 1, which is why the 45
  // degree case of toviOffsetPoint expects 70 in y beside 71 in x.
  EXPECT_EQ(0.9999999999999999, TanDeg(45));
  EXPECT_EQ(1.0, SinDeg(90));
  EXPECT_EQ(-1.0, CosDeg(180));
}

}  // namespace
