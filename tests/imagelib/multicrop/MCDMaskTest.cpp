// The black-background mask on test areas drawn by hand: the level from the edge scans or the
// histogram, the marking, the clean-up; and the dilation and erosion against their definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "MCDMask.h"
#include "McdTestUtil.h"
#include "PageRandom.h"

using namespace mcd_test;

namespace {

// A test area's mask and the result of marking it.
struct Marked {
  int W, H;
  std::vector<uint8_t> mask;
  int32_t result;
  std::string log;
  Marked(const std::vector<uint8_t>& area, int w, int h) : W(w), H(h), mask(MaskBytes(w, h), 0) {
    log = LogOf(2, [&] { result = MCDMarkBackground(area.data(), W, H, mask.data()); });
  }
  static size_t MaskBytes(int w, int h) { return static_cast<size_t>(std::max(w + 2, 0)) * std::max(h + 2, 0); }
  // The mask of test-area pixel (r, c).
  uint8_t At(int r, int c) const { return mask[static_cast<size_t>(r + 1) * (W + 2) + c + 1]; }
  bool FrameIsZero() const {
    for (int r = 0; r < H + 2; ++r)
      for (int c = 0; c < W + 2; ++c)
        if ((r == 0 || c == 0 || r == H + 1 || c == W + 1) && mask[static_cast<size_t>(r) * (W + 2) + c]) return false;
    return true;
  }
  bool LoggedAverage(double avg) const {
    char line[64];
    snprintf(line, sizeof line, "background_avg: %f \n", avg);
    return log.find(line) != std::string::npos;
  }
};

TEST(MCDMarkBackground, LevelFromTwentyOneEdgeSamplesPerScan) {
  // A document of 200 over rows 15-35 and columns 20-40: every scan crosses 21 of its edges and
  // samples the background beside them; the sum over 4 x 21 samples is divided by 80.
  struct Case {
    uint8_t background;
    double average;
    uint8_t dark, bright;  // the highest level left 0 and the lowest marked
  };
  for (const Case& k : {Case{10, 10.5, 25, 26}, Case{30, 31.5, 36, 37}}) {
    const int W = 60, H = 50;
    const std::vector<uint8_t> area = GrayPage(
        W, H, k.background, {{20, 15, 41, 36, 200}, {2, 2, 10, 10, k.dark}, {45, 2, 53, 10, k.bright}});
    const Marked m(area, W, H);
    ASSERT_EQ(m.result, 0);
    EXPECT_TRUE(m.LoggedAverage(k.average)) << m.log;
    EXPECT_EQ(m.At(25, 30), 255);
    EXPECT_EQ(m.At(25, 10), 0);
    EXPECT_EQ(m.At(45, 50), 0);
    EXPECT_EQ(m.At(5, 5), 0) << "level " << int(k.dark);
    EXPECT_EQ(m.At(5, 48), 255) << "level " << int(k.bright);
    EXPECT_TRUE(m.FrameIsZero());
  }
}

TEST(MCDMarkBackground, TheFirstSampledEdgeFixesWhatAScanSamples) {
  // Document A (columns 3-12, rows 0-4) begins before the first position a row scan examines, so
  // the left-to-right scan meets its right side first: a falling edge. From then on it takes only
  // falling edges, also in the rows below A, where the first edge is B's rising left side with a
  // background of 5 behind it. Every sample the scans take is 20; a scan that took B's left side
  // would bring in 5.
  const int W = 60, H = 30;
  const std::vector<uint8_t> area =
      GrayPage(W, H, 20, {{3, 0, 13, 5, 200}, {21, 0, 30, H, 5}, {30, 0, 46, H, 200}});
  const Marked m(area, W, H);
  ASSERT_EQ(m.result, 0);
  EXPECT_TRUE(m.LoggedAverage(21.0)) << m.log;
}

TEST(MCDMarkBackground, HistogramPeakWhenNoScanCompletes) {
  // No edge of more than 30 levels: the peak at 12 gives T = 22, and the floor of 25 keeps 23-25 off.
  const int W = 60, H = 50;
  const std::vector<uint8_t> area = GrayPage(
      W, H, 12, {{5, 5, 10, 10, 23}, {15, 5, 20, 10, 24}, {25, 5, 30, 10, 25}, {35, 5, 40, 10, 26}, {45, 5, 50, 10, 22}});
  const Marked m(area, W, H);
  ASSERT_EQ(m.result, 0);
  EXPECT_TRUE(m.LoggedAverage(-1.0)) << m.log;
  for (int c : {7, 17, 27, 47}) EXPECT_EQ(m.At(7, c), 0) << c;
  EXPECT_EQ(m.At(7, 37), 255);
  EXPECT_EQ(m.At(30, 30), 0);
}

TEST(MCDMarkBackground, NoBlackBackground) {
  struct Case {
    const char* what;
    int W, H;
    uint8_t level;
  };
  // A peak must hold more than 2000 of the pixels counted, all but the last.
  const Case cases[] = {{"bright page", 60, 50, 200},
                        {"2000 dark pixels counted", 667, 3, 12},
                        {"no area: width 0", 0, 10, 12},
                        {"no area: height 0", 10, 0, 12},
                        {"no area: width -1", -1, 5, 12}};
  for (const Case& k : cases) {
    const std::vector<uint8_t> area(static_cast<size_t>(std::max(k.W, 0)) * std::max(k.H, 0), k.level);
    const Marked m(area, k.W, k.H);
    EXPECT_EQ(m.result, 1) << k.what;
    for (uint8_t v : m.mask) ASSERT_EQ(v, 0) << k.what;
    EXPECT_NE(m.log.find("\n [MCDMarkBackground:"), std::string::npos);
    EXPECT_NE(m.log.find("]  \n Didn't find black background! \n"), std::string::npos) << k.what;
    EXPECT_EQ(m.log.find("<=Out"), std::string::npos) << k.what;
  }
  const std::vector<uint8_t> area(1001 * 2, 12);
  EXPECT_EQ(Marked(area, 1001, 2).result, 0);  // 2001 counted
}

TEST(MCDMarkBackground, CleanUpOfLonePixelsInPlace) {
  const int W = 80, H = 60;
  const std::vector<uint8_t> area =
      GrayPage(W, H, 12, {{5, 5, 6, 6, 100}, {30, 20, 50, 40, 100}, {10, 50, 71, 51, 100}});
  const Marked m(area, W, H);
  ASSERT_EQ(m.result, 0);
  EXPECT_EQ(m.At(5, 5), 0);      // isolated
  EXPECT_EQ(m.At(20, 30), 0);    // top-left corner: five neighbours 0
  EXPECT_EQ(m.At(20, 31), 255);  // its neighbours on the edges keep theirs
  EXPECT_EQ(m.At(21, 30), 255);
  EXPECT_EQ(m.At(30, 40), 255);
  for (int c = 10; c <= 70; ++c) ASSERT_EQ(m.At(50, c), 0) << c;  // a line one pixel thick
}

// The dilation as it is defined: in one pass in row order, an interior pixel of 255 writes 255 at
// its place and its four neighbours, another interior pixel writes 0 at its place, a pixel of the
// border band copies itself; later writes replace earlier ones.
std::vector<uint8_t> DilationByDefinition(const std::vector<uint8_t>& in, int w, int h) {
  std::vector<uint8_t> out(in.size());
  auto inside = [](int i, int n) { return i >= 2 && i <= n - 3; };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const size_t at = static_cast<size_t>(r) * w + c;
      if (!inside(r, h) || !inside(c, w)) {
        out[at] = in[at];
      } else if (in[at] == 255) {
        out[at] = out[at - 1] = out[at + 1] = out[at - w] = out[at + w] = 255;
      } else {
        out[at] = 0;
      }
    }
  return out;
}

std::vector<uint8_t> ErosionByDefinition(const std::vector<uint8_t>& in, int w, int h) {
  std::vector<uint8_t> out = in;
  for (int r = 2; r <= h - 3; ++r)
    for (int c = 2; c <= w - 3; ++c) {
      const size_t at = static_cast<size_t>(r) * w + c;
      if (in[at] == 255 && in[at + 1] == 0) out[at] = 0;
    }
  return out;
}

TEST(MCDMorphology, SmallCases) {
  const int w = 9, h = 9;
  std::vector<uint8_t> in(w * h, 0), out(w * h, 0xEE);
  in[4 * w + 4] = 255;
  MCDDilation(in.data(), w, h, out.data());
  for (int i = 0; i < w * h; ++i)
    EXPECT_EQ(out[i], i == 4 * w + 4 || i == 4 * w + 3 || i == 3 * w + 4 ? 255 : 0) << i;

  std::fill(in.begin(), in.end(), 0);
  for (int c = 2; c <= 6; ++c) in[4 * w + c] = 255;  // a run of five ending at the last interior column
  in[1 * w + 1] = 255;                                // border band
  MCDErosion(in.data(), w, h, out.data());
  for (int c = 0; c < w; ++c) EXPECT_EQ(out[4 * w + c], c >= 2 && c <= 5 ? 255 : 0) << c;
  EXPECT_EQ(out[1 * w + 1], 255);
  MCDDilation(in.data(), w, h, out.data());
  EXPECT_EQ(out[1 * w + 1], 255);
  EXPECT_EQ(out[0 * w + 1], 0);
}

TEST(MCDMorphology, AgainstTheDefinitionOnRandomMasks) {
  PageRandom rnd(77);
  for (int t = 0; t < 40; ++t) {
    const int w = 1 + static_cast<int>(rnd.Next() % 23), h = 1 + static_cast<int>(rnd.Next() % 19);
    std::vector<uint8_t> in(static_cast<size_t>(w) * h);
    for (uint8_t& v : in) {
      const uint32_t r = rnd.Next() % 8;
      v = r < 4 ? 255 : (r < 7 ? 0 : static_cast<uint8_t>(rnd.Next()));  // other values, too
    }
    std::vector<uint8_t> out(in.size(), 0xEE);
    MCDDilation(in.data(), w, h, out.data());
    ASSERT_EQ(out, DilationByDefinition(in, w, h)) << w << "x" << h;
    MCDErosion(in.data(), w, h, out.data());
    ASSERT_EQ(out, ErosionByDefinition(in, w, h)) << w << "x" << h;
  }
}

TEST(MCDMorphology, TheFrameStaysZero) {
  // A document that touches the test area's left, top and bottom sides.
  const int W = 40, H = 30;
  const std::vector<uint8_t> area = GrayPage(W, H, 10, {{0, 0, 25, 30, 200}});
  const Marked m(area, W, H);
  ASSERT_EQ(m.result, 0);
  EXPECT_EQ(m.At(0, 0), 255);
  std::vector<uint8_t> dilated(m.mask.size()), eroded(m.mask.size());
  const std::vector<uint8_t>* const masks[] = {&m.mask, &dilated, &eroded};
  MCDDilation(m.mask.data(), W + 2, H + 2, dilated.data());
  MCDErosion(dilated.data(), W + 2, H + 2, eroded.data());
  for (const std::vector<uint8_t>* mask : masks)
    for (int r = 0; r < H + 2; ++r)
      for (int c = 0; c < W + 2; ++c) {
        if (r == 0 || c == 0 || r == H + 1 || c == W + 1) {
          ASSERT_EQ((*mask)[r * (W + 2) + c], 0) << r << "," << c;
        }
      }
}

}  // namespace
