// The photo-gray working-copy analysis on hand-built copies: Initial's padding rows, border
// cleaning, main levels and histogram smoothing, CheckEdge with and without SetCrop, and the
// corner measures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PGheader.h"
#include "PixtrelTestUtil.h"

namespace {

// A w x h copy of one level.
struct Copy {
  uint32_t w, h;
  std::vector<uint8_t> px;
  Copy(uint32_t width, uint32_t height, uint8_t level)
      : w(width), h(height), px(size_t{width} * height, level) {}
  uint8_t& at(uint32_t y, uint32_t x) { return px[size_t{y} * w + x]; }
};

struct Analysis {
  PGLevels lv;
  uint32_t nr[256];
  uint8_t table[256];
};

Analysis Analyse(Copy& c, int32_t option, PGLevels start = PGLevels()) {
  Analysis a{start, {}, {}};
  memset(a.table, 7, sizeof a.table);
  Initial(a.table, a.nr, c.px.data(), c.w, c.h, &a.lv.top, &a.lv.top_highlight, &a.lv.LevelBeg,
          &a.lv.LevelEnd, &a.lv.OriTopHigh, &a.lv.OriTop, &a.lv.insert_h, option);
  return a;
}

// A copy with levels that change along every row, so that no row is uniform.
Copy Varied(uint32_t w, uint32_t h) {
  Copy c(w, h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) c.at(y, x) = static_cast<uint8_t>(100 + (x + y) % 20 * 5);
  return c;
}

TEST(Initial, ABlackPaddingBandIsCountedAndWhitened) {
  Copy c = Varied(40, 30);
  for (uint32_t y = 25; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) c.at(y, x) = 0;
  const Analysis a = Analyse(c, 0);
  EXPECT_EQ(5u, a.lv.insert_h);
  for (uint32_t y = 25; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) ASSERT_EQ(255, c.at(y, x)) << y << "," << x;
  EXPECT_EQ(100, a.lv.LevelBeg);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(i, a.table[i]);
}

TEST(Initial, AUniformCopyIsAllPaddingAndLeavesAnEmptyHistogram) {
  for (const uint8_t level : {0, 90, 249}) {
    Copy c(30, 20, level);
    const Analysis a = Analyse(c, 0);
    EXPECT_EQ(20u, a.lv.insert_h) << int{level};
    EXPECT_EQ(std::vector<uint8_t>(600, 255), c.px) << int{level};
    EXPECT_EQ(0, a.lv.LevelBeg);
    EXPECT_EQ(255, a.lv.LevelEnd);
    EXPECT_EQ(0, a.lv.top);
    EXPECT_EQ(255, a.lv.top_highlight);
    for (uint32_t n : a.nr) ASSERT_EQ(0u, n);
  }
}

TEST(Initial, MainLevels) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, int>> pixels;  // level, count (the rest of the copy is 255)
    uint8_t LevelBeg, LevelEnd, top, topHighlight;
  } cases[] = {
      // Level 0 is not counted, so LevelBeg is the first level from 1 up.
      {"lowest level 0", {{0, 30}, {60, 5}, {200, 8}, {220, 1}}, 60, 220, 200, 200},
      // Without a level above 128, top_highlight keeps 255 and LevelEnd becomes 255.
      {"no level above 128", {{60, 9}, {100, 5}, {128, 2}}, 60, 255, 60, 255},
      // LevelEnd: the highest counted level above the first counted one over 128; ties go low.
      {"ties", {{140, 6}, {70, 6}, {230, 6}, {180, 3}}, 70, 230, 70, 140},
  };
  for (const Case& k : cases) {
    Copy c(10, 10, 255);
    size_t at = 0;
    for (auto [level, n] : k.pixels)
      for (int i = 0; i < n; ++i) c.px[at++] = level;
    const Analysis a = Analyse(c, 1);  // a re-analysis: no cleaning, so the levels stay as set
    EXPECT_EQ(k.LevelBeg, a.lv.LevelBeg) << k.what;
    EXPECT_EQ(k.LevelEnd, a.lv.LevelEnd) << k.what;
    EXPECT_EQ(k.top, a.lv.top) << k.what;
    EXPECT_EQ(k.top, a.lv.OriTop) << k.what;
    EXPECT_EQ(k.topHighlight, a.lv.top_highlight) << k.what;
  }
}

TEST(Initial, SmoothsTheHistogramInPlaceFromLevelZeroUp) {
  // 10 pixels of level 1, 8 of 100, 4 of 102 and 6 of 254; the rest 255 (not counted).
  Copy c(10, 5, 255);
  size_t at = 0;
  for (auto [level, n] : {std::pair<uint8_t, int>{1, 10}, {100, 8}, {102, 4}, {254, 6}})
    for (int i = 0; i < n; ++i) c.px[at++] = level;
  const Analysis a = Analyse(c, 1);
  // nr[0]: empty, so nr[1] / 2 = 5, then (5 + 10) / 2. An empty level takes the mean of its
  // smoothed lower and its upper neighbour before its own halving with the upper neighbour.
  const std::vector<std::pair<int, uint32_t>> expected = {{0, 7},   {1, 5},   {2, 1},   {3, 0},   {98, 0},
                                                          {99, 6},  {100, 4}, {101, 4}, {102, 2}, {103, 0},
                                                          {253, 4}, {254, 3}, {255, 1}};
  for (auto [level, n] : expected) EXPECT_EQ(n, a.nr[level]) << level;
}

TEST(Initial, ABrightFramelessCopyHasItsDarkPixelsNearTheSidesWhitened) {
  struct Dot {
    uint32_t y, x;
    uint8_t level;
    bool whitened;
  } dots[] = {
      {9, 30, 20, true},   {10, 30, 20, false}, {30, 9, 20, true},   {30, 10, 20, false}, {50, 30, 30, true},
      {49, 30, 20, false}, {30, 50, 20, true},  {30, 49, 20, false}, {0, 30, 31, false},  {5, 5, 0, true},
  };
  Copy c(60, 60, 200);
  c.px[c.px.size() - 12] = 201;  // no padding rows
  for (const Dot& d : dots) c.at(d.y, d.x) = d.level;
  Analyse(c, 0);
  for (const Dot& d : dots) EXPECT_EQ(d.whitened ? 255 : d.level, c.at(d.y, d.x)) << d.y << "," << d.x;
}

TEST(Initial, AnEmptyProfileIsReadAsOneEntryOfZero) {
  // 2997 x 3: the row profiles have no entry (3 / 4 = 0); clean under the sanitizers.
  Copy c(2997, 3, 0);
  for (uint32_t y = 0; y < c.h; ++y)
    for (uint32_t x = 0; x < c.w; ++x) c.at(y, x) = static_cast<uint8_t>(40 + (x + y) % 100);
  const Analysis a = Analyse(c, 0);
  EXPECT_EQ(0u, a.lv.insert_h);
  uint32_t top = 9, down = 9, left = 9, right = 9;
  uint8_t main = 0, marked = 0;
  EXPECT_EQ(1, CheckEdge(c.px.data(), c.h, c.w, &top, &down, &left, &right, &main, &marked));
  EXPECT_EQ(0u, top);
  EXPECT_EQ(0u, down);
}

// A copy of level 200 inside a frame of level 20, `frame` pixels deep.
Copy Framed(uint32_t side, uint32_t frame) {
  Copy c(side, side, 200);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x)
      if (y < frame || x < frame || y >= side - frame || x >= side - frame) c.at(y, x) = 20;
  return c;
}

struct Edges {
  uint32_t top, down, left, right;
  uint8_t main, marked;
};
Edges MeasureEdges(const Copy& c) {
  Edges e{9, 9, 9, 9, 0, 0};
  CheckEdge(c.px.data(), c.h, c.w, &e.top, &e.down, &e.left, &e.right, &e.main, &e.marked);
  return e;
}

TEST(CheckEdge, AFrameIsMeasuredUnlessCropIsSet) {
  const Copy c = Framed(80, 5);
  Edges e = MeasureEdges(c);
  EXPECT_EQ(5u, e.top);
  EXPECT_EQ(5u, e.down);
  EXPECT_EQ(5u, e.left);
  EXPECT_EQ(5u, e.right);
  EXPECT_EQ(200, e.main);
  EXPECT_EQ(20, e.marked);
  SetCrop(1);
  e = MeasureEdges(c);
  EXPECT_EQ(0u, e.top + e.down + e.left + e.right);
  EXPECT_EQ(20, e.marked);
  SetCrop(0);
  e = MeasureEdges(c);
  EXPECT_EQ(20u, e.top + e.down + e.left + e.right);
}

TEST(CheckEdge, WithCropSetOnlyTheFirstAndLastRowAndColumnAreCleaned) {
  for (const int crop : {0, 1}) {
    Copy c(60, 60, 200);
    c.px[c.px.size() - 12] = 201;
    c.at(1, 30) = c.at(30, 1) = c.at(58, 30) = c.at(30, 58) = 20;
    c.at(0, 30) = c.at(30, 0) = c.at(59, 30) = c.at(30, 59) = 20;
    SetCrop(crop);
    Analyse(c, 0);
    SetCrop(0);
    for (auto [y, x] : {std::pair<int, int>{0, 30}, {30, 0}, {59, 30}, {30, 59}})
      EXPECT_EQ(255, c.at(y, x)) << crop;
    for (auto [y, x] : {std::pair<int, int>{1, 30}, {30, 1}, {58, 30}, {30, 58}})
      EXPECT_EQ(crop ? 20 : 255, c.at(y, x)) << crop << " " << y << "," << x;
  }
}

TEST(CheckEdge, WithoutItsProfileBlockItReportsNoBorder) {
  const Copy c = Framed(80, 5);
  ScopedAllocHooks hooks;
  hooks.counts().failOnly = 1;
  const Edges e = MeasureEdges(c);
  EXPECT_EQ(0u, e.top + e.down + e.left + e.right);
  EXPECT_EQ(1, hooks.counts().allocs);
  EXPECT_EQ(0, hooks.counts().frees);
}

TEST(CutCorner, MeasuresWhiteCornersAndCutCornerBlackBlackOnesWithoutChangingTheCopy) {
  TempDir dir;
  Copy c(20, 10, 100);
  for (uint32_t x = 0; x < 4; ++x) c.at(0, x) = 255;  // top-left: 4 along the row, 3 down
  for (uint32_t y = 0; y < 3; ++y) c.at(y, 0) = 255;
  c.at(9, 19) = c.at(9, 18) = c.at(8, 19) = c.at(7, 19) = c.at(6, 19) = c.at(5, 19) =
      255;         // bottom-right: 2, 5
  c.at(9, 0) = 0;  // bottom-left, black: 1, 1
  const std::vector<uint8_t> before = c.px;
  uint32_t corner[4][2];
  {
    ScopedDebug debug(10, dir.path());
    EXPECT_EQ(2, CutCorner(c.px.data(), corner, c.h, c.w));
  }
  const uint32_t white[4][2] = {{4, 3}, {0, 0}, {0, 0}, {2, 5}};
  EXPECT_EQ(0, memcmp(white, corner, sizeof white));
  const std::string log = ReadFileText(dir.file("DebugLog.Log"));
  EXPECT_NE(std::string::npos, log.find("Corner A:"));
  EXPECT_NE(std::string::npos, log.find("Corner D:"));
  EXPECT_EQ(std::string::npos, log.find("Corner B:"));
  EXPECT_NE(std::string::npos,
            log.find("Corner[0][0]= 4\tCorner[1][0]= 0\tCorner[2][0]= 0\tCorner[3][0]= 2"));
  EXPECT_NE(std::string::npos,
            log.find("Corner[0][1]= 3\tCorner[1][1]= 0\tCorner[2][1]= 0\tCorner[3][1]= 5"));

  EXPECT_EQ(1, CutCornerBlack(c.px.data(), corner, c.h, c.w));
  const uint32_t black[4][2] = {{0, 0}, {0, 0}, {1, 1}, {0, 0}};
  EXPECT_EQ(0, memcmp(black, corner, sizeof black));
  EXPECT_EQ(before, c.px);

  Copy gray(20, 10, 100);
  EXPECT_EQ(0, CutCorner(gray.px.data(), corner, gray.h, gray.w));
  EXPECT_EQ(0, CutCornerBlack(gray.px.data(), corner, gray.h, gray.w));
}

}  // namespace
