// The general toolkit's linear solver and its two fitters: documented systems, the row swap, a
// singular system, random convex quadrilaterals mapped within a millionth of a pixel, and large
// coordinates whose products need 64 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "IptSolve.h"
#include "PaperPages.h"

namespace {

void ExpectHomography(const iptHomography& h, const double (&expected)[9], const char* name) {
  const double got[9] = {h.h11, h.h12, h.h13, h.h21, h.h22, h.h23, h.h31, h.h32, h.h33};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(expected[k], got[k], 1e-12) << name << " h" << k;
}

// Where the transform sends (x, y).
void Map(const iptHomography& h, double x, double y, double* X, double* Y) {
  const double w = h.h31 * x + h.h32 * y + 1.0;
  *X = (h.h11 * x + h.h12 * y + h.h13) / w;
  *Y = (h.h21 * x + h.h22 * y + h.h23) / w;
}

TEST(IptSolve, ParabolasThroughThreePoints) {
  struct Case {
    int32_t x1, y1, x2, y2, x3, y3;
    double a, b, c;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 2, 4, 1, 0, 0}, {1, 3, 2, 3, 3, 3, 0, 0, 3}, {-1, 6, 0, 1, 2, 3, 2, -3, 1}};
  for (const Case& c : cases) {
    double a = 7, b = 7, cc = 7;
    EXPECT_EQ(0, iptParabolaFromPoints(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, &a, &b, &cc));
    EXPECT_NEAR(c.a, a, 1e-12);
    EXPECT_NEAR(c.b, b, 1e-12);
    EXPECT_NEAR(c.c, cc, 1e-12);
  }
}

TEST(IptSolve, HomographiesOfSquares) {
  iptHomography h;
  // A first source point at the origin: column 0 takes its pivot from the second row by a swap.
  iptHomographyFromPoints(0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, &h);
  ExpectHomography(h, {1, 0, 0, 0, 1, 0, 0, 0, 1}, "identity");
  iptHomographyFromPoints(0, 0, 1, 0, 1, 1, 0, 1, 5, 7, 6, 7, 6, 8, 5, 8, &h);
  ExpectHomography(h, {1, 0, 5, 0, 1, 7, 0, 0, 1}, "moved");
  iptHomographyFromPoints(0, 0, 100, 0, 100, 100, 0, 100, 10, 20, 210, 20, 210, 220, 10, 220, &h);
  ExpectHomography(h, {2, 0, 10, 0, 2, 20, 0, 0, 1}, "scaled");
}

TEST(IptSolve, SolverEdgeCases) {
  // n <= 0 leaves both arrays.
  double m[4] = {1, 2, 3, 4}, rhs[2] = {5, 6};
  for (int32_t n : {0, -1}) {
    EXPECT_EQ(0, iptSolveLinear(m, rhs, n));
    EXPECT_EQ(1, m[0]);
    EXPECT_EQ(4, m[3]);
    EXPECT_EQ(5, rhs[0]);
    EXPECT_EQ(6, rhs[1]);
  }
  // A zero first pivot: the rows are swapped.
  double swap[4] = {0, 2, 3, 1}, swapRhs[2] = {4, 5};
  EXPECT_EQ(0, iptSolveLinear(swap, swapRhs, 2));
  EXPECT_DOUBLE_EQ(1, swapRhs[0]);
  EXPECT_DOUBLE_EQ(2, swapRhs[1]);
  // Singular: column 1 has no pivot left and is skipped; its right-hand side keeps what the
  // elimination left (7 - 2 x 3).
  double singular[4] = {1, 2, 2, 4}, singularRhs[2] = {3, 7};
  EXPECT_EQ(0, iptSolveLinear(singular, singularRhs, 2));
  EXPECT_DOUBLE_EQ(3, singularRhs[0]);
  EXPECT_DOUBLE_EQ(1, singularRhs[1]);
  EXPECT_DOUBLE_EQ(0, singular[2]);
  EXPECT_DOUBLE_EQ(0, singular[3]);
  // A whole column of zeros.
  double zeros[4] = {0, 1, 0, 2}, zerosRhs[2] = {3, 4};
  EXPECT_EQ(0, iptSolveLinear(zeros, zerosRhs, 2));
  EXPECT_DOUBLE_EQ(2, zerosRhs[1]);
}

// Four points around a centre at increasing angles: a convex quadrilateral.
void ConvexQuad(PageRandom& rnd, int32_t* x, int32_t* y) {
  const double cx = 1000 + rnd.Below(2000), cy = 1000 + rnd.Below(2000);
  for (int k = 0; k < 4; ++k) {
    const double angle = (k + 0.2 + 0.6 * rnd.Below(1000) / 1000.0) * 1.5707963267948966;
    const double r = 300 + rnd.Below(700);
    x[k] = static_cast<int32_t>(cx + r * std::cos(angle));
    y[k] = static_cast<int32_t>(cy + r * std::sin(angle));
  }
}

TEST(IptSolve, RandomConvexQuadrilateralsMapOntoTheirTargets) {
  PageRandom rnd(210);
  for (int i = 0; i < 500; ++i) {
    int32_t x[4], y[4], X[4], Y[4];
    ConvexQuad(rnd, x, y);
    ConvexQuad(rnd, X, Y);
    iptHomography h;
    iptHomographyFromPoints(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], X[0], Y[0], X[1], Y[1], X[2],
                            Y[2], X[3], Y[3], &h);
    EXPECT_EQ(1.0, h.h33);
    for (int k = 0; k < 4; ++k) {
      double mx, my;
      Map(h, x[k], y[k], &mx, &my);
      EXPECT_NEAR(X[k], mx, 1e-6) << i << " point " << k;
      EXPECT_NEAR(Y[k], my, 1e-6) << i << " point " << k;
    }
  }
}

// Coordinates of 50000: the squares and products exceed 32 bits. The fitters must build the same
// system as one built here from exact 64-bit products.
TEST(IptSolve, LargeCoordinatesBuildTheExactSystem) {
  const int32_t x[3] = {50000, -40000, 46341}, y[3] = {7, -3, 11};
  double m[9], rhs[3];
  for (int k = 0; k < 3; ++k) {
    m[3 * k] = static_cast<double>(int64_t{x[k]} * x[k]);
    m[3 * k + 1] = x[k];
    m[3 * k + 2] = 1;
    rhs[k] = y[k];
  }
  iptSolveLinear(m, rhs, 3);
  double a, b, c;
  iptParabolaFromPoints(x[0], y[0], x[1], y[1], x[2], y[2], &a, &b, &c);
  EXPECT_EQ(0, memcmp(&rhs[0], &a, sizeof a));
  EXPECT_EQ(0, memcmp(&rhs[1], &b, sizeof b));
  EXPECT_EQ(0, memcmp(&rhs[2], &c, sizeof c));

  const int32_t sx[4] = {0, 50000, 50000, 0}, sy[4] = {0, 0, 50000, 50000};
  const int32_t tx[4] = {1000, 49000, 50000, 2000}, ty[4] = {500, 3000, 48000, 50000};
  double big[64] = {}, bigRhs[8];
  for (int k = 0; k < 4; ++k) {
    double* first = big + 8 * k;
    double* second = big + 8 * (k + 4);
    first[0] = second[3] = sx[k];
    first[1] = second[4] = sy[k];
    first[2] = second[5] = 1;
    first[6] = -static_cast<double>(int64_t{sx[k]} * tx[k]);
    first[7] = -static_cast<double>(int64_t{sy[k]} * tx[k]);
    second[6] = -static_cast<double>(int64_t{sx[k]} * ty[k]);
    second[7] = -static_cast<double>(int64_t{sy[k]} * ty[k]);
    bigRhs[k] = tx[k];
    bigRhs[k + 4] = ty[k];
  }
  iptSolveLinear(big, bigRhs, 8);
  iptHomography h;
  iptHomographyFromPoints(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], sx[3], sy[3], tx[0], ty[0], tx[1], ty[1],
                          tx[2], ty[2], tx[3], ty[3], &h);
  EXPECT_EQ(0, memcmp(bigRhs, &h, sizeof bigRhs));
  for (int k = 0; k < 4; ++k) {
    double mx, my;
    Map(h, sx[k], sy[k], &mx, &my);
    EXPECT_NEAR(tx[k], mx, 1e-6);
    EXPECT_NEAR(ty[k], my, 1e-6);
  }
}

}  // namespace
