// Sketch contours: hand-traced shapes, the cleared border, full arrays with and without growth,
// the filter limits, record removal, tiny images and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "PaperPages.h"
#include "PixtrelRecords.h"
#include "PixtrelTestUtil.h"
#include "SCSketchContour.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

// Totals of the random masks below: the same in the 64-bit and the 32-bit build.
constexpr int kRandomMaskTotals[2] = {593, 289};
constexpr uint64_t kRandomMaskPointSum = 2336165;

// A mask drawn as text: '#' is foreground 255, any other character 0.
struct Mask {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;

  static Mask Draw(const std::vector<std::string>& rows) {
    Mask m;
    m.height = static_cast<int>(rows.size());
    m.width = static_cast<int>(rows[0].size());
    for (const std::string& row : rows)
      for (char c : row) m.bytes.push_back(c == '#' ? 255 : 0);
    return m;
  }
};

Points PointsOf(const SCContour& c) {
  Points p;
  for (int i = 0; i < c.pointCount; ++i) p.emplace_back(c.points[i].x, c.points[i].y);
  return p;
}

// A store freed at the end of the test.
struct Store {
  SCContourStore s{};
  Store() = default;
  Store(int32_t points, int32_t outer, int32_t inner) {
    EXPECT_EQ(0, scInitContourStore(&s, points, outer, inner));
  }
  ~Store() { scFreeContourStore(&s); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
};

// Every record of both arrays with its points, in array order.
struct Found {
  std::vector<Points> outer, inner;
  std::vector<uint8_t> outerKinds, innerKinds;
};

Found Collect(const SCContourStore& s) {
  Found f;
  for (int i = 0; i < s.outerCount; ++i) {
    f.outer.push_back(PointsOf(s.outer[i]));
    f.outerKinds.push_back(s.outer[i].kind);
  }
  for (int i = 0; i < s.innerCount; ++i) {
    f.inner.push_back(PointsOf(s.inner[i]));
    f.innerKinds.push_back(s.inner[i].kind);
  }
  return f;
}

// Extracts with room for a point per pixel and growth off.
Found ExtractAll(Mask m) {
  Store store(m.width * m.height, 1024, 1024);
  EXPECT_EQ(0, scExtractContours(m.bytes.data(), m.width, m.height, 0, &store.s));
  return Collect(store.s);
}

// The library log of a test, in a temporary folder.
struct LogFolder {
  TempDir dir;
  ScopedDebug debug{0x80000007u, dir.slash()};
  std::string Text() const { return ReadFileText(dir.file("DebugLog.Log")); }
};

TEST(SketchContour, HandTracedShapes) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<Points> outer, inner;
  };
  const std::vector<Case> cases = {
      {"isolated pixel", {".....", "..#..", "....."}, {{{2, 1}}}, {}},
      // A run of 4: left to right, then back to the second pixel (2L - 2 points).
      {"run of four", {"......", ".####.", "......"}, {{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {3, 1}, {2, 1}}}, {}},
      {"run of two", {"....", ".##.", "...."}, {{{1, 1}, {2, 1}}}, {}},
      {"2 x 2 block", {"....", ".##.", ".##.", "...."}, {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}}, {}},
      // Every pixel next to the hole lies on the outer boundary: no inner trace.
      {"3 x 3 ring",
       {".....", ".###.", ".#.#.", ".###.", "....."},
       {{{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}}},
       {}},
      // The inner trace starts above the hole and turns down-left first.
      {"5 x 5 with a hole",
       {".......", ".#####.", ".#####.", ".##.##.", ".#####.", ".#####.", "......."},
       {{{1, 1},
         {2, 1},
         {3, 1},
         {4, 1},
         {5, 1},
         {5, 2},
         {5, 3},
         {5, 4},
         {5, 5},
         {4, 5},
         {3, 5},
         {2, 5},
         {1, 5},
         {1, 4},
         {1, 3},
         {1, 2}}},
       {{{3, 2}, {2, 3}, {3, 4}, {4, 3}}}},
      // A thin top wall is on the outer boundary, so the hole is found by an outer trace from its
      // lower edge, which does not start on the top of its box: kind 5.
      {"frame with a thick bottom wall",
       {".......", ".#####.", ".#...#.", ".#...#.", ".#####.", ".#####.", "......."},
       {{{1, 1},
         {2, 1},
         {3, 1},
         {4, 1},
         {5, 1},
         {5, 2},
         {5, 3},
         {5, 4},
         {5, 5},
         {4, 5},
         {3, 5},
         {2, 5},
         {1, 5},
         {1, 4},
         {1, 3},
         {1, 2}}},
       {{{2, 4}, {3, 4}, {4, 4}, {5, 3}, {5, 2}, {4, 1}, {3, 1}, {2, 1}, {1, 2}, {1, 3}}}},
      // A diagonal passes through its middle pixel twice.
      {"diagonal", {".....", ".#...", "..#..", "...#.", "....."}, {{{1, 1}, {2, 2}, {3, 3}, {2, 2}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Found f = ExtractAll(Mask::Draw(c.rows));
    EXPECT_EQ(c.outer, f.outer);
    EXPECT_EQ(c.inner, f.inner);
    for (uint8_t k : f.outerKinds) EXPECT_EQ(SC_KIND_OUTER, k);
    for (uint8_t k : f.innerKinds) EXPECT_EQ(SC_KIND_INNER, k);
  }
}

TEST(SketchContour, RecordFieldsAndPointCount) {
  Mask m = Mask::Draw({"........", ".#......", "........", "...###..", "...###..", "........"});
  Store store(m.width * m.height, 4, 4);
  ASSERT_EQ(0, scExtractContours(m.bytes.data(), m.width, m.height, 0, &store.s));
  ASSERT_EQ(2, store.s.outerCount);
  const SCContour& dot = store.s.outer[0];
  EXPECT_EQ(1, dot.pointCount);
  EXPECT_EQ(1, dot.minX);
  EXPECT_EQ(1, dot.maxX);
  EXPECT_EQ(1, dot.minY);
  EXPECT_EQ(1, dot.maxY);
  EXPECT_EQ(1, dot.width);
  EXPECT_EQ(1, dot.height);
  EXPECT_EQ(1, dot.centerX);
  const SCContour& block = store.s.outer[1];
  EXPECT_EQ(3, block.minX);
  EXPECT_EQ(5, block.maxX);
  EXPECT_EQ(3, block.minY);
  EXPECT_EQ(4, block.maxY);
  EXPECT_EQ(3, block.width);
  EXPECT_EQ(2, block.height);
  EXPECT_EQ(4, block.centerX);
  EXPECT_EQ(3, block.centerY) << "half-sum rounded down";
  EXPECT_EQ(nullptr, block.reservedA);
  EXPECT_EQ(0, block.reservedACount);
  EXPECT_EQ(nullptr, block.reservedB);
  EXPECT_EQ(0, block.reservedBCount);
  // The records' points follow one another in the shared array.
  EXPECT_EQ(store.s.points, dot.points);
  EXPECT_EQ(store.s.points + 1, block.points);
  EXPECT_EQ(1 + block.pointCount, store.s.pointCount);
  EXPECT_EQ(nullptr, store.s.reserved);
  EXPECT_EQ(0, store.s.reservedCount);
  EXPECT_EQ(0, store.s.reservedCapacity);
}

// Foreground on the border is never traced, and the border holds its old bytes afterwards,
// also when the scan stops.
TEST(SketchContour, BorderIsClearedForTheScanAndRestored) {
  Mask m = Mask::Draw({"########", "##.....#", "#...#..#", "#......#", "########"});
  for (size_t i = 0; i < m.bytes.size(); ++i)
    if (m.bytes[i]) m.bytes[i] = static_cast<uint8_t>(1 + i);  // distinct border values
  const std::vector<uint8_t> before = m.bytes;
  for (int32_t pointCapacity : {40, 0}) {
    SCOPED_TRACE(pointCapacity);
    Store store(pointCapacity, 4, 4);
    const int32_t result = scExtractContours(m.bytes.data(), m.width, m.height, 0, &store.s);
    EXPECT_EQ(before, m.bytes);
    if (pointCapacity == 0) {
      EXPECT_EQ(-1, result) << "stopped: no room for a point";
      continue;
    }
    ASSERT_EQ(0, result);
    // The pixel beside the corner (1, 1) and the one in the middle (4, 2): the border around
    // them is background during the scan.
    Found f = Collect(store.s);
    EXPECT_EQ((std::vector<Points>{{{1, 1}}, {{4, 2}}}), f.outer);
    EXPECT_TRUE(f.inner.empty());
  }
}

TEST(SketchContour, TinyImagesRunInsideTheirBytes) {
  for (int w : {1, 2, 3, 4}) {
    for (int h : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      // Exactly w x h bytes on the heap, all foreground.
      std::vector<uint8_t> image(static_cast<size_t>(w) * h, 9);
      Store store(w * h, 2, 2);
      ASSERT_EQ(0, scExtractContours(image.data(), w, h, 0, &store.s));
      EXPECT_EQ(std::vector<uint8_t>(image.size(), 9), image);
      const int interior = (w > 2 ? w - 2 : 0) * (h > 2 ? h - 2 : 0);
      EXPECT_EQ(interior > 0 ? 1 : 0, store.s.outerCount);
      EXPECT_EQ(interior, store.s.pointCount > 0 ? store.s.outer[0].width * store.s.outer[0].height : 0);
      Store filtered(w * h, 2, 2);
      ASSERT_EQ(0, scExtractContoursFiltered(image.data(), w, h, 0, &filtered.s, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, -1, 0, -1, 0, -1, 0, -1));
      EXPECT_EQ(store.s.outerCount, filtered.s.outerCount);
    }
  }
}

// Two 2 x 2 blocks need 4 + 1 points each while tracing; a 5 x 5 square with a hole 16 + 1 for
// its outer and 4 + 1 for its inner trace.
TEST(SketchContour, FullPointArrayWithoutGrowthStopsTheScan) {
  struct Case {
    std::vector<std::string> rows;
    int32_t capacity;
    const char* stopLine;
    int outerKept;
  };
  const std::vector<Case> cases = {
      {{"........", ".##.##..", ".##.##..", "........"}, 5, "#3658 Stop at (4, 1)", 1},
      {{"........", ".##.##..", ".##.##..", "........"}, 8, "#3658 Stop at (4, 1)", 1},
      {{"........", ".##.##..", ".##.##..", "........"}, 4, "#3658 Stop at (1, 1)", 0},
      {{".......", ".#####.", ".#####.", ".##.##.", ".#####.", ".#####.", "......."},
       18,
       "#4119 Stop at (3, 2)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopLine);
    LogFolder log;
    Mask m = Mask::Draw(c.rows);
    Store store(c.capacity, 4, 4);
    EXPECT_EQ(-1, scExtractContours(m.bytes.data(), m.width, m.height, 0x100, &store.s))
        << "growth by the low byte";
    EXPECT_EQ(c.outerKept, store.s.outerCount);
    EXPECT_EQ(0, store.s.innerCount);
    EXPECT_EQ(c.outerKept ? store.s.outer[0].pointCount : 0, store.s.pointCount)
        << "the failed trace is not counted";
    EXPECT_EQ(c.capacity, store.s.pointCapacity);
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Warning! #3921 Buffer is full.\n")) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("Error! ") + c.stopLine + "\n")) << text;
    EXPECT_NE(std::string::npos, text.find("SCSketchContour")) << text;
  }
}

// A full record array: the plain extraction stops, the filtered one drops the contour and goes on.
TEST(SketchContour, FullRecordArrayWithoutGrowth) {
  const Mask blocks = Mask::Draw({"...........", ".##.##.##..", ".##.##.##..", "..........."});
  const Mask holed =
      Mask::Draw({".......", ".#####.", ".#####.", ".##.##.", ".#####.", ".#####.", "......."});
  struct Case {
    const Mask* mask;
    int32_t points, outer, inner;
    const char* warning;
    const char* stopLine;
  };
  const std::vector<Case> cases = {
      {&blocks, 20, 1, 1, "#3145", "#2758 Stop at (4, 1)"},
      {&blocks, 44, 1, 1, "#3145", "#4866 Stop at (4, 1)"},  // room for a point per pixel at entry
      {&holed, 30, 1, 0, "#3146", "#6592 Stop at (3, 2)"},
      {&holed, 49, 1, 0, "#3146", "#7281 Stop at (3, 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopLine);
    LogFolder log;
    Mask m = *c.mask;
    Store store(c.points, c.outer, c.inner);
    EXPECT_EQ(-1, scExtractContours(m.bytes.data(), m.width, m.height, 0, &store.s));
    EXPECT_EQ(1, store.s.outerCount);
    EXPECT_EQ(store.s.outer[0].pointCount, store.s.pointCount);
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(std::string("Warning! ") + c.warning + " Buffer is full.\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find(std::string("Error! ") + c.stopLine + "\n")) << text;

    Store filtered(c.points, c.outer, c.inner);
    EXPECT_EQ(0, scExtractContoursFiltered(m.bytes.data(), m.width, m.height, 0, &filtered.s, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, -1, 0, -1, 0, -1, 0, -1));
    EXPECT_EQ(1, filtered.s.outerCount);
    EXPECT_EQ(filtered.s.outer[0].pointCount, filtered.s.pointCount);
  }
}

// The point array moves to a larger block; every record moves with it.
TEST(SketchContour, GrowthMovesEveryRecordWithThePoints) {
  const int w = 1600, h = 1200;
  std::vector<uint8_t> page = MakeTextMask(w, h, 11);
  std::vector<uint8_t> reference = page;
  Store big(w * h, 4096, 4096);
  ASSERT_EQ(0, scExtractContours(reference.data(), w, h, 0, &big.s));
  ASSERT_GT(big.s.pointCount, 3 * kSCPointGrowth / 2) << "the page must need two growth steps";

  // A first extraction that fits, then a second that grows the arrays several times.
  Mask small = Mask::Draw({".....", ".##..", ".##..", ".....", ".#.#.", "....."});
  Store store(12, 1, 1);
  ASSERT_EQ(0, scExtractContours(small.bytes.data(), small.width, small.height, 1, &store.s));
  const Found first = Collect(store.s);
  ASSERT_EQ(3u, first.outer.size());
  const SCPoint* before = store.s.points;
  ASSERT_EQ(0, scExtractContours(page.data(), w, h, 0x101, &store.s)) << "growth by the low byte";
  EXPECT_NE(before, store.s.points);
  // Grown in whole steps, as few as the last trace needed.
  EXPECT_EQ(0, (store.s.pointCapacity - 12) % kSCPointGrowth);
  EXPECT_GE(store.s.pointCapacity, store.s.pointCount);
  EXPECT_LE(store.s.pointCapacity - kSCPointGrowth, store.s.pointCount);
  EXPECT_EQ(1 + ((big.s.outerCount + 3 - 1 + kSCRecordGrowth - 1) / kSCRecordGrowth) * kSCRecordGrowth,
            store.s.outerCapacity);

  const Found all = Collect(store.s), expected = Collect(big.s);
  ASSERT_EQ(first.outer.size() + expected.outer.size(), all.outer.size());
  for (size_t i = 0; i < first.outer.size(); ++i) EXPECT_EQ(first.outer[i], all.outer[i]);
  for (size_t i = 0; i < expected.outer.size(); ++i) EXPECT_EQ(expected.outer[i], all.outer[i + 3]);
  EXPECT_EQ(expected.inner, all.inner);
  EXPECT_GT(all.inner.size(), 0u);
}

struct FilterLimits {
  int32_t minPoints, maxPoints;
  int32_t outerMinWidth, outerMaxWidth, outerMinHeight, outerMaxHeight;
  int32_t innerMinWidth, innerMaxWidth, innerMinHeight, innerMaxHeight;
  int32_t windowTop, windowBottom, windowLeft, windowRight;
  int32_t excludeTop, excludeBottom, excludeLeft, excludeRight;
};

// Every pair off.
constexpr FilterLimits kAllOff = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, -1, 0, -1, 0, -1};

int32_t ExtractFiltered(std::vector<uint8_t>& image, int w, int h, SCContourStore* s, const FilterLimits& l,
                        int32_t allowGrowth = 0) {
  return scExtractContoursFiltered(image.data(), w, h, allowGrowth, s, l.minPoints, l.maxPoints,
                                   l.outerMinWidth, l.outerMaxWidth, l.outerMinHeight, l.outerMaxHeight,
                                   l.innerMinWidth, l.innerMaxWidth, l.innerMinHeight, l.innerMaxHeight,
                                   l.windowTop, l.windowBottom, l.windowLeft, l.windowRight, l.excludeTop,
                                   l.excludeBottom, l.excludeLeft, l.excludeRight);
}

TEST(SketchContourFiltered, EveryPairOffStoresWhatThePlainExtractionStores) {
  const int w = 500, h = 300;
  std::vector<uint8_t> page = MakeTextMask(w, h, 5);
  Store plain(w * h, 4096, 4096), filtered(w * h, 4096, 4096);
  ASSERT_EQ(0, scExtractContours(page.data(), w, h, 0, &plain.s));
  ASSERT_EQ(0, ExtractFiltered(page, w, h, &filtered.s, kAllOff));
  EXPECT_EQ(plain.s.pointCount, filtered.s.pointCount);
  const Found a = Collect(plain.s), b = Collect(filtered.s);
  EXPECT_EQ(a.outer, b.outer);
  EXPECT_EQ(a.inner, b.inner);
  EXPECT_GT(a.inner.size(), 0u);
}

// Draws a square ring of side `size` and wall `wall` with its top-left corner at (x, y).
void DrawRing(std::vector<uint8_t>& img, int w, int x, int y, int size, int wall) {
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      bool onWall = r < wall || c < wall || r >= size - wall || c >= size - wall;
      if (onWall) img[static_cast<size_t>(y + r) * w + x + c] = 255;
    }
}

// The limits punch-hole removal passes: holes near the page edge are kept.
TEST(SketchContourFiltered, PunchHoleLimitsKeepRingsNearTheEdge) {
  const int w = 800, h = 1000;
  std::vector<uint8_t> page(static_cast<size_t>(w) * h, 0);
  DrawRing(page, w, 30, 400, 40, 3);   // hole-sized, near the left edge
  DrawRing(page, w, 380, 480, 40, 3);  // hole-sized, in the centre
  DrawRing(page, w, 30, 100, 10, 2);   // too small
  const FilterLimits punch = {70,  600, 20, 120, 20, 120, 20,      120, 20,
                              120, 0,   h,  0,   w,  150, h - 150, 150, w - 150};
  Store store(w * h, 1024, 1024);
  ASSERT_EQ(0, ExtractFiltered(page, w, h, &store.s, punch));
  ASSERT_EQ(1, store.s.outerCount);
  EXPECT_EQ(30, store.s.outer[0].minX);
  EXPECT_EQ(400, store.s.outer[0].minY);
  EXPECT_EQ(40, store.s.outer[0].width);
  EXPECT_EQ(4 * 39, store.s.outer[0].pointCount);
  ASSERT_EQ(1, store.s.innerCount);
  EXPECT_EQ(32, store.s.inner[0].minX) << "the pixels next to the hole";
  EXPECT_EQ(36, store.s.inner[0].width);
  EXPECT_EQ(store.s.outer[0].pointCount + store.s.inner[0].pointCount, store.s.pointCount);
}

// One ring of side 30 and wall 2 at (50, 60) in a 200 x 150 image: outer contour 116 points,
// box 50..79 by 60..89; inner contour (the wall's inner layer beside the hole) 104 points, box
// 51..78 by 61..88.
TEST(SketchContourFiltered, EachLimitAtItsEdge) {
  const int w = 200, h = 150;
  std::vector<uint8_t> image(static_cast<size_t>(w) * h, 0);
  DrawRing(image, w, 50, 60, 30, 2);
  auto with = [](auto change) {
    FilterLimits l = kAllOff;
    change(l);
    return l;
  };
  struct Case {
    const char* name;
    FilterLimits limits;
    int outer, inner;
  };
  const std::vector<Case> cases = {
      {"all off", kAllOff, 1, 1},
      {"points 104..116", with([](FilterLimits& l) { l.minPoints = 104, l.maxPoints = 116; }), 1, 1},
      {"points 105..115", with([](FilterLimits& l) { l.minPoints = 105, l.maxPoints = 115; }), 0, 0},
      {"points 104", with([](FilterLimits& l) { l.minPoints = 104, l.maxPoints = 104; }), 0, 1},
      {"points max 0 is off", with([](FilterLimits& l) { l.minPoints = 500, l.maxPoints = 0; }), 1, 1},
      {"outer width 30", with([](FilterLimits& l) { l.outerMinWidth = 30, l.outerMaxWidth = 30; }), 1, 1},
      {"outer width 31..40", with([](FilterLimits& l) { l.outerMinWidth = 31, l.outerMaxWidth = 40; }), 0, 1},
      {"outer height 10..29", with([](FilterLimits& l) { l.outerMinHeight = 10, l.outerMaxHeight = 29; }), 0,
       1},
      {"inner width 29..40", with([](FilterLimits& l) { l.innerMinWidth = 29, l.innerMaxWidth = 40; }), 1, 0},
      {"inner height 28", with([](FilterLimits& l) { l.innerMinHeight = 28, l.innerMaxHeight = 28; }), 1, 1},
      {"window x 50..79", with([](FilterLimits& l) { l.windowLeft = 50, l.windowRight = 79; }), 1, 1},
      {"window x 51..199", with([](FilterLimits& l) { l.windowLeft = 51, l.windowRight = 199; }), 0, 1},
      {"window y 0..88", with([](FilterLimits& l) { l.windowTop = 0, l.windowBottom = 88; }), 0, 1},
      {"window x 50..50 is off", with([](FilterLimits& l) { l.windowLeft = 50, l.windowRight = 50; }), 1, 1},
      {"window y off past the image", with([](FilterLimits& l) { l.windowTop = 150, l.windowBottom = 160; }),
       1, 1},
      {"exclusion covers the ring", with([](FilterLimits& l) {
         l.excludeTop = 60, l.excludeBottom = 89, l.excludeLeft = 50, l.excludeRight = 79;
       }),
       0, 0},
      {"exclusion covers the hole", with([](FilterLimits& l) {
         l.excludeTop = 61, l.excludeBottom = 88, l.excludeLeft = 51, l.excludeRight = 78;
       }),
       1, 0},
      // A part that is off still lends its values: 0..-1 across never holds.
      {"exclusion with rows off", with([](FilterLimits& l) { l.excludeLeft = 0, l.excludeRight = 199; }), 1,
       1},
      {"exclusion rows past the image", with([](FilterLimits& l) {
         l.excludeTop = 0, l.excludeBottom = 500, l.excludeLeft = 0, l.excludeRight = 199;
       }),
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store(w * h, 8, 8);
    ASSERT_EQ(0, ExtractFiltered(image, w, h, &store.s, c.limits));
    EXPECT_EQ(c.outer, store.s.outerCount);
    EXPECT_EQ(c.inner, store.s.innerCount);
  }
}

// A part of the exclusion that is off still lends its values once the other part is on: rows
// 20..20 are off (no height), yet the run on row 20 lies inside them. With both parts off the
// exclusion is not applied, though the dot at (70, 10) lies inside rows 10..10 and columns 70..70.
TEST(SketchContourFiltered, ExclusionPartThatIsOffStillTakesPart) {
  const int w = 100, h = 50;
  std::vector<uint8_t> image(static_cast<size_t>(w) * h, 0);
  for (int x = 30; x <= 40; ++x) image[20 * w + x] = 255;
  image[10 * w + 70] = 255;
  struct Case {
    const char* name;
    int32_t top, bottom, left, right;
    int stored;
  };
  const std::vector<Case> cases = {
      {"columns on, rows off around the run", 20, 20, 0, 99, 1},
      {"columns on, rows off elsewhere", 25, 25, 0, 99, 2},
      {"both parts off around the dot", 10, 10, 70, 70, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterLimits l = kAllOff;
    l.excludeTop = c.top, l.excludeBottom = c.bottom, l.excludeLeft = c.left, l.excludeRight = c.right;
    Store store(w * h, 4, 4);
    ASSERT_EQ(0, ExtractFiltered(image, w, h, &store.s, l));
    EXPECT_EQ(c.stored, store.s.outerCount);
  }
}

TEST(SketchContourFiltered, FailedTraceStopsWithItsOwnLines) {
  Mask blocks = Mask::Draw({"........", ".##.##..", ".##.##..", "........"});
  Mask holed = Mask::Draw({".......", ".#####.", ".#####.", ".##.##.", ".#####.", ".#####.", "......."});
  struct Case {
    Mask* mask;
    int32_t capacity;
    const char* stopLine;
  };
  for (const Case& c : {Case{&blocks, 6, "#3659 Stop at (4, 1)"}, Case{&holed, 18, "#3795 Stop at (3, 2)"}}) {
    SCOPED_TRACE(c.stopLine);
    LogFolder log;
    Store store(c.capacity, 4, 4);
    EXPECT_EQ(-1, ExtractFiltered(c.mask->bytes, c.mask->width, c.mask->height, &store.s, kAllOff));
    EXPECT_EQ(1, store.s.outerCount);
    EXPECT_NE(std::string::npos, log.Text().find(std::string("Error! ") + c.stopLine + "\n")) << log.Text();
  }
}

TEST(SketchContour, RemoveCopiesTheLastRecordOver) {
  auto fill = [](Store& store) {
    Mask m = Mask::Draw({"..........", ".#..#..#..", "..........", ".#######..", ".#.....#..", ".#######..",
                         ".#######..", ".........."});
    ASSERT_EQ(0, scExtractContours(m.bytes.data(), m.width, m.height, 0, &store.s));
  };
  struct Case {
    const char* name;
    int32_t kind, index;
    int recordIndex;          // -1: null record
    std::vector<int> expect;  // the original positions left, in order
  };
  const std::vector<Case> cases = {
      {"first by index", 1, 0, -1, {3, 1, 2}},     {"middle by record", 1, 99, 1, {0, 3, 2}},
      {"last by index", 1, 3, -1, {0, 1, 2}},      {"last by record", 0x101, 0, 3, {0, 1, 2}},
      {"index past the end", 1, 7, -1, {0, 1, 2}}, {"negative index", 1, -1, -1, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store(1000, 8, 8);
    fill(store);
    ASSERT_EQ(4, store.s.outerCount);
    std::vector<SCContour> original(store.s.outer, store.s.outer + 4);
    SCContour* record = c.recordIndex >= 0 ? store.s.outer + c.recordIndex : nullptr;
    EXPECT_EQ(0, scRemoveContour(c.kind, c.index, record, &store.s));
    ASSERT_EQ(3, store.s.outerCount);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(original[c.expect[i]].points, store.s.outer[i].points) << i;
    EXPECT_EQ(1, store.s.innerCount) << "the other array is untouched";
  }
  // Any kind but 1 selects the inner array; an empty array is left alone.
  Store store(1000, 8, 8);
  fill(store);
  EXPECT_EQ(0, scRemoveContour(5, 0, nullptr, &store.s));
  EXPECT_EQ(0, store.s.innerCount);
  EXPECT_EQ(0, scRemoveContour(2, 0, nullptr, &store.s));
  EXPECT_EQ(0, store.s.innerCount);
  EXPECT_EQ(4, store.s.outerCount);
}

bool StoreIsZero(const SCContourStore& s) {
  SCContourStore zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&zero, &s, sizeof s) == 0;
}

TEST(SketchContourMemory, InitFailureLeavesTheStoreZeroed) {
  for (int succeeding = 0; succeeding < 3; ++succeeding) {
    SCOPED_TRACE(succeeding);
    LogFolder log;
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failFrom = succeeding + 1;
    SCContourStore s;
    memset(&s, 0x5C, sizeof s);
    EXPECT_EQ(ERR_LOWMEMORY, scInitContourStore(&s, 100, 10, 10));
    EXPECT_TRUE(StoreIsZero(s));
    EXPECT_EQ(succeeding, ScopedAllocHooks::counts().frees) << "what was allocated is freed";
    EXPECT_NE(std::string::npos, log.Text().find("Error! Allocate memory failed.\n"));
  }
}

// Byte sizes are formed in 64 bits: a count whose size wraps the allocator's 32-bit argument
// (2^29 + 1 points is 2^32 + 8 bytes) is refused instead of giving an 8-byte block.
TEST(SketchContourMemory, SizesBeyondTheAllocatorAreRefused) {
  SCContourStore s;
  EXPECT_EQ(ERR_LOWMEMORY, scInitContourStore(&s, (1 << 29) + 1, 0, 0));
  EXPECT_TRUE(StoreIsZero(s));
  EXPECT_EQ(ERR_LOWMEMORY, scInitContourStore(&s, 10, 0, 0x7FFFFFFF));
  EXPECT_TRUE(StoreIsZero(s));

  // A visited map of 65537 x 65537 bytes is refused before the image is touched.
  uint8_t image[4] = {1, 2, 3, 4};
  Store store(10, 1, 1);
  EXPECT_EQ(ERR_LOWMEMORY, scExtractContours(image, 65537, 65537, 1, &store.s));
  EXPECT_EQ(1, image[0]);
}

TEST(SketchContourMemory, FailuresDuringAnExtraction) {
  Mask m = Mask::Draw({"........", ".##.##..", ".##.##..", "........"});
  const std::vector<uint8_t> original = m.bytes;
  {
    SCOPED_TRACE("visited map");
    Store store(64, 4, 4);
    const SCContourStore before = store.s;
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failAllocs = true;
    EXPECT_EQ(ERR_LOWMEMORY, scExtractContours(m.bytes.data(), m.width, m.height, 1, &store.s));
    EXPECT_EQ(0, memcmp(&before, &store.s, sizeof before));
    EXPECT_EQ(original, m.bytes);
  }
  struct Case {
    const char* name;
    int32_t points, outer;
    const char* stopLine;
  };
  // The visited map is the first allocation; growing the points or the records the second.
  for (const Case& c : {Case{"point growth", 5, 4, "#3658 Stop at (4, 1)"},
                        Case{"record growth", 64, 1, "#4866 Stop at (4, 1)"}}) {
    SCOPED_TRACE(c.name);
    LogFolder log;
    Store store(c.points, c.outer, 4);
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failFrom = 2;
    EXPECT_EQ(ERR_LOWMEMORY, scExtractContours(m.bytes.data(), m.width, m.height, 1, &store.s));
    EXPECT_EQ(1, store.s.outerCount);
    EXPECT_EQ(original, m.bytes);
    EXPECT_NE(std::string::npos, log.Text().find("Error! Allocate memory failed.\n"));
    EXPECT_NE(std::string::npos, log.Text().find(std::string("Error! ") + c.stopLine + "\n"));
  }
}

// Random masks: every trace ends, every record's box holds its points, and the records' points
// add up to the store's count. Also the same totals in both builds.
TEST(SketchContour, RandomMasksCloseEveryTrace) {
  uint64_t pointSum = 0;
  int outerTotal = 0, innerTotal = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    PageRandom rnd(seed);
    const int w = 3 + rnd.Below(40), h = 3 + rnd.Below(40), density = 20 + rnd.Below(60);
    std::vector<uint8_t> image(static_cast<size_t>(w) * h);
    for (uint8_t& b : image) b = rnd.Below(100) < density ? static_cast<uint8_t>(1 + rnd.Below(255)) : 0;
    const std::vector<uint8_t> before = image;
    Store store(8, 1, 1);
    ASSERT_EQ(0, scExtractContours(image.data(), w, h, 1, &store.s));
    EXPECT_EQ(before, image);
    int64_t counted = 0;
    for (const SCContour* arr : {store.s.outer, store.s.inner}) {
      const int n = arr == store.s.outer ? store.s.outerCount : store.s.innerCount;
      for (int i = 0; i < n; ++i) {
        const SCContour& c = arr[i];
        counted += c.pointCount;
        for (int k = 0; k < c.pointCount; ++k) {
          ASSERT_TRUE(c.points[k].x >= c.minX && c.points[k].x <= c.maxX);
          ASSERT_TRUE(c.points[k].y >= c.minY && c.points[k].y <= c.maxY);
          ASSERT_NE(0, before[static_cast<size_t>(c.points[k].y) * w + c.points[k].x]);
          pointSum += static_cast<uint64_t>(c.points[k].x * 7 + c.points[k].y * 13 + k);
        }
      }
    }
    EXPECT_EQ(counted, store.s.pointCount);
    outerTotal += store.s.outerCount;
    innerTotal += store.s.innerCount;
  }
  EXPECT_EQ(kRandomMaskTotals[0], outerTotal);
  EXPECT_EQ(kRandomMaskTotals[1], innerTotal);
  EXPECT_EQ(kRandomMaskPointSum, pointSum);
}

}  // namespace
