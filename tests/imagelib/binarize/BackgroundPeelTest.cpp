// The last stage of the background detection on planes and histograms made by hand: the border
// peeling and its bookkeeping, the histogram smoothing, the peak and valley search, and the
// content boxes of a dark (or no) backing and of a light one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BackgroundTestUtil.h"
#include "PaperPages.h"

namespace {

// Every suite starts with the module values reset.
using BackgroundPeel = BackgroundTest;
using BackgroundPeaks = BackgroundTest;
using BackgroundContentBox = BackgroundTest;
using BackgroundLightBox = BackgroundTest;

constexpr uint8_t kBacking = 30, kPaperLevel = 220, kInk = 40;

std::vector<int32_t> Box(const int32_t* box) { return std::vector<int32_t>(box, box + 4); }

// The histogram and count that the marks must leave: the unmarked samples of P, and the samples
// that were 128 in T to begin with (they count as marked but never left the histogram).
void ExpectBookkeeping(const LthDetection& d) {
  uint32_t hist[kLthHistBins] = {};
  uint32_t n = 0;
  for (size_t i = 0; i < static_cast<size_t>(d.U) * d.V; ++i) {
    if (d.P[i] != kLthMarked) ++hist[d.P[i]], ++n;
    if (d.T[i] == kLthMarked) ++hist[kLthMarked], ++n;
  }
  EXPECT_EQ(n, d.n);
  EXPECT_EQ(0, memcmp(hist, d.Hist, sizeof hist));
}

// A document of paper with a few ink samples on a dark backing with small level changes.
Plane DocumentOnBacking(int32_t U, int32_t V, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Plane plane(U, V, kBacking);
  PageRandom rnd(7);
  for (uint8_t& v : plane.v) v = static_cast<uint8_t>(kBacking - 2 + rnd.Below(5));
  plane.Fill(x0, y0, x1, y1, kPaperLevel);
  for (int32_t y = y0 + 2; y < y1 - 2; y += 3) plane.Fill(x0 + 3, y, x1 - 3, y + 1, kInk);
  return plane;
}

// Peels the backing of level 30 (bounds 20 and 40); returns the peeling box.
std::vector<int32_t> Peel(HandDetection* hand) {
  hand->d.loB = 20, hand->d.hiB = 40;
  lthPeelBorder(&hand->d);
  const LthPlaneBox& box = hand->d.PeelBox;
  return {box.left, box.top, box.right, box.bottom};
}

TEST_F(BackgroundPeel, MarksTheBackingAroundADocument) {
  const Plane plane = DocumentOnBacking(30, 24, 8, 5, 22, 19);
  HandDetection hand(plane, kBacking);
  EXPECT_EQ((std::vector<int32_t>{8, 5, 22, 19}), Peel(&hand));
  // The upward pass stops at the row above the document (row 4) and the downward pass ends two
  // rows above that: row 3 lies between the passes and keeps its samples.
  for (int32_t y = 0; y < plane.V; ++y)
    for (int32_t x = 0; x < plane.U; ++x) {
      const bool document = x >= 8 && x < 22 && y >= 5 && y < 19;
      const uint8_t expected = document || y == 3 ? plane.at(y, x) : kLthMarked;
      EXPECT_EQ(expected, hand.PAt(y, x)) << "row " << y << " column " << x;
    }
  ExpectBookkeeping(hand.d);
}

TEST_F(BackgroundPeel, StopsAtSamplesOutsideTheBand) {
  // A bright lint line across the backing below the document: the upward pass stops at the row
  // above it (row 18), so the downward pass widens the box; the box reaches down to the lint. A 0
  // sample (no signal) is passed like the backing by the upward pass (row 21) but stops the
  // downward one (row 2), whose rows count one lower: the box's top becomes 3.
  Plane plane = DocumentOnBacking(30, 24, 8, 5, 22, 15);
  plane.Fill(3, 19, 27, 20, 90);
  plane.at(21, 4) = 0;
  plane.at(2, 4) = 0;
  HandDetection hand(plane, kBacking);
  EXPECT_EQ((std::vector<int32_t>{3, 3, 27, 20}), Peel(&hand));
  EXPECT_EQ(kLthMarked, hand.PAt(21, 4));
  EXPECT_EQ(0, hand.PAt(2, 4)) << "the downward pass stops at the 0";
  EXPECT_EQ(kLthMarked, hand.PAt(2, 3));
  EXPECT_EQ(plane.at(17, 10), hand.PAt(17, 10)) << "row 17 lies between the passes";
  EXPECT_EQ(kLthMarked, hand.PAt(18, 10));
  ExpectBookkeeping(hand.d);
}

TEST_F(BackgroundPeel, AnyPlaneKeepsItsBookkeepingAndStaysInside) {
  // Planes of every small shape, margins up to 3, levels around the band: the marks only ever
  // fall inside P (the work buffer is exactly two planes) and the histogram follows them.
  PageRandom rnd(2015);
  for (int32_t round = 0; round < 400; ++round) {
    const int32_t U = 1 + rnd.Below(12), V = 1 + rnd.Below(12);
    Plane plane(U, V, 0);
    for (uint8_t& v : plane.v) v = static_cast<uint8_t>(rnd.Below(4) ? 20 + rnd.Below(30) : rnd.Below(256));
    if (rnd.Below(3) == 0) plane.at(rnd.Below(V), rnd.Below(U)) = kLthMarked;
    HandDetection hand(plane, 30);
    hand.d.b = rnd.Below(4);
    hand.d.loB = 20, hand.d.hiB = 40 + rnd.Below(100);
    lthPeelBorder(&hand.d);
    ExpectBookkeeping(hand.d);
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round << ": " << U << " x " << V << ", margin " << hand.d.b;
      break;
    }
  }
}

TEST_F(BackgroundPeel, SmoothingRunsTwoPassesInPlace) {
  uint32_t hist[kLthHistBins] = {};
  hist[100] = 1000;
  hist[0] = 7, hist[1] = 9, hist[253] = 5, hist[255] = 3;
  uint32_t expected[kLthHistBins];
  memcpy(expected, hist, sizeof hist);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 2; i <= 252; ++i)
      expected[i] = (expected[i - 2] + expected[i - 1] + expected[i] + expected[i + 1] + expected[i + 2]) / 5;
  lthSmoothHistogram(hist);
  EXPECT_EQ(0, memcmp(expected, hist, sizeof hist));
  EXPECT_EQ(7u, hist[0]);
  EXPECT_EQ(3u, hist[255]);
}

// A histogram of triangular bumps: centre, height, half width.
struct Bump {
  int32_t centre, height, half;
};
std::vector<uint32_t> Bumps(std::initializer_list<Bump> bumps) {
  std::vector<uint32_t> hist(kLthHistBins, 0);
  for (const Bump& b : bumps)
    for (int32_t i = b.centre - b.half; i <= b.centre + b.half; ++i)
      hist[i] += static_cast<uint32_t>(b.height - b.height * std::abs(i - b.centre) / (b.half + 1));
  return hist;
}

struct Peaks {
  int32_t dominant;
  int32_t peaks[kLthListEntries + 1];
  int32_t valleys[kLthListEntries + 1];
};
Peaks FindPeaks(const std::vector<uint32_t>& hist, uint32_t n) {
  Peaks p;
  for (int32_t i = 0; i <= kLthListEntries; ++i) p.peaks[i] = p.valleys[i] = kListCanary;
  p.dominant = lthFindPeaks(hist.data(), n, p.peaks, p.valleys);
  return p;
}

TEST_F(BackgroundPeaks, TwoSeparatePeaks) {
  const Peaks p = FindPeaks(Bumps({{40, 100, 9}, {200, 1000, 19}}), 10000);
  EXPECT_EQ((std::vector<int32_t>{40, 200, 256, 0}), std::vector<int32_t>(p.peaks, p.peaks + 4));
  EXPECT_EQ((std::vector<int32_t>{50, 220, 257}), std::vector<int32_t>(p.valleys, p.valleys + 3));
  EXPECT_EQ(1, p.dominant);
}

TEST_F(BackgroundPeaks, ANarrowLowSpikeIsClimbedPast) {
  // A spike two bins wide at 100, its valley at 102, then a large peak at 110.
  auto spike = [](uint32_t rightOfValley) {
    std::vector<uint32_t> hist(kLthHistBins, 0);
    const uint32_t values[] = {50,  40,  30,  rightOfValley, 45,  60, 80, 100,
                               130, 160, 200, 150,           100, 60, 30, 10};
    std::copy(std::begin(values), std::end(values), hist.begin() + 100);
    return hist;
  };
  // 50 stands less than a quarter of 50 above the valley's right neighbour 40: not a peak.
  const Peaks past = FindPeaks(spike(40), 1000);
  EXPECT_EQ(110, past.peaks[0]);
  EXPECT_EQ(116, past.valleys[0]);
  EXPECT_EQ(256, past.peaks[1]);
  // Above 35 it stands high enough: accepted at once.
  const Peaks kept = FindPeaks(spike(35), 1000);
  EXPECT_EQ((std::vector<int32_t>{100, 110, 256}), std::vector<int32_t>(kept.peaks, kept.peaks + 3));
  EXPECT_EQ((std::vector<int32_t>{102, 116}), std::vector<int32_t>(kept.valleys, kept.valleys + 2));
  EXPECT_EQ(1, kept.dominant);
}

TEST_F(BackgroundPeaks, TenAcceptedPeaksEndTheSearch) {
  std::vector<uint32_t> hist(kLthHistBins, 0);
  for (int32_t c = 10; c <= 230; c += 20)
    for (int32_t i = c - 4; i <= c + 4; ++i) hist[i] = static_cast<uint32_t>(100 - 20 * std::abs(i - c));
  hist[150] = 300;  // the eighth peak is the largest
  const Peaks p = FindPeaks(hist, 6000);
  for (int32_t k = 0; k < kLthListEntries; ++k) EXPECT_EQ(10 + 20 * k, p.peaks[k]) << k;
  for (int32_t k = 0; k < kLthListEntries; ++k) EXPECT_EQ(15 + 20 * k, p.valleys[k]) << k;
  EXPECT_EQ(kListCanary, p.valleys[kLthListEntries]) << "no eleventh valley";
  EXPECT_EQ(kListCanary, p.peaks[kLthListEntries]);
  EXPECT_EQ(7, p.dominant);
}

TEST_F(BackgroundPeaks, EmptyAndArbitraryHistogramsEnd) {
  const Peaks empty = FindPeaks(std::vector<uint32_t>(kLthHistBins, 0), 0);
  EXPECT_EQ(256, empty.peaks[0]);
  EXPECT_EQ(0, empty.dominant);
  PageRandom rnd(99);
  for (int32_t round = 0; round < 3000; ++round) {
    std::vector<uint32_t> hist(kLthHistBins, 0);
    uint32_t n = 0;
    for (int32_t i = 0; i < 256; ++i)
      if (rnd.Below(3) == 0) n += hist[i] = static_cast<uint32_t>(rnd.Below(round % 2 ? 5 : 2000));
    lthSmoothHistogram(hist.data());
    const Peaks p = FindPeaks(hist, n);
    ASSERT_EQ(kListCanary, p.valleys[kLthListEntries]);
    ASSERT_GE(p.dominant, 0);
    ASSERT_LT(p.dominant, kLthListEntries);
    for (int32_t k = 0; k < kLthListEntries; ++k) {
      ASSERT_GE(p.peaks[k], 0);
      ASSERT_LE(p.peaks[k], 256);
    }
  }
}

// ---- The content box of a dark or no backing ----

TEST_F(BackgroundContentBox, NoBackingKeepsThePageWhole) {
  const Plane plane = DocumentOnBacking(20, 16, 4, 4, 16, 12);
  HandDetection hand(plane, 0);
  memset(hand.d.P, 9, plane.v.size());  // whatever an earlier use left there
  int32_t box[4], peaks[kLthListEntries], valleys[kLthListEntries];
  EXPECT_EQ(0, lthFinishDetection(&hand.d, box, peaks, valleys));
  EXPECT_EQ((std::vector<int32_t>{0, 0, 40, 32}), Box(box));
  EXPECT_EQ(0, memcmp(hand.d.P, hand.d.T, plane.v.size()));
}

TEST_F(BackgroundContentBox, APageWhoseMainLevelIsTheBackingIsNotPeeled) {
  const Plane plane = DocumentOnBacking(20, 16, 4, 4, 16, 12);
  for (int32_t peak : {24, 25, 30, 35, 36}) {
    HandDetection hand(plane, kBacking);
    hand.d.PeelBox = {4, 4, 16, 12};
    hand.d.Mark(0, 0);
    const int32_t peaks[] = {peak, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t box[4];
    EXPECT_EQ(0, lthDarkContentBox(&hand.d, peaks, 0, box));
    const bool undone = std::abs(peak - kBacking) <= 5;
    EXPECT_EQ(undone, memcmp(hand.d.P, hand.d.T, plane.v.size()) == 0) << peak;
    const std::vector<int32_t> expected =
        undone ? std::vector<int32_t>{0, 0, 40, 32} : std::vector<int32_t>{8, 7, 32, 23};
    EXPECT_EQ(expected, Box(box)) << peak;
  }
}

TEST_F(BackgroundContentBox, APeelingBoxWithoutDarkSamplesIsBlank) {
  Plane plane(20, 16, kPaperLevel);
  plane.Fill(0, 0, 20, 2, kBacking);
  HandDetection hand(plane, kBacking);
  hand.d.PeelBox = {4, 3, 16, 12};
  const int32_t peaks[kLthListEntries] = {kPaperLevel};
  int32_t box[4];
  EXPECT_EQ(SS_BLANKPAGE, lthDarkContentBox(&hand.d, peaks, 0, box));
  // The dark runs' box stays inverted: (16, 12, 4, 3) in samples.
  EXPECT_EQ((std::vector<int32_t>{32, 23, 8, 5}), Box(box));
  EXPECT_EQ(std::vector<uint8_t>(plane.v.size(), kLthMarked),
            std::vector<uint8_t>(hand.d.P, hand.d.P + plane.v.size()));
}

TEST_F(BackgroundContentBox, NothingButBackingIsBlank) {
  // Every sample peeled: the peeling box stays empty.
  Plane plane(20, 16, kBacking);
  HandDetection hand(plane, kBacking);
  hand.d.loB = 20, hand.d.hiB = 40;
  int32_t box[4], peaks[kLthListEntries], valleys[kLthListEntries];
  EXPECT_EQ(SS_BLANKPAGE, lthFinishDetection(&hand.d, box, peaks, valleys));
  EXPECT_EQ(0u, hand.d.n);
  EXPECT_TRUE(hand.d.PeelBox.right <= hand.d.PeelBox.left || hand.d.PeelBox.bottom <= hand.d.PeelBox.top);
}

// One row of dark runs in a paper plane of 60 rows whose peeling box is the whole plane; th 128.
struct RunCase {
  const char* what;
  int32_t U, row;
  std::vector<std::pair<int32_t, uint8_t>> samples;  // column, value; the rest is paper
  bool counted;
};

TEST_F(BackgroundContentBox, DarkRuns) {
  auto range = [](int32_t from, int32_t to, uint8_t a, uint8_t b) {
    std::vector<std::pair<int32_t, uint8_t>> v;
    for (int32_t x = from; x < to; ++x) v.push_back({x, (x - from) % 2 ? b : a});
    return v;
  };
  const RunCase cases[] = {
      {"two samples apart: too short", 40, 30, {{10, 60}, {12, 60}}, false},
      {"three samples apart", 40, 30, {{10, 60}, {13, 60}}, true},
      {"flat at the box's left, first rows", 40, 5, range(0, 11, 100, 100), false},
      {"flat at the box's left, last rows", 40, 36, range(0, 11, 100, 100), false},
      {"the same in the middle rows", 40, 30, range(0, 11, 100, 100), true},
      {"not flat at the left, first rows", 40, 5, range(0, 11, 100, 90), true},
      {"narrow box: flat run inside, first rows", 20, 5, range(5, 13, 100, 100), false},
      {"narrow box: uneven run inside, first rows", 20, 5, range(5, 13, 100, 80), true},
      {"the last row, up to the box's right", 40, 59, range(10, 21, 60, 100), true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    Plane plane(c.U, 60, kPaperLevel);
    for (const auto& s : c.samples) plane.at(c.row, s.first) = s.second;
    HandDetection hand(plane, kBacking);
    hand.d.PeelBox = {0, 0, c.U, 60};
    const int32_t peaks[kLthListEntries] = {kPaperLevel};
    int32_t box[4];
    const int32_t result = lthDarkContentBox(&hand.d, peaks, 0, box);
    EXPECT_EQ(c.counted ? 0 : SS_BLANKPAGE, result);
    if (c.counted) {
      EXPECT_EQ(2 * c.row - 1, box[1]);
    }
  }
}

TEST_F(BackgroundContentBox, DarkRunsFillingHalfTheBoxKeepThePeelingBox) {
  Plane plane(40, 60, kPaperLevel);
  plane.Fill(5, 30, 26, 31, kInk);  // 21 of 40 columns
  HandDetection hand(plane, kBacking);
  hand.d.PeelBox = {0, 0, 40, 60};
  hand.d.Mark(0, 0);
  const int32_t peaks[kLthListEntries] = {kPaperLevel};
  int32_t box[4];
  EXPECT_EQ(0, lthDarkContentBox(&hand.d, peaks, 0, box));
  EXPECT_EQ((std::vector<int32_t>{0, 0, 80, 120}), Box(box));
  EXPECT_EQ(kLthMarked, hand.PAt(0, 0)) << "the marks stay";
  // 19 columns: the runs' box, and P shows only it.
  plane.Fill(24, 30, 26, 31, kPaperLevel);
  HandDetection narrow(plane, kBacking);
  narrow.d.PeelBox = {0, 0, 40, 60};
  EXPECT_EQ(0, lthDarkContentBox(&narrow.d, peaks, 0, box));
  EXPECT_EQ((std::vector<int32_t>{10, 59, 46, 59}), Box(box));
  for (int32_t x = 0; x < 40; ++x)
    EXPECT_EQ(kLthMarked, narrow.PAt(30, x)) << "row 30 lies below the runs' rows";
}

TEST_F(BackgroundContentBox, ThresholdBetweenTheDominantPeakAndTheOneBefore) {
  Plane plane(40, 60, kPaperLevel);
  plane.Fill(10, 30, 16, 31, 100);
  const int32_t peaks[kLthListEntries] = {60, 130};
  for (const auto& c : std::vector<std::pair<int32_t, bool>>{{0, true}, {1, false}}) {
    HandDetection hand(plane, kBacking);
    hand.d.PeelBox = {0, 0, 40, 60};
    int32_t box[4];
    // Dominant peak 0: th 128 finds the 100s; dominant 1: th (60 + 130) / 2 = 95 does not.
    EXPECT_EQ(c.second ? 0 : SS_BLANKPAGE, lthDarkContentBox(&hand.d, peaks, c.first, box)) << c.first;
  }
}

TEST_F(BackgroundContentBox, PlaneBoxToPixels) {
  LthDetection d;
  d.s = 4, d.U = 10, d.V = 8, d.W = 41, d.H = 34;
  struct {
    LthPlaneBox box;
    std::vector<int32_t> pixels;
  } cases[] = {
      {{0, 0, 10, 8}, {0, 0, 40, 32}},  // bottom = V: s x V
      {{1, 1, 11, 7}, {4, 1, 41, 25}},  // top 1 -> 1, right clipped to W
      {{2, 3, 5, 6}, {8, 9, 20, 21}},   // t x s - s + 1
      {{5, 6, 2, 3}, {20, 21, 8, 9}},   // inverted stays inverted
  };
  for (const auto& c : cases) {
    int32_t px[4];
    lthPlaneBoxToPixels(d, c.box, px);
    EXPECT_EQ(c.pixels, Box(px));
  }
  d.H = 30;
  int32_t px[4];
  lthPlaneBoxToPixels(d, {0, 0, 10, 8}, px);
  EXPECT_EQ(30, px[3]) << "s x V clipped to H";
}

// ---- The content box of a light backing ----

TEST_F(BackgroundLightBox, RangeByBackgroundAndBorder) {
  struct {
    const char* what;
    uint8_t background;
    int32_t bkmin, bkmax;
    uint8_t base, mark;
    bool found;
  } cases[] = {
      {"255: fixed range, 180 inside", 255, 240, 250, 230, 180, false},
      {"255: 100 outside", 255, 240, 250, 230, 100, true},
      {"255: 251 outside", 255, 240, 250, 230, 251, true},
      {"128: the same range", 128, 0, 0, 230, 180, false},
      {"200 without bkmax: 185-215", 200, 0, 0, 200, 184, true},
      {"200 without bkmax: 185 inside", 200, 0, 0, 200, 185, false},
      {"200 with its range: 185-250", 200, 195, 240, 230, 180, true},
      {"200 with its range: 250 inside", 200, 195, 240, 230, 250, false},
      {"240: bkmax 246 reaches 255", 240, 235, 246, 230, 254, false},
      {"140: bkmin 9 reaches 0", 140, 9, 150, 140, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plane plane(20, 16, c.base);
    plane.Fill(4, 3, 6, 5, c.mark);
    plane.Fill(14, 11, 16, 13, c.mark);
    HandDetection hand(plane, c.background);
    bkmin = c.bkmin, bkmax = c.bkmax;
    memset(hand.d.P, 9, plane.v.size());
    int32_t box[4];
    lthLightContentBox(&hand.d, box);
    const std::vector<int32_t> expected =
        c.found ? std::vector<int32_t>{8, 6, 30, 24} : std::vector<int32_t>{0, 0, 40, 32};
    EXPECT_EQ(expected, Box(box));
    EXPECT_EQ(0, memcmp(hand.d.P, hand.d.T, plane.v.size()));
  }
}

TEST_F(BackgroundLightBox, PairsReachTheLastColumnAndRow) {
  Plane plane(20, 16, 230);
  plane.Fill(18, 14, 20, 16, 20);
  HandDetection hand(plane, 255);
  int32_t box[4];
  lthLightContentBox(&hand.d, box);
  EXPECT_EQ((std::vector<int32_t>{36, 28, 38, 30}), Box(box));
  // One sample alone is not a pair.
  Plane single(20, 16, 230);
  single.at(15, 19) = 20;
  HandDetection alone(single, 255);
  lthLightContentBox(&alone.d, box);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 40, 32}), Box(box));
}

}  // namespace
