// Form-lines removal's object skew: the robust edge fit, the merging of the strips of one edge,
// and the edge angles of objects drawn at known angles on mark maps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FLRanalysis.h"
#include "FlrTestUtil.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Points of a line through (x0, y0) at the angle (degrees) for the given columns, rows rounded.
std::vector<ToviPoint> LinePoints(double x0, double y0, double degrees, const std::vector<int32_t>& xs) {
  std::vector<ToviPoint> points;
  const double t = std::tan(degrees * kPi / 180);
  for (int32_t x : xs) points.push_back({x, static_cast<int32_t>(std::lround(y0 + (x - x0) * t))});
  return points;
}

std::vector<int32_t> Columns(int32_t from, int32_t count, int32_t step) {
  std::vector<int32_t> xs;
  for (int32_t i = 0; i < count; ++i) xs.push_back(from + i * step);
  return xs;
}

// The difference of two edge angles in degrees, modulo a right angle, into (-45, 45].
double AngleOff(double angle, double expected) {
  double d = std::fmod(angle - expected, 90.0);
  if (d > 45) d -= 90;
  if (d <= -45) d += 90;
  return d;
}

TEST(FlrFitEdgeAngle, RefusesTooManyAndTooFewPoints) {
  const std::vector<ToviPoint> many(65, ToviPoint{1, 1});
  double angle = 7;
  int32_t confidence = 7;
  EXPECT_EQ(-4, flrFitEdgeAngle(many.data(), 65, &angle, 2, &confidence));
  EXPECT_EQ(-10, flrFitEdgeAngle(many.data(), 1, &angle, 2, &confidence));
  EXPECT_EQ(7, angle);
  EXPECT_EQ(7, confidence);
}

TEST(FlrFitEdgeAngle, LinesInBothModes) {
  struct Case {
    double degrees;
    int32_t count;
  };
  for (const Case& c : {Case{0.0, 2}, Case{2.5, 3}, Case{-4.0, 16}, Case{1.2, 64}}) {
    SCOPED_TRACE(c.degrees);
    const std::vector<ToviPoint> points = LinePoints(0, 500, c.degrees, Columns(0, c.count, 600 / c.count));
    double angle = 0;
    int32_t confidence = 0;
    ASSERT_EQ(0, flrFitEdgeAngle(points.data(), c.count, &angle, 2, &confidence));
    EXPECT_NEAR(c.degrees, angle, 0.1);
    EXPECT_GE(confidence, 95);
    // The same edge turned on its side, fitted column on row: 90 degrees away.
    std::vector<ToviPoint> turned;
    for (const ToviPoint& p : points) turned.push_back({p.iY, p.iX});
    ASSERT_EQ(0, flrFitEdgeAngle(turned.data(), c.count, &angle, 1, nullptr));
    EXPECT_NEAR(0, AngleOff(angle, 90 - c.degrees), 0.1);
  }
}

TEST(FlrFitEdgeAngle, AStrokeOverOneQuarterDropsOut) {
  // 16 points of an edge at 2 degrees; a stroke on the edge lifts the third quarter (points 8 to
  // 11) by 15 pixels.
  for (int32_t quarter = 0; quarter < 4; ++quarter) {
    SCOPED_TRACE(quarter);
    std::vector<ToviPoint> points = LinePoints(0, 400, 2.0, Columns(0, 16, 20));
    for (int32_t i = 4 * quarter; i < 4 * quarter + 4; ++i) points[size_t(i)].iY -= 15;
    double angle = 0;
    int32_t confidence = 0;
    ASSERT_EQ(0, flrFitEdgeAngle(points.data(), 16, &angle, 2, &confidence));
    EXPECT_NEAR(2.0, angle, 0.1);
    EXPECT_GE(confidence, 95);
  }
  // Three points are fitted as they are.
  std::vector<ToviPoint> three = LinePoints(0, 400, 2.0, {0, 100, 200});
  three[2].iY -= 15;
  double angle = 0;
  ASSERT_EQ(0, flrFitEdgeAngle(three.data(), 3, &angle, 2, nullptr));
  EXPECT_LT(angle, 1.5);
}

// Strips along one edge: 16 points each over the columns [0, 300], [450, 750] and [900, 1200].
struct EdgeStrips {
  std::vector<ToviPoint> points[3];
  double angles[3] = {0, 0, 0};
  void Set(int32_t k, double y0, double degrees, int32_t count = 16) {
    points[k] = LinePoints(450.0 * k, y0, degrees, Columns(450 * k, count, 300 / (count - 1)));
    ASSERT_EQ(0, flrFitEdgeAngle(points[k].data(), count, &angles[k], 2, nullptr));
  }
  int32_t Merge(int32_t first, int32_t last, std::vector<double>* out, int32_t* confidence) {
    double list[kFlrObjectAngles];
    int32_t n = 0;
    const int32_t rc = flrMergeEdgeAngles(points[0].data(), int32_t(points[0].size()), points[1].data(),
                                          int32_t(points[1].size()), points[2].data(), int32_t(points[2].size()),
                                          angles, first, last, list, &n, 2, confidence);
    out->assign(list, list + n);
    return rc;
  }
};

void ExpectAngles(const std::vector<double>& expected, const std::vector<double>& got) {
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(expected[i], got[i], 0.05) << i;
}

TEST(FlrMergeEdgeAngles, OneAndTwoStrips) {
  EdgeStrips s;
  s.Set(0, 100, 0.3);
  s.Set(1, 100 + 450 * std::tan(0.3 * kPi / 180), 0.3);
  s.Set(2, 120, 0.8);
  std::vector<double> out;
  int32_t confidence = 7;
  ASSERT_EQ(0, s.Merge(2, 2, &out, &confidence));
  ExpectAngles({0.8}, out);
  // Two strips of one straight edge: their pooled angle twice.
  ASSERT_EQ(0, s.Merge(0, 1, &out, &confidence));
  ExpectAngles({0.3, 0.3}, out);
  EXPECT_GE(confidence, 95);
  // 0.5 degree apart: both angles, and the strips disagree.
  ASSERT_EQ(0, s.Merge(1, 2, &out, &confidence));
  ExpectAngles({s.angles[1], s.angles[2]}, out);
  EXPECT_EQ(-1, confidence);
  EXPECT_EQ(out[0], s.angles[1]);
}

TEST(FlrMergeEdgeAngles, ThreeStrips) {
  std::vector<double> out;
  int32_t confidence = 7;
  {
    SCOPED_TRACE("one straight edge");
    EdgeStrips s;
    for (int32_t k = 0; k < 3; ++k) s.Set(k, 100 + 450 * k * std::tan(0.2 * kPi / 180), 0.2);
    ASSERT_EQ(0, s.Merge(0, 2, &out, &confidence));
    ExpectAngles({0.2, 0.2, 0.2}, out);
    EXPECT_GE(confidence, 95);
  }
  {
    SCOPED_TRACE("one strip off by 1 degree: the three angles unchanged");
    EdgeStrips s;
    s.Set(0, 100, 0.0);
    s.Set(1, 100, 0.1);
    s.Set(2, 101, 1.1);
    ASSERT_EQ(0, s.Merge(0, 2, &out, &confidence));
    EXPECT_EQ((std::vector<double>{s.angles[0], s.angles[1], s.angles[2]}), out);
    EXPECT_EQ(-1, confidence);
  }
  {
    SCOPED_TRACE("0.0, 0.4 and 0.8 degree: the better pair merged, the third strip kept");
    // The first two strips continue each other; the third starts 20 pixels off, so that the
    // pair (0.4, 0.8) pools badly.
    EdgeStrips s;
    s.Set(0, 100, 0.0);
    s.Set(1, 100, 0.4);
    s.Set(2, 100 + 300 * std::tan(0.4 * kPi / 180) + 20, 0.8);
    confidence = 7;
    ASSERT_EQ(0, s.Merge(0, 2, &out, &confidence));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(out[0], out[1]);
    EXPECT_GT(out[0], s.angles[0]);
    EXPECT_LT(out[0], s.angles[1]);
    EXPECT_EQ(s.angles[2], out[2]);
    EXPECT_EQ(7, confidence) << "left as it was when pairs are merged separately";
  }
  {
    SCOPED_TRACE("equal confidences: the pair that leaves out the strip with fewer points");
    // Strips 100 pixels apart pool so badly that both pairs have confidence 0; each pair then
    // gives its own two angles.
    EdgeStrips s;
    s.Set(0, 100, 0.0, 12);
    s.Set(1, 200, 0.4);
    s.Set(2, 300, 0.8);
    ASSERT_EQ(0, s.Merge(0, 2, &out, &confidence));
    EXPECT_EQ((std::vector<double>{s.angles[1], s.angles[2], s.angles[0]}), out);
    s.Set(0, 100, 0.0);
    s.Set(2, 300, 0.8, 12);
    ASSERT_EQ(0, s.Merge(0, 2, &out, &confidence));
    EXPECT_EQ((std::vector<double>{s.angles[0], s.angles[1], s.angles[2]}), out);
  }
}

TEST(FlrMergeEdgeAngles, RefusesBadStripRanges) {
  EdgeStrips s;
  for (int32_t k = 0; k < 3; ++k) s.Set(k, 100, 0.0);
  std::vector<double> out;
  EXPECT_EQ(-11, s.Merge(0, 3, &out, nullptr));
  EXPECT_EQ(-4, s.Merge(2, 1, &out, nullptr));
  EXPECT_TRUE(out.empty());
}

// Paints the pixels whose centres lie inside the rectangle of w x h whose top-left corner is at
// (x0, y0) and whose top edge runs at the angle (degrees, y downwards).
void DrawRotatedRect(MarkMap& map, double x0, double y0, double w, double h, double degrees, uint8_t value) {
  const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
  for (int32_t y = 0; y < map.height; ++y)
    for (int32_t x = 0; x < map.width; ++x) {
      const double dx = x + 0.5 - x0, dy = y + 0.5 - y0;
      const double u = dx * c + dy * s, v = -dx * s + dy * c;
      if (u >= 0 && u < w && v >= 0 && v < h) map.At(x, y) = value;
    }
}

// The object of the map's pixels of value 1, with its box.
void BoxOf(MarkMap& map, ObjectFixture& o) {
  int32_t l = map.width, r = -1, t = map.height, b = -1;
  for (int32_t y = 0; y < map.height; ++y)
    for (int32_t x = 0; x < map.width; ++x)
      if (map.At(x, y) == kFlrMarkObject) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
  o.SetBox(l, r, t, b);
}

std::vector<double> Estimate(MarkMap& map, ObjectFixture& o) {
  double angles[kFlrObjectAngles];
  int32_t n = -1;
  EXPECT_EQ(0, flrEstimateObjectSkew(map.pixels.data(), map.width, map.height, 300, o.get(), kFlrMarkObject, angles,
                                     sizeof angles, &n));
  return std::vector<double>(angles, angles + n);
}

TEST(FlrEstimateObjectSkew, NeedsRoomForTwelveAngles) {
  MarkMap map(100, 100);
  map.Fill(10, 10, 80, 80, kFlrMarkObject);
  ObjectFixture o;
  BoxOf(map, o);
  double angles[kFlrObjectAngles];
  int32_t n = 5;
  EXPECT_EQ(-13, flrEstimateObjectSkew(map.pixels.data(), 100, 100, 300, o.get(), kFlrMarkObject, angles, 95, &n));
  EXPECT_EQ(0, n);
}

TEST(FlrEstimateObjectSkew, NarrowTallObjectHasOnlySideAngles) {
  // 3 x 40 mm at 300 dpi: no top or bottom edge (3 mm is under 4 mm), one strip a side.
  MarkMap map(120, 560);
  map.Fill(40, 40, 40 + Mm300(3) - 1, 40 + Mm300(40) - 1, kFlrMarkObject);
  ObjectFixture o;
  BoxOf(map, o);
  const std::vector<double> angles = Estimate(map, o);
  ASSERT_EQ(2u, angles.size());
  EXPECT_DOUBLE_EQ(90, angles[0]);
  EXPECT_DOUBLE_EQ(90, angles[1]);
  // An object of 4 mm or less both ways has no angle at all.
  MarkMap dot(60, 60);
  dot.Fill(10, 10, 10 + Mm300(4) - 1, 10 + Mm300(4) - 1, kFlrMarkObject);
  ObjectFixture d;
  BoxOf(dot, d);
  EXPECT_TRUE(Estimate(dot, d).empty());
}

TEST(FlrEstimateObjectSkew, StripsStayInsideTheBoxWhateverItsRecordedSize) {
  // A record whose width and height disagree with its box (as a stale record would) is measured
  // by its box: one strip an edge, nothing read beside the image.
  MarkMap map(100, 100);
  map.Fill(10, 10, 80, 80, kFlrMarkObject);
  ObjectFixture o;
  BoxOf(map, o);
  const std::vector<double> expected = Estimate(map, o);
  ASSERT_EQ(4u, expected.size());
  o->Box.iWidth = o->Box.iHeight = 5000;
  EXPECT_EQ(expected, Estimate(map, o));
}

TEST(FlrEstimateObjectSkew, WideObjectHasThreeStripsAnEdge) {
  // 4.2 inches wide, 12 pixels high: no side angles; the right third of the bottom edge bends
  // down by 1 degree, as a stroke on the edge would.
  const int32_t left = 20, right = 20 + 1259, top = 30, bottom = 41;
  MarkMap map(1320, 80);
  map.Fill(left, top, right, bottom, kFlrMarkObject);
  std::vector<double> angles;
  ObjectFixture o;
  BoxOf(map, o);
  angles = Estimate(map, o);
  ASSERT_EQ(6u, angles.size());
  for (double a : angles) EXPECT_NEAR(0, a, 0.05);

  const int32_t bend = right - 300;
  for (int32_t x = bend; x <= right; ++x)
    map.Fill(x, bottom, x, bottom + static_cast<int32_t>(std::lround((x - bend) * std::tan(kPi / 180))), kFlrMarkObject);
  ObjectFixture bent;
  BoxOf(map, bent);
  angles = Estimate(map, bent);
  ASSERT_EQ(6u, angles.size());
  EXPECT_NEAR(0, angles[0], 0.1);
  EXPECT_NEAR(0, angles[1], 0.1);
  EXPECT_NEAR(1, angles[2], 0.1);
  for (size_t i = 3; i < 6; ++i) EXPECT_NEAR(0, angles[i], 0.05) << "the top edge";
}

TEST(FlrEstimateObjectSkew, StripWithoutPointsHasNoAngle) {
  // Two legs joined by a bar at the top, 1300 pixels wide and 400 high: the middle strip of the
  // bottom edge meets no ink within an inch of the bottom, so the bottom edge has two angles.
  MarkMap map(1360, 460);
  map.Fill(20, 20, 1319, 69, kFlrMarkObject);
  map.Fill(20, 20, 349, 419, kFlrMarkObject);
  map.Fill(990, 20, 1319, 419, kFlrMarkObject);
  ObjectFixture o;
  BoxOf(map, o);
  const std::vector<double> angles = Estimate(map, o);
  ASSERT_EQ(7u, angles.size()) << "bottom 2, top 3, right 1, left 1";
  EXPECT_NEAR(0, angles[0], 0.05);
  EXPECT_NEAR(0, angles[1], 0.05);
}

TEST(FlrEstimateObjectSkew, EdgesDrawnAtKnownAnglesComeBack) {
  for (double degrees : {0.7, -1.3, 3.0, -8.0}) {
    SCOPED_TRACE(degrees);
    MarkMap map(720, 720);
    DrawRotatedRect(map, 150, 150, 500, 400, degrees, kFlrMarkObject);
    ObjectFixture o;
    BoxOf(map, o);
    const std::vector<double> angles = Estimate(map, o);
    ASSERT_EQ(4u, angles.size()) << "one strip an edge";
    for (double a : angles) EXPECT_NEAR(0, AngleOff(a, degrees), 0.2) << a;
    int32_t clustered[kFlrObjectAngles];
    int32_t n = 0;
    ASSERT_EQ(0, flrClusterAngles(angles.data(), int32_t(angles.size()), clustered, &n));
    EXPECT_NEAR(0, AngleOff(clustered[0] / 1000.0, degrees), 0.2);
  }
}

}  // namespace
