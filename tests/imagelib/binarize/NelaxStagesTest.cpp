// The stages of the second dynamic threshold on histograms, planes and neighbourhoods made by
// hand: the peak scan and the page levels, the channel choice and the gray working image, the
// level map and the bit packing, the flat-colour regions and the edge directions.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ThresholdTestUtil.h"
#include "lThresholdNelax.h"

namespace {

class NelaxStages : public ::testing::Test {
 protected:
  void SetUp() override { lthResetModuleValues(); }
  void TearDown() override { lthResetModuleValues(); }
};

// A 258-bin histogram with a few bell-shaped peaks (centre, height, half width).
struct Peak {
  int centre;
  uint32_t height;
  int half;
};
std::vector<uint32_t> Histogram(std::initializer_list<Peak> peaks) {
  std::vector<uint32_t> H(kLthPeakBins, 0);
  for (const Peak& p : peaks)
    for (int d = -p.half; d <= p.half; ++d) {
      const int b = p.centre + d;
      if (b < 0 || b > 255) continue;
      H[b] +=
          static_cast<uint32_t>(p.height * static_cast<uint64_t>(p.half + 1 - std::abs(d)) / (p.half + 1));
    }
  return H;
}
uint32_t Total(const std::vector<uint32_t>& H) {
  uint64_t t = 0;
  for (uint32_t v : H) t += v;
  return static_cast<uint32_t>(t);
}

// ---- Histogram peaks and levels ----

TEST_F(NelaxStages, SingleLightPeakRunsTheDarkFootSearch) {
  const std::vector<uint32_t> H = Histogram({{200, 5000, 8}});
  int32_t P[10] = {}, V[10] = {};
  EXPECT_EQ(1, lthPeakScan(H.data(), kLthContentScan, Total(H) / 1000, Total(H), 8, P, V));
  EXPECT_GT(V[1], 255);
  uint8_t M = 200, T = 0;
  int32_t P2[10] = {}, V2[10] = {};
  const uint32_t r = lthHistogramLevels(H.data(), Total(H), P2, V2, 9, &M, nullptr, 240, &T);
  EXPECT_NE(0u, r & 0x80000000u);
  EXPECT_EQ(0u, r & 0xFFu);
  // Nothing below the peak's foot: the cut falls back to 127 (the running sum never reaches a
  // sixteenth below 127).
  EXPECT_EQ(127, T);
}

TEST_F(NelaxStages, PeakScanMergesAndSkips) {
  // Two peaks 12 bins apart over a valley of 80 counts; total 100000 (h 100, merge margin 50).
  auto twoPeaks = [](uint32_t second) {
    std::vector<uint32_t> H(kLthPeakBins, 0);
    for (int b = 90; b <= 110; ++b) H[b] = 1000u - 40u * static_cast<uint32_t>(std::abs(b - 100));
    for (int b = 111; b <= 125; ++b) H[b] = 80;
    H[115] = 70;  // the valley
    H[122] = second;
    H[123] = second / 2;
    const uint32_t rest = 100000u - Total(H);
    H[200] = rest;
    H[199] = H[201] = 0;
    return H;
  };
  {
    // The second rises less than total / 2000 above the valley: merged into the first.
    const std::vector<uint32_t> H = twoPeaks(110);
    int32_t P[10] = {}, V[10] = {};
    const int32_t n = lthPeakScan(H.data(), kLthContentScan, 100, 100000, 8, P, V);
    EXPECT_EQ(100, P[0]);
    for (int32_t k = 1; k < n; ++k) EXPECT_NE(122, P[k]) << k;
  }
  {
    const std::vector<uint32_t> H = twoPeaks(400);
    int32_t P[10] = {}, V[10] = {};
    const int32_t n = lthPeakScan(H.data(), kLthContentScan, 100, 100000, 8, P, V);
    ASSERT_GE(n, 2);
    EXPECT_EQ(100, P[0]);
    EXPECT_EQ(122, P[1]);
  }
  {
    // A narrow spike whose valley lies one bin on and is low against the next bin is skipped;
    // the climb goes on to the peak behind it.
    std::vector<uint32_t> H(kLthPeakBins, 0);
    const uint32_t spike[] = {100, 300, 150, 250, 400, 500, 600, 700, 800, 900, 1000, 700, 400, 100};
    for (int k = 0; k < 14; ++k) H[49 + k] = spike[k];
    int32_t P[10] = {}, V[10] = {};
    lthPeakScan(H.data(), kLthContentScan, Total(H) / 1000, Total(H), 8, P, V);
    EXPECT_EQ(59, P[0]);
    H[52] = 160;  // no longer narrow: the spike is a peak of its own
    lthPeakScan(H.data(), kLthContentScan, Total(H) / 1000, Total(H), 8, P, V);
    EXPECT_EQ(50, P[0]);
  }
}

TEST_F(NelaxStages, HistogramLevelsBoundTheThreshold) {
  // Dark ink and light paper at several places: after the last step T never lies more than 30
  // above twice the first peak, and bit 31 is always set.
  for (int ink : {8, 20, 40, 70}) {
    for (int paper : {150, 200, 235}) {
      SCOPED_TRACE(ink * 1000 + paper);
      const std::vector<uint32_t> H = Histogram({{ink, 400, 4}, {paper, 5000, 10}});
      int32_t P[10] = {}, V[10] = {};
      uint8_t M = static_cast<uint8_t>((ink + 10 * paper) / 11), T = 0;
      const uint32_t r =
          lthHistogramLevels(H.data(), Total(H), P, V, 9, &M, nullptr, static_cast<uint8_t>(paper), &T);
      EXPECT_NE(0u, r & 0x80000000u);
      EXPECT_FALSE(T > 2 * P[0] && T - P[0] > 30) << int(T) << " " << P[0];
    }
  }
  // An empty histogram: no peak, nothing read out of range.
  std::vector<uint32_t> empty(kLthPeakBins, 0);
  int32_t P[10] = {}, V[10] = {};
  uint8_t M = 0, T = 0;
  EXPECT_NE(0u, lthHistogramLevels(empty.data(), 0, P, V, 9, &M, nullptr, 0, &T) & 0x80000000u);
  EXPECT_EQ(0, lthPeakScan(empty.data(), kLthContentScan, 0, 0, 8, P, V));
  EXPECT_EQ(kLthNone, P[0]);
}

// ---- Region pass and gray working image ----

// A packed RGB page of W x H in one colour, with a block of another, and noise of +-3 levels (a
// peak of the scan needs more than one bin).
std::vector<uint8_t> RgbPage(int32_t W, int32_t H, const uint8_t paper[3], const uint8_t ink[3], int32_t x0,
                             int32_t y0, int32_t x1, int32_t y1) {
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 3);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      for (int32_t ch = 0; ch < 3; ++ch) {
        seed = seed * 1103515245u + 12345u;
        const int32_t v = (in ? ink : paper)[ch] + static_cast<int32_t>((seed >> 16) % 7) - 3;
        px[(static_cast<size_t>(y) * W + x) * 3 + ch] = static_cast<uint8_t>(std::min(std::max(v, 0), 255));
      }
    }
  return px;
}

TEST_F(NelaxStages, ChannelChoice) {
  const int32_t W = 96, H = 96;
  const int32_t box[4] = {0, 0, W, H};
  const uint8_t pink[3] = {236, 196, 200}, ink[3] = {30, 30, 36};
  const std::vector<uint8_t> form = RgbPage(W, H, pink, ink, 20, 40, 70, 50);
  struct Case {
    uint8_t bits, filter;
    int32_t channel, raise;
  } cases[] = {
      {24, 0, 1, 5},  // the light R peak over G and B that agree: R, and 5 more sensitivity
      {24, 2, 2, 0},  // a filter decides, the sensitivity stays
      {24, 4, 3, 0},  // filter 4 reads blue
      {8, 0, 0, 0},   // gray input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter * 100 + c.bits);
    NIDATA ni = ThresholdNi(c.bits == 8 ? 2 : 4, W, H, 300);
    ni.InImage.BitsPerPixel = c.bits;
    ni.OutImage.BW.ColorFilter = c.filter;
    lthSensitivity = 20;
    int32_t V[10] = {};
    EXPECT_EQ(c.channel, lthChannelChoice(form.data(), &ni, W, H, box, V));
    EXPECT_EQ(20 + c.raise, lthSensitivity);
  }
  // Gray paper with gray ink: no channel stands out.
  const uint8_t gray[3] = {220, 220, 220};
  const std::vector<uint8_t> plain = RgbPage(W, H, gray, ink, 20, 40, 70, 50);
  NIDATA ni = ThresholdNi(4, W, H, 300);
  lthSensitivity = 20;
  int32_t V[10] = {};
  EXPECT_EQ(0, lthChannelChoice(plain.data(), &ni, W, H, box, V));
  EXPECT_EQ(20, lthSensitivity);
}

TEST_F(NelaxStages, RoundedMeanTiesToEven) {
  struct Case {
    uint64_t sum, count;
    uint8_t mean;
  } cases[] = {{5, 2, 2}, {7, 2, 4}, {9, 2, 4},         {1, 3, 0},
               {2, 3, 1}, {0, 0, 0}, {255 * 7, 7, 255}, {501, 2, 250}};
  for (const Case& c : cases) EXPECT_EQ(c.mean, lthRoundedMean(c.sum, c.count)) << c.sum << "/" << c.count;
}

TEST_F(NelaxStages, RegionPassRowsAndHistogram) {
  // Scale 2, margin 6, an odd height: the last row reaches pBuffer, not the thumbnail.
  const int32_t W = 16, H = 9, m = 6, s = 2;
  std::vector<uint8_t> page(static_cast<size_t>(W) * H, 230);
  for (int32_t x = 4; x < 12; ++x) page[4 * W + x] = 20;  // one row of ink; the rest is background
  for (int32_t x = 0; x < W; ++x) page[8 * W + x] = 77;   // the last, odd row
  NIDATA ni = ThresholdNi(2, W + 2 * m, H + 2 * m, 200);
  ni.InImage.BytesPerLine = W;
  ni.InImage.Background = 230;
  const int32_t Wp = W + 2 * m, tw = W / s + 2 * m, th = H / s + 2 * m;
  std::vector<uint8_t> buffer(static_cast<size_t>(Wp) * (H + 2 * m), 0),
      thumb(static_cast<size_t>(tw) * th, 0);
  const int32_t box[4] = {0, 0, W, H - 1};
  int32_t P[10] = {}, V[10] = {};
  uint8_t M = 0, T = 0;
  uint32_t count = 0;
  lthRegionPass(buffer.data(), page.data(), thumb.data(), &ni, P, V, 9, &M, m, box, s, &count, &T);
  // Row m + 8 of pBuffer holds the last row with its margins; thumbnail row m + 4 is not written.
  for (int32_t x = 0; x < Wp; ++x) EXPECT_EQ(77, buffer[static_cast<size_t>(m + 8) * Wp + x]) << x;
  for (int32_t x = 0; x < tw; ++x) EXPECT_EQ(0, thumb[static_cast<size_t>(m + 4) * tw + x]) << x;
  // The ink row's block means and their margins.
  EXPECT_EQ((230 + 230 + 20 + 20) >> 2, thumb[static_cast<size_t>(m + 2) * tw + m + 2]);
  EXPECT_EQ(230, thumb[static_cast<size_t>(m + 2) * tw]);
  // Only the ink row counts: from its first ink pixel to its last.
  EXPECT_EQ(8u, count);
  EXPECT_EQ(20, M);
}

// ---- Level map and bit packing ----

TEST_F(NelaxStages, QuantizeLevels) {
  // A 6 x 5 flat plane (m 4, s 1: the record holds the widened 14 x 13).
  const int32_t cols = 6, rows = 5, m = 4;
  NIDATA ni = ThresholdNi(2, 2 * cols + 2 * m, 2 * rows + 2 * m, 150);
  auto run = [&](std::vector<uint8_t> plane1, int32_t* P, int32_t* V, uint8_t thr) {
    std::vector<uint8_t> plane0(plane1.size(), 7);
    lthQuantizeLevels(plane1.data(), plane0.data(), &ni, 1, P, V, m, thr);
    return plane0;
  };
  {
    // No valley above 127 (G = 9), mode 2 (P[0] <= 128, V[9] not above V[8]): the first of
    // V[0..4] that a value does not exceed, with its next peak at most 127; else 255.
    int32_t P[10] = {20, 60, 90, 120, 100, 256, 256, 256, 256, 256};
    int32_t V[10] = {40, 70, 100, 110, 125, 126, 126, 127, 127, 127};
    std::vector<uint8_t> g(cols * rows, 200);
    const uint8_t row[6] = {30, 55, 95, 105, 120, 127};
    memcpy(&g[cols], row, 6);
    const std::vector<uint8_t> l = run(g, P, V, 50);
    const uint8_t want[6] = {40, 70, 100, 110, 255, 255};  // 120 <= V[4], but P[5] is above 127
    for (int x = 0; x < 6; ++x) EXPECT_EQ(want[x], l[cols + x]) << x;
    EXPECT_EQ(7, l[0]);                  // row 0 is left as it was
    EXPECT_EQ(7, l[(rows - 1) * cols]);  // and the last row
    EXPECT_EQ(255, l[2 * cols]);         // 200: white
  }
  {
    // The first valley above 127 with P[0] below 64: V[0] becomes 127; with P[0] >= 64, the threshold.
    int32_t P[10] = {40, 200, 256, 256, 256, 256, 256, 256, 256, 256};
    int32_t V[10] = {150, 230, 256, 256, 256, 256, 256, 256, 256, 128};
    run(std::vector<uint8_t>(cols * rows, 200), P, V, 90);
    EXPECT_EQ(127, V[0]);
    P[0] = 64;
    V[0] = 150;
    run(std::vector<uint8_t>(cols * rows, 200), P, V, 90);
    EXPECT_EQ(90, V[0]);
  }
  {
    // A plane-1 row of 128 end to end is copied and marks its 128 neighbours above and below
    // (below: the last row, which is not mapped afterwards).
    int32_t P[10] = {20, 256, 256, 256, 256, 256, 256, 256, 256, 256};
    int32_t V[10] = {60, 256, 256, 256, 256, 256, 256, 256, 256, 128};
    std::vector<uint8_t> g(cols * rows, 200);
    std::fill(g.begin() + 3 * cols, g.begin() + 4 * cols, kLthMarked);
    g[2 * cols + 1] = kLthMarked;  // above
    g[4 * cols + 4] = kLthMarked;  // below
    const std::vector<uint8_t> l = run(g, P, V, 50);
    for (int x = 0; x < cols; ++x) EXPECT_EQ(kLthMarked, l[3 * cols + x]) << x;
    EXPECT_EQ(kLthMarked, l[2 * cols + 1]);
    EXPECT_EQ(kLthMarked, l[4 * cols + 4]);
    EXPECT_EQ(7, l[4 * cols + 3]);
    EXPECT_EQ(255, l[2 * cols + 2]);
  }
}

TEST_F(NelaxStages, PackBitsWholeBytesOfEachRow) {
  // Width 1700 and 214 bytes a row: 212 whole bytes are written, the last 2 stay.
  const int32_t W = 1700, rows = 3, bpl = 214, margin = 2;
  const int32_t stride = W + 2 * margin;
  std::vector<uint8_t> src(static_cast<size_t>(stride) * (rows + 2 * margin), 0);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < W; ++x)
      src[static_cast<size_t>(y + margin) * stride + margin + x] = (x + y) % 3 ? 200 : 10;
  std::vector<uint8_t> out(static_cast<size_t>(bpl) * rows, 0x5A);
  EXPECT_EQ(0, lthPackBits(out.data(), src.data(), rows, W, bpl, 128, 0, nullptr, margin));
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t j = 0; j < 212; ++j) {
      uint8_t want = 0;
      for (int32_t b = 0; b < 8; ++b) want = static_cast<uint8_t>((want << 1) | ((8 * j + b + y) % 3 != 0));
      ASSERT_EQ(want, out[static_cast<size_t>(y) * bpl + j]) << y << " " << j;
    }
    EXPECT_EQ(0x5A, out[static_cast<size_t>(y) * bpl + 212]);
    EXPECT_EQ(0x5A, out[static_cast<size_t>(y) * bpl + 213]);
  }
}

// ---- Edge directions ----

TEST_F(NelaxStages, EdgeDirectionsTakeTheFirstEdgeNeighbour) {
  // A flat cell in the middle of a 3 x 3 map; its neighbours in the order left, right, above,
  // below, above-left, above-right, below-left, below-right carry the codes 128 ... 1.
  const int32_t offsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int first = 0; first < 8; ++first)
    for (uint8_t edge : {kLthWeak, kLthStrong}) {
      SCOPED_TRACE(first * 1000 + edge);
      std::vector<uint8_t> map(9, 0), scratch(9, 0xEE);
      map[4] = kLthFlat;
      // The first edge neighbour, and a later one that must not win.
      map[(1 + offsets[first][1]) * 3 + 1 + offsets[first][0]] = edge;
      if (first < 7) map[(1 + offsets[7][1]) * 3 + 1 + offsets[7][0]] = kLthStrong;
      lthMarkEdgeDirections(map.data(), scratch.data(), 3, 3);
      EXPECT_EQ(128 >> first, map[4]);
    }
  // Without an edge neighbour a flat cell stays flat; the border takes the scratch plane's values.
  std::vector<uint8_t> map(9, 0), scratch(9, 0xEE);
  map[4] = kLthFlat;
  lthMarkEdgeDirections(map.data(), scratch.data(), 3, 3);
  EXPECT_EQ(kLthFlat, map[4]);
  EXPECT_EQ(0xEE, map[0]);
}

// ---- Flat-colour regions ----

// The planes of lthFlatColor for a flat map of hw x hh cells at margin m.
struct FlatPlanes {
  int32_t hw, hh, m, tw, th;
  std::vector<uint8_t> flat, grayOut, region, edge, thumb;
  FlatPlanes(int32_t w, int32_t h, int32_t margin, uint8_t thumbValue)
      : hw(w),
        hh(h),
        m(margin),
        tw(2 * w + 2 * margin),
        th(2 * h + 2 * margin),
        flat(2 * static_cast<size_t>(w) * h, 255),
        grayOut(2 * static_cast<size_t>(w) * h, 0),
        region(static_cast<size_t>(tw) * th, 0),
        edge(static_cast<size_t>(tw) * th, kLthFlat),
        thumb(static_cast<size_t>(tw) * th, thumbValue) {}
  uint8_t& Level(int32_t x, int32_t y) { return flat[static_cast<size_t>(y) * hw + x]; }
  uint8_t& Peeled(int32_t x, int32_t y) {
    return flat[static_cast<size_t>(hw) * hh + static_cast<size_t>(y) * hw + x];
  }
  uint8_t Region(int32_t x, int32_t y) const {
    return region[static_cast<size_t>(m + 2 * y) * tw + m + 2 * x];
  }
  int32_t Run(int32_t background, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const int32_t* V) {
    return lthFlatColor(flat.data(), grayOut.data(), region.data(), edge.data(), thumb.data(), background, x0,
                        y0, x1, y1, tw, th, m, V);
  }
};

const int32_t kValleys[10] = {60, 100, 140, 256, 256, 256, 256, 256, 256, 128};

struct DeepFill {
  FlatPlanes* planes;
  int32_t result;
};
void* RunDeepFill(void* arg) {
  DeepFill* d = static_cast<DeepFill*>(arg);
  d->result = d->planes->Run(200, 0, 0, d->planes->hw, d->planes->hh, kValleys);
  return nullptr;
}

TEST_F(NelaxStages, DeepRegionIsFilledThroughTheSeedQueue) {
  // A serpentine region of level 100, one cell wide, far longer than the fill's depth cap; the
  // thumbnail is darker than the region's level, so the whole region is repainted.
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  FlatPlanes f(120, 120, 4, 40);
  int64_t cells = 0;
  for (int32_t y = 1; y < f.hh - 1; ++y)
    for (int32_t x = 1; x < f.hw - 1; ++x) {
      const bool corridor = y % 2 == 1 || (y % 4 == 2 ? x == f.hw - 2 : x == 1);
      if (!corridor) continue;
      f.Level(x, y) = 100;
      f.Peeled(x, y) = 100;
      ++cells;
    }
  ASSERT_GT(cells, 3 * FillDepthLimit);
  DeepFill d{&f, -1};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(&thread, &attr, RunDeepFill, &d));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(0, d.result);
  // One level over the whole region: every corridor cell took the repainted level.
  const uint8_t level = f.Level(1, 1);
  EXPECT_NE(100, level);
  for (int32_t y = 1; y < f.hh - 1; ++y)
    for (int32_t x = 1; x < f.hw - 1; ++x)
      if (f.Level(x, y) != 255) {
        ASSERT_EQ(level, f.Level(x, y)) << x << "," << y;
      }
  EXPECT_EQ(level, f.Region(f.hw - 2, f.hh - 3));
}

TEST_F(NelaxStages, RegionKeepsALevelThatMovesLittle) {
  // A region whose thumbnail is as light as its level keeps its level (v = u gives u + 1, no
  // repaint); the box's last column and row are written out but start no fill.
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  FlatPlanes f(12, 10, 4, 100);
  for (int32_t y = 2; y < 6; ++y)
    for (int32_t x = 2; x < 6; ++x) f.Level(x, y) = f.Peeled(x, y) = 100;
  f.Level(8, 3) = f.Peeled(8, 3) = 90;  // on column x1
  f.Level(3, 7) = f.Peeled(3, 7) = 90;  // on row y1
  f.Level(9, 3) = f.Peeled(9, 3) = 90;
  f.Level(3, 8) = f.Peeled(3, 8) = 90;
  ASSERT_EQ(0, f.Run(200, 1, 1, 8, 7, kValleys));
  for (int32_t y = 2; y < 6; ++y)
    for (int32_t x = 2; x < 6; ++x) EXPECT_EQ(100, f.Region(x, y)) << x << "," << y;
  // Column x1 and row y1 were never visited by a fill (the visited map still holds them).
  EXPECT_EQ(90, f.grayOut[3 * 12 + 8]);
  EXPECT_EQ(90, f.grayOut[7 * 12 + 3]);
  EXPECT_EQ(90, f.Region(8, 3));
  EXPECT_EQ(90, f.Region(3, 7));
}

TEST_F(NelaxStages, RegionTakesTheLevelOfItsLeftNeighbour) {
  // A region of level 100 whose thumbnail (95) is darker than its level and has no edge cell: it
  // takes the mean of the two thumbnail cells left of its first block when the nearer one matches
  // its mean. (100 + 100) / 2 = 100 is its own level, which becomes 101: no repaint; (120 + 100) / 2
  // = 110 moves it by more than 5: repainted.
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  for (int32_t t0 : {100, 120}) {
    SCOPED_TRACE(t0);
    FlatPlanes f(12, 10, 4, 200);
    for (int32_t y = 2; y < 6; ++y)
      for (int32_t x = 2; x < 6; ++x) {
        f.Level(x, y) = f.Peeled(x, y) = 100;
        for (int32_t d : {0, 1, f.tw, f.tw + 1})
          f.thumb[static_cast<size_t>(f.m + 2 * y) * f.tw + f.m + 2 * x + d] = 95;
      }
    uint8_t* row = &f.thumb[static_cast<size_t>(f.m + 4) * f.tw + f.m + 4];
    row[-1] = 100;  // t1
    row[-2] = static_cast<uint8_t>(t0);
    ASSERT_EQ(0, f.Run(200, 1, 1, 8, 7, kValleys));
    const uint8_t want = t0 == 100 ? 100 : 110;
    for (int32_t y = 2; y < 6; ++y)
      for (int32_t x = 2; x < 6; ++x) EXPECT_EQ(want, f.Region(x, y)) << x << "," << y;
  }
}

TEST_F(NelaxStages, LightBorderWalks) {
  // A light background below 128 (lim 105, fill 135): the walks along the box's sides set fill on
  // cells that are dark in plane 1 and 0 in plane 0. With the box spanning the full height no walk
  // runs.
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  for (bool fullHeight : {false, true}) {
    SCOPED_TRACE(fullHeight);
    FlatPlanes f(10, 8, 4, 200);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 10; ++x) f.Level(x, y) = 0, f.Peeled(x, y) = 100;
    const int32_t y0 = fullHeight ? 0 : 1, y1 = fullHeight ? 8 : 7;
    ASSERT_EQ(0, f.Run(120, 0, y0, 10, y1, kValleys));
    EXPECT_EQ(fullHeight ? 0 : 135, f.Region(4, y0));
    EXPECT_EQ(0, f.Region(4, 0));
  }
}

TEST_F(NelaxStages, DarkBorderGrowth) {
  // Dark background: the top-down pass marks the first non-128 cell of a column whose cell two
  // rows down is white and much lighter; no test reads past the plane.
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  FlatPlanes f(6, 6, 4, 60);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      f.Level(x, y) = 255;
      f.Peeled(x, y) = 200;
    }
  for (int32_t x = 0; x < 6; ++x) {
    f.Level(x, 0) = f.Level(x, 1) = kLthMarked;
    f.Peeled(x, 0) = f.Peeled(x, 1) = kLthMarked;
    f.Level(x, 2) = 60;
    f.Peeled(x, 2) = 60;
  }
  ASSERT_EQ(0, f.Run(60, 1, 0, 5, 6, kValleys));
  // Row 2 of columns 1-4 was grown into the border; the columns outside the box were not.
  for (int32_t x = 1; x < 5; ++x) EXPECT_EQ(kLthMarked, f.Level(x, 2)) << x;
  EXPECT_EQ(60, f.Level(0, 2));
  // The bottom rows: the cells the tests would read lie past the plane; nothing is marked there.
  FlatPlanes g(6, 3, 4, 60);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      g.Level(x, y) = 60;
      g.Peeled(x, y) = 60;
    }
  ASSERT_EQ(0, g.Run(60, 0, 0, 6, 3, kValleys));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_NE(kLthMarked, g.Level(x, y)) << x << "," << y;
}

}  // namespace

namespace {

// ---- Band thresholds ----

// One band of a page made by hand at scale 1 and margin m: pBuffer with its margins, the running
// sums of the band's rows, the thumbnail-resolution planes and the output plane.
struct BandPlanes {
  int32_t W, H, m, Wp, tw, th;
  std::vector<uint8_t> buffer, out, edge, region, thumb;
  std::vector<uint32_t> sums;
  BandPlanes(int32_t w, int32_t h, int32_t margin, uint8_t gray)
      : W(w),
        H(h),
        m(margin),
        Wp(w + 2 * margin),
        tw(w + 2 * margin),
        th(h + 2 * margin),
        buffer(static_cast<size_t>(Wp) * th, gray),
        out(static_cast<size_t>(w) * h, 0x11),
        edge(static_cast<size_t>(tw) * th, kLthStrong),
        region(static_cast<size_t>(tw) * th, 255),
        thumb(static_cast<size_t>(tw) * th, gray) {}
  uint8_t& Page(int32_t x, int32_t y) { return buffer[static_cast<size_t>(y + m) * Wp + m + x]; }
  uint8_t& Cell(std::vector<uint8_t>& plane, int32_t x, int32_t y) {
    return plane[static_cast<size_t>(y + m) * tw + m + x];
  }
  uint8_t Out(int32_t x, int32_t y) const { return out[static_cast<size_t>(y) * W + x]; }
  // The band of rows y .. y + rows - 1 through the fine or the coarse rule.
  void Run(bool fine, int32_t y, int32_t rows, int32_t x0, int32_t x1, int32_t thr) {
    // Running sums of pBuffer rows y .. y + rows + 2m - 1 (page rows y - m on).
    sums.assign(static_cast<size_t>(Wp) * (rows + 2 * m), 0);
    for (int32_t j = 0; j < rows + 2 * m; ++j) {
      uint32_t run = 0;
      for (int32_t c = 0; c < Wp; ++c) {
        run += buffer[static_cast<size_t>(y + j) * Wp + c];
        sums[static_cast<size_t>(j) * Wp + c] = run + (j ? sums[static_cast<size_t>(j - 1) * Wp + c] : 0);
      }
    }
    LthBandTables tables;
    lthDivisorTables(tables, m, lthSensitivity, false);
    const uint8_t* e = edge.data() + static_cast<size_t>(y + m) * tw;
    const uint8_t* r = region.data() + static_cast<size_t>(y + m) * tw;
    const uint8_t* t = thumb.data() + static_cast<size_t>(y + m) * tw;
    (fine ? lthBandThresholdHi : lthBandThresholdLo)(buffer.data() + static_cast<size_t>(y + m) * Wp,
                                                     sums.data() + static_cast<size_t>(m) * Wp,
                                                     out.data() + static_cast<size_t>(y) * W, &e, &r, &t,
                                                     tables, x0, y, x1, 0, Wp, rows, m, thr, 1, out.data());
  }
};

TEST_F(NelaxStages, BandKeepsBorderAndOutsideColumnsGray) {
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  for (bool fine : {true, false}) {
    SCOPED_TRACE(fine);
    BandPlanes b(16, 6, 4, 180);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 16; ++x) b.Page(x, y) = static_cast<uint8_t>(100 + 7 * x + y);
    for (int32_t y = 0; y < 6; ++y) b.Cell(b.region, 6, y) = kLthMarked;  // the border marker
    b.Run(fine, 1, 4, 3, 12, 90);
    // The cells step on after s pixels, the first one s + 1 pixels after the box's edge: at scale
    // 1 pixel x >= x0 + 1 reads cell x - 1, so the marker of cell 6 holds pixel 7.
    for (int32_t y = 1; y < 5; ++y) {
      for (int32_t x : {0, 1, 2, 7, 12, 13, 15}) EXPECT_EQ(b.Page(x, y), b.Out(x, y)) << x << "," << y;
    }
    // Rows outside the band are not touched.
    EXPECT_EQ(0x11, b.Out(0, 0));
    EXPECT_EQ(0x11, b.Out(0, 5));
  }
}

TEST_F(NelaxStages, CoarseRuleTurnsAnEarlierPendingOutputWhite) {
  // A dark pixel (50) of a strong edge cell in a light window (200): not the quiet case, so it is
  // black, and the earlier outputs around it that wait at 64 turn white where their page value is
  // above v + S; one whose page value is dark stays 64.
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  BandPlanes b(16, 8, 4, 200);
  b.Page(8, 4) = 50;
  b.Page(7, 3) = 60;  // above-left: not lighter than v + S
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x) b.out[static_cast<size_t>(y) * 16 + x] = 64;
  b.Run(false, 4, 1, 0, 16, 90);
  EXPECT_EQ(0, b.Out(8, 4));
  EXPECT_EQ(255, b.Out(8, 3));   // above
  EXPECT_EQ(255, b.Out(8, 2));   // two above
  EXPECT_EQ(255, b.Out(9, 3));   // above-right
  EXPECT_EQ(255, b.Out(10, 2));  // two above-right
  EXPECT_EQ(255, b.Out(6, 2));   // two above-left
  EXPECT_EQ(64, b.Out(7, 3));    // above-left, dark in the page
  EXPECT_EQ(64, b.Out(8, 1));    // three above: out of reach
}

TEST_F(NelaxStages, SeedThatCannotBeStoredFailsThePass) {
  // The deep region again, with the seed queue's first block refused: the pass reports it.
  lthSensitivity = 20, lthSensitivity2 = 40, lthSensitivityHalf = 10;
  FlatPlanes f(120, 120, 4, 40);
  for (int32_t y = 1; y < f.hh - 1; ++y)
    for (int32_t x = 1; x < f.hw - 1; ++x)
      if (y % 2 == 1 || (y % 4 == 2 ? x == f.hw - 2 : x == 1)) f.Level(x, y) = f.Peeled(x, y) = 100;
  ScopedAllocHooks hooks(false);
  ScopedAllocHooks::counts().sysFailFrom = 2;  // the fill's stack is the first, the seeds the second
  EXPECT_EQ(ERR_LOWMEMORY, f.Run(200, 0, 0, f.hw, f.hh, kValleys));
  // The fill's stack, the only block obtained, is released.
  EXPECT_EQ(1, ScopedAllocHooks::counts().sysFrees);
}

}  // namespace
