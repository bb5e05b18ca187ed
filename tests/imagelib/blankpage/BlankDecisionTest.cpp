// The histogram method's last stage: the information points, the clean-peak test, the level
// path, the normal path's counts, speck removal and regions, and the shadow code of the region
// test on the input page; on states, copies and InfoMap neighbourhoods made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BlankTestUtil.h"

namespace {

// Each test builds a fresh HandState per case, because the functions under test write their labels
// and regions back into it, and a second run on the same state would start from those results.
class BlankDecision : public BlankTest {
 protected:
  // A light copy (200) of 100 x 80 at scale 1 on the normal path; the input page is the copy.
  void NormalPath(HandState& h) {
    // Extreme and InfoCap are left as HandState made them. A test that needs Extreme sets it after
    // this call.
    h.st.nMaxHistIndex = 200, h.st.PaperLevel = 200, h.st.NumOfPeak = 1;
    h.st.DiffTH = 40, h.st.EdgeTH = 30, h.st.AreaTH = 0, h.st.AreaTHFlag = 1;
    h.st.MinWidth = 1, h.st.Width10mm = 19, h.st.W_dif8 = 10, h.st.H_dif8 = 5, h.st.PixelStep = 1;
  }
  // The normal path with the points given (InfoMap 0 at each, 255 elsewhere) and NumInfo.
  int32_t Normal(HandState& h, const std::vector<uint8_t>& page,
                 const std::vector<std::pair<int, int>>& points, int32_t NumInfo, double TH,
                 std::vector<uint8_t>* InfoMap, std::string* log) {
    // NumInfo is passed apart from the points, so a case can claim 3001 points while only 300 are
    // placed. The map must have nSize bytes, since a point is found at Y * new_width3 + X.
    InfoMap->assign(static_cast<size_t>(h.st.nSize), 255);
    for (size_t i = 0; i < points.size(); ++i) {
      h.st.InfoPoints[i].X = points[i].first, h.st.InfoPoints[i].Y = points[i].second;
      (*InfoMap)[static_cast<size_t>(points[i].second) * h.st.new_width3 + points[i].first] = 0;
    }
    BPInfoMarks marks;
    marks.NumInfo = NumInfo;
    ni = BlankNi(2, h.st.new_width3, h.st.new_height3, 50);
    // One test runs several cases in the same folder, so it is cleared first. Otherwise a log line
    // left by an earlier case could satisfy a later check.
    ClearFolder();
    ScopedDebug debug(9, dir.path());
    const int32_t r = bpNormalPathDecision(
        {page.data(), h.st.new_width3, h.st.new_width3, h.st.new_height3, 50, kBPModeGray, TH, &ni}, &h.st,
        marks, InfoMap->data());
    *log = Log();
    return r;
  }
  // n points at least 4 apart from each other, in the inner part of the copy, from (x0, y0).
  static std::vector<std::pair<int, int>> Scattered(int n, int x0 = 8, int y0 = 8, int x1 = 92) {
    // The points fill rows of x1 - x0 columns, 4 apart, then move down 4. With the default width
    // of 84 a row takes 21 points, so point 21 is at (8, 12) and point 299 at (28, 64). Nothing
    // limits y, so a much larger n would leave the 80-row copy.
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < n; ++i) p.push_back({x0 + (i * 4) % (x1 - x0), y0 + 4 * ((i * 4) / (x1 - x0))});
    return p;
  }
  // The input record keeps the address of this member, so it has to stay alive and unchanged until
  // the decision returns.
  NIDATA ni;
};

// The cases stand on both sides of each limit. Without Extreme, grouping starts at 15 points and
// anything over 3000 gives 0 at once. With Extreme only the count decides, and the limit falls as
// TH grows: 100 points still pass at TH 10, 50 at TH 11 and 20, and 20 at TH 31.
TEST_F(BlankDecision, NormalPathDecidesByCount) {
  struct Case {
    const char* name;
    bool extreme;
    double TH;
    int32_t NumInfo;
    int32_t result;
    bool grouped;
  };
  const Case cases[] = {
      {"14 points", false, 10, 14, 1, false},
      {"15 points are grouped", false, 10, 15, 1, true},
      {"InfoCap + 1", false, 10, 3001, 0, false},
      {"InfoCap", false, 10, 3000, 1, true},
      {"Extreme, TH 20, 50 points", true, 20, 50, 1, false},
      {"Extreme, TH 20, 51 points", true, 20, 51, 0, false},
      {"Extreme, TH 10, 100 points", true, 10, 100, 1, false},
      {"Extreme, TH 11, 51 points", true, 11, 51, 0, false},
      {"Extreme, TH 31, 20 points", true, 31, 20, 1, false},
      {"Extreme, TH 31, 21 points", true, 31, 21, 0, false},
  };
  const std::vector<uint8_t> page(100 * 80, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(100, 80, 200);
    NormalPath(h);
    h.st.Extreme = c.extreme;
    std::vector<uint8_t> InfoMap;
    std::string log;
    // Isolated points: each is a speck.
    EXPECT_EQ(c.result,
              Normal(h, page, Scattered(std::min(c.NumInfo, 300)), c.NumInfo, c.TH, &InfoMap, &log));
    // The result is 1 for both 14 and 15 points, so only this log line shows whether grouping ran.
    // Its value is 0 because every isolated point is dropped before it can open a region.
    EXPECT_EQ(c.grouped, Contains(log, "InfoDataClassNumMax = 0\t\n")) << log;
    EXPECT_TRUE(Contains(log, "NumInfo = " + std::to_string(c.NumInfo) + "\t\n")) << log;
  }
}

// A point needs three of its eight neighbours at 0 to survive; with two it is still a speck. All
// cases return 1, since the largest region stays far below 15, so the proof lies in the map and
// the region count.
TEST_F(BlankDecision, SpeckRemovalByTheEightNeighbours) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> zeros;  // neighbours of (20, 20) at 0
    bool dropped;
  };
  const Case cases[] = {
      {"alone", {}, true},
      {"one zero beside", {{21, 20}}, true},
      {"two zeros beside", {{21, 20}, {20, 21}}, true},
      {"three zeros beside", {{21, 20}, {20, 21}, {21, 21}}, false},
  };
  const std::vector<uint8_t> page(100 * 80, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(100, 80, 200);
    NormalPath(h);
    // (20, 20) first, then 14 isolated points far from it.
    std::vector<std::pair<int, int>> points = {{20, 20}};
    // These 14 points bring the total to 15, the smallest count that is grouped. With fewer, speck
    // removal would not run at all.
    for (const auto& p : Scattered(14, 40, 40, 90)) points.push_back(p);
    // The neighbours at 0 are marks of InfoMap only, not stored points.
    std::vector<uint8_t> map(static_cast<size_t>(h.st.nSize), 255);
    for (size_t i = 0; i < points.size(); ++i) {
      h.st.InfoPoints[i].X = points[i].first, h.st.InfoPoints[i].Y = points[i].second;
      map[static_cast<size_t>(points[i].second) * 100 + points[i].first] = 0;
    }
    // This is why the test fills its own map instead of using Normal, which marks only the stored
    // points.
    for (const auto& z : c.zeros) map[static_cast<size_t>(z.second) * 100 + z.first] = 0;
    BPInfoMarks marks;
    marks.NumInfo = 15;
    ni = BlankNi(2, 100, 80, 50);
    EXPECT_EQ(1, bpNormalPathDecision({page.data(), 100, 100, 80, 50, kBPModeGray, 10, &ni}, &h.st, marks,
                                      map.data()));
    const auto at = [&map](int x, int y) { return int(map[static_cast<size_t>(y) * 100 + x]); };
    if (c.dropped) {
      // A drop clears the whole 3 x 3 square, including neighbours at 0 that were never stored as
      // points.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) EXPECT_EQ(255, at(20 + dx, 20 + dy)) << dx << "," << dy;
    } else {
      EXPECT_EQ(30, at(20, 20)) << "joined region 1";
      EXPECT_EQ(2, h.st.InfoRegions[1].Count) << "the first point kept is counted twice";
      // Only stored points receive a region label, so the bare marks around a kept point stay 0.
      for (const auto& z : c.zeros) EXPECT_EQ(0, at(z.first, z.second));
    }
  }
}

// A cluster of n points in a 7 x 2 block at (40, 40) and isolated points beside it, on an input
// page of fine texture: the cluster's region reaches n + 1 points (its first point counts twice).
TEST_F(BlankDecision, LargestRegionOf15IsTestedOnTheInputPage) {
  std::vector<uint8_t> textured(100 * 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) textured[static_cast<size_t>(y) * 100 + x] = ((x + y) % 2) ? 180 : 80;
  const std::vector<uint8_t> plain(100 * 80, 200);
  struct Case {
    int points;
    const std::vector<uint8_t>* page;
    int32_t result;
  };
  // The first two cases share the textured page and differ by one point: 13 points make a region
  // of 14, which is not tested and gives 1, while 14 make 15 and the texture gives 0. The third
  // keeps the region of 15 but has a flat page, so the page content alone turns the result back to
  // 1.
  for (const Case& c : {Case{13, &textured, 1}, Case{14, &textured, 0}, Case{14, &plain, 1}}) {
    SCOPED_TRACE(c.points);
    HandState h(100, 80, 200);
    NormalPath(h);
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < c.points; ++i) points.push_back({40 + i % 7, 40 + i / 7});
    // Without these six points the 14-point cluster would stay under the 15 points needed for
    // grouping, and its region would never be formed.
    for (const auto& p : Scattered(6, 8, 8, 92)) points.push_back(p);
    std::vector<uint8_t> InfoMap;
    std::string log;
    EXPECT_EQ(c.result, Normal(h, *c.page, points, static_cast<int32_t>(points.size()), 10, &InfoMap, &log));
    EXPECT_TRUE(Contains(log, "InfoDataClassNumMax = " + std::to_string(c.points + 1) + "\t\n")) << log;
  }
}

TEST_F(BlankDecision, LevelPathStretchesFromItsReferenceLevel) {
  struct Case {
    int32_t nMaxHistIndex;
    int32_t lastBlack;  // values up to it become 0, the others 255
  };
  // The cut does not move steadily with nMaxHistIndex: 10 gives 43, 11 drops to 0 and 60 gives 43
  // again. The pair 10 and 11 holds the edge between two ways of choosing the reference level.
  for (const Case& c : {Case{5, 43}, Case{10, 43}, Case{11, 0}, Case{60, 43}, Case{99, 77}}) {
    SCOPED_TRACE(c.nMaxHistIndex);
    HandState h(256, 20, 200);
    for (int x = 0; x < 256; ++x) h.S(x, 0) = static_cast<uint8_t>(x);  // row 0: outside the inner part
    h.st.nMaxHistIndex = c.nMaxHistIndex, h.st.DiffTH = 40, h.st.EdgeTH = 30;
    std::vector<uint8_t> level(static_cast<size_t>(h.st.nSize), 0);
    BPInfoMarks marks;
    EXPECT_EQ(1, bpLevelPathDecision(&h.st, marks, level.data()));
    // The copy is 256 wide and row 0 holds the values 0 to 255 in order, so level[v] is the output
    // for input value v.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(v <= c.lastBlack ? 0 : 255, level[static_cast<size_t>(v)]) << v;
  }
}

TEST_F(BlankDecision, LevelPathDecisions) {
  struct Case {
    const char* name;
    bool extreme;
    int32_t NumInfo;
    int shape;  // 0 plain, 1 a dark checker patch, 2 a dark vertical line
    int32_t result;
  };
  const Case cases[] = {
      {"Extreme, 20 points", true, 20, 0, 1}, {"Extreme, 21 points", true, 21, 0, 0},
      {"14 points", false, 14, 0, 1},         {"InfoCap + 1 points", false, 3001, 0, 0},
      {"a patch of bars", false, 0, 1, 0},    {"one dark line", false, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(100, 80, 200);
    // With these values the stretch cuts after 43, as in the test above, so ink at 10 becomes 0
    // and paper at 200 becomes 255. The two shape cases start with no points, so their result
    // comes from the stretched copy alone.
    h.st.nMaxHistIndex = 5, h.st.DiffTH = 40, h.st.EdgeTH = 30, h.st.Extreme = c.extreme;
    h.st.W_dif8 = 10, h.st.H_dif8 = 5;
    // Bars 3 pixels wide, like strokes of text: the points (the last pixel of each run) take
    // their region's label in LevelImage and the bars between them keep 0 and 255.
    if (c.shape == 1)
      for (int y = 30; y < 40; ++y)
        for (int x = 30; x < 48; ++x) h.S(x, y) = ((x - 30) / 3 % 2) ? 200 : 10;
    if (c.shape == 2) h.Fill(50, 20, 51, 60, 10);
    std::vector<uint8_t> level(static_cast<size_t>(h.st.nSize), 0);
    BPInfoMarks marks;
    marks.NumInfo = c.NumInfo;
    // Up to 3001 entries are filled because the table is used up to and including index InfoCap.
    for (int32_t i = 0; i < std::min(c.NumInfo, 3001); ++i)
      h.st.InfoPoints[i] = {0, 10 + i % 80, 10 + i / 80 % 60, 0, 0, 0, 0};
    EXPECT_EQ(c.result, bpLevelPathDecision(&h.st, marks, level.data()));
  }
}

// A step must be greater than DiffTH, so 60 marks and 50 does not. Outside Extreme a pixel is
// marked at most once even if it differs both sideways and downwards, which makes 3 marks around
// the spot instead of 4, and a pair with white is ignored. At DiffTH -1 even equal neighbours
// pass, giving 8 x 8 = 64.
TEST_F(BlankDecision, MarksWhereNeighboursDiffer) {
  struct Case {
    const char* name;
    bool extreme;
    int32_t DiffTH;
    uint8_t fill, spot;
    int32_t marks;
  };
  // An 8 x 8 inner part (Margin 6 of a 20 x 20 copy) with the spot at (10, 10).
  const Case cases[] = {
      {"a step of 60: left and right pairs, the pair above", false, 50, 100, 160, 3},
      {"Extreme: the spot's pair below as well", true, 50, 100, 160, 4},
      {"a step of 50", false, 50, 100, 150, 0},
      {"beside white", false, 50, 100, 255, 0},
      {"DiffTH -1: every inner pixel once", false, -1, 100, 100, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(20, 20, c.fill);
    h.S(10, 10) = c.spot;
    h.st.Extreme = c.extreme, h.st.DiffTH = c.DiffTH;
    std::vector<uint8_t> InfoMap(400, 7);
    BPInfoMarks marks;
    bpMarkInformation(&h.st, InfoMap.data(), &marks);
    EXPECT_EQ(c.marks, marks.NumInfo);
    EXPECT_EQ(7, InfoMap[399]) << "the last pixel is not touched";
    // The histogram counts each inner pixel once, white included: 63 of the fill and 1 spot. When
    // both have the same value the two lookups read the same 64, so one is taken off.
    EXPECT_EQ(64, marks.InnerHist[c.fill] + marks.InnerHist[c.spot] - (c.fill == c.spot ? 64 : 0));
  }
}

TEST_F(BlankDecision, PointsBeyondInfoCapAreCountedNotStored) {
  struct Case {
    int32_t cap, lastX;
  };
  for (const Case& c : {Case{3000, 190}, Case{5000, 62}}) {
    SCOPED_TRACE(c.cap);
    HandState h(200, 200, 0);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) h.S(x, y) = ((x + y) % 2) ? 255 : 0;
    // Extreme is needed here: it counts both pairs of a pixel and does not skip white, so each
    // pixel of the 0 and 255 checker gives two points.
    h.st.Extreme = true, h.st.DiffTH = 50, h.st.InfoCap = c.cap;
    std::vector<uint8_t> InfoMap(200 * 200, 7);
    BPInfoMarks marks;
    bpMarkInformation(&h.st, InfoMap.data(), &marks);
    EXPECT_EQ(2 * 188 * 188, marks.NumInfo) << "every inner pixel, both ways";
    // Entries 0 ... InfoCap: each pixel twice, the last one once.
    EXPECT_EQ((c.cap + 2) / 2, std::count(InfoMap.begin(), InfoMap.end(), 0));
    // Entry InfoCap belongs to inner pixel InfoCap / 2, in rows of 188 that start at x 6. For 3000
    // that is pixel 1500, or 7 full rows and 184 more, so x is 190; for 5000 it is pixel 2500, 13
    // rows and 56, so x is 62.
    EXPECT_EQ(c.lastX, h.st.InfoPoints[c.cap].X);
  }
}

TEST_F(BlankDecision, RegionTableNeverOverflows) {
  HandState h(100, 80, 200);
  // Regions are numbered from 1 and 0 means that none was joined, so this count puts the last
  // region at the last index of the table.
  int32_t regions = kBPInfoRegionEntries - 1;  // seeds at (0, 0)
  EXPECT_EQ(0, bpJoinRegion(&h.st, &regions, 50, 50, 2)) << "no room for another region";
  EXPECT_EQ(kBPInfoRegionEntries - 1, regions);
  EXPECT_EQ(1, bpJoinRegion(&h.st, &regions, 1, 0, 2)) << "the first near seed takes the point";
  EXPECT_EQ(1, h.st.InfoRegions[1].Count);
  EXPECT_EQ(1, h.st.InfoRegions[1].MaxX);
}

// A clean peak sets NumInfo to 0; otherwise the 3000 points stay. A tail of 29 pixels still passes
// and one of 100 does not, except when the state is classified as dark paper, where the tail is
// ignored.
TEST_F(BlankDecision, CleanPeakTestLooksAtThePapersTail) {
  struct Case {
    const char* name;
    int32_t paperLevel, peaks;
    bool classified;
    int32_t tail;  // pixels at level 30
    int32_t numInfo;
  };
  const Case cases[] = {
      {"light paper, no tail: one clean peak", 200, 1, false, 0, 0},
      {"light paper, a dark tail", 200, 1, false, 100, 3000},
      {"light paper, a tail below 30", 200, 1, false, 29, 0},
      {"paper level not named, a dark tail", 0, 3, false, 100, 3000},
      {"dark paper named", 0, 2, true, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(20, 20, 200);
    h.st.PaperLevel = c.paperLevel, h.st.NumOfPeak = c.peaks, h.st.BinariseByBack = c.classified;
    h.st.FirstPeakLevel = 200;
    BPInfoMarks marks;
    marks.NumInfo = 3000;
    // The peak falls off equally on both sides, 1000, 900, 600, 100, so the symmetry result is 1
    // in every case and only the tail can change the outcome.
    for (int d = -3; d <= 3; ++d) marks.InnerHist[200 + d] = 1000 - 100 * d * d;
    marks.InnerHist[30] = c.tail;
    marks.InnerMode = 200;
    int32_t symmetric = -1;
    bpCleanPeakTest(h.st, 10, &marks, &symmetric);
    EXPECT_EQ(c.numInfo, marks.NumInfo);
    EXPECT_EQ(1, symmetric);
  }
}

TEST_F(BlankDecision, ShadowCodeOfBorderStrips) {
  struct Case {
    const char* name;
    int minX, minY, maxX, maxY;
    int stripX0, stripY0, stripX1, stripY1;  // where the page is 150
    int paper;                               // the page elsewhere
    int32_t E;
  };
  // A 400 x 600 page at 300 dpi (scale 6, Margin 6): 5 mm is 59 pixels, 10 mm 118.
  const Case cases[] = {
      {"left strip", 6, 20, 12, 60, 0, 0, 30, 600, 200, 1},
      {"left strip, inside off the paper level", 6, 20, 12, 60, 0, 0, 30, 600, 215, 0},
      {"left strip without a shadow", 6, 20, 12, 60, 0, 0, 0, 0, 200, 0},
      {"right strip", 53, 20, 59, 60, 380, 0, 400, 600, 200, 1},
      {"top strip", 20, 6, 50, 12, 0, 0, 400, 30, 200, 2},
      {"bottom strip", 20, 93, 50, 99, 0, 580, 400, 600, 200, 2},
      {"a box in the middle", 30, 40, 40, 60, 0, 0, 30, 600, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> page(400 * 600, static_cast<uint8_t>(c.paper));
    for (int y = c.stripY0; y < c.stripY1; ++y)
      for (int x = c.stripX0; x < c.stripX1; ++x) page[static_cast<size_t>(y) * 400 + x] = 150;
    // The copy is the page divided by 6: 400 / 6 = 66 and 600 / 6 = 100. The boxes are in copy
    // pixels, so a box from column 6 starts near input column 36, inside the 59 pixels of 5 mm,
    // while the middle box starts near 180.
    HandState h(66, 100, 200);
    h.st.scale = 6, h.st.Margin = 6, h.st.PaperLevel = 200, h.st.PixelStep = 1, h.st.Width10mm = 118;
    ni = BlankNi(2, 400, 600, 300);
    const BlankPageInput in = {page.data(), 400, 400, 600, 300, kBPModeGray, 10, &ni};
    const BPInfoRecord region = {15, c.minX, c.minY, c.minX, c.minY, c.maxX, c.maxY};
    // Code 1 stands for a left or right strip, 2 for top or bottom and 0 for no shadow. A darker
    // strip is not enough: with the page at 215 instead of the paper level 200 the code is 0.
    EXPECT_EQ(c.E, bpShadowCode(in, h.st, bpRegionInputBox(in, h.st, region)));
  }
}

}  // namespace
