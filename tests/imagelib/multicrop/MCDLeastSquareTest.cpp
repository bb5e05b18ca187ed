// The line fit on point sets of known lines, the end-point snapping, the choice of three values,
// the comparators and the stable sort they are used with.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "MCDLeastSquare.h"
#include "MCDResultLists.h"
#include "McdTestUtil.h"
#include "ToviNumeric.h"

using namespace mcd_test;

namespace {

struct Points {
  std::vector<int32_t> x, y;
  void Add(int32_t px, int32_t py) { x.push_back(px), y.push_back(py); }
  int32_t Count() const { return static_cast<int32_t>(x.size()); }
};

Points Column(int n, int32_t x) {
  Points p;
  for (int i = 0; i < n; ++i) p.Add(x, 10 + 3 * i);
  return p;
}

Points Row(int n, int32_t y) {
  Points p;
  for (int i = 0; i < n; ++i) p.Add(4 + 3 * i, y);
  return p;
}

// n points stepping (dx, dy) from (x0, y0).
Points Steps(int n, int32_t x0, int32_t y0, int32_t dx, int32_t dy) {
  Points p;
  for (int i = 0; i < n; ++i) p.Add(x0 + i * dx, y0 + i * dy);
  return p;
}

struct FitCase {
  const char* what;
  Points points;
  double m, b, addedError;
};

TEST(MCDLeastSquare, KnownLines) {
  const FitCase cases[] = {
      {"no point", Points(), 0, 0, 15},
      {"a row of 12", Row(12, 40), 0, 40, 0},
      {"a row of 9", Row(9, 40), 0, 40, 15},
      // Twelve pair angles of 10000: the run is 12, the twelve points whose own angle is 10000.
      {"13 on a column", Column(13, 17), 1000, 17, 0},
      // A run of 9 (between 5 and 11): the nine points within 0.01 of it, the last point's own
      // angle being 0.
      {"10 on a column", Column(10, 17), 1000, 17, 15},
      // A run of 4: all points; the fit's determinant is 0 and the fourth point's x is the mean.
      {"5 on a column", Column(5, 17), 1000, 17, 15},
      // Fitted slope 200: the vertical marker at the fourth chosen point's x; the error sums
      // |x - 3| over x = 0 ... 11.
      {"slope 200", Steps(13, 0, 0, 1, 200), 1000, 3, 42},
      // Fitted slope 0.0005: horizontal at the second chosen point's y; |y - 1| over y = 0 ... 11.
      {"slope 0.0005", Steps(13, 0, 0, 2000, 1), 0, 1, 56},
  };
  for (const FitCase& k : cases) {
    double b = -99, error = 2.5;
    int32_t fx = 5, fy = 7, lx = 9, ly = 11;  // no snapping at either marker
    const double m = MCDLeastSquare(k.points.x.data(), k.points.y.data(), k.points.Count(), &b, &error, &fx, &fy,
                                    &lx, &ly);
    EXPECT_EQ(m, k.m) << k.what;
    EXPECT_EQ(b, k.b) << k.what;
    EXPECT_EQ(error, 2.5 + k.addedError) << k.what;
    EXPECT_EQ(fx + fy + lx + ly, 32) << k.what;
  }
}

TEST(MCDLeastSquare, ManyPointsFarRightFitWithoutOverflow) {
  // 28 samples on y = x / 2 + 3 from x = 1700 (an A3 page at 100 dpi is not scaled down): the 27
  // chosen points give n Sxx above 2^31.
  const Points p = Steps(28, 1700, 853, 2, 1);
  int64_t sxx = 0;
  for (int i = 0; i < 27; ++i) sxx += int64_t{p.x[i]} * p.x[i];
  ASSERT_GT(27 * sxx, int64_t{INT32_MAX});
  double b = 0, error = 0;
  int32_t zero = 0;
  const double m = MCDLeastSquare(p.x.data(), p.y.data(), p.Count(), &b, &error, &zero, &zero, &zero, &zero);
  EXPECT_EQ(m, 0.5);
  EXPECT_EQ(b, 3.0);  // 866 - 0.5 x 1726, the truncated means
  EXPECT_EQ(error, 0.0);
}

TEST(MCDLeastSquare, EndPointsSnapOntoTheSamples) {
  // The first sample lies one pixel off the line y = x / 5 that the 13 chosen points give; the
  // end point 5 pixels off moves onto it, one 12 pixels off stays.
  Points p;
  p.Add(0, 1);
  for (int k = 1; k <= 14; ++k) p.Add(5 * k, k);
  struct Case {
    int32_t fy, expectX, expectY;
  };
  for (const Case& k : {Case{-5, 0, 1}, Case{-12, 0, -12}, Case{-1, 0, -1}}) {
    double b = 0, error = 0;
    int32_t fx = 0, fy = k.fy, lx = 0, ly = 0;
    const double m = MCDLeastSquare(p.x.data(), p.y.data(), p.Count(), &b, &error, &fx, &fy, &lx, &ly);
    EXPECT_NEAR(m, 0.2, 1e-12);
    EXPECT_NEAR(b, 0.0, 1e-12);
    EXPECT_EQ(fx, k.expectX) << k.fy;
    EXPECT_EQ(fy, k.expectY) << k.fy;
    EXPECT_EQ(lx, 0);  // the last end point lies on the line
    EXPECT_EQ(ly, 0);
  }
  // A steep line (|m| >= 1): the residual is taken across x. With the truncated means b is -299
  // for y = 3 x - 300; the last end point, 3.7 pixels left of the line, moves onto the last
  // sample, 0.3 pixels from it.
  const Points steep = Steps(15, 100, 0, 1, 3);
  double b = 0, error = 0;
  int32_t fx = 0, fy = 0, lx = 110, ly = 3 * 14 + 0;
  const double m = MCDLeastSquare(steep.x.data(), steep.y.data(), steep.Count(), &b, &error, &fx, &fy, &lx, &ly);
  EXPECT_NEAR(m, 3.0, 1e-12);
  EXPECT_EQ(lx, 114);
  EXPECT_EQ(ly, 42);
}

TEST(MCDLeastSquare, LogsAtLevelFourWithFourTabs) {
  const Points p = Row(12, 40);
  const std::string log = LogOf(4, [&] {
    double b = 0, error = 0;
    int32_t zero = 0;
    MCDLeastSquare(p.x.data(), p.y.data(), p.Count(), &b, &error, &zero, &zero, &zero, &zero);
  });
  EXPECT_NE(log.find("\t\t\t\t\n   =>In MCDLeastSquare <MCDLS> \n   [MCDLeastSquare:"), std::string::npos) << log;
  EXPECT_NE(log.find("\t\t\t\t\n   <=Out MCDLeastSquare <MCDLS> \n   [MCDLeastSquare:"), std::string::npos);
  EXPECT_NE(log.find("\t\t\t\t\n[MCDLeastSquare:"), std::string::npos);
  EXPECT_NE(log.find("] Time="), std::string::npos);
  EXPECT_NE(log.find("\n   3\n   max_m: 0.000000 \n   max_c: 12 \n"), std::string::npos);
  // At level 3 the fit writes only its time line.
  const std::string quiet = LogOf(3, [&] {
    double b = 0, error = 0;
    int32_t zero = 0;
    MCDLeastSquare(p.x.data(), p.y.data(), p.Count(), &b, &error, &zero, &zero, &zero, &zero);
  });
  EXPECT_EQ(quiet.find("MCDLS"), std::string::npos);
  EXPECT_NE(quiet.find("] Time="), std::string::npos);
}

TEST(MCDPickOfThree, Table) {
  struct Case {
    int32_t a, b, c, tol, pick;
  };
  const Case cases[] = {
      {10, 11, 12, 3, 10}, {2, 50, 52, 5, 50},  {2, 50, 80, 5, 80},
      {50, 2, 52, 5, 50},  {80, 50, 2, 5, 80},  {7, 7, 30, 5, 30},  // the first of two minima goes
      {INT_MIN, INT_MAX, 0, 5, INT_MAX},
  };
  for (const Case& k : cases) EXPECT_EQ(MCDPickOfThree(k.a, k.b, k.c, k.tol), k.pick) << k.a << " " << k.b << " " << k.c;
}

TEST(MCDMinMaxOfThree, ModeOneIsTheMaximum) {
  EXPECT_EQ(MCDMinMaxOfThree(4, 9, 1, 0, 1), 9);
  EXPECT_EQ(MCDMinMaxOfThree(4, 9, 1, 0, 0), 1);
  EXPECT_EQ(MCDMinMaxOfThree(4, 9, 1, 100, 2), 1);
}

TEST(MCDComparators, DoublesAndInts) {
  const double nan = std::nan("");
  const double d[][2] = {{1.0, 2.0}, {2.0, 1.0}, {3.0, 3.0}, {0.0, -0.0}, {nan, 1.0}};
  const int expected[] = {-1, 1, 0, 0, 0};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(MCDCompareDoubles(&d[i][0], &d[i][1]), expected[i]);
  const int32_t lo = INT_MIN, hi = INT_MAX, zero = 0;
  EXPECT_EQ(MCDCompareInts(&lo, &hi), -1);
  EXPECT_EQ(MCDCompareInts(&hi, &lo), 1);
  EXPECT_EQ(MCDCompareInts(&zero, &zero), 0);
  std::vector<int32_t> v = {5, INT_MAX, -3, INT_MIN, 0, 5};
  qsort(v.data(), v.size(), sizeof(int32_t), MCDCompareInts);
  EXPECT_EQ(v, (std::vector<int32_t>{INT_MIN, -3, 0, 5, 5, INT_MAX}));
  std::vector<double> w = {0.5, -2.0, 10000, 0.0, 0.5};
  qsort(w.data(), w.size(), sizeof(double), MCDCompareDoubles);
  EXPECT_EQ(w, (std::vector<double>{-2.0, 0.0, 0.5, 0.5, 10000}));
}

TEST(StableSortWithMcdComparators, EqualKeysKeepTheirInputOrder) {
  // Records whose first int is the key and second their input position.
  std::vector<int32_t> records;
  const int32_t keys[] = {3, 1, 3, 2, 1, 3, 0, 2, 1, 3, 3, 1, 0, 2, 3, 1, 2, 0, 3, 1, 2, 2, 1, 0, 3};
  for (size_t i = 0; i < std::size(keys); ++i) records.push_back(keys[i]), records.push_back(static_cast<int32_t>(i));
  StableSort(records.data(), std::size(keys), 2 * sizeof(int32_t), MCDCompareInts);
  for (size_t i = 1; i < std::size(keys); ++i) {
    const int32_t* prev = &records[2 * (i - 1)];
    const int32_t* cur = &records[2 * i];
    ASSERT_LE(prev[0], cur[0]);
    if (prev[0] == cur[0]) {
      ASSERT_LT(prev[1], cur[1]) << i;
    }
  }
}

}  // namespace
