// The colour detector on pages of flat colour regions whose colours and shares are known: the
// labels, records and counts it gives, its merges, limits, finish and failures; the pieces of its
// window refinement; the merge test's border count and the range-overlap test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "BGPDetection.h"
#include "BgpTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

using bgp_test::DetectionPlanes;
using bgp_test::DetectorRun;
using bgp_test::DetectorSettings;
using bgp_test::kCanary;
using bgp_test::LogOf;
using bgp_test::MarginPlane;
using bgp_test::RunDetector;

constexpr uint32_t kTraceLevel = 0x80000005u;

// L, C1, C2 of a colour by the formulas.
struct Lcc {
  int v[3];
};
Lcc LccOf(const uint8_t* rgb) {
  const int r = rgb[0], g = rgb[1], b = rgb[2];
  return {{(r + g + b) / 3, DetectionPlanes::FloorDiv(r - b, 2) + 128,
           DetectionPlanes::FloorDiv(2 * g - r - b, 4) + 128}};
}

FlatRegionPage PageOf(PaperPixels size, std::vector<FlatRegion> regions) {
  return MakeFlatRegionPage(FlatRegionRecipe{size.width, size.height, std::move(regions)});
}

// The one label that every pixel of region k (1-based) carries, or -1 when they differ.
int LabelOf(const FlatRegionPage& page, const DetectionPlanes& planes, int k) {
  int label = -2;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      if (page.Region(x, y) != k) continue;
      const int v = planes.mask.at(x, y);
      if (label == -2) label = v;
      if (v != label) return -1;
    }
  return label;
}

int CountOf(const MarginPlane& mask, int value) {
  int n = 0;
  for (uint8_t v : mask.Inner()) n += v == value;
  return n;
}

// The trace lines of a call that contain text, in order.
std::vector<std::string> TraceLines(const std::string& log, const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    lines.push_back(log.substr(at, log.find('\n', at) - at));
  return lines;
}

const uint8_t kRed[3] = {200, 40, 40}, kBlue[3] = {40, 60, 190}, kGreen[3] = {60, 170, 70};

FlatRegion Box(int x0, int y0, int x1, int y1, const uint8_t* rgb, int noise = 3) {
  return {FlatRegion::kBox, x0, y0, x1, y1, {rgb[0], rgb[1], rgb[2]}, noise};
}
FlatRegion Ellipse(int x0, int y0, int x1, int y1, const uint8_t* rgb, int noise = 3) {
  return {FlatRegion::kEllipse, x0, y0, x1, y1, {rgb[0], rgb[1], rgb[2]}, noise};
}
FlatRegion Hole(int x0, int y0, int x1, int y1) {
  return {FlatRegion::kBox, x0, y0, x1, y1, {0, 0, 0}, 0, true};
}

// ---- Distinct colours ----

TEST(BgpColorDetect, DistinctColoursOfAPage) {
  struct Case {
    int dpi;
    PaperPixels size;
    std::vector<FlatRegion> regions;  // in fractions of 1/100 of the page, scaled below
  };
  const auto scaled = [](PaperPixels s, int x0, int y0, int x1, int y1) {
    return std::vector<int>{x0 * s.width / 100, y0 * s.height / 100, x1 * s.width / 100, y1 * s.height / 100};
  };
  const Case cases[] = {
      {50, A6At(50), {Box(5, 5, 50, 40, kRed), Ellipse(50, 45, 95, 95, kBlue)}},
      {50, A5At(50), {Box(5, 5, 50, 40, kRed), Ellipse(50, 45, 95, 95, kBlue), Box(5, 50, 40, 95, kGreen)}},
      {100, A6At(100), {Box(5, 5, 50, 40, kGreen), Ellipse(50, 45, 95, 95, kRed)}},
      {100,
       A6At(100),
       {Box(5, 5, 50, 40, kRed), Ellipse(50, 45, 95, 95, kBlue), Box(5, 50, 40, 95, kGreen)}}};
  for (const Case& c : cases) {
    std::vector<FlatRegion> regions = c.regions;
    for (FlatRegion& r : regions) {
      const std::vector<int> b = scaled(c.size, r.x0, r.y0, r.x1, r.y1);
      r.x0 = b[0], r.y0 = b[1], r.x1 = b[2], r.y1 = b[3];
    }
    const FlatRegionPage page = PageOf(c.size, regions);
    DetectionPlanes planes(page);
    DetectorSettings s;
    s.resolution = c.dpi;
    const DetectorRun run = RunDetector(planes, s);
    const std::string what = std::to_string(c.dpi) + " dpi, " + std::to_string(regions.size()) + " colours";
    ASSERT_EQ(1, run.result) << what;
    ASSERT_EQ(static_cast<int>(regions.size()), run.count) << what;
    EXPECT_EQ(0, run.pixels) << what;
    std::set<int> labels;
    for (size_t k = 0; k < regions.size(); ++k) {
      const int label = LabelOf(page, planes, static_cast<int>(k) + 1);
      ASSERT_GE(label, 1) << what << ", region " << k;
      ASSERT_LE(label, run.count) << what;
      labels.insert(label);
      const BgpColorRecord& r = run.list[label];
      EXPECT_EQ(1, r.lValid);
      EXPECT_EQ(label, r.lIndex);
      EXPECT_EQ(label, r.lColorIndex);
      EXPECT_EQ(1, r.lFeatureType) << what;
      EXPECT_EQ(static_cast<int>(int64_t{page.pixels[k]} * 100 / planes.foreground), r.lRegionSizeRatio)
          << what;
      const Lcc truth = LccOf(regions[k].rgb);
      for (int j = 0; j < 3; ++j) {
        EXPECT_LE(r.lLCCRangeL[j], truth.v[j]) << what << ", region " << k << ", channel " << j;
        EXPECT_GT(r.lLCCRangeH[j], truth.v[j]) << what << ", region " << k << ", channel " << j;
        EXPECT_NEAR(regions[k].rgb[j], r.RGB[j], 3) << what << ", region " << k << ", channel " << j;
      }
      EXPECT_EQ(r.LCC[1] * 100 / r.LCC[2], r.lC1C2Ratio);
    }
    EXPECT_EQ(regions.size(), labels.size()) << what;
    EXPECT_EQ(0, run.list[run.count + 1].lValid) << what;
    EXPECT_EQ(0, LabelOf(page, planes, 0)) << what;  // the background stays 0
    for (const MarginPlane& p : planes.planes) EXPECT_TRUE(p.MarginIntact()) << what;
    EXPECT_TRUE(planes.mask.MarginIntact(kCanary, 1)) << what;  // edge copies only next to the pixels
  }
}

// One plane: gray colours differ only in L; chroma stays neutral. Two groups leave no neutral
// type, one keeps it.
TEST(BgpColorDetect, GrayPlanes) {
  const uint8_t dark[3] = {60, 60, 60}, light[3] = {150, 150, 150};
  const PaperPixels a6 = A6At(50);
  const struct {
    std::vector<FlatRegion> regions;
    int type;
  } cases[] = {{{Box(10, 10, 100, 120, dark), Ellipse(110, 130, 200, 280, light)}, 0},
               {{Box(10, 10, 180, 250, dark)}, 2}};
  for (const auto& c : cases) {
    const FlatRegionPage page = PageOf(a6, c.regions);
    DetectionPlanes planes(page, true);
    DetectorSettings s;
    s.planeCount = 1;
    const DetectorRun run = RunDetector(planes, s);
    ASSERT_EQ(1, run.result);
    ASSERT_EQ(static_cast<int>(c.regions.size()), run.count);
    for (size_t k = 0; k < c.regions.size(); ++k) {
      const int label = LabelOf(page, planes, static_cast<int>(k) + 1);
      ASSERT_GE(label, 1);
      const BgpColorRecord& r = run.list[label];
      EXPECT_NEAR(c.regions[k].rgb[0], r.LCC[0], 1);
      for (int j = 1; j < 3; ++j) {
        EXPECT_EQ(128, r.LCC[j]);
        EXPECT_EQ(122, r.lLCCRangeL[j]);
        EXPECT_EQ(135, r.lLCCRangeH[j]);
      }
      EXPECT_EQ(100, r.lC1C2Ratio);
      EXPECT_EQ(c.type, r.lFeatureType) << c.regions.size() << " groups";
    }
  }
}

// Neutral group leaders: when several are neutral, none keeps type 2.
TEST(BgpColorDetect, SeveralNeutralLeaders) {
  const uint8_t dark[3] = {60, 60, 60}, light[3] = {180, 180, 180};
  const PaperPixels a6 = A6At(50);
  const struct {
    const uint8_t* second;
    int grayType, secondType;
  } cases[] = {{light, 0, 0}, {kRed, 2, 1}};
  for (const auto& c : cases) {
    const FlatRegionPage page = PageOf(a6, {Box(10, 10, 190, 140, dark), Box(10, 150, 190, 280, c.second)});
    DetectionPlanes planes(page);
    const DetectorRun run = RunDetector(planes, DetectorSettings());
    ASSERT_EQ(2, run.count);
    EXPECT_EQ(c.grayType, run.list[LabelOf(page, planes, 1)].lFeatureType);
    EXPECT_EQ(c.secondType, run.list[LabelOf(page, planes, 2)].lFeatureType);
  }
}

// ---- Merges ----

// A frame of a lighter shade around a box of ink: where the frame touches the ink, the border test
// joins it to the ink's group; apart from it (touching only background) it stays a colour of its
// own.
TEST(BgpColorDetect, ShadesOfOneInkMergeAlongTheirBorder) {
  const uint8_t shade[3] = {52, 72, 190};
  for (const int gap : {0, 3}) {
    std::vector<FlatRegion> regions = {Box(40, 40, 160, 200, shade),
                                       Box(44 + gap, 44 + gap, 156 - gap, 196 - gap, kBlue)};
    if (gap) regions.insert(regions.begin() + 1, Hole(43, 43, 157, 197));
    const FlatRegionPage page = PageOf(A6At(50), regions);
    DetectionPlanes planes(page);
    const std::string log = LogOf(kTraceLevel, [&] {
      const DetectorRun run = RunDetector(planes, DetectorSettings());
      ASSERT_EQ(1, run.result);
      ASSERT_EQ(2, run.count);
      const int ink = gap ? 3 : 2;
      ASSERT_EQ(1, LabelOf(page, planes, ink)) << gap;
      ASSERT_EQ(2, LabelOf(page, planes, 1)) << gap;
      const BgpColorRecord& frame = run.list[2];
      EXPECT_EQ(2, frame.lIndex);
      EXPECT_EQ(gap ? 2 : 1, frame.lColorIndex) << gap;
      // Merged, it takes the ink's colour; apart, it keeps its own.
      for (int j = 0; j < 3; ++j)
        if (gap)
          EXPECT_NEAR(shade[j], frame.RGB[j], 3);
        else
          EXPECT_EQ(run.list[1].RGB[j], frame.RGB[j]);
    });
    EXPECT_EQ(1u, TraceLines(log, "bgpColorMergeAreaRatio In").size()) << gap;
  }
}

// Two shades side by side whose lightness peaks join and whose chroma is one: the histograms of
// the two together decide the merge, without the border count.
TEST(BgpColorDetect, ShadesWithJoinedLightnessMergeByTheirHistograms) {
  const uint8_t shade[3] = {46, 66, 196};
  const FlatRegionPage page = PageOf(A6At(50), {Box(10, 10, 100, 200, kBlue), Box(101, 10, 190, 200, shade)});
  DetectionPlanes planes(page);
  DetectorRun run{};
  const std::string log = LogOf(kTraceLevel, [&] { run = RunDetector(planes, DetectorSettings()); });
  ASSERT_EQ(1, run.result);
  ASSERT_EQ(2, run.count);
  EXPECT_EQ(1, LabelOf(page, planes, 2));
  int second = 0;
  for (int y = 10; y <= 200; ++y)
    for (int x = 10; x <= 100; ++x) second += planes.mask.at(x, y) == 2;
  EXPECT_GT(second, page.pixels[0] * 9 / 10);
  EXPECT_EQ(2, run.list[2].lIndex);
  EXPECT_EQ(1, run.list[2].lColorIndex);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(run.list[1].RGB[j], run.list[2].RGB[j]);
  EXPECT_TRUE(TraceLines(log, "bgpColorMergeAreaRatio In").empty());
}

// The colour labelled maxIndex + 1 is given back unless it merges; its record stays beyond the
// count.
TEST(BgpColorDetect, TheLabelBeyondMaxIndex) {
  const PaperPixels a6 = A6At(50);
  {
    const FlatRegionPage page = PageOf(
        a6, {Box(10, 10, 190, 110, kRed), Box(10, 120, 190, 200, kBlue), Box(10, 210, 190, 280, kGreen)});
    DetectionPlanes planes(page);
    DetectorSettings s;
    s.maxIndex = 2;
    const DetectorRun run = RunDetector(planes, s);
    ASSERT_EQ(1, run.result);
    ASSERT_EQ(2, run.count);
    EXPECT_EQ(1, run.list[3].lValid);
    EXPECT_EQ(3, run.list[3].lIndex);
    EXPECT_EQ(0, CountOf(planes.mask, 3));
    EXPECT_EQ(CountOf(planes.mask, 255), run.pixels);
    // The colour given back is the one whose region is unlabelled again.
    int undone = 0;
    for (int k = 1; k <= 3; ++k)
      if (LabelOf(page, planes, k) == 255) undone = k;
    ASSERT_GT(undone, 0);
    EXPECT_EQ(page.pixels[undone - 1], run.pixels);
    const Lcc truth = LccOf(undone == 1 ? kRed : undone == 2 ? kBlue : kGreen);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(truth.v[j], run.list[3].LCC[j], 1);
  }
  {
    const uint8_t shade[3] = {52, 72, 190};
    const FlatRegionPage page = PageOf(a6, {Box(40, 40, 160, 200, shade), Box(44, 44, 156, 196, kBlue)});
    DetectionPlanes planes(page);
    DetectorSettings s;
    s.maxIndex = 1;
    const DetectorRun run = RunDetector(planes, s);
    ASSERT_EQ(1, run.result);
    EXPECT_EQ(2, run.count);
    EXPECT_EQ(1, run.list[2].lColorIndex);
    EXPECT_EQ(2, LabelOf(page, planes, 1));
    EXPECT_EQ(0, run.pixels);
  }
}

// A final window narrower than its candidates (widths halved) catches fewer than the fewest pixels
// of a noisy colour: the detection ends with its pixels unlabelled and no record.
TEST(BgpColorDetect, AFinalWindowTooSmallEndsTheDetection) {
  const FlatRegionPage page =
      PageOf(A6At(50), {Box(10, 10, 190, 120, kRed, 1), Box(10, 150, 110, 250, kBlue, 12)});
  DetectionPlanes planes(page);
  DetectorSettings s;
  s.rangeScale = 50;
  s.minPixels = 3000;
  DetectorRun run{};
  const std::string log = LogOf(kTraceLevel, [&] { run = RunDetector(planes, s); });
  ASSERT_EQ(1, run.result);
  EXPECT_EQ(1, run.count);
  EXPECT_EQ(1, run.list[1].lValid);
  EXPECT_EQ(0, run.list[2].lValid);
  EXPECT_EQ(255, LabelOf(page, planes, 2));
  EXPECT_EQ(CountOf(planes.mask, 255), run.pixels);
  // Both passes went through the refinement of all three channels: the final marking ended it.
  EXPECT_EQ(2u, TraceLines(log, "C-5.Get COI Info: LCC - ChNo=2").size());
}

// Groups whose shares sum below the smallest share leave the list, which closes up; the mask keeps
// their labels. Two colours that share their blue (and C2) values lead the detection, so that the
// small groups come before the kept one; the foreground count is that of a larger page.
TEST(BgpColorDetect, SmallGroupsLeaveTheList) {
  const uint8_t first[3] = {60, 100, 190}, second[3] = {180, 160, 190};
  const FlatRegionPage page = PageOf(A6At(50), {Box(10, 10, 39, 39, first, 2), Box(50, 10, 79, 39, second, 2),
                                                Box(10, 100, 49, 139, kRed, 2)});
  DetectionPlanes planes(page);
  DetectorSettings s;
  s.minGroupRatio = 1;
  s.peakArea = 0.0025;
  s.floorArea = 0.0005;
  const DetectorRun run = RunDetector(planes, s, 100000);
  ASSERT_EQ(1, run.result);
  ASSERT_EQ(1, run.count);
  EXPECT_EQ(2, run.list[1].lIndex);  // red, 1600 of 100000 pixels: 1 %
  EXPECT_EQ(2, run.list[1].lColorIndex);
  EXPECT_EQ(1, run.list[1].lRegionSizeRatio);
  EXPECT_EQ(2, LabelOf(page, planes, 3));
  EXPECT_EQ((std::set<int>{1, 3}), (std::set<int>{LabelOf(page, planes, 1), LabelOf(page, planes, 2)}));
  for (int k = 2; k < static_cast<int>(run.list.size()); ++k) EXPECT_EQ(0, run.list[k].lValid) << k;
}

// ---- Nothing to detect, and the foreground count ----

TEST(BgpColorDetect, NothingToDetect) {
  const FlatRegionPage page = PageOf(A6At(50), {Box(10, 10, 190, 150, kRed)});
  DetectionPlanes planes(page);
  const std::vector<uint8_t> before = planes.mask.bytes;
  DetectorSettings s;
  s.minPixels = 0;
  DetectorRun run{};
  const std::string log = LogOf(0x80000001u, [&] { run = RunDetector(planes, s); });
  EXPECT_EQ(1, run.result);
  EXPECT_EQ(0, run.count);
  EXPECT_EQ(planes.foreground, run.pixels);
  EXPECT_EQ(before, planes.mask.bytes);
  EXPECT_NE(std::string::npos, log.find("] bgpColorDetect No detected color!!\n"));

  const FlatRegionPage empty = PageOf(A6At(50), {});
  DetectionPlanes none(empty);
  run = RunDetector(none, DetectorSettings());
  EXPECT_EQ(1, run.result);
  EXPECT_EQ(0, run.count);
  EXPECT_EQ(0, run.pixels);
  EXPECT_EQ(0, run.list[1].lValid);
}

// A foreground count of 0 gives shares of 9999 and turns the share test off: a small last colour
// that the share test stops at is then found too.
TEST(BgpColorDetect, AForegroundCountOfZero) {
  const FlatRegionPage page = PageOf(A6At(50), {Box(10, 10, 190, 150, kRed), Box(10, 160, 190, 260, kBlue),
                                                Box(10, 265, 59, 284, kGreen, 0)});
  for (const bool zero : {false, true}) {
    DetectionPlanes planes(page);
    const DetectorRun run = RunDetector(planes, DetectorSettings(), zero ? 0 : -1);
    ASSERT_EQ(1, run.result);
    ASSERT_EQ(zero ? 3 : 2, run.count);
    EXPECT_EQ(zero ? -planes.foreground : 1000, run.pixels);
    for (int k = 1; k <= run.count; ++k) {
      const int share = CountOf(planes.mask, k) * 100 / planes.foreground;
      EXPECT_EQ(zero ? 9999 : share, run.list[k].lRegionSizeRatio) << k;
    }
  }
}

// ---- The window refinement ----

// Two colours of equal size and lightness, sharing their blue: the best C1 peak of the candidates
// is one colour's, the best C2 peak the other's (equal peaks: r = 100, so C2's second peak takes
// slot 0 and C1's slot 1). The 2-D check rejects C1 beside the other colour's C2, C2 then takes
// its second peak and the check starts again: the colour comes out whole.
TEST(BgpColorDetect, ASecondPeakTakesOverARejectedCentre) {
  const uint8_t p[3] = {80, 160, 100}, q[3] = {160, 80, 100}, z[3] = {120, 120, 200};
  const FlatRegionPage page = PageOf(
      A6At(50), {Box(10, 10, 90, 90, p, 0), Box(110, 10, 190, 90, q, 0), Box(10, 150, 130, 230, z, 0)});
  DetectionPlanes planes(page);
  DetectorRun run{};
  const std::string log = LogOf(kTraceLevel, [&] { run = RunDetector(planes, DetectorSettings()); });
  ASSERT_EQ(3, run.count);
  EXPECT_EQ(1, LabelOf(page, planes, 2));
  const Lcc truth = LccOf(q);
  for (int j = 0; j < 3; ++j) {
    EXPECT_LE(run.list[1].lLCCRangeL[j], truth.v[j]);
    EXPECT_GT(run.list[1].lLCCRangeH[j], truth.v[j]);
  }
  const std::vector<std::string> second = TraceLines(log, "C-5.Get COI Second Info: LCC - ChNo=");
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ("C-5.Get COI Second Info: LCC - ChNo=2, MaxCount=2", second[0]);
  EXPECT_EQ("C-5.Get COI Second Info: LCC - ChNo=1, MaxCount=2", second[1]);
}

// Neighbours one step away in C1 and in C2 join the 2-D profiles of a chromatic colour on both
// chroma channels: the adjacency flag keeps it from type 1. Further away they do not.
TEST(BgpColorDetect, JoinedChromaPeaksMakeItAdjacent) {
  for (const auto& c : {std::pair<int, int>{6, 0}, std::pair<int, int>{8, 1}}) {
    const int d = c.first;
    const uint8_t up1[3] = {static_cast<uint8_t>(40 + 2 * d), static_cast<uint8_t>(60 + d), 190};
    const uint8_t up2[3] = {40, static_cast<uint8_t>(60 + 2 * d), 190};
    const FlatRegionPage page = PageOf(
        A6At(50),
        {Box(10, 10, 190, 150, kBlue, 2), Box(10, 160, 90, 280, up1, 2), Box(110, 160, 190, 280, up2, 2)});
    DetectionPlanes planes(page);
    const DetectorRun run = RunDetector(planes, DetectorSettings());
    ASSERT_EQ(3, run.count) << d;
    ASSERT_EQ(1, LabelOf(page, planes, 1)) << d;
    EXPECT_EQ(c.second, run.list[1].lFeatureType) << d;
  }
}

TEST(BgpColorDetect, MadeWidths) {
  const struct {
    int position, low, high, first, last, margin, scale, wantLow, wantHigh;
  } cases[] = {
      {100, 7, 9, -1, 256, 20, 100, 7, 9},      // as analysed
      {100, 30, 25, -1, 256, 20, 100, 20, 20},  // capped at the margin
      {100, 7, 9, -1, 256, 20, 50, 3, 4},       // scaled, truncated
      {100, 7, 9, 100, 256, 20, 100, 27, 9},    // at the first colour's first peak
      {90, 7, 9, 100, 256, 20, 100, 27, 9},     // below it
      {101, 7, 9, 100, 101, 20, 100, 7, 29},    // at its last peak
      {120, 7, 9, 100, 110, 20, 200, 14, 38},
  };
  for (const auto& c : cases) {
    int low = -1, high = -1;
    BgpMadeWidths(c.position, c.low, c.high, c.first, c.last, c.margin, c.scale, &low, &high);
    EXPECT_EQ(c.wantLow, low) << c.position << " " << c.scale;
    EXPECT_EQ(c.wantHigh, high) << c.position << " " << c.scale;
  }
}

// The slots: the candidate nearer an equal share (d = |100 - r|) in slot 0; a candidate behind both
// replaces slot 1 only when nearer than it.
TEST(BgpColorDetect, SecondPeakSlots) {
  struct Candidate {
    int channel, ratio;
  };
  const struct {
    std::vector<Candidate> candidates;
    int slot0, slot1;  // channels, -1 empty
  } cases[] = {
      {{{0, 60}}, 0, -1},
      {{{0, 60}, {1, 80}}, 1, 0},            // nearer: takes slot 0
      {{{0, 80}, {1, 80}}, 1, 0},            // equal: the later takes slot 0
      {{{0, 80}, {1, 60}}, 0, 1},            // farther: an empty slot 1
      {{{2, 100}, {0, 60}, {1, 70}}, 2, 1},  // behind both, nearer than slot 1: replaces it
      {{{2, 100}, {0, 70}, {1, 60}}, 2, 0},  // behind both, farther: dropped
      {{{2, 100}, {0, 70}, {1, 70}}, 2, 0},  // behind both, as far as slot 1: dropped
      {{{0, 90}, {1, 80}, {2, 120}}, 0, 1},  // a share above the best's counts by its distance too
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const auto& c = cases[i];
    BgpCoiWindow w{};
    w.lSecondChannel[0] = w.lSecondChannel[1] = -1;
    int32_t distances[2] = {};
    int centre = 10;
    for (const Candidate& k : c.candidates) BgpPlaceSecondPeak(&w, distances, k.channel, centre++, k.ratio);
    EXPECT_EQ(c.slot0, w.lSecondChannel[0]) << "case " << i;
    EXPECT_EQ(c.slot1, w.lSecondChannel[1]) << "case " << i;
    for (int s = 0; s < 2; ++s)
      if (w.lSecondChannel[s] >= 0) {
        int at = 0;
        while (c.candidates[at].channel != w.lSecondChannel[s]) ++at;
        EXPECT_EQ(10 + at, w.lSecondCentre[s]) << "case " << i;
        EXPECT_EQ(std::abs(100 - c.candidates[at].ratio), distances[s]) << "case " << i;
      }
  }
}

// ---- Refusals, memory, log lines ----

// Every argument of one call, to change one at a time.
struct FullCall {
  const uint8_t* const* rgb;
  const uint8_t* const* lcc;
  uint8_t* mask;
  int32_t planeCount = 3, width, height, planeStride, maskStride;
  DetectorSettings s;
  const int32_t* widthCap;
  const int32_t* halfWidth;
  int32_t* count;
  BgpColorRecord* list;
  int32_t* pixels;
  int32_t Run() const {
    return bgpColorDetect(rgb, lcc, mask, planeCount, width, height, planeStride, maskStride, s.resolution,
                          s.minGroupRatio, s.peakArea, s.floorArea, s.minPixels, s.rangeScale, s.maxDistinct,
                          s.maxIndex, s.adjacentStart, s.adjacentLimit, s.rgbWidthCap, widthCap, halfWidth,
                          s.rangeMargin, s.ratioTolerance, s.chromaLimit, s.neutralLimit, count, list,
                          pixels);
  }
};

TEST(BgpColorDetect, Refusals) {
  const FlatRegionPage page = PageOf(A6At(50), {Box(10, 10, 190, 150, kRed)});
  DetectionPlanes planes(page);
  const std::vector<uint8_t> before = planes.mask.bytes;
  std::vector<BgpColorRecord> list(8, BgpColorRecord());
  int32_t count = -7, pixels = planes.foreground;
  const DetectorSettings s;
  const uint8_t* withNull[3] = {planes.rgb[0], nullptr, planes.rgb[2]};
  const FullCall base{planes.rgb,
                      planes.lcc,
                      planes.mask.data(),
                      3,
                      planes.width,
                      planes.height,
                      planes.planes[0].stride,
                      planes.mask.stride,
                      s,
                      s.lccWidthCap,
                      s.minHalfWidth,
                      &count,
                      list.data(),
                      &pixels};
  const std::vector<std::pair<const char*, std::function<void(FullCall&)>>> changes = {
      {"null RGB planes", [](FullCall& c) { c.rgb = nullptr; }},
      {"null LCC planes", [](FullCall& c) { c.lcc = nullptr; }},
      {"null mask", [](FullCall& c) { c.mask = nullptr; }},
      {"null list", [](FullCall& c) { c.list = nullptr; }},
      {"null pixel count", [](FullCall& c) { c.pixels = nullptr; }},
      {"null colour count", [](FullCall& c) { c.count = nullptr; }},
      {"null RGB plane", [&](FullCall& c) { c.rgb = withNull; }},
      {"null LCC plane", [&](FullCall& c) { c.lcc = withNull; }},
      {"plane count 2", [](FullCall& c) { c.planeCount = 2; }},
      {"width 0", [](FullCall& c) { c.width = 0; }},
      {"height 0", [](FullCall& c) { c.height = 0; }},
      {"plane stride 0", [](FullCall& c) { c.planeStride = 0; }},
      {"mask stride 0", [](FullCall& c) { c.maskStride = 0; }},
      {"mask stride without a spare byte", [](FullCall& c) { c.maskStride = c.width + 1; }},
      {"range scale 0", [](FullCall& c) { c.s.rangeScale = 0; }},
      {"null width caps", [](FullCall& c) { c.widthCap = nullptr; }},
      {"null half widths", [](FullCall& c) { c.halfWidth = nullptr; }},
      {"max index -1", [](FullCall& c) { c.s.maxIndex = -1; }},
      {"max index 253", [](FullCall& c) { c.s.maxIndex = 253; }},
  };
  for (const auto& change : changes) {
    FullCall call = base;
    change.second(call);
    count = -7;
    std::string log = LogOf(0x80000001u, [&] { EXPECT_EQ(-2, call.Run()) << change.first; });
    EXPECT_EQ(call.count ? 0 : -7, count) << change.first;
    EXPECT_EQ(planes.foreground, pixels) << change.first;
    EXPECT_EQ(before, planes.mask.bytes) << change.first;
    EXPECT_NE(std::string::npos, log.find("] bgpColorDetect Error!! Wrong parameters.\n")) << change.first;
  }
  FullCall edge = base;
  edge.maskStride = edge.width + 2;  // the least stride that the edge copies allow (rows overlap the margin)
  edge.height = 100;
  EXPECT_EQ(1, edge.Run());
}

// Each work allocation failing in turn: -3, every block given back, and the counts and labels of the
// colours accepted before it; the first two (the mask copy and the 2-D tables) leave nothing done.
TEST(BgpColorDetect, EachAllocationFailing) {
  const FlatRegionPage page =
      PageOf(PaperAt(80, 60, 50), {Box(5, 5, 70, 50, kRed), Box(80, 60, 150, 110, kBlue)});
  int failures = 0;
  for (int k = 1; k < 1000; ++k) {
    DetectionPlanes planes(page);
    const DetectorSettings s;
    ScopedAllocHooks hooks(false);
    hooks.counts().sysFailOnly = k;
    const DetectorRun run = RunDetector(planes, s);
    if (hooks.counts().sysAllocs < k) {
      EXPECT_EQ(1, run.result);
      EXPECT_EQ(2, run.count);
      break;
    }
    ++failures;
    ASSERT_EQ(-3, run.result) << "allocation " << k;
    EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees) << "allocation " << k;
    EXPECT_EQ(CountOf(planes.mask, 255), run.pixels) << "allocation " << k;
    if (k <= 2) {
      EXPECT_EQ(0, run.count);
      EXPECT_EQ(planes.foreground, run.pixels);
    }
    for (int c = 1; c <= run.count; ++c) {
      EXPECT_EQ(1, run.list[c].lValid) << "allocation " << k;
      EXPECT_GT(CountOf(planes.mask, c), 0) << "allocation " << k;
    }
  }
  EXPECT_GT(failures, 20);
}

TEST(BgpColorDetect, LogLines) {
  const FlatRegionPage page = PageOf(A6At(50), {Box(10, 10, 190, 150, kRed)});
  for (const int planeCount : {1, 3}) {
    DetectionPlanes planes(page);
    DetectorSettings s;
    s.planeCount = planeCount;
    const std::string detail = LogOf(kTraceLevel, [&] { RunDetector(planes, s); });
    EXPECT_NE(std::string::npos, detail.find("] bgpColorDetect In\n"));
    EXPECT_NE(std::string::npos, detail.find("] bgpColorDetect MSGOut: 1\n"));
    EXPECT_EQ(static_cast<size_t>(planeCount == 3 ? 2 : 1),
              TraceLines(detail, " bgpGetHistogram_2D In\n").size());
    EXPECT_EQ(static_cast<size_t>(planeCount == 3 ? 2 : 1),
              TraceLines(detail, " bgpGetHistogram_2D MSGOut: 1\n").size());
    EXPECT_FALSE(TraceLines(detail, "C-2.Get COI Info: IsRGB=").empty());
    DetectionPlanes again(page);
    const std::string step = LogOf(4u,  // the step level alone, without the module's deeper lines
                                   [&] { RunDetector(again, s); });
    EXPECT_NE(std::string::npos, step.find("] bgpColorDetect MSGOut: 1\n"));
    EXPECT_EQ(std::string::npos, step.find("bgpGetHistogram_2D"));
    EXPECT_EQ(std::string::npos, step.find("C-2.Get"));
  }
  // The memory line names the size of the mask copy: stride x (height + 16).
  DetectionPlanes planes(page);
  ScopedAllocHooks hooks(false);
  hooks.counts().sysFailOnly = 1;
  const std::string log =
      LogOf(0x80000001u, [&] { EXPECT_EQ(-3, RunDetector(planes, DetectorSettings()).result); });
  EXPECT_NE(std::string::npos, log.find("] bgpColorDetect Error!! - Memory allocated. AllocatedSize=" +
                                        std::to_string(planes.mask.stride * (planes.height + 16)) + "\n"));
}

// Random small planes, foreground masks (with holes) and settings: the detector stays inside
// the planes, the mask's spare ring and the list, and what it reports holds together.
TEST(BgpColorDetect, RandomCallsStayInside) {
  PageRandom rnd(0xC0105u);
  int found = 0;
  for (int round = 0; round < 150; ++round) {
    const int w = 1 + rnd.Below(40), h = 1 + rnd.Below(30);
    const int colours = 1 + rnd.Below(4);
    FlatRegionRecipe recipe{w, h, {}};
    for (int k = 0; k < colours; ++k) {
      const int x0 = rnd.Below(w), y0 = rnd.Below(h);
      recipe.regions.push_back({rnd.Below(2) ? FlatRegion::kBox : FlatRegion::kEllipse,
                                x0,
                                y0,
                                x0 + rnd.Below(w),
                                y0 + rnd.Below(h),
                                {static_cast<uint8_t>(rnd.Below(256)), static_cast<uint8_t>(rnd.Below(256)),
                                 static_cast<uint8_t>(rnd.Below(256))},
                                rnd.Below(8)});
    }
    recipe.seed = rnd.Next();
    const FlatRegionPage page = MakeFlatRegionPage(recipe);
    DetectionPlanes planes(page, rnd.Below(4) == 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (rnd.Below(6) == 0) planes.mask.at(x, y) = 0;
    DetectorSettings s;
    s.planeCount = rnd.Below(2) ? 3 : 1;
    s.resolution = rnd.Below(12);
    s.minGroupRatio = rnd.Below(12) - 2;
    s.peakArea = rnd.Below(100) / 1000.0;
    s.floorArea = rnd.Below(100) / 4000.0;
    s.minPixels = rnd.Below(16) - 2;
    s.rangeScale = 1 + rnd.Below(300);
    s.maxDistinct = rnd.Below(8);
    s.maxIndex = rnd.Below(5) == 0 ? kBgpMaxLabelIndex : rnd.Below(8);
    s.adjacentStart = rnd.Below(10) - 1;
    s.adjacentLimit = rnd.Below(6);
    s.rgbWidthCap = rnd.Below(40) - 4;
    for (int j = 0; j < 3; ++j) {
      s.lccWidthCap[j] = rnd.Below(40) - 4;
      s.minHalfWidth[j] = rnd.Below(12) - 2;
    }
    s.rangeMargin = rnd.Below(30) - 4;
    s.ratioTolerance = rnd.Below(10);
    const int before255 = CountOf(planes.mask, 255);
    const int32_t pixels = rnd.Below(3) == 0 ? rnd.Below(1000) : before255;
    const DetectorRun run = RunDetector(planes, s, pixels);
    const std::string what = "round " + std::to_string(round);
    ASSERT_EQ(1, run.result) << what;
    ASSERT_GE(run.count, 0) << what;
    ASSERT_LE(run.count, s.maxIndex + 1) << what;
    if (s.minPixels >= 1) {
      EXPECT_EQ(pixels - (before255 - CountOf(planes.mask, 255)), run.pixels) << what;
    }
    found += run.count;
    for (int k = 1; k <= run.count; ++k) {
      EXPECT_EQ(1, run.list[k].lValid) << what;
      for (int j = 0; j < 3; ++j) {
        EXPECT_GE(run.list[k].lLCCRangeL[j], 0) << what;
        EXPECT_LE(run.list[k].lLCCRangeH[j], 256) << what;
        EXPECT_GE(run.list[k].RGB[j], 0) << what;
        EXPECT_LE(run.list[k].RGB[j], 255) << what;
      }
    }
    for (const MarginPlane& p : planes.planes) ASSERT_TRUE(p.MarginIntact()) << what;
    ASSERT_TRUE(planes.mask.MarginIntact(kCanary, 1)) << what;
  }
  EXPECT_GT(found, 50);  // colours were found, not just refused
}

// The records and the mask of a page, as both builds must give them.
TEST(BgpColorDetect, BothBuildsAgree) {
  const FlatRegionPage page =
      PageOf(A5At(50), {Box(10, 10, 150, 100, kRed), Ellipse(60, 120, 280, 400, kBlue),
                        Box(160, 20, 280, 110, kGreen), Box(20, 300, 120, 400, kBlue, 6)});
  DetectionPlanes planes(page);
  const DetectorRun run = RunDetector(planes, DetectorSettings());
  ASSERT_EQ(3, run.count);  // the two blues form one colour
  EXPECT_EQ(0, run.pixels);
  uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  };
  add(run.list.data(), run.list.size() * sizeof(BgpColorRecord));
  const std::vector<uint8_t> mask = planes.mask.Inner();
  add(mask.data(), mask.size());
  add(&run.count, sizeof run.count);
  add(&run.pixels, sizeof run.pixels);
  EXPECT_EQ(10461097307061640399ull, hash);
}

// ---- The border count of the merge test ----

TEST(BgpColorMergeAreaRatio, ContactAndBoundary) {
  // A 10 x 10 colour (label 5) whose top row lies under 7 pixels of label 3 and 3 of 255, and
  // whose bottom row lies over 255: 20 border pixels, 7 of them touching the listed colour.
  MarginPlane mask(14, 14, 0);
  for (int y = 2; y < 12; ++y)
    for (int x = 2; x < 12; ++x) mask.at(x, y) = 5;
  for (int x = 2; x < 12; ++x) {
    mask.at(x, 1) = x < 9 ? 3 : 255;
    mask.at(x, 12) = 255;
  }
  const int32_t list[2] = {3, 9};
  int32_t contact = -1, boundary = -1;
  ASSERT_EQ(1, bgpColorMergeAreaRatio(5, 2, list, mask.data(), 14, 14, mask.stride, &contact, &boundary));
  EXPECT_EQ(7, contact);
  EXPECT_EQ(20, boundary);
  EXPECT_GE(static_cast<double>(contact) / boundary, 0.35);  // the merge's two ratios
  EXPECT_GE(static_cast<double>(boundary) / 100, 0.08);
  // Neighbour order: a pixel whose upper neighbour is 255 and whose lower one is listed counts
  // once as boundary and once as contact.
  MarginPlane line(3, 3, 0);
  line.at(1, 0) = 255;
  line.at(1, 1) = 5;
  line.at(1, 2) = 9;
  ASSERT_EQ(1, bgpColorMergeAreaRatio(5, 2, list, line.data(), 3, 3, line.stride, &contact, &boundary));
  EXPECT_EQ(1, contact);
  EXPECT_EQ(1, boundary);
}

TEST(BgpColorMergeAreaRatio, EdgeCopies) {
  // The colour fills the top row: beyond the edge the copies repeat it, so the edge adds nothing.
  MarginPlane mask(4, 3, 0);
  for (int x = 0; x < 4; ++x) {
    mask.at(x, 0) = 5;
    mask.at(x, 2) = 7;
  }
  mask.at(0, 1) = 3;
  const int32_t list[1] = {3};
  int32_t contact = -1, boundary = -1;
  ASSERT_EQ(1, bgpColorMergeAreaRatio(5, 1, list, mask.data(), 4, 3, mask.stride, &contact, &boundary));
  EXPECT_EQ(1, contact);
  EXPECT_EQ(1, boundary);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(5, mask.at(x, -1));
    EXPECT_EQ(7, mask.at(x, 3));
  }
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(mask.at(0, y), mask.at(-1, y));
    EXPECT_EQ(mask.at(3, y), mask.at(4, y));
  }
  EXPECT_TRUE(mask.MarginIntact(kCanary, 1));
  // One pixel of the label: all four copies are the label itself.
  MarginPlane one(1, 1, 5);
  ASSERT_EQ(1, bgpColorMergeAreaRatio(5, 1, list, one.data(), 1, 1, one.stride, &contact, &boundary));
  EXPECT_EQ(0, contact);
  EXPECT_EQ(0, boundary);
}

TEST(BgpColorMergeAreaRatio, EmptyListsAndRefusals) {
  MarginPlane mask(4, 4, 5);
  const int32_t list[1] = {3};
  int32_t contact = -1, boundary = -1;
  for (const int32_t* l : {static_cast<const int32_t*>(nullptr), list}) {
    contact = boundary = -1;
    EXPECT_EQ(1,
              bgpColorMergeAreaRatio(5, l ? 0 : 1, l, mask.data(), 4, 4, mask.stride, &contact, &boundary));
    EXPECT_EQ(0, contact);
    EXPECT_EQ(0, boundary);
    EXPECT_TRUE(mask.MarginIntact());
  }
  const struct {
    bool nullMask, nullContact, nullBoundary;
    int w, h, stride;
  } cases[] = {{true, false, false, 4, 4, 20},  {false, true, false, 4, 4, 20},
               {false, false, true, 4, 4, 20},  {false, false, false, 0, 4, 20},
               {false, false, false, 4, 0, 20}, {false, false, false, 4, 4, 0},
               {false, false, false, 4, 4, 5}};
  for (const auto& c : cases) {
    contact = boundary = -1;
    EXPECT_EQ(
        -2, bgpColorMergeAreaRatio(5, 1, list, c.nullMask ? nullptr : mask.data(), c.w, c.h, c.stride,
                                   c.nullContact ? nullptr : &contact, c.nullBoundary ? nullptr : &boundary));
    EXPECT_EQ(c.nullContact ? -1 : 0, contact);
    EXPECT_EQ(c.nullBoundary ? -1 : 0, boundary);
    EXPECT_TRUE(mask.MarginIntact());
  }
}

// ---- The range-overlap test ----

TEST(BgpColorMerge, RangesOverlapInEveryChannel) {
  BgpColorRecord list[3] = {};
  const auto set = [](BgpColorRecord& r, std::vector<int> lcc, std::vector<int> low, std::vector<int> high) {
    for (int j = 0; j < 3; ++j) {
      r.LCC[j] = lcc[j];
      r.lLCCRangeL[j] = low[j];
      r.lLCCRangeH[j] = high[j];
    }
  };
  set(list[1], {100, 120, 140}, {90, 110, 130}, {110, 130, 150});
  const struct {
    std::vector<int> lcc, low, high;
    int planes, mergeable, distance;
  } cases[] = {
      // The low bounds on the first's high ends, then the high bounds on its low ends.
      {{200, 200, 200}, {110, 130, 150}, {220, 220, 220}, 3, 1, 100 * 100 + 80 * 80 + 60 * 60},
      {{50, 50, 50}, {0, 0, 0}, {90, 110, 130}, 3, 1, 50 * 50 + 70 * 70 + 90 * 90},
      {{105, 125, 145}, {0, 0, 0}, {255, 255, 255}, 3, 1, 5 * 5 * 3},    // the LCC inside
      {{105, 125, 200}, {100, 120, 151}, {110, 130, 220}, 3, 0, -1},     // C2 outside
      {{105, 125, 200}, {100, 120, 151}, {110, 130, 220}, 1, 1, 5 * 5},  // L only
  };
  for (const auto& c : cases) {
    set(list[2], c.lcc, c.low, c.high);
    int32_t mergeable = -1, distance = -1;
    ASSERT_EQ(1, bgpColorMerge(1, 2, list, c.planes, &mergeable, &distance));
    EXPECT_EQ(c.mergeable, mergeable) << c.lcc[0];
    EXPECT_EQ(c.distance, distance) << c.lcc[0];
    mergeable = -1;
    ASSERT_EQ(1, bgpColorMerge(1, 2, list, c.planes, &mergeable, nullptr));
    EXPECT_EQ(c.mergeable, mergeable);
  }
  const struct {
    bool nullList, nullMergeable;
    int first, second, planes;
  } refused[] = {{true, false, 1, 2, 3},  {false, true, 1, 2, 3},  {false, false, 0, 2, 3},
                 {false, false, 1, 0, 3}, {false, false, 1, 2, 2}, {false, false, 1, 2, 0}};
  for (const auto& r : refused) {
    int32_t mergeable = -1, distance = -1;
    EXPECT_EQ(-2, bgpColorMerge(r.first, r.second, r.nullList ? nullptr : list, r.planes,
                                r.nullMergeable ? nullptr : &mergeable, &distance));
    EXPECT_EQ(r.nullMergeable ? -1 : 0, mergeable);
    EXPECT_EQ(-1, distance);
  }
}

}  // namespace
