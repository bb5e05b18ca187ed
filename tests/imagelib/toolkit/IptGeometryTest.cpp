// The general toolkit's integer geometry: lines through two points, neighbour offsets and
// directions, gcd and the point-in-triangle test against an exact 64-bit reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "IptGeometry.h"
#include "PaperPages.h"

namespace {

// Joins all four fields into one string, so a single comparison checks the whole line and a
// failure prints it in full.
std::string Text(const iptLine& l) {
  return "(" + std::to_string(l.a) + ", " + std::to_string(l.b) + ", " + std::to_string(l.c) + ", " +
         std::to_string(l.steep) + ")";
}

iptLine Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The 7s are a marker: a field that iptLineFromPoints leaves unwritten shows up as 7, even where
  // 0 is expected, as for two equal points.
  iptLine l = {7, 7, 7, 7};
  iptLineFromPoints(x1, y1, x2, y2, &l);
  return l;
}

TEST(IptLines, DocumentedPairsAndSteepness) {
  struct Case {
    int32_t x1, y1, x2, y2;
    const char* expected;
  };
  // For (1, 1)-(4, 7) the differences 3 and 6 share the divisor 3, so a = -6 / 3 = -2, b = 3 / 3 =
  // 1 and c = -(-2 x 1 + 1 x 1) = 1; |a| >= |b| makes it steep.
  const Case cases[] = {
      {0, 0, 4, 2, "(-1, 2, 0, 0)"}, {1, 1, 4, 7, "(-2, 1, 1, 1)"}, {3, 5, 9, 5, "(0, 1, -5, 0)"},
      {9, 5, 3, 5, "(0, -1, 5, 0)"}, {4, 2, 4, 8, "(-1, 0, 4, 1)"}, {2, 2, 5, 5, "(-1, 1, 0, 1)"},
      {2, 5, 5, 2, "(1, 1, -7, 1)"}, {6, 6, 6, 6, "(0, 0, 0, 1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, Text(Line(c.x1, c.y1, c.x2, c.y2)))
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

TEST(IptLines, RandomPairsLieOnTheirReducedLine) {
  PageRandom rnd(14);
  const int32_t span = 1 << 14;
  for (int i = 0; i < 2000; ++i) {
    const int32_t x1 = rnd.Below(2 * span - 1) - span + 1, y1 = rnd.Below(2 * span - 1) - span + 1;
    const int32_t x2 = rnd.Below(2 * span - 1) - span + 1, y2 = rnd.Below(2 * span - 1) - span + 1;
    // Equal points give a = b = 0, whose gcd is 0 and not 1, so the checks below do not hold for
    // them.
    if (x1 == x2 && y1 == y2) continue;
    const iptLine l = Line(x1, y1, x2, y2), swapped = Line(x2, y2, x1, y1);
    SCOPED_TRACE(Text(l));
    // The sum is formed in 64 bits, so a wrong coefficient cannot wrap round to 0.
    EXPECT_EQ(0, int64_t{l.a} * x1 + int64_t{l.b} * y1 + l.c);
    EXPECT_EQ(0, int64_t{l.a} * x2 + int64_t{l.b} * y2 + l.c);
    EXPECT_EQ(1u, iptGcd(uint32_t(std::abs(l.a)), uint32_t(std::abs(l.b))));
    EXPECT_EQ(std::abs(l.a) >= std::abs(l.b) ? 1 : 0, l.steep);
    // Swapping the points negates both differences, and with them all three coefficients; the line
    // keeps its direction.
    EXPECT_EQ(-l.a, swapped.a);
    EXPECT_EQ(-l.b, swapped.b);
    EXPECT_EQ(-l.c, swapped.c);
  }
}

TEST(IptNeighbours, OffsetsAndDirectionsInvertEachOther) {
  int32_t offsets[8];
  iptNeighbourOffsets(10, offsets);
  EXPECT_EQ((std::vector<int32_t>{-11, -10, -9, 1, 11, 10, 9, -1}),
            std::vector<int32_t>(offsets, offsets + 8));
  // Each direction's step lands on its offset, and turns back into the direction.
  const int32_t steps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  // With a wide stride each offset belongs to one step: direction 2, the step (1, -1), is -1000 +
  // 1 = -999.
  const int32_t stride = 1000;
  iptNeighbourOffsets(stride, offsets);
  for (int32_t d = 0; d < 8; ++d) {
    EXPECT_EQ(steps[d][1] * stride + steps[d][0], offsets[d]) << d;
    EXPECT_EQ(d, iptNeighbourDirection(steps[d][0], steps[d][1])) << d;
  }
  // 8, one past the last direction, is the answer for a step that reaches no neighbour, including
  // the zero step.
  EXPECT_EQ(8, iptNeighbourDirection(0, 0));
  EXPECT_EQ(2, iptNeighbourDirection(1, -1));
  for (const auto& step : {std::pair<int, int>{2, 0}, {0, -2}, {-5, 1}, {1, 100000}})
    EXPECT_EQ(8, iptNeighbourDirection(step.first, step.second)) << step.first << "," << step.second;
}

TEST(IptGcd, EuclidsAlgorithm) {
  EXPECT_EQ(6u, iptGcd(12, 18));
  EXPECT_EQ(12u, iptGcd(12, 0));
  EXPECT_EQ(12u, iptGcd(0, 12));
  EXPECT_EQ(0u, iptGcd(0, 0));
  // Consecutive numbers have no common divisor, and both of these need the full unsigned 32 bits.
  EXPECT_EQ(1u, iptGcd(4294967295u, 4294967294u));
}

TEST(IptTriangle, VerticesEdgesAndCentroidInBothWindings) {
  // Expected is -1 inside, 0 on the border and 1 outside. (12, 0) and (-3, 12) lie on the extended
  // lines of two edges but past their ends, so they are outside.
  struct Case {
    int32_t px, py;
    int32_t expected;
  };
  // Triangle (0, 0), (9, 0), (0, 9), centroid (3, 3).
  const Case cases[] = {{0, 0, 0},  {9, 0, 0},   {4, 0, 0},  {4, 5, 0},
                        {12, 0, 1}, {-3, 12, 1}, {3, 3, -1}, {8, 8, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, iptPointInTriangle(c.px, c.py, 0, 0, 9, 0, 0, 9)) << c.px << "," << c.py;
    EXPECT_EQ(c.expected, iptPointInTriangle(c.px, c.py, 0, 0, 0, 9, 9, 0))
        << c.px << "," << c.py << " reversed";
  }
}

// The exact answer, from 64-bit orientations of coordinates well inside their range.
int32_t ReferenceInTriangle(int64_t px, int64_t py, int64_t ax, int64_t ay, int64_t bx, int64_t by,
                            int64_t cx, int64_t cy) {
  // Each value is the cross product of an edge with the vector from its start to P. For P (3, 3)
  // in the triangle (0, 0), (9, 0), (0, 9) all three are 27.
  const int64_t d[3] = {(by - ay) * (ax - px) + (py - ay) * (bx - ax),
                        (cy - by) * (bx - px) + (py - by) * (cx - bx),
                        (ay - cy) * (cx - px) + (py - cy) * (ax - cx)};
  bool pos = false, neg = false, zero = false;
  for (int64_t v : d) (v > 0 ? pos : v < 0 ? neg : zero) = true;
  // Mixed signs must be tested before zero: P (12, 0) gives 0, -27 and 108 in that triangle, which
  // is outside although one value is 0.
  return pos && neg ? 1 : zero ? 0 : -1;
}

TEST(IptTriangle, LargeCoordinatesDecideExactly) {
  PageRandom rnd(20);
  const int32_t base = 1 << 20;
  int inside = 0;
  for (int i = 0; i < 3000; ++i) {
    int32_t v[8];
    for (int32_t& c : v) c = base - rnd.Below(2 * base);  // within +-2^20: differences pass 32 000
    if (i % 3 == 0) {                                     // P on the line of AB: between A and B, or beyond B
      // With k = 1 P is the midpoint of AB, with 2 it is B itself and with 3 it lies beyond B. The
      // cross product for AB is exactly 0 each time.
      const int32_t ex = rnd.Below(base) - base / 2, ey = rnd.Below(base) - base / 2, k = 1 + rnd.Below(3);
      v[4] = v[2] + 2 * ex;
      v[5] = v[3] + 2 * ey;
      v[0] = v[2] + k * ex;
      v[1] = v[3] + k * ey;
    }
    const int32_t expected = ReferenceInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    inside += expected == -1;
    ASSERT_EQ(expected, iptPointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])) << i;
  }
  // Without enough inside points the loop could pass while the answer -1 went almost untested.
  EXPECT_GT(inside, 50) << "the sample has points inside";
}

}  // namespace
