// The single-model driver's correction filters, scaler and conversions on small blocks: filters on
// hand-worked lines, the scaler on pages whose truth is known (constants, ramps, tiles, any split
// into blocks; its exact bytes are ScalerRuleTest.cpp's), the conversions on uniform gray levels against the typed halftone matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "SinglePageConversions.h"
#include "conversions.h"
#include "filters.h"
#include "scaler.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Filter = int (*)(uint8_t*, int, int, int, int, const int*, int);

// Lines of pixels given as {R, G, B} triples.
Bytes Pixels(std::initializer_list<std::initializer_list<int>> pixels) {
  Bytes b;
  for (const auto& p : pixels)
    for (int v : p) b.push_back(static_cast<uint8_t>(v));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> lines) {
  Bytes b;
  for (const Bytes& l : lines) b.insert(b.end(), l.begin(), l.end());
  return b;
}

Bytes Line(const Bytes& block, size_t width, size_t y) {
  return Bytes(block.begin() + y * width * 3, block.begin() + (y + 1) * width * 3);
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseCorrectionFilters(); }
  void TearDown() override {
    ReleaseCorrectionFilters();
    EXPECT_EQ(0u, CorrectionFilterBytes());
  }
  // Runs a filter on a block in place; the line count it returns is the one it was given.
  static Bytes Run(Filter f, Bytes block, int width, const int* kernel) {
    const int lines = static_cast<int>(block.size() / 3 / width);
    EXPECT_EQ(lines, f(block.data(), width, 0, lines, 24, kernel, 3));
    return block;
  }
};

// ColorPack: red (Pv + 6 Cu + Nx) >> 3, green (Cu + Pv) >> 1, blue (5 Pv + 3 Cu) >> 3, one line
// behind the input; the scan's first output line is its first line; the next block goes on from
// the last two lines of this one.
TEST_F(FilterTest, ColorPackWeighsThreeLinesPerChannel) {
  const Bytes l0 = Pixels({{80, 40, 16}, {8, 200, 100}});
  const Bytes l1 = Pixels({{160, 120, 48}, {0, 0, 0}});
  const Bytes l2 = Pixels({{24, 64, 255}, {255, 255, 255}});
  const Bytes out = Run(ColorPack_Filter3x3, Cat({l0, l1, l2}), 2, kColorPackKernel);
  EXPECT_EQ(l0, Line(out, 2, 0));
  EXPECT_EQ(Pixels({{90, 40, 16}, {7, 200, 100}}), Line(out, 2, 1));   // Pv = Cu = l0, Nx = l1
  EXPECT_EQ(Pixels({{133, 80, 28}, {32, 100, 62}}), Line(out, 2, 2));  // l0, l1, l2
  const Bytes next = Run(ColorPack_Filter3x3, Pixels({{100, 100, 100}, {0, 0, 0}}), 2, kColorPackKernel);
  EXPECT_EQ(Pixels({{50, 92, 125}, {191, 127, 95}}), next);  // l1, l2 and the new line
  EXPECT_EQ(size_t{3 * 2 * 3}, CorrectionFilterBytes());
}

// Denoise: a pixel whose vertical averages of R, G and B lie within 15 of each other becomes the
// gray (3 R + 6 G + B) / 10 of the current pixel; 16 apart it stays.
TEST_F(FilterTest, DenoiseGraysNearGrayPixels) {
  const Bytes l0 = Pixels({{90, 100, 105}, {100, 115, 100}, {100, 116, 100}});
  const Bytes l1 = Pixels({{120, 100, 80}, {100, 115, 100}, {100, 116, 100}});
  const Bytes l2 = Pixels({{90, 100, 110}, {100, 115, 100}, {100, 116, 100}});
  const Bytes out = Run(Denoise_Filter_GraySemiGrayPixels_3x3, Cat({l0, l1, l2}), 3, kDenoiseKernel);
  // Output line 2 has l1 as its current line: averages 100, 100, 98; 100, 115, 100; 100, 116, 100.
  EXPECT_EQ(Pixels({{104, 104, 104}, {109, 109, 109}, {100, 116, 100}}), Line(out, 3, 2));
}

// Sharpen: only pixels with R = G = B; the kernel's sum divides (1 when it is not positive), the
// result is clamped, and past the left and right edge the neighbour is the pixel itself.
TEST_F(FilterTest, SharpenChangesOnlyGrayPixels) {
  const Bytes l0 = Pixels({{80, 80, 80}, {0, 0, 0}, {0, 0, 0}, {200, 200, 200}});
  const Bytes l1 = Pixels({{100, 100, 100}, {100, 101, 100}, {250, 250, 250}, {10, 10, 10}});
  const Bytes l2 = Pixels({{60, 60, 60}, {0, 0, 0}, {0, 0, 0}, {200, 200, 200}});
  const Bytes out = Run(Filter_SharpenGrayPixels_3x3, Cat({l0, l1, l2}), 4, kSharpenKernel);
  // (7 Cu - Pv - Nx) / 5: 112; not gray; 350 clamped to 255; -66 clamped to 0.
  EXPECT_EQ(Pixels({{112, 112, 112}, {100, 101, 100}, {255, 255, 255}, {0, 0, 0}}), Line(out, 4, 2));

  const struct {
    const char* name;
    int kernel[9];
    Bytes expected;
  } edges[] = {
      {"mean of left, self, right", {0, 0, 0, 1, 1, 1, 0, 0, 0}, Pixels({{50, 50, 50}, {70, 70, 70}})},
      {"self less left, sum 0", {0, 0, 0, -1, 1, 0, 0, 0, 0}, Pixels({{0, 0, 0}, {60, 60, 60}})},
  };
  for (const auto& c : edges) {
    SCOPED_TRACE(c.name);
    ReleaseCorrectionFilters();
    const Bytes line = Pixels({{30, 30, 30}, {90, 90, 90}});
    EXPECT_EQ(c.expected, Run(Filter_SharpenGrayPixels_3x3, line, 2, c.kernel));
  }
}

// ShadowHighlight, pixel by pixel (a scan's first line is its own context): R above 110 only; G and
// B below R lifted (h below 35; 35 + 8 (h - 35) / 5 to 60; 75 + 180 (h - 60) / 195 above); G below
// R with B = R bends R (140 h / 145 to 144; 140 + 2 (h - 145) to 155; 160 + 95 (h - 155) / 100).
TEST_F(FilterTest, ShadowHighlightFollowsItsRulesAtTheBoundaries) {
  const struct {
    int in[3], out[3];
  } cases[] = {
      {{110, 10, 10}, {110, 10, 10}},      // R not above 110
      {{111, 34, 10}, {111, 34, 10}},      // below 35
      {{111, 35, 60}, {111, 35, 75}},      // 35 and 60
      {{200, 40, 100}, {200, 43, 111}},    // inside both ranges
      {{200, 61, 199}, {200, 75, 203}},    // just above 60
      {{111, 0, 111}, {107, 0, 111}},      // B = R
      {{144, 0, 144}, {139, 0, 144}},      // 144
      {{145, 0, 145}, {140, 0, 145}},      // 145
      {{155, 10, 155}, {160, 10, 155}},    // 155
      {{156, 0, 156}, {160, 0, 156}},      // 156
      {{255, 254, 255}, {255, 254, 255}},  // the top
      {{120, 0, 121}, {120, 0, 121}},      // B above R
      {{120, 120, 0}, {120, 120, 0}},      // G not below R
  };
  Bytes in, expected;
  for (const auto& c : cases)
    for (int k = 0; k < 3; ++k)
      in.push_back(static_cast<uint8_t>(c.in[k])), expected.push_back(static_cast<uint8_t>(c.out[k]));
  const Bytes out =
      Run(Filter_ShadowHighlight_3x3, in, static_cast<int>(in.size() / 3), kShadowHighlightKernel);
  for (size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(expected[i], out[i]) << "case " << i / 3 << " byte " << i % 3;
}

// On gray lines that fall by one level a line each filter is a pure one-line delay, so the four
// together give input line k - 4 as output line k once the scan's first lines are behind; the
// split into blocks does not matter. Other depths than 24 bits pass untouched.
TEST_F(FilterTest, TheFourDelayTheImageByALineEach) {
  const int width = 5, lines = 60;
  Bytes page;
  for (int y = 0; y < lines; ++y) page.insert(page.end(), size_t{width} * 3, static_cast<uint8_t>(250 - y));
  Bytes out = page;
  RunCorrectionFilters(out.data(), width, 20);
  RunCorrectionFilters(out.data() + 20 * width * 3, width, 1);
  RunCorrectionFilters(out.data() + 21 * width * 3, width, 39);
  for (int y = 8; y < lines; ++y) EXPECT_EQ(Line(page, width, y - 4), Line(out, width, y)) << y;
  EXPECT_EQ(size_t{4 * 3 * width * 3}, CorrectionFilterBytes());

  Bytes gray(40, 77);
  EXPECT_EQ(4, ColorPack_Filter3x3(gray.data(), 10, 0, 4, 8, kColorPackKernel, 3));
  EXPECT_EQ(Bytes(40, 77), gray);
}

// ---- The scaler ----

// A page of `width` x `lines` pixels of `bytes` each from value(x, y, channel).
template <typename Value>
Bytes MakePage(int width, int lines, int bytes, Value value) {
  Bytes page(size_t(width) * lines * bytes);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < bytes; ++c)
        page[(size_t(y) * width + x) * bytes + c] = static_cast<uint8_t>(value(x, y, c));
  return page;
}

using ScaleFunction = int (*)(const uint8_t*, int, int, uint8_t*, int, double, double, int);

// Scales a page in blocks of the sizes given in turn; the output lines of each call in `counts`.
Bytes ScalePage(ScaleFunction scale, const Bytes& page, int width, int bytes, const std::vector<int>& blocks,
                int outWidth, double h, double v, std::vector<int>* counts = nullptr) {
  scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  const size_t lineBytes = size_t(width) * bytes, lines = page.size() / lineBytes;
  Bytes out;
  for (size_t y = 0, k = 0; y < lines; ++k) {
    const int n = static_cast<int>(std::min<size_t>(blocks[k % blocks.size()], lines - y));
    Bytes dst(size_t(MostScaledLines(n, v)) * outWidth * bytes + 1, 0xA5);
    const int got = scale(page.data() + y * lineBytes, width, n, dst.data(), outWidth, h, v, bytes * 8);
    EXPECT_LE(uint32_t(got), MostScaledLines(n, v));
    EXPECT_EQ(0xA5, dst.back()) << "written past the most lines a call can give";
    out.insert(out.end(), dst.begin(), dst.begin() + size_t(got) * outWidth * bytes);
    if (counts) counts->push_back(got);
    y += n;
  }
  scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  return out;
}

struct Ratio {
  const char* name;
  int width, outWidth, block;
  double ratio;
  bool area;
};
// 200 and 100 dpi from 300 (48-line blocks), 1200 from 600 (4-line blocks), and a host width that
// is no whole fraction of the scanner's (2480 pixels to 824 at 100 dpi).
const Ratio kRatios[] = {
    {"200 from 300", 60, 40, 48, 200.0 / 300, false},
    {"100 from 300", 60, 20, 48, 100.0 / 300, true},
    {"1200 from 600", 30, 60, 4, 1200.0 / 600, false},
    {"100 from 300, 2480 to 824", 2480, 824, 48, 100.0 / 300, true},
};

// A constant page stays constant by interpolation at the read path's ratios (their positions are
// exact) and by the area method at whole multiples; at 2480 to 824 the shares of an output pixel
// need not add up to the divisor (ScalerRuleTest.cpp).
TEST(ScaleProcess, AConstantPageStaysConstant) {
  for (const Ratio& r : kRatios) {
    if (r.area && r.width % r.outWidth != 0) continue;
    SCOPED_TRACE(r.name);
    const Bytes page = MakePage(r.width, 150, 3, [](int, int, int c) { return 173 + c * 40; });
    const Bytes out = ScalePage(ScaleProcess, page, r.width, 3, {r.block}, r.outWidth, r.ratio, r.ratio);
    ASSERT_FALSE(out.empty());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(173 + (i % 3) * 40, out[i]) << "byte " << i;
  }
}

// Ramps across and down stay ramps: within 1 of the value at the sampled position (interpolation)
// or of the mean of the covered area (area method).
TEST(ScaleProcess, RampsStayRampsWithinOne) {
  for (const Ratio& r : kRatios) {
    if (r.width > 100) continue;
    SCOPED_TRACE(r.name);
    const int lines = 4 * r.block;
    for (bool across : {true, false}) {
      SCOPED_TRACE(across ? "across" : "down");
      const Bytes page = MakePage(r.width, lines, 3, [&](int x, int y, int) { return across ? x * 4 : y; });
      const Bytes out = ScalePage(ScaleProcess, page, r.width, 3, {r.block}, r.outWidth, r.ratio, r.ratio);
      const size_t outLines = out.size() / (size_t(r.outWidth) * 3);
      auto truth = [&](double position) { return across ? position * 4 : position; };
      for (size_t k = 0; k < outLines; ++k)
        for (int j = 0; j < r.outWidth; ++j) {
          const double at = across ? j : double(k);
          // The area method's block maps its lines onto the call's output lines: here whole
          // multiples, so each output covers 1 / ratio source pixels from at / ratio.
          const double position = r.area ? (at + 0.5) / r.ratio - 0.5
                                         : std::min(at / r.ratio, across ? r.width - 1.0 : lines - 1.0);
          const double want = truth(position);
          ASSERT_NEAR(want, out[(k * r.outWidth + j) * 3], 1.0) << "line " << k << " pixel " << j;
        }
    }
  }
}

// At 1/3 every 3 x 3 tile of one value gives exactly that value.
TEST(ScaleProcess, ThreeByThreeTilesGiveTheirValueAtOneThird) {
  srand(7);
  std::vector<int> tiles(20 * 32 * 3);
  for (int& t : tiles) t = rand() % 256;
  const Bytes page =
      MakePage(60, 96, 3, [&](int x, int y, int c) { return tiles[((y / 3) * 20 + x / 3) * 3 + c]; });
  const Bytes out = ScalePage(ScaleProcess, page, 60, 3, {48}, 20, 1.0 / 3, 1.0 / 3);
  ASSERT_EQ(size_t(20 * 32 * 3), out.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(tiles[i], out[i]) << i;
}

// Over any split of the page into blocks the lines add up to trunc(total x ratio) (1200 from 600:
// less the two lines that would need lines past the page); interpolated pages are the same bytes
// whatever the split, and a block that yields no line writes none.
TEST(ScaleProcess, AnySplitGivesTheSamePage) {
  const std::vector<std::vector<int>> splits = {{48}, {5, 17, 1, 60, 2}, {1}, {300}};
  for (const Ratio& r : kRatios) {
    if (r.width > 100) continue;
    SCOPED_TRACE(r.name);
    const int total = 157;
    const Bytes page =
        MakePage(r.width, total, 3, [](int x, int y, int c) { return (x * 7 + y * 13 + c * 50) % 256; });
    Bytes first;
    for (const auto& split : splits) {
      std::vector<int> counts;
      const Bytes out =
          ScalePage(ScaleProcess, page, r.width, 3, split, r.outWidth, r.ratio, r.ratio, &counts);
      const int expected =
          static_cast<int>(std::floor(total * r.ratio + 1e-9)) - static_cast<int>(r.ratio >= 1 ? r.ratio : 0);
      EXPECT_EQ(expected, std::accumulate(counts.begin(), counts.end(), 0)) << "split of " << split[0];
      if (r.area) continue;
      if (first.empty()) first = out;
      EXPECT_EQ(first, out) << "split of " << split[0];
    }
  }
}

// Gray (one byte a pixel) always interpolates; a null source releases the state.
TEST(ScaleProcess, OneBytePixelsInterpolateAndANullSourceReleases) {
  const Bytes page = MakePage(30, 48, 1, [](int x, int, int) { return x * 8; });
  Bytes out(16 * 10, 0);
  ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(16, ScaleProcess(page.data(), 30, 48, out.data(), 10, 1.0 / 3, 1.0 / 3, 8));
  for (int j = 0; j < 10; ++j) EXPECT_EQ(j * 24, out[j]) << j;  // x = 3 j, no fraction
  EXPECT_GT(ScaleStateBytes(), 0u);
  EXPECT_EQ(0, ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0));
  EXPECT_EQ(0u, ScaleStateBytes());
}

// ScaleProcessEx at vertical ratio 1: every block gives the lines it received, scaled across to
// the host's width; constants stay, a ramp across stays a ramp within 1; a null source releases.
TEST(ScaleProcessEx, ScalesTheWidthOnly) {
  for (const Ratio& r : kRatios) {
    if (r.width > 100) continue;
    SCOPED_TRACE(r.name);
    const Bytes flat = MakePage(r.width, 50, 3, [](int, int, int c) { return 90 + c; });
    std::vector<int> counts;
    const Bytes out =
        ScalePage(ScaleProcessEx, flat, r.width, 3, {7, 1, 20}, r.outWidth, r.ratio, 1.0, &counts);
    EXPECT_EQ((std::vector<int>{7, 1, 20, 7, 1, 14}), counts);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(90 + i % 3, out[i]) << i;
    const Bytes ramp = MakePage(r.width, 10, 3, [](int x, int, int) { return x * 4; });
    const Bytes scaled = ScalePage(ScaleProcessEx, ramp, r.width, 3, {4}, r.outWidth, r.ratio, 1.0);
    ASSERT_EQ(size_t(10) * r.outWidth * 3, scaled.size());
    for (int j = 0; j < r.outWidth; ++j) {
      const double position = std::min(j / r.ratio, r.width - 1.0);  // vertical ratio 1: no area
      EXPECT_NEAR(position * 4, scaled[size_t(j) * 3], 1.0) << j;
    }
  }
  Bytes out(100 * 3);
  const Bytes page(10 * 3 * 2, 5);
  ScaleProcessEx(page.data(), 10, 2, out.data(), 20, 2.0, 1.0, 24);
  EXPECT_GT(ScaleStateExBytes(), 0u);
  ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(0u, ScaleStateExBytes());
}

// ---- The conversions ----

TEST(Conversions, GrayAndOneChannel) {
  const Bytes colour =
      Pixels({{255, 255, 255}, {10, 200, 30}, {0, 0, 255}, {255, 0, 0}, {1, 2, 3}, {99, 98, 97}});
  Bytes gray = colour;
  ColortoGray(gray.data(), 3, 2);
  EXPECT_EQ(single_page::Gray(colour), Bytes(gray.begin(), gray.begin() + 6));
  EXPECT_EQ(Bytes({255, 126, 25, 76, 1, 98}), Bytes(gray.begin(), gray.begin() + 6));
  for (int channel = 0; channel <= 4; ++channel) {
    SCOPED_TRACE(channel);
    Bytes one = colour;
    ColortoOneChannelGray(one.data(), 6, 1, static_cast<uint32_t>(channel));
    EXPECT_EQ(single_page::Channel(colour, channel), Bytes(one.begin(), one.begin() + 6));
  }
}

// Every gray sum 0 to 2550 divided by 10 exactly.
TEST(Conversions, GrayOfEverySum) {
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 17) {
        Bytes px = {uint8_t(r), uint8_t(g), uint8_t(b)};
        ColortoGray(px.data(), 1, 1);
        ASSERT_EQ((3 * r + 6 * g + b) / 10, px[0]) << r << " " << g << " " << b;
      }
}

// Each pattern 1 to 6 on uniform gray levels: the bits are the typed matrix's (set where gray <
// cell, most significant first, rows by page line number mod 8); pixels past the gray line are
// white; patterns outside 1 to 6 give white.
TEST(Conversions, HalftoneGivesTheBitsOfTheTypedMatrix) {
  const uint8_t levels[] = {0, 16, 45, 100, 127, 128, 200, 245, 255};
  const uint32_t width = 24, lines = 11, outBytes = 3;
  for (uint32_t pattern = 1; pattern <= 6; ++pattern)
    for (uint8_t level : levels)
      for (uint64_t firstLine : {uint64_t{0}, uint64_t{5}}) {
        SCOPED_TRACE(testing::Message()
                     << "pattern " << pattern << " level " << int(level) << " from line " << firstLine);
        Bytes data(width * lines, level);
        TransferGrayToHalftone(data.data(), width, lines, outBytes, pattern, firstLine);
        const auto& m = single_page::HalftoneMatrices()[pattern - 1];
        for (uint32_t y = 0; y < lines; ++y)
          for (uint32_t x = 0; x < width; ++x) {
            const bool set = data[y * outBytes + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(level < m[(y + firstLine) % 8][x % 8], set) << "line " << y << " pixel " << x;
          }
      }
  Bytes data(10 * 2, 0);  // 10 black pixels a line, 2 bytes: the last 6 are white
  TransferGrayToHalftone(data.data(), 10, 2, 2, 3, 0);
  EXPECT_EQ(Bytes({0xFF, 0xC0, 0xFF, 0xC0}), Bytes(data.begin(), data.begin() + 4));
  for (uint32_t pattern : {0u, 7u}) {
    Bytes black(16, 0);
    TransferGrayToHalftone(black.data(), 8, 2, 1, pattern, 0);
    EXPECT_EQ(0, black[0] | black[1]) << pattern;
  }
}

// Line art: set where gray < 128; only whole bytes of the host's pixels (2551 pixels: 318 bytes, the
// last 7 pixels dropped); a bi-level line longer than its gray line does not overwrite the gray
// lines still to be read.
TEST(Conversions, LineartPacksWholeBytes) {
  const uint32_t width = 2551, lines = 3;
  Bytes gray(width * lines);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>((i * 37) % 256);
  Bytes data = gray;
  GrayToLineart(data.data(), width, lines, width / 8, kLineartThreshold);
  EXPECT_EQ(single_page::Lineart(gray, width, 318), Bytes(data.begin(), data.begin() + 318 * lines));

  const Bytes narrow = {0, 255, 0, 200, 10, 130, 127, 128};  // 4 lines of 2 pixels, 2 bytes a line
  Bytes wide = narrow;
  wide.resize(8);
  GrayToLineart(wide.data(), 2, 4, 2, kLineartThreshold);
  EXPECT_EQ(Bytes({0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0}), wide);
}

}  // namespace
