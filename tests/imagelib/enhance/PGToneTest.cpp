// The photo-gray tone curves on crafted histograms (auto_level, highlight_up) and the text check
// on hand-built copies (CheckWord).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "PGheader.h"
#include "PixtrelTestUtil.h"

namespace {

using Histogram = std::array<uint32_t, 256>;
using Table = std::array<uint8_t, 256>;

Table Identity() {
  Table t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}

// Levels from..to, each holding n.
Histogram Flat(int from, int to, uint32_t n) {
  Histogram nr{};
  for (int k = from; k <= to; ++k) nr[k] = n;
  return nr;
}

struct Levels {
  Table table;
  Histogram nr;
};
Levels AutoLevel(Histogram nr, uint32_t S, uint8_t top, int32_t option, Table table = Identity(),
                 uint8_t topHighlight = 150, uint8_t oriTop = 50, uint8_t oriTopHigh = 150) {
  auto_level(S, table.data(), nr.data(), oriTop, oriTopHigh, top, topHighlight, option, 0);
  return {table, nr};
}

TEST(AutoLevel, TopTenChangesNothingAndElevenWorks) {
  const Histogram nr = Flat(20, 200, 1000);
  const Levels ten = AutoLevel(nr, 100000, 10, 2);
  EXPECT_EQ(Identity(), ten.table);
  EXPECT_EQ(nr, ten.nr);
  const Levels eleven = AutoLevel(nr, 100000, 11, 2);
  EXPECT_NE(Identity(), eleven.table);
}

TEST(AutoLevel, TheFullStretchOfTheTwentyToTwoHundredExample) {
  // OriBeg 20, OriEnd 202 (one above the first empty level); the refinement keeps B at 20 and
  // moves W to 200.
  const Levels l = AutoLevel(Flat(20, 200, 1000), 100000, 100, 2);
  EXPECT_EQ(0, l.table[20]);
  EXPECT_EQ(0, l.table[5]);
  EXPECT_EQ(1, l.table[21]);  // 255 / 180
  EXPECT_EQ(127, l.table[110]);
  EXPECT_EQ(253, l.table[199]);
  EXPECT_EQ(255, l.table[200]);
  EXPECT_EQ(255, l.table[230]);
  // The counts moved with the table: 20 and below to 0, 200 and above to 255.
  EXPECT_EQ(1000u, l.nr[0]);
  EXPECT_EQ(1000u, l.nr[127]);
  EXPECT_EQ(1000u, l.nr[255]);
  uint32_t all = 0;
  for (uint32_t n : l.nr) all += n;
  EXPECT_EQ(181000u, all);
}

TEST(AutoLevel, Options) {
  struct Case {
    const char* what;
    Histogram nr;
    uint8_t top;
    int32_t option;
    std::vector<std::pair<int, int>> entries;  // index, value; empty: the table stays the identity
  } cases[] = {
      // Option 0 with a span of 99 or less never passes its guard; option 2 stretches the same.
      {"option 0, span 92", Flat(100, 190, 1000), 100, 0, {}},
      {"option 2, span 92", Flat(100, 190, 1000), 100, 2, {{100, 0}, {145, 127}, {190, 255}}},
      // Option 0 with a span above 99 and both ends well filled: the full stretch.
      {"option 0, span 182", Flat(20, 200, 1000), 100, 0, {{20, 0}, {110, 127}, {200, 255}}},
      // Option 1: a range of 62 or less is narrow.
      {"option 1, narrow", Flat(100, 160, 1000), 100, 1, {}},
      // Option 1, W' - OriBeg <= 169: the dark end only, B 20 and W 152; 86 -> 66 x 152 / 132.
      {"option 1, dark end",
       Flat(20, 150, 1000),
       100,
       1,
       {{20, 0}, {86, 76}, {151, 150}, {152, 152}, {200, 200}}},
      // Option 1, a wide range whose ends are well filled: refinement and the full stretch.
      {"option 1, full", Flat(10, 220, 1000), 100, 1, {{10, 0}, {115, 127}, {220, 255}}},
      // A negative option starts the black count at -option: B stays at OriBeg 20 (with a count
      // from 0 it would move 30 levels up); then the dark end with W = OriEnd 202.
      {"option -500", Flat(20, 200, 10), 100, -500, {{20, 0}, {110, 99}, {202, 202}}},
      {"option -1", Flat(20, 200, 10), 100, -1, {{50, 0}, {110, 79}, {202, 202}}},
      {"option 3", Flat(20, 200, 1000), 100, 3, {}},
  };
  for (const Case& c : cases) {
    const Levels l = AutoLevel(c.nr, 100000, c.top, c.option);
    if (c.entries.empty()) {
      EXPECT_EQ(Identity(), l.table) << c.what;
      EXPECT_EQ(c.nr, l.nr) << c.what;
    }
    for (auto [i, v] : c.entries) EXPECT_EQ(v, l.table[i]) << c.what << " at " << i;
  }
}

TEST(AutoLevel, TheHistogramMoveLetsTheLaterLevelWin) {
  Histogram nr = Flat(20, 200, 1000);
  nr[101] = 777;
  Table table = Identity();
  table[101] = 100;  // levels 100 and 101 already share an entry
  const Levels l = AutoLevel(nr, 100000, 100, 2, table);
  EXPECT_EQ(l.table[100], l.table[101]);
  EXPECT_EQ(777u, l.nr[l.table[100]]);
}

TEST(HighlightUp, OptionZeroLiftsAtTheLevel) {
  Histogram nr{};
  nr[100] = 7, nr[200] = 3, nr[230] = 5, nr[255] = 2;
  Table table = Identity();
  highlight_up(table.data(), nr.data(), 200, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(i <= 200 ? i + 55 : 255, table[i]) << i;
  Histogram expected{};
  expected[155] = 7, expected[255] = 10;
  EXPECT_EQ(expected, nr);
}

// A histogram with a valley at 200 of count `valleyCount` between five falling and five rising
// levels, and nr[150] = 10000, so that the floor of option 1 at level 150 is 100.
Histogram Valley(uint32_t valleyCount) {
  Histogram nr{};
  nr[150] = 10000;
  const uint32_t around[] = {700, 600, 500, 400, 300, 200};  // levels 194-199, and mirrored 206-201
  for (int d = 0; d < 6; ++d) nr[194 + d] = around[d], nr[206 - d] = around[d];
  nr[200] = valleyCount;
  return nr;
}

TEST(HighlightUp, OptionOneLiftsAtAValleyAboveTheLevel) {
  struct Case {
    uint32_t valleyCount;
    int split;                         // 0: no valley
  } cases[] = {{101, 200}, {100, 0}};  // a count equal to the floor is in no class
  for (const Case& c : cases) {
    Histogram nr = Valley(c.valleyCount);
    const Histogram before = nr;
    Table table = Identity();
    highlight_up(table.data(), nr.data(), 150, 1);
    if (!c.split) {
      EXPECT_EQ(Identity(), table) << c.valleyCount;
      EXPECT_EQ(before, nr) << c.valleyCount;
      continue;
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i <= 200 ? i + 55 : 255, table[i]) << i;
    EXPECT_EQ(10000u, nr[205]);
    EXPECT_EQ(700u, nr[249]);  // level 194
    uint32_t high = 0;
    for (int i = 200; i < 256; ++i) high += before[i];
    EXPECT_EQ(high, nr[255]);
  }
}

TEST(HighlightUp, OtherOptionsChangeNoEntry) {
  Histogram nr{};
  nr[100] = 7, nr[220] = 3;
  Table table = Identity();
  highlight_up(table.data(), nr.data(), 200, 5);
  EXPECT_EQ(Identity(), table);
  EXPECT_EQ(7u, nr[100]);
  EXPECT_EQ(3u, nr[255]);  // the split level is the level passed
}

// ---- CheckWord ----

struct Page {
  uint32_t w, h;
  std::vector<uint8_t> px;
  Page(uint32_t width, uint32_t height, uint8_t level)
      : w(width), h(height), px(size_t{width} * height, level) {}
  // Ink of `ink` in the rows [y0, y1) and columns [x0, x1): every pixel but those of each
  // `period`-th column, which keep the page's level.
  void Ink(uint32_t y0, uint32_t y1, uint32_t x0, uint32_t x1, uint8_t ink, uint32_t period = 16) {
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x)
        if (x % period) px[size_t{y} * w + x] = ink;
  }
  int32_t Check(uint32_t insert_h = 0, uint8_t level = 250) const {
    return CheckWord(px.data(), w, h, insert_h, level, 0);
  }
};

TEST(CheckWord, UniformAndPureBlackPagesHoldNoText) {
  EXPECT_EQ(0, Page(300, 300, 128).Check());
  Page black(300, 300, 250);
  black.Ink(60, 240, 40, 260, 0, 4);  // pure black text counts as background
  EXPECT_EQ(0, black.Check());
  Page gray = black;
  for (uint8_t& v : gray.px) v = v == 0 ? 60 : v;  // the same text, dark gray
  EXPECT_EQ(1, gray.Check());
}

TEST(CheckWord, MidPageTextEndsTheCheckEarly) {
  TempDir dir;
  Page p(300, 300, 250);
  p.Ink(100, 200, 40, 260, 60, 4);
  {
    ScopedDebug debug(10, dir.path());
    EXPECT_EQ(1, p.Check());
  }
  const std::string log = ReadFileText(dir.file("DebugLog.Log"));
  EXPECT_NE(std::string::npos, log.find("out(text at block row"));
  EXPECT_EQ(std::string::npos, log.find("sum="));  // the final tally was never reached
}

TEST(CheckWord, TextInTheOuterNinthsOnlyNeedsTwentyTimesT1) {
  // 2400 x 2400: blocks of 16, ninths of 266 rows, T1 = 48000. Ink in the top 256 rows alone
  // weighs about 577000 (over T1, but never inner); with the bottom 256 rows as well, over
  // 20 x T1 = 960000.
  Page p(2400, 2400, 250);
  p.Ink(0, 256, 0, 2400, 50);
  EXPECT_EQ(0, p.Check());
  p.Ink(2144, 2400, 0, 2400, 50);
  EXPECT_EQ(1, p.Check());
}

TEST(CheckWord, PaddingRowsMoveTheOuterBands) {
  // Ink in rows 180-199, inner columns: counted as text from h = 300; with 90 padding rows those
  // rows lie in the outer ninth of the 210 rows above the padding and weigh 1 a pixel.
  Page p(300, 300, 250);
  p.Ink(180, 200, 40, 260, 60, 16);
  EXPECT_EQ(1, p.Check(0));
  EXPECT_EQ(0, p.Check(90));
}

TEST(CheckWord, EitherBufferMissingGivesMinusOne) {
  Page p(300, 300, 250);
  p.Ink(100, 200, 40, 260, 60, 4);
  for (const int fail : {1, 2}) {
    ScopedAllocHooks hooks;
    hooks.counts().failOnly = fail;
    EXPECT_EQ(-1, p.Check()) << fail;
    EXPECT_EQ(fail, hooks.counts().allocs);
    EXPECT_EQ(fail - 1, hooks.counts().frees);
  }
}

}  // namespace
