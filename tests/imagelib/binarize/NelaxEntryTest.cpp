// DoNelax2 itself: the geometry and the block's layout (with the cap lowered through its seam),
// the record restored on every return, the blank and failure paths, the sensitivity, the edge
// classes with their cleaning and histogram thresholds, the divisor tables, the quick path and the
// hand-over from DynamicThreshold.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Public.h"
#include "ThresholdTestUtil.h"
#include "lThresholdNelax.h"

namespace {

class NelaxEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    lthResetModuleValues();
    lthSetBlockCapSeam(0);
  }
  void TearDown() override {
    lthResetModuleValues();
    lthSetBlockCapSeam(0);
  }
};

// A gray page of paper (level 225, a little noise) with dark bars (level 30) in a grid: strokes
// of a few pixels, as text makes.
std::vector<uint8_t> BarPage(int32_t W, int32_t H, int32_t stroke, uint8_t paper = 225, uint8_t ink = 30) {
  std::vector<uint8_t> px(static_cast<size_t>(W) * H);
  uint32_t seed = 99;
  const int32_t pitch = 4 * stroke + 6;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      seed = seed * 1103515245u + 12345u;
      const bool inside = x >= W / 8 && x < W - W / 8 && y >= H / 8 && y < H - H / 8;
      const bool bar = inside && ((x % pitch) < stroke || ((y % pitch) < stroke && (x / pitch) % 2 == 0));
      px[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>((bar ? ink : paper) + (seed >> 16) % 5);
    }
  return px;
}

// DoNelax2 on a gray page; the record, the result, the status and the output rows.
struct NelaxCall {
  NIDATA ni;
  int32_t result = 0, status = 0x7777;
  std::vector<uint8_t> out;
};
NelaxCall RunNelax(const std::vector<uint8_t>& page, NIDATA ni, uint8_t fill = 0xA5) {
  NelaxCall c;
  c.ni = ni;
  c.out.assign(
      static_cast<size_t>(std::max<int32_t>(ni.OutImage.BW.BytesPerLine, 1)) * std::max(ni.InImage.Line, 1),
      fill);
  c.result = DoNelax2(c.out.data(), page.data(), &c.ni, ni.InImage.Line, &c.status, 0);
  return c;
}
NIDATA GrayNi(int32_t W, int32_t H, int32_t dpi, uint8_t sensitivity = 20) {
  NIDATA ni = ThresholdNi(2, W, H, dpi);
  ni.OutImage.BW.ThresholdMode = kLthSecondThreshold;
  ni.OutImage.BW.Sensitivity = sensitivity;
  ni.InImage.Background = 225;
  return ni;
}

TEST_F(NelaxEntry, GeometryByResolution) {
  const struct {
    uint16_t xRes;
    int32_t p, u;
  } cases[] = {{199, 4, 1}, {200, 6, 2}, {249, 6, 2},  {250, 8, 3}, {349, 8, 3},
               {350, 9, 3}, {449, 9, 3}, {450, 10, 4}, {0, 4, 1},   {65535, 10, 4}};
  for (const auto& c : cases) {
    const LthNelaxGeometry g = lthNelaxGeometry(c.xRes);
    EXPECT_EQ(c.p, g.p) << c.xRes;
    EXPECT_EQ(c.u, g.u) << c.xRes;
  }
}

TEST_F(NelaxEntry, LayoutOfTheBlock) {
  // 300 x 200 at 300 dpi (p 8, u 3): the planes in order, pFlat the last 2Q bytes.
  LthNelaxLayout l;
  ASSERT_TRUE(lthNelaxLayout(300, 200, {8, 3}, &l));
  EXPECT_EQ(316, l.Wp);
  EXPECT_EQ(216, l.Hp);
  EXPECT_EQ(116, l.tw);
  EXPECT_EQ(82, l.th);
  EXPECT_EQ(50, l.hw);
  EXPECT_EQ(33, l.hh);
  EXPECT_EQ(uint64_t(l.A), l.region);
  EXPECT_EQ(l.region + l.T, l.thumbnail);
  EXPECT_EQ(l.thumbnail + l.T, l.edge33);
  EXPECT_EQ(l.edge33 + 2 * l.T, l.grayOut);
  EXPECT_GE(l.longSums, l.grayOut + std::max(l.A, 2 * l.T));
  EXPECT_EQ(l.size - 2 * uint64_t(l.Q), l.flat);
  EXPECT_FALSE(l.capped);
  // Uncapped: the band work space is 4A, the bands as tall as it allows.
  EXPECT_EQ(4 * l.A / l.Wp / 4 - 16, l.bandRows);

  // The cap lowered: the capped layout, with shorter bands that never fall below 20 rows.
  lthSetBlockCapSeam(l.A + 4 * l.T + 300 * 200 + 4 * 316 * 40);
  LthNelaxLayout c;
  ASSERT_TRUE(lthNelaxLayout(300, 200, {8, 3}, &c));
  EXPECT_TRUE(c.capped);
  EXPECT_LT(c.bandRows, l.bandRows);
  EXPECT_GE(c.bandRows, 20);
  lthSetBlockCapSeam(1);
  ASSERT_TRUE(lthNelaxLayout(300, 200, {8, 3}, &c));
  EXPECT_EQ(20, c.bandRows);
  // A tall, narrow page whose block is capped: still bands of 20 rows and more, and pLong's rows
  // lie before pFlat.
  ASSERT_TRUE(lthNelaxLayout(16, 20000, {10, 4}, &c));
  EXPECT_TRUE(c.capped);
  EXPECT_GE(c.bandRows, 20);
  EXPECT_LE(c.longSums + uint64_t(4 * c.Wp * (c.bandRows + 20)), c.size);
}

TEST_F(NelaxEntry, RecordRestoredAtEveryResolution) {
  for (int dpi : {150, 200, 300, 400, 600}) {
    SCOPED_TRACE(dpi);
    const int32_t W = dpi / 2 + 5, H = dpi / 2 + 3;
    NIDATA ni = GrayNi(W, H, dpi);
    const NelaxCall c = RunNelax(BarPage(W, H, dpi / 75 + 1), ni);
    EXPECT_EQ(0, c.result);
    EXPECT_EQ(0x7777, c.status);
    EXPECT_EQ(W, c.ni.InImage.Pixel);
    EXPECT_EQ(H, c.ni.InImage.Line);
    EXPECT_EQ(225, c.ni.InImage.Background);
    EXPECT_EQ(H, int32_t{c.ni.OutImage.ImageHeight});
    EXPECT_EQ(ni.OutImage.BW.BytesPerLine * 8, int32_t{c.ni.OutImage.ImageWidth});
    // The bars come out black, the paper white.
    BWPage page(W, H, ni.OutImage.BW.BytesPerLine);
    std::copy(c.out.begin(), c.out.end(), page.bits.begin());
    const int32_t pitch = 4 * (dpi / 75 + 1) + 6, bar = (W / 8 + pitch - 1) / pitch * pitch;
    EXPECT_TRUE(page.White(W / 16, H / 2));
    EXPECT_FALSE(page.White(bar, H / 2));
  }
}

TEST_F(NelaxEntry, EveryFailureRestoresAndFrees) {
  const int32_t W = 120, H = 90;
  const std::vector<uint8_t> page = BarPage(W, H, 3);
  NIDATA ni = GrayNi(W, H, 300);
  int allocs = 0;
  {
    ScopedAllocHooks hooks;
    ASSERT_EQ(0, RunNelax(page, ni).result);
    allocs = ScopedAllocHooks::counts().allocs;
    EXPECT_EQ(allocs, ScopedAllocHooks::counts().frees);
  }
  ASSERT_GE(allocs, 1);
  {
    // The block itself: -4001 with -1012.
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = 1;
    const NelaxCall c = RunNelax(page, ni);
    EXPECT_EQ(ERR_LOWMEMORY, c.result);
    EXPECT_EQ(SS_LOWMEMORY, c.status);
    EXPECT_EQ(W, c.ni.InImage.Pixel);
    EXPECT_EQ(H, c.ni.InImage.Line);
  }
  for (int n = 2; n <= allocs; ++n) {
    // Later allocations (the background detection's): its code, the record restored, no leak.
    SCOPED_TRACE(n);
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = n;
    const NelaxCall c = RunNelax(page, ni);
    EXPECT_NE(0, c.result);
    EXPECT_EQ(W, c.ni.InImage.Pixel);
    EXPECT_EQ(H, c.ni.InImage.Line);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
  }
  {
    // A depth the detection does not read: its code, the status untouched.
    NIDATA odd = ni;
    odd.InImage.BitsPerPixel = 16;
    ScopedAllocHooks hooks;
    const NelaxCall c = RunNelax(page, odd);
    EXPECT_EQ(ERR_NOTSUPPORT, c.result);
    EXPECT_EQ(0x7777, c.status);
    EXPECT_EQ(W, c.ni.InImage.Pixel);
    EXPECT_EQ(H, c.ni.InImage.Line);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
  }
}

TEST_F(NelaxEntry, BlankPageOfScanMode1WritesNothing) {
  // A scan of the backing alone, which the detection finds blank.
  PaperSceneRecipe r;
  r.dpi = 300;
  r.width = 96, r.height = 80;
  r.backingOnly = true;
  const PaperScene scene = RenderPaperScene(r);
  const std::vector<uint8_t> page = ScenePixels(scene, kSceneGray);
  const int32_t W = r.width, H = r.height;
  NIDATA ni = GrayNi(W, H, 300);
  ni.InImage.ScanMode = 1;  // 8-bit rows the detection reads, a mode the blank path does not convert
  const NelaxCall c = RunNelax(page, ni);
  EXPECT_EQ(0, c.result);
  EXPECT_EQ(0x7777, c.status);
  EXPECT_TRUE(std::all_of(c.out.begin(), c.out.end(), [](uint8_t b) { return b == 0xA5; }));
  EXPECT_EQ(W, c.ni.InImage.Pixel);
  EXPECT_EQ(H, c.ni.InImage.Line);
  // Scan mode 2: the plain threshold 128, as Gray2BW makes it.
  ni.InImage.ScanMode = 2;
  const NelaxCall g = RunNelax(page, ni);
  EXPECT_EQ(0, g.result);
  EXPECT_EQ(0x7777, g.status);
  std::vector<uint8_t> expected(g.out.size(), 0);
  Gray2BW(expected.data(), page.data(), H, W, W / 8, 128, g.ni.InImage.Background);
  EXPECT_EQ(expected, g.out);
}

TEST_F(NelaxEntry, SensitivityZeroTakesTheProductSetting) {
  const int32_t W = 120, H = 90;
  NIDATA ni = GrayNi(W, H, 300, 0);
  const NelaxCall c = RunNelax(BarPage(W, H, 3), ni);
  EXPECT_EQ(0, c.result);
  EXPECT_EQ(0, c.ni.OutImage.BW.Sensitivity);
  EXPECT_EQ(20, lthSensitivity);
  EXPECT_EQ(40, lthSensitivity2);
  EXPECT_EQ(10, lthSensitivityHalf);
  // A sensitivity of 1: half of it is still 1.
  RunNelax(BarPage(W, H, 3), GrayNi(W, H, 300, 1));
  EXPECT_EQ(1, lthSensitivityHalf);
  EXPECT_EQ(2, lthSensitivity2);
}

TEST_F(NelaxEntry, FinalThresholdFromThePageLevel) {
  const struct {
    int32_t level, f;
  } cases[] = {{0, 65}, {40, 65}, {64, 65}, {65, 65}, {100, 100}, {128, 128}, {129, 128}, {200, 128}};
  for (const auto& c : cases) EXPECT_EQ(c.f, lthFinalThreshold(c.level)) << c.level;
}

// ---- Edge classes ----

// A code plane (g3) and a g5 plane of tw x th, with a box.
struct EdgePlanes {
  int32_t tw, th;
  std::vector<uint8_t> g3, g5;
  EdgePlanes(int32_t w, int32_t h, uint8_t v3, uint8_t v5)
      : tw(w), th(h), g3(static_cast<size_t>(w) * h, v3), g5(static_cast<size_t>(w) * h, v5) {}
  uint8_t& G3(int32_t x, int32_t y) { return g3[static_cast<size_t>(y) * tw + x]; }
  uint8_t& G5(int32_t x, int32_t y) { return g5[static_cast<size_t>(y) * tw + x]; }
};

TEST_F(NelaxEntry, ClassesAndCleaning) {
  {
    // e3 = 2: every box cell with g3 >= 2 is strong (each has many strong cells around it).
    EdgePlanes e(12, 12, 2, 0);
    e.G3(5, 5) = 1;
    lthClassifyCells(e.g3.data(), e.g5.data(), 12, 2, 2, 10, 10, 2, 200);
    for (int32_t y = 2; y < 8; ++y)
      for (int32_t x = 2; x < 8; ++x)
        EXPECT_EQ(x == 5 && y == 5 ? kLthFlat : kLthStrong, e.G3(x, y)) << x << "," << y;
  }
  // A lone strong cell, with one and with two edge cells (weak by g5) in its 5 x 5 window that are
  // not cleaned before it.
  for (int neighbours : {0, 1, 2}) {
    SCOPED_TRACE(neighbours);
    EdgePlanes e(14, 14, 0, 0);
    e.G3(6, 6) = 200;
    if (neighbours >= 1) e.G5(8, 7) = 200;
    if (neighbours >= 2) e.G5(7, 8) = 200;
    lthClassifyCells(e.g3.data(), e.g5.data(), 14, 2, 2, 12, 12, 100, 100);
    EXPECT_EQ(neighbours >= 2 ? kLthStrong : kLthFlat, e.G3(6, 6));
  }
}

TEST_F(NelaxEntry, EdgeHistogramThreshold) {
  // No bin of 1 .. 127 above 0.007 N: one smoothing pass; the peak is bin 3 (all 0), the valley the
  // first bin below K2 that is lower than the next: 129 before the bump at 130.
  std::vector<uint32_t> H(256, 0);
  H[130] = 100;
  std::vector<uint32_t> h = H;
  EXPECT_EQ(129, lthEdgeHistogramThreshold(h.data(), 1000, 50, false));
  // At or below the mean, the valley moves half way to it.
  h = H;
  EXPECT_EQ((129 + 200) / 2, lthEdgeHistogramThreshold(h.data(), 1000, 200, false));
  // The 5 x 5 form takes K2 from the peak's height: 0 here, so there is no valley (254).
  h = H;
  EXPECT_EQ(254, lthEdgeHistogramThreshold(h.data(), 1000, 10, true));
  // A falling histogram: the valley is the first bin after the smoothed peak below 0.006 N that is
  // lower than the next bin plus 0.0003 N.
  std::vector<uint32_t> f(256, 0);
  for (int k = 0; k < 60; ++k) f[k] = static_cast<uint32_t>(600 - 10 * k);
  f[70] = 40;
  int64_t N = 1;
  for (uint32_t v : f) N += v;
  h = f;
  const int32_t t = lthEdgeHistogramThreshold(h.data(), N, 5, false);
  const int64_t K2 = static_cast<int64_t>(0.006 * double(N)), K3 = static_cast<int64_t>(0.0003 * double(N));
  const int32_t q = static_cast<int32_t>(std::max_element(h.begin() + 3, h.begin() + 128) - h.begin());
  ASSERT_GT(t, q);
  EXPECT_TRUE(h[t] < K2 && h[t] < h[t + 1] + K3);
  for (int32_t j = q + 1; j < t; ++j) EXPECT_FALSE(h[j] < K2 && h[j] < h[j + 1] + K3) << j;
}

TEST_F(NelaxEntry, DivisorTables) {
  LthBandTables t;
  // The marked top-left cell at sensitivity 20: the fixed divisors.
  lthDivisorTables(t, 8, 20, true);
  EXPECT_EQ(100u * 256u, t[0][100]);
  EXPECT_EQ(128u * 25600u / 125u, t[1][100]);
  EXPECT_EQ(100u * 25600u / 75u, t[5][100]);
  EXPECT_EQ(100u * 25600u / 160u, t[7][100]);
  lthDivisorTables(t, 8, 20, false);
  EXPECT_EQ(100u * 25600u / 80u, t[5][100]);
  lthDivisorTables(t, 8, 5, false);
  EXPECT_EQ(128u * 25600u / 128u, t[1][100]);
  EXPECT_EQ(100u * 25600u / 92u, t[5][100]);
  // From 100 on the divisors would reach 0: the tables take 99.
  LthBandTables high;
  lthDivisorTables(t, 8, 99, false);
  for (int32_t s : {100, 105, 255}) {
    lthDivisorTables(high, 8, s, false);
    EXPECT_EQ(0, memcmp(t, high, sizeof t)) << s;
  }
  EXPECT_EQ(100u * 25600u / 1u, t[5][100]);
}

// ---- Paths through the whole call ----

TEST_F(NelaxEntry, CappedBlockTakesShorterBands) {
  // The same page with the cap lowered through the seam takes the capped layout (bands of 20 rows,
  // each starting on the last row of the one before). A row where two bands meet is decided again
  // by the later band from its own cell rows; every other row agrees with the uncapped call.
  for (int dpi : {200, 300}) {
    SCOPED_TRACE(dpi);
    const int32_t W = 200, H = 230;
    const std::vector<uint8_t> page = BarPage(W, H, 3);
    const NelaxCall whole = RunNelax(page, GrayNi(W, H, dpi));
    lthResetModuleValues();
    lthSetBlockCapSeam(1);
    LthNelaxLayout l;
    ASSERT_TRUE(lthNelaxLayout(W, H, lthNelaxGeometry(static_cast<uint16_t>(dpi)), &l));
    EXPECT_TRUE(l.capped);
    EXPECT_EQ(20, l.bandRows);
    ScopedAllocHooks hooks;
    const NelaxCall capped = RunNelax(page, GrayNi(W, H, dpi));
    lthSetBlockCapSeam(0);
    ASSERT_EQ(0, capped.result);
    ASSERT_GE(ScopedAllocHooks::counts().allocSizes.size(), 1u);
    EXPECT_EQ(l.size, ScopedAllocHooks::counts().allocSizes[0]);
    int32_t differing = 0;
    for (int32_t y = 0; y < H; ++y)
      differing += memcmp(&whole.out[static_cast<size_t>(y) * (W / 8)],
                          &capped.out[static_cast<size_t>(y) * (W / 8)], W / 8) != 0;
    EXPECT_LE(differing, H / 19 + 1);
  }
  // A tall, narrow page under the capped layout: bands of 20 rows, nothing outside the block.
  lthSetBlockCapSeam(1);
  const int32_t W = 24, H = 900;
  const NelaxCall tall = RunNelax(BarPage(W, H, 2), GrayNi(W, H, 600));
  EXPECT_EQ(0, tall.result);
  EXPECT_EQ(H, tall.ni.InImage.Line);
}

TEST_F(NelaxEntry, QuickPathThresholdsTheWorkingImage) {
  // Paper (the background level, left out of the content histogram) at the margins; inside, the
  // pixels of a hand-made histogram in a shuffled order: a black class (a triangle at 20, 210 high)
  // and a taller dark-gray class at 60 (300 high) whose tail falls to 0 only at 140. That is a
  // narrow dark second class (its cut 80 levels above it, more than twice the sensitivity 30);
  // with e3 above 20 the quick path packs the working image at one level between the classes.
  std::vector<uint8_t> values;
  auto add = [&](int32_t v, int32_t n) {
    values.insert(values.end(), static_cast<size_t>(n), static_cast<uint8_t>(v));
  };
  for (int32_t d = -6; d <= 6; ++d) add(20 + d, 210 - 30 * std::abs(d));
  for (int32_t v = 54; v < 60; ++v) add(v, 300 - 40 * (60 - v));
  for (int32_t v = 60; v < 140; ++v) add(v, 300 - 300 * (v - 60) / 80);
  const int32_t inner = 128, margin = 16, W = inner + 2 * margin;
  const int32_t rows = static_cast<int32_t>((values.size() + inner - 1) / inner), H = rows + 2 * margin;
  while (values.size() < static_cast<size_t>(inner) * rows) values.push_back(60);
  uint32_t seed = 7;
  for (size_t i = values.size() - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(values[i], values[(seed >> 8) % (i + 1)]);
  }
  std::vector<uint8_t> page(static_cast<size_t>(W) * H, 225);
  for (int32_t y = 0; y < rows; ++y)
    memcpy(&page[static_cast<size_t>(y + margin) * W + margin], &values[static_cast<size_t>(y) * inner],
           inner);
  const NelaxCall c = RunNelax(page, GrayNi(W, H, 300, 30));
  ASSERT_EQ(0, c.result);
  // One threshold explains every bit.
  int32_t found = -1;
  for (int32_t t = 0; t < 256 && found < 0; ++t) {
    std::vector<uint8_t> expect(c.out.size(), 0);
    lthPackBits(expect.data(), page.data(), H, W, W / 8, t, 0, nullptr, 0);
    if (expect == c.out) found = t;
  }
  EXPECT_GE(found, 27);
  EXPECT_LE(found, 54);
}

TEST_F(NelaxEntry, DynamicThresholdHandsMode10Over) {
  const int32_t W = 120, H = 90;
  const std::vector<uint8_t> page = BarPage(W, H, 3);
  NIDATA ni = GrayNi(W, H, 300);
  const NelaxCall direct = RunNelax(page, ni);
  lthResetModuleValues();
  NelaxCall via;
  via.ni = ni;
  via.out.assign(direct.out.size(), 0xA5);
  via.result = DynamicThreshold(via.out.data(), page.data(), &via.ni, H, &via.status, 0);
  EXPECT_EQ(direct.result, via.result);
  EXPECT_EQ(direct.out, via.out);
  EXPECT_EQ(0, via.ni.OutImage.BW.Sensitivity == 0 ? 1 : 0);
}

}  // namespace
