// The background module's colour space, working copies and mask morphology, against references
// written here from their definitions: LCC by formula, sampling by the fixed-point table rule with
// the nine-sample mean clamped at the edges, the fill's search order, and erosion and dilation
// pixel by pixel; a generated page with a red stamp reduced to 50 dpi as the pipelines do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "BGPCommon.h"
#include "BGPInfoSettings.h"
#include "BgpTestUtil.h"
#include "FFilterLib.h"
#include "PageRandom.h"
#include "PaperPages.h"

namespace {

using bgp_test::EachAllocationFails;
using bgp_test::kCanary;
using bgp_test::LogOf;
using bgp_test::MarginPlane;

// ---- LCC ----

struct Lcc {
  // l is the mean of the three channels, c1 red against blue, c2 green against the mean of red and
  // blue. Both differences are moved up by 128, so a gray has 128 in each. For byte input all
  // three stay within 0 to 255: red alone gives c1 = 127 + 128 = 255, blue alone gives -128 + 128
  // = 0.
  int l, c1, c2;
  // Lets the gtest comparisons take a whole triple, so that a failure in one component fails the
  // colour.
  bool operator==(const Lcc& o) const { return l == o.l && c1 == o.c1 && c2 == o.c2; }
};

// Runs the byte form of the conversion. Arguments must lie in 0 to 255, since the casts would wrap
// larger ones without notice.
Lcc LccOfBytes(int r, int g, int b) {
  const uint8_t rgb[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
  uint8_t lcc[3];
  bgpRGBToLCC(rgb, lcc);
  return {lcc[0], lcc[1], lcc[2]};
}

// Runs the 32-bit form, which shares its expected values with LccOfBytes, so the two forms are
// held to the same result.
Lcc LccOfWords(int r, int g, int b) {
  const int32_t rgb[3] = {r, g, b};
  int32_t lcc[3];
  bgpRGBToLCC32(rgb, lcc);
  return {lcc[0], lcc[1], lcc[2]};
}

// The definition, with floors taken in floating point.
Lcc LccByDefinition(int r, int g, int b) {
  // The floors matter for negative differences. For (0, 0, 1) the first is -0.5, which floors to
  // -1 and gives 127; integer division in C++ would cut it to 0 and give 128. The sum r + g + b is
  // never negative here, so plain division already rounds it down.
  return {(r + g + b) / 3, static_cast<int>(std::floor((r - b) / 2.0)) + 128,
          static_cast<int>(std::floor((2 * g - r - b) / 4.0)) + 128};
}

// Literal results worked out by hand, independent of LccByDefinition. They include both ends of c1
// and c2, and the smallest steps (1, 0, 0) and (0, 0, 1), where the direction of rounding shows.
TEST(BgpLcc, ForwardValues) {
  const struct {
    int r, g, b;
    Lcc lcc;
  } cases[] = {{255, 0, 0, {85, 255, 64}}, {0, 0, 255, {85, 0, 64}},    {255, 255, 255, {255, 128, 128}},
               {0, 0, 1, {0, 127, 127}},   {0, 255, 0, {85, 128, 255}}, {0, 0, 0, {0, 128, 128}},
               {1, 0, 0, {0, 128, 127}},   {255, 0, 255, {170, 128, 0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.lcc, LccOfBytes(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(c.lcc, LccOfWords(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
  }
  // A gray must keep its level as L and have no colour: (v + v + v) / 3 is v, and both differences
  // are 0.
  for (int v = 0; v < 256; ++v) EXPECT_EQ((Lcc{v, 128, 128}), LccOfBytes(v, v, v)) << v;
}

// Ramps along the gray axis and along single and paired channels reach the extremes of each
// component; the random colours then cover the inside of the cube.
TEST(BgpLcc, ByteAndWordFormsAgreeWithTheDefinition) {
  std::vector<std::array<int, 3>> colours;
  for (int v = 0; v < 256; ++v)
    for (const auto& c : {std::array<int, 3>{v, v, v}, {v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, v, 0}, {0, v, v}})
      colours.push_back(c);
  PageRandom rnd(1508);
  // The braces fix the order of the three draws from left to right, so the colours are the same on
  // each run and compiler.
  for (int n = 0; n < 100000; ++n) colours.push_back({rnd.Below(256), rnd.Below(256), rnd.Below(256)});
  for (const auto& c : colours) {
    // ASSERT rather than EXPECT, so that a wrong formula stops at the first colour instead of
    // printing a hundred thousand failures.
    const Lcc expected = LccByDefinition(c[0], c[1], c[2]);
    ASSERT_EQ(expected, LccOfBytes(c[0], c[1], c[2])) << c[0] << "," << c[1] << "," << c[2];
    ASSERT_EQ(expected, LccOfWords(c[0], c[1], c[2])) << c[0] << "," << c[1] << "," << c[2];
  }
}

// The way back is not exact, because the forward floors lose fractions: pure red becomes (85, 255,
// 64) and returns as 254, not 255. The 32-bit form hands out values beyond the byte range, such as
// -1 and 382, where the byte form gives 0 and 255.
TEST(BgpLcc, Inverse) {
  const struct {
    int l, c1, c2;
    int words[3];  // unclamped
    int bytes[3];  // clamped
  } cases[] = {{85, 255, 64, {254, 0, 0}, {254, 0, 0}},
               {85, 0, 64, {-1, 0, 255}, {0, 0, 255}},
               {20, 118, 128, {10, 20, 30}, {10, 20, 30}},
               {255, 255, 128, {382, 255, 128}, {255, 255, 128}},
               {128, 128, 128, {128, 128, 128}, {128, 128, 128}}};
  for (const auto& c : cases) {
    const int32_t lcc32[3] = {c.l, c.c1, c.c2};
    int32_t rgb32[3];
    bgpLCCToRGB32(lcc32, rgb32);
    // Copied into vectors of int so that a mismatch prints all three channels, and bytes print as
    // numbers.
    EXPECT_EQ(std::vector<int>(c.words, c.words + 3), std::vector<int>(rgb32, rgb32 + 3))
        << c.l << "," << c.c1;
    const uint8_t lcc[3] = {uint8_t(c.l), uint8_t(c.c1), uint8_t(c.c2)};
    uint8_t rgb[3];
    bgpLCCToRGB(lcc, rgb);
    EXPECT_EQ(std::vector<int>(c.bytes, c.bytes + 3), std::vector<int>(rgb, rgb + 3)) << c.l << "," << c.c1;
  }
}

// ---- Images and sampling ----

struct Image {
  // Interleaved pixels, channels bytes each. Rows start bytesPerLine bytes apart, which may be
  // more than width * channels.
  int width, height, channels, bytesPerLine;
  std::vector<uint8_t> bytes;
  // byte is the offset inside the pixel, not a colour; Order maps colours to offsets. Coordinates
  // are not checked, so callers clamp them first.
  uint8_t at(int x, int y, int byte) const {
    return bytes[static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * channels + byte];
  }
};

// The padding at the end of each row gets random bytes as well. Code that took width * channels
// for the line length, or read past the last pixel, would therefore pick up wrong values and fail
// the comparison.
Image RandomImage(int width, int height, int channels, uint32_t seed, int padding = 3) {
  Image im{width, height, channels, width * channels + padding, {}};
  im.bytes.resize(static_cast<size_t>(im.bytesPerLine) * height);
  PageRandom rnd(seed);
  for (uint8_t& b : im.bytes) b = static_cast<uint8_t>(rnd.Below(256));
  return im;
}

// The R, G, B byte offsets of a code (the table of the channel-sequence codes).
std::array<int, 3> Order(int code) {
  // Codes 3 and 4 store blue first. Code 5 has its colours at bytes 1 to 3, so byte 0 of the pixel
  // is skipped; it is also run on 3-channel images, where the third colour then comes from the
  // byte after the pixel, which the row padding makes available. The remaining codes are plain R,
  // G, B.
  switch (code) {
    case 3:
    case 4:
      return {2, 1, 0};
    case 5:
      return {1, 2, 3};
    default:
      return {0, 1, 2};
  }
}

// Entry i of a sampling table (borders repeat the ends): the source cell of output cell i.
int Sample(int i, int srcRes, int outRes, int count, int n) {
  // An index outside the output stands for the nearest end cell, so callers may ask for neighbours
  // beyond the border.
  i = std::clamp(i, 0, count - 1);
  // The step has 12 fractional bits, and the division drops what is below them. From 200 to 75 dpi
  // it is 819200 / 75 = 10922. The 64-bit type keeps the products from overflowing.
  const int64_t step = int64_t{4096} * srcRes / outRes;
  // Adding 2048, half a unit, rounds to the nearest source cell: with a step of 10922, cell 1
  // gives (2048 + 10922) >> 12 = 3, for an exact position of 2.67. The limit n - 1 holds the last
  // cells inside the source when rounding would carry them past it.
  return static_cast<int>(std::min<int64_t>((2048 + i * step) >> 12, n - 1));
}

// The size, line length and resolution of the output. The size is not derived from the resolution,
// so a caller has to choose values that match.
struct ScaleOut {
  int width, height, bytesPerLine, resolution;
};

// bgpScaleRGB by its definition into a buffer of canary with a margin of 8 bytes before row 0.
std::vector<uint8_t> ScaleReference(const Image& src, int code, int xRes, int yRes, const ScaleOut& o,
                                    bool nearest) {
  // Eight spare bytes lie before the first row and eight after the last. They and the row padding
  // stay canary, so comparing whole buffers also catches writes outside the pixels.
  std::vector<uint8_t> out(static_cast<size_t>(o.bytesPerLine) * o.height + 16, kCanary);
  // The distance of the outer samples is half the reduction, between 1 and 8. The horizontal
  // resolution alone decides it for both directions: 300 by 150 dpi to 50 gives 300 / 50 / 2 = 3
  // across and down. 300 to 300 gives 0, raised to 1, and 2400 to 50 gives 24, cut to 8.
  const int k = std::clamp(xRes / o.resolution / 2, 1, 8);
  const int planes = src.channels == 1 ? 1 : 3;
  const std::array<int, 3> order = src.channels == 1 ? std::array<int, 3>{0, 0, 0} : Order(code);
  for (int j = 0; j < o.height; ++j)
    for (int i = 0; i < o.width; ++i) {
      const int c = Sample(i, xRes, o.resolution, o.width, src.width);
      const int r = Sample(j, yRes, o.resolution, o.height, src.height);
      for (int q = 0; q < planes; ++q) {
        // The nearest mode stops here with the single sample; the mean below starts its sum afresh
        // and replaces it.
        int v = src.at(c, r, order[q]);
        if (!nearest) {
          // Nine samples on a 3 x 3 grid with spacing k. Those that fall outside the image are
          // moved to its edge, so an edge pixel may count several times and the divisor stays 9.
          int sum = 0;
          for (int dy : {-k, 0, k})
            for (int dx : {-k, 0, k})
              sum += src.at(std::clamp(c + dx, 0, src.width - 1), std::clamp(r + dy, 0, src.height - 1),
                            order[q]);
          v = sum / 9;
        }
        out[8 + static_cast<size_t>(j) * o.bytesPerLine + static_cast<size_t>(i) * planes + q] =
            static_cast<uint8_t>(v);
      }
    }
  return out;
}

// Calls the module with the destination 8 bytes into the buffer, the same layout as
// ScaleReference, so the two buffers can be compared directly. Gray sources go to one output
// channel, colour sources to three.
int32_t ScaleRgb(const Image& src, int code, int xRes, int yRes, const ScaleOut& o, bool nearest,
                 std::vector<uint8_t>& out, int outSequence = 1) {
  // Refilled on each call, so bytes left from an earlier result cannot pass for a new one.
  out.assign(static_cast<size_t>(o.bytesPerLine) * o.height + 16, kCanary);
  return bgpScaleRGB(src.bytes.data(), out.data() + 8, 8, src.channels, code, src.width, src.height,
                     src.bytesPerLine, xRes, yRes, src.channels == 1 ? 1 : 3, outSequence, o.width, o.height,
                     o.bytesPerLine, o.resolution, nearest ? 1 : 0);
}

TEST(BgpScaleRgb, AgainstTheDefinition) {
  // Equal size, whole and fractional reductions, unequal resolutions, offsets up to and past the
  // limit of 8, and one enlargement.
  const struct {
    int xRes, yRes, outRes;
  } ratios[] = {{300, 300, 300}, {300, 300, 100},  {200, 200, 75}, {300, 150, 50},
                {800, 800, 50},  {2400, 2400, 50}, {150, 150, 300}};
  // Also serves to give each image its own seed.
  int calls = 0;
  for (const auto& ratio : ratios)
    for (int channels : {1, 3, 4})
      for (int code = 0; code <= 5; ++code) {
        // A single channel has no sequence to vary, so one code is enough.
        if (channels == 1 && code > 0) continue;
        const Image src = RandomImage(61, 47, channels, 7000u + calls, channels == 1 ? 0 : 5);
        // The strong reductions would leave nothing: 47 rows from 2400 to 50 dpi come to 0, and a
        // size of 0 is refused.
        const int w = std::max(1, 61 * ratio.outRes / ratio.xRes),
                  h = std::max(1, 47 * ratio.outRes / ratio.yRes);
        // Two more bytes per line than the pixels need, to show that the row padding is left
        // alone.
        const ScaleOut o{w, h, w * (channels == 1 ? 1 : 3) + 2, ratio.outRes};
        for (bool nearest : {true, false}) {
          std::vector<uint8_t> out;
          ASSERT_EQ(1, ScaleRgb(src, code, ratio.xRes, ratio.yRes, o, nearest, out));
          ASSERT_EQ(ScaleReference(src, code, ratio.xRes, ratio.yRes, o, nearest), out)
              << ratio.xRes << "x" << ratio.yRes << " to " << ratio.outRes << ", " << channels
              << " channels, code " << code << (nearest ? ", nearest" : ", mean");
          ++calls;
        }
      }
}

TEST(BgpScaleRgb, SampleOffsetFollowsTheRatio) {
  // The only bright column lies 8 columns left of output pixel 2's cell: its mean sees it only
  // with the offset 8 (ratios of 16 and more; 15 gives 7).
  for (const int xRes : {750, 800, 1600}) {
    // Black except for one column, set below once the sampled column is known.
    Image src{400, 20, 1, 400, std::vector<uint8_t>(400 * 20, 0)};
    const ScaleOut o{400 * 50 / xRes, 1, 400 * 50 / xRes, 50};
    // At 800 dpi the step is 16 columns, so output pixel 2 samples column 32 and the bright one is
    // 24.
    const int c = Sample(2, xRes, 50, o.width, src.width);
    for (int y = 0; y < 20; ++y) src.bytes[static_cast<size_t>(y) * 400 + c - 8] = 90;
    std::vector<uint8_t> out;
    ASSERT_EQ(1, ScaleRgb(src, 0, xRes, 800, o, false, out));
    // Three of the nine samples fall on the bright column, one per row, so the mean is 3 * 90 / 9
    // = 30. At 750 dpi the offset is 750 / 50 / 2 = 7, the samples miss the column by one and the
    // mean is 0.
    EXPECT_EQ(xRes >= 800 ? 30 : 0, out[8 + 2]) << xRes << " dpi";
  }
}

// The mean's multiply and shift equals the sum divided by 9, rounded down, for every sum up to
// 9 x 255: blocks of 3 x 3 pixels holding each sum, at equal resolution (offset 1).
TEST(BgpScaleRgb, MeanOfNineIsTheFloorOfEverySum) {
  // Sums run from 0 to 9 * 255 = 2295, both included.
  constexpr int kSums = 9 * 255 + 1;
  Image src{3 * kSums, 3, 1, 3 * kSums, std::vector<uint8_t>(static_cast<size_t>(9) * kSums)};
  // Spreads m over its nine pixels: each gets m / 9 and the first m % 9 get one more. For m = 20
  // two pixels hold 3 and seven hold 2. At m = 2295 each holds 255 with no remainder, so no byte
  // overflows.
  for (int m = 0; m < kSums; ++m)
    for (int p = 0; p < 9; ++p)
      src.bytes[static_cast<size_t>(p / 3) * src.bytesPerLine + 3 * m + p % 3] =
          static_cast<uint8_t>(m / 9 + (p < m % 9 ? 1 : 0));
  const ScaleOut o{src.width, 3, src.width, 300};
  std::vector<uint8_t> out;
  ASSERT_EQ(1, ScaleRgb(src, 0, 300, 300, o, false, out));
  // Only the centre of each block is read, row 1 and column 3m + 1, since there the nine samples
  // at offset 1 cover just that block.
  for (int m = 0; m < kSums; ++m) ASSERT_EQ(m / 9, out[8 + o.bytesPerLine + 3 * m + 1]) << "sum " << m;
}

// Each case departs from a valid call in one argument, must return -2 and must leave the
// destination untouched.
TEST(BgpScaleRgb, Refusals) {
  const Image src = RandomImage(8, 8, 3, 5);
  uint8_t dst[256];
  // The arguments of one call. In base they form a valid call: 8 x 8 pixels of 3 bytes with 3
  // bytes of padding make 27 bytes per line.
  const struct Case {
    const char* what;
    bool srcNull, dstNull;
    int bits, channels, code, w, h, bpl, xRes, yRes, outChannels, outCode, ow, oh, obpl, oRes;
  } base = {"", false, false, 8, 3, 1, 8, 8, 27, 100, 100, 3, 1, 4, 4, 12, 50};
  std::vector<Case> cases;
  // Copies base and lets the lambda change it, so a refusal can only come from the argument named
  // in what.
  const auto with = [&](const char* what, auto change) {
    Case c = base;
    c.what = what;
    change(c);
    cases.push_back(c);
  };
  with("null source", [](Case& c) { c.srcNull = true; });
  with("null destination", [](Case& c) { c.dstNull = true; });
  with("16 bits", [](Case& c) { c.bits = 16; });
  with("2 channels", [](Case& c) { c.channels = 2; });
  with("code 6", [](Case& c) { c.code = 6; });
  with("code -1 (the table refuses)", [](Case& c) { c.code = -1; });
  with("2 output channels", [](Case& c) { c.outChannels = 2; });
  with("colour into one channel", [](Case& c) { c.outChannels = 1; });
  with("output code 2", [](Case& c) { c.outCode = 2; });
  with("width 0", [](Case& c) { c.w = 0; });
  with("height 0", [](Case& c) { c.h = 0; });
  with("bytes per line 0", [](Case& c) { c.bpl = 0; });
  with("source resolution 0", [](Case& c) { c.xRes = 0; });
  with("vertical resolution -300", [](Case& c) { c.yRes = -300; });
  with("output width 0", [](Case& c) { c.ow = 0; });
  with("output height 0", [](Case& c) { c.oh = 0; });
  with("output bytes per line 0", [](Case& c) { c.obpl = 0; });
  // 50 dpi, as in base, is accepted; 49 is the first value below the limit.
  with("output at 49 dpi", [](Case& c) { c.oRes = 49; });
  for (const Case& c : cases) {
    // Refilled for each case, so that a write by one case is not charged to the next.
    memset(dst, kCanary, sizeof dst);
    EXPECT_EQ(-2, bgpScaleRGB(c.srcNull ? nullptr : src.bytes.data(), c.dstNull ? nullptr : dst, c.bits,
                              c.channels, c.code, c.w, c.h, c.bpl, c.xRes, c.yRes, c.outChannels, c.outCode,
                              c.ow, c.oh, c.obpl, c.oRes, 1))
        << c.what;
    // A refusal has to come before the first write.
    for (uint8_t b : dst) ASSERT_EQ(kCanary, b) << c.what;
  }
}

TEST(BgpScaleRgb, ChecksBeforeTheChannelTable) {
  const Image src = RandomImage(8, 8, 3, 5);
  std::vector<uint8_t> dst(64);
  // Leaves only the sequence code and the output resolution open, the two arguments whose checks
  // are being put in order.
  const auto call = [&](int code, int outRes) {
    return bgpScaleRGB(src.bytes.data(), dst.data(), 8, 3, code, 8, 8, 27, 100, 100, 3, 1, 4, 4, 12, outRes,
                       1);
  };
  // A code below 0 passes the checks and is refused by the table; a failing check comes first.
  std::string log = LogOf(0x80000006u, [&] { EXPECT_EQ(-2, call(-1, 50)); });
  EXPECT_NE(std::string::npos, log.find("] bgpGetRGBChannelSequence Error!! Wrong parameters.\n"));
  // The message of the channel table alone: the function's own check must not have reported
  // anything, although the result is -2 in both cases.
  EXPECT_EQ(std::string::npos, log.find("] bgpScaleRGB Error!!"));
  EXPECT_NE(std::string::npos, log.find("] bgpScaleRGB MSGOut: -2\n"));
  // Both arguments are now wrong. The resolution is caught by the function's own check, so the
  // table is never asked and logs nothing.
  log = LogOf(0x80000006u, [&] { EXPECT_EQ(-2, call(-1, 49)); });
  EXPECT_NE(std::string::npos, log.find("] bgpScaleRGB Error!! Wrong parameters.\n"));
  EXPECT_EQ(std::string::npos, log.find("bgpGetRGBChannelSequence"));
}

// The trace lines appear at level 4 and not at 3. A failed allocation returns -3, writes nothing
// to the output and is logged with the size that was asked for.
TEST(BgpScaleRgb, LinesAndMemory) {
  const Image src = RandomImage(30, 20, 3, 9);
  const ScaleOut o{10, 6, 30, 100};
  std::vector<uint8_t> out;
  const std::string log = LogOf(4, [&] { ScaleRgb(src, 1, 300, 300, o, false, out); });
  EXPECT_NE(std::string::npos, log.find("[BGPInfoSettings.cpp:"));
  EXPECT_NE(std::string::npos, log.find("] bgpScaleRGB In\n"));
  EXPECT_NE(std::string::npos, log.find("] bgpScaleRGB MSGOut: 1\n"));
  EXPECT_EQ(std::string::npos,
            LogOf(3, [&] { ScaleRgb(src, 1, 300, 300, o, false, out); }).find("bgpScaleRGB"));
  EXPECT_EQ(1, EachAllocationFails([&] {
              // Resets the buffer inside the lambda, because it runs more than once and a run that
              // succeeds leaves pixels in it.
              out.assign(out.size(), kCanary);
              const int32_t r = bgpScaleRGB(src.bytes.data(), out.data() + 8, 8, 3, 1, 30, 20,
                                            src.bytesPerLine, 300, 300, 3, 1, 10, 6, 30, 100, 0);
              // The work block has to be obtained before any pixel is written; otherwise a failure
              // would leave a partly scaled image.
              if (r == -3) {
                for (uint8_t b : out) EXPECT_EQ(kCanary, b);
              }
              return r;
            }));
  // The work block counts 4 bytes for each table entry: (30 + 20 + 10 + 6 + 64) x 4.
  ScopedAllocHooks hooks(false);
  // Makes the first system allocation fail, which for this call is the work block.
  hooks.counts().sysFailOnly = 1;
  const std::string failed = LogOf(1, [&] { ScaleRgb(src, 1, 300, 300, o, false, out); });
  EXPECT_NE(std::string::npos, failed.find("] bgpScaleRGB Error!! - Memory allocated. AllocatedSize=520\n"));
}

// ---- Detection copies ----

struct Mask {
  // One byte per pixel, with a single resolution for both directions. Only the value 255 marks a
  // pixel; other values count as unmarked but are still carried over to the output mask.
  int width, height, bytesPerLine, resolution;
  std::vector<uint8_t> bytes;
  uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(y) * bytesPerLine + x]; }
};

// The planes and the output mask share this size. Their line lengths come from the MarginPlane
// objects that hold them.
struct DetectionOut {
  int width, height, resolution;
};

// The planes, mask and count of a detection copy by definition (before smoothing).
struct DetectionPlanes {
  // Planes without padding, width * height bytes each, to match what MarginPlane::Inner is
  // compared with.
  std::vector<uint8_t> rgb[3], lcc[3], mask;
  // Cells whose mask sample is 255. A cell that only borrows its colour from a marked neighbour is
  // not counted.
  int count = 0;
};

// Takes the nearest sample of image and mask for each cell, then lets marked cells pass their
// colour to unmarked ones near them. With fillRadius 0 the search loop does not run and each cell
// keeps its own sample.
DetectionPlanes DetectionReference(const Image& src, int code, int xRes, int yRes, const Mask& m,
                                   const DetectionOut& o, int fillRadius) {
  DetectionPlanes d;
  const size_t n = static_cast<size_t>(o.width) * o.height;
  for (auto* v : {&d.rgb[0], &d.rgb[1], &d.rgb[2], &d.lcc[0], &d.lcc[1], &d.lcc[2], &d.mask}) v->assign(n, 0);
  const std::array<int, 3> order = Order(code);
  // Writes the colour of output cell (i, j) to position at. The two differ when a neighbour's
  // colour is borrowed, and (i, j) may lie outside the output because Sample moves it back to the
  // border.
  const auto put = [&](int i, int j, size_t at) {
    const int c = Sample(i, xRes, o.resolution, o.width, src.width);
    const int r = Sample(j, yRes, o.resolution, o.height, src.height);
    if (src.channels == 1) {
      const uint8_t v = src.at(c, r, 0);
      // For a gray pixel L equals the value itself, as (v + v + v) / 3 is v, so it can be copied
      // along with R, G and B.
      d.rgb[0][at] = d.rgb[1][at] = d.rgb[2][at] = d.lcc[0][at] = v;
      d.lcc[1][at] = d.lcc[2][at] = 128;
      return;
    }
    // The LCC values come from the sampled colour, not from smoothed RGB; smoothing is applied
    // later to each of the six planes separately.
    const int rgb[3] = {src.at(c, r, order[0]), src.at(c, r, order[1]), src.at(c, r, order[2])};
    const Lcc l = LccByDefinition(rgb[0], rgb[1], rgb[2]);
    for (int q = 0; q < 3; ++q) d.rgb[q][at] = static_cast<uint8_t>(rgb[q]);
    d.lcc[0][at] = static_cast<uint8_t>(l.l);
    d.lcc[1][at] = static_cast<uint8_t>(l.c1);
    d.lcc[2][at] = static_cast<uint8_t>(l.c2);
  };
  // The mask has its own resolution, so its source cell is worked out apart from the image's,
  // though for the same output cell.
  const auto maskAt = [&](int i, int j) {
    return m.at(Sample(i, m.resolution, o.resolution, o.width, m.width),
                Sample(j, m.resolution, o.resolution, o.height, m.height));
  };
  for (int j = 0; j < o.height; ++j)
    for (int i = 0; i < o.width; ++i) {
      const size_t at = static_cast<size_t>(j) * o.width + i;
      // The cell's own sample goes in first and stays if the search below finds no marked
      // neighbour.
      put(i, j, at);
      // The sample is stored unchanged. Filling alters colours only, so a filled cell keeps its
      // unmarked mask value.
      d.mask[at] = maskAt(i, j);
      if (d.mask[at] == 255) {
        ++d.count;
        continue;
      }
      bool taken = false;
      // Nearer cells win over farther ones, and at equal distance the order is left, right, up,
      // down; the first hit ends the search. Diagonal cells are not looked at. Beyond the border
      // the mask repeats its end cell, which is unmarked or was already met at a smaller distance.
      for (int dist = 1; dist <= fillRadius && !taken; ++dist) {
        const int candidates[4][2] = {{i - dist, j}, {i + dist, j}, {i, j - dist}, {i, j + dist}};
        for (const auto& c : candidates)
          if (!taken && maskAt(c[0], c[1]) == 255) {
            // Takes the neighbour's sample from the source, not from the planes, so a cell that
            // was itself filled never passes its colour on.
            put(c[0], c[1], at);
            taken = true;
          }
      }
    }
  return d;
}

// One call of bgpScaleToRGBLCC into planes and an output mask with the module's margins.
struct DetectionCall {
  // Keeps pointers to the image and the mask, so both must outlive the call object.
  DetectionCall(const Image* image, int sequence, int x, int y, const Mask* m, DetectionOut o)
      : src(image), code(sequence), xRes(x), yRes(y), mask(m), out(o) {}
  const Image* src;
  int code, xRes, yRes;
  const Mask* mask;
  DetectionOut out;
  // With these defaults there is no fill, and strength 0 leaves the planes as sampled, which is
  // what lets a test compare them with DetectionReference directly.
  int fill = 0, fillRadius = 0, blurType = 2, blurRadius = 1, blurStrength = 0;
  // Starts at a value other than 0, so a call that failed to set the count would be noticed.
  int32_t count = 77;
  std::vector<MarginPlane> planes;  // R, G, B, L, C1, C2, mask

  // Builds new planes each time, so results do not carry over between runs. count is not reset
  // here: after a second run it shows what that run stored, which CountAfterFailures relies on.
  int32_t Run() {
    planes.assign(7, MarginPlane(out.width, out.height, 0xEE));
    uint8_t* rgb[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    uint8_t* lcc[3] = {planes[3].data(), planes[4].data(), planes[5].data()};
    return bgpScaleToRGBLCC(src->bytes.data(), mask->bytes.data(), rgb, lcc, planes[6].data(), &count, 8,
                            src->channels, code, src->width, src->height, src->bytesPerLine, xRes, yRes,
                            mask->width, mask->height, mask->bytesPerLine, mask->resolution, out.width,
                            out.height, planes[0].stride, planes[6].stride, out.resolution, fill, fillRadius,
                            blurType, blurRadius, blurStrength);
  }
};

// The plane smoothed as the module smooths it.
std::vector<uint8_t> Blurred(std::vector<uint8_t> plane, int width, int height, int type, int radius,
                             int strength) {
  // Blurs in place with the library's own filter, so the tests check where and with which settings
  // the module smooths, not the filter itself.
  EXPECT_EQ(1, PXFBlur_8u_C1(plane.data(), plane.data(), 0, 8, 1, width, height, width, width, type, radius,
                             static_cast<uint32_t>(strength)));
  return plane;
}

// About percent of the bytes are 255, the rest 0, 100 or 200. The other values show whether the
// module tests for 255 exactly or merely for non-zero. The row padding is random too.
Mask RandomMask(int width, int height, int resolution, uint32_t seed, int percent) {
  Mask m{width, height, width + 5, resolution, {}};
  m.bytes.resize(static_cast<size_t>(m.bytesPerLine) * height);
  PageRandom rnd(seed);
  for (uint8_t& b : m.bytes) b = rnd.Below(100) < percent ? 255 : static_cast<uint8_t>(rnd.Below(3) * 100);
  return m;
}

// Compares the six colour planes, the mask and the count, and checks the margins around each plane
// for stray writes.
void ExpectPlanes(const DetectionCall& call, const DetectionPlanes& expected, const std::string& what) {
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(p < 3 ? expected.rgb[p] : expected.lcc[p - 3], call.planes[p].Inner())
        << what << ", plane " << p;
    EXPECT_TRUE(call.planes[p].MarginIntact()) << what << ", plane " << p;
  }
  EXPECT_EQ(expected.mask, call.planes[6].Inner()) << what;
  EXPECT_TRUE(call.planes[6].MarginIntact()) << what;
  EXPECT_EQ(expected.count, call.count) << what;
}

// Smoothing is off, so sampling, conversion, mask and fill are compared exactly. Few mask cells
// are marked, so the larger radii have work to do and some cells may find no neighbour.
TEST(BgpScaleToRgbLcc, AgainstTheDefinition) {
  int seed = 1;
  for (int channels : {1, 3, 4})
    for (int code : {0, 1, 2, 3, 4, 5}) {
      if (channels == 1 && code > 0) continue;
      for (int fillRadius : {0, 1, 3, 8}) {
        const Image src = RandomImage(53, 41, channels, 100u + seed);
        const Mask mask = RandomMask(106, 82, 600, 200u + seed, 8);  // twice the image's resolution
        // 53 columns halved are 26.5; with 27 the last cell, 26, samples column 52, the last one
        // of the source.
        DetectionCall call{&src, code, 300, 300, &mask, {27, 21, 150}};
        // The flag and the radius go together here: a radius of 0 is allowed only while the fill
        // is off.
        call.fill = fillRadius > 0;
        call.fillRadius = fillRadius;
        ASSERT_EQ(1, call.Run());
        ExpectPlanes(call, DetectionReference(src, code, 300, 300, mask, call.out, fillRadius),
                     std::to_string(channels) + " channels, code " + std::to_string(code) + ", radius " +
                         std::to_string(fillRadius));
        ++seed;
      }
    }
}

TEST(BgpScaleToRgbLcc, OneMaskPixelFillsItsFourNeighbours) {
  // Every source pixel its own colour; the mask at the image's resolution and at three times it.
  Image src{9, 9, 3, 27, std::vector<uint8_t>(243)};
  // 243 bytes numbered from 0 to 242 do not wrap, so each one is unique and tells which source
  // pixel it came from.
  for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = static_cast<uint8_t>(i);
  for (const int maskScale : {1, 3}) {
    Mask mask{9 * maskScale, 9 * maskScale, 9 * maskScale, 100 * maskScale,
              std::vector<uint8_t>(static_cast<size_t>(81) * maskScale * maskScale, 0)};
    // The mask pixel that output cell 4 samples: 4 at equal scale, and at three times the scale
    // (2048 + 4 * 12288) >> 12 = 12. Setting any other pixel would leave the output mask empty.
    const int sampled = Sample(4, 100 * maskScale, 100, 9, 9 * maskScale);
    mask.bytes[static_cast<size_t>(sampled) * mask.bytesPerLine + sampled] = 255;
    DetectionCall call{&src, 1, 100, 100, &mask, {9, 9, 100}};
    call.fill = 1;
    call.fillRadius = 1;
    ASSERT_EQ(1, call.Run());
    EXPECT_EQ(1, call.count);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool centre = x == 4 && y == 4;
        // Distance 1 along a row or column. The diagonal cells have distance 2 and must keep their
        // own colour.
        const bool neighbour = std::abs(x - 4) + std::abs(y - 4) == 1;
        const int sx = centre || neighbour ? 4 : x, sy = centre || neighbour ? 4 : y;
        for (int q = 0; q < 3; ++q)
          EXPECT_EQ(src.at(sx, sy, q), call.planes[q].at(x, y)) << maskScale << ": " << x << "," << y;
        // The four neighbours take the centre's colour but stay 0 in the mask, and the count stays
        // 1.
        EXPECT_EQ(centre ? 255 : 0, call.planes[6].at(x, y)) << maskScale << ": " << x << "," << y;
      }
  }
}

// A gray source must give equal R, G, B and L planes and neutral C1 and C2 planes, with smoothing
// and without.
TEST(BgpScaleToRgbLcc, OneChannelGivesGrayPlanes) {
  const Image src = RandomImage(20, 14, 1, 31, 0);
  Mask mask{20, 14, 20, 300, std::vector<uint8_t>(280, 0)};
  mask.bytes[5 * 20 + 6] = 255;
  for (int strength : {0, 80}) {
    DetectionCall call{&src, 0, 300, 300, &mask, {20, 14, 300}};
    call.fill = 1;
    call.fillRadius = 2;
    call.blurStrength = strength;
    ASSERT_EQ(1, call.Run());
    const DetectionPlanes ref = DetectionReference(src, 0, 300, 300, mask, call.out, 2);
    if (strength == 0) {
      // Cell (8, 5) has no marked neighbour at distance 1; at distance 2 the first one tried, to
      // the left, is the marked pixel (6, 5).
      EXPECT_EQ(src.at(6, 5, 0), call.planes[0].at(8, 5)) << "filled from two pixels left";
    }
    const std::vector<uint8_t> r = strength ? Blurred(ref.rgb[0], 20, 14, 2, 1, strength) : ref.rgb[0];
    EXPECT_EQ(r, call.planes[0].Inner()) << strength;
    EXPECT_EQ(r, call.planes[1].Inner()) << strength;
    EXPECT_EQ(r, call.planes[2].Inner()) << strength;
    EXPECT_EQ(r, call.planes[3].Inner()) << strength;
    // Smoothing a plane of one value leaves it as it is, so 128 holds at both strengths.
    EXPECT_EQ(std::vector<uint8_t>(280, 128), call.planes[4].Inner()) << strength;
    EXPECT_EQ(std::vector<uint8_t>(280, 128), call.planes[5].Inner()) << strength;
  }
}

// Smoothing must follow the fill and treat the six planes separately: L, C1 and C2 are blurred
// themselves, not recomputed from blurred RGB. The mask is expected unsmoothed. Code 3 has blue
// first, so swapped channels would show as well.
TEST(BgpScaleToRgbLcc, SmoothingEachPlane) {
  const Image src = RandomImage(40, 30, 3, 41);
  const Mask mask = RandomMask(40, 30, 200, 42, 20);
  for (const int radius : {1, 2}) {
    DetectionCall call{&src, 3, 200, 200, &mask, {20, 15, 100}};
    call.fill = 1;
    call.fillRadius = 1;
    call.blurRadius = radius;
    call.blurStrength = 80;
    ASSERT_EQ(1, call.Run());
    DetectionPlanes ref = DetectionReference(src, 3, 200, 200, mask, call.out, 1);
    for (int q = 0; q < 3; ++q) {
      ref.rgb[q] = Blurred(ref.rgb[q], 20, 15, 2, radius, 80);
      ref.lcc[q] = Blurred(ref.lcc[q], 20, 15, 2, radius, 80);
    }
    ExpectPlanes(call, ref, "radius " + std::to_string(radius));
  }
}

TEST(BgpScaleToRgbLcc, CountAfterFailures) {
  const Image src = RandomImage(12, 10, 3, 43);
  const Mask mask = RandomMask(12, 10, 100, 44, 30);
  DetectionCall call{&src, 1, 100, 100, &mask, {12, 10, 100}};
  call.blurStrength = 50;
  call.blurRadius = 0;  // the blur refuses it, after the sampling
  EXPECT_EQ(-2, call.Run());
  // The count is final once sampling is done, so it holds although the call as a whole returns -2.
  EXPECT_EQ(DetectionReference(src, 1, 100, 100, mask, call.out, 0).count, call.count);
  // Makes sure that the random mask marks something; a count of 0 would not tell the two failures
  // apart.
  EXPECT_GT(call.count, 0);
  call.blurRadius = 1;
  call.out.resolution = 49;
  EXPECT_EQ(-2, call.Run());
  // A call refused by the parameter checks clears the count, here the one left by the run before.
  EXPECT_EQ(0, call.count);
}

// As for bgpScaleRGB, one argument is wrong at a time. A refusal must also set the count to 0
// wherever the count pointer is given, and leave all seven planes as they were.
TEST(BgpScaleToRgbLcc, Refusals) {
  const Image src = RandomImage(12, 10, 3, 45);
  const Mask mask = RandomMask(12, 10, 100, 46, 30);
  std::vector<MarginPlane> planes(7, MarginPlane(6, 5, 0xEE));
  const struct Case {
    const char* what;
    // From 7 on the set itself is valid but one of its entries is null: 7 to 9 are R, G, B and 10
    // to 12 are L, C1, C2.
    int nullAt;  // 0 none; 1 source, 2 mask, 3 RGB set, 4 LCC set, 5 output mask, 6 count, 7-12 a plane
    int bits, channels, code, w, h, bpl, xRes, yRes, mw, mh, mbpl, mRes, ow, oh, pbpl, ombpl, oRes, fill,
        radius;
  } base = {"", 0, 8, 3, 1, 12, 10, 39, 100, 100, 12, 10, 17, 100, 6, 5, 22, 22, 50, 1, 1};
  std::vector<Case> cases;
  const auto with = [&](const char* what, auto change) {
    Case c = base;
    c.what = what;
    change(c);
    cases.push_back(c);
  };
  // The lambda captures n by value, since each case needs its own number.
  for (int n = 1; n <= 12; ++n) with("a null pointer", [n](Case& c) { c.nullAt = n; });
  with("16 bits", [](Case& c) { c.bits = 16; });
  with("2 channels", [](Case& c) { c.channels = 2; });
  with("code 6", [](Case& c) { c.code = 6; });
  with("code -1 (the table refuses)", [](Case& c) { c.code = -1; });
  with("source width 0", [](Case& c) { c.w = 0; });
  with("source height 0", [](Case& c) { c.h = 0; });
  with("source bytes per line 0", [](Case& c) { c.bpl = 0; });
  with("source resolution 0", [](Case& c) { c.xRes = 0; });
  with("vertical resolution -1", [](Case& c) { c.yRes = -1; });
  with("mask width 0", [](Case& c) { c.mw = 0; });
  with("mask height 0", [](Case& c) { c.mh = 0; });
  with("mask bytes per line 0", [](Case& c) { c.mbpl = 0; });
  with("mask at 49 dpi", [](Case& c) { c.mRes = 49; });
  with("output width 0", [](Case& c) { c.ow = 0; });
  with("output height 0", [](Case& c) { c.oh = 0; });
  with("plane bytes per line 0", [](Case& c) { c.pbpl = 0; });
  with("output mask bytes per line 0", [](Case& c) { c.ombpl = 0; });
  with("output at 49 dpi", [](Case& c) { c.oRes = 49; });
  // Together with the next case this marks the limits: with the fill on, the radius may be 1 to 8.
  with("fill radius 0", [](Case& c) { c.radius = 0; });
  with("fill radius 9", [](Case& c) { c.radius = 9; });
  for (const Case& c : cases) {
    planes.assign(7, MarginPlane(6, 5, 0xEE));
    uint8_t* rgb[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    uint8_t* lcc[3] = {planes[3].data(), planes[4].data(), planes[5].data()};
    // Picks the entry by number, for example 11 gives lcc[1], the C1 plane.
    if (c.nullAt >= 7) (c.nullAt < 10 ? rgb[c.nullAt - 7] : lcc[c.nullAt - 10]) = nullptr;
    int32_t count = 77;
    EXPECT_EQ(-2, bgpScaleToRGBLCC(c.nullAt == 1 ? nullptr : src.bytes.data(),
                                   c.nullAt == 2 ? nullptr : mask.bytes.data(), c.nullAt == 3 ? nullptr : rgb,
                                   c.nullAt == 4 ? nullptr : lcc, c.nullAt == 5 ? nullptr : planes[6].data(),
                                   c.nullAt == 6 ? nullptr : &count, c.bits, c.channels, c.code, c.w, c.h,
                                   c.bpl, c.xRes, c.yRes, c.mw, c.mh, c.mbpl, c.mRes, c.ow, c.oh, c.pbpl,
                                   c.ombpl, c.oRes, c.fill, c.radius, 2, 1, 80))
        << c.what << " " << c.nullAt;
    // With a null count pointer there is nowhere to store the 0, and the local variable keeps its
    // 77.
    if (c.nullAt != 6) {
      EXPECT_EQ(0, count) << c.what;
    }
    for (const MarginPlane& p : planes) EXPECT_EQ(std::vector<uint8_t>(30, 0xEE), p.Inner()) << c.what;
  }
  // Without the fill its radius is not read.
  DetectionCall call{&src, 1, 100, 100, &mask, {6, 5, 50}};
  // 99 would be refused if the fill were on; fill has its default 0 here, so the call must
  // succeed.
  call.fillRadius = 99;
  EXPECT_EQ(1, call.Run());
}

TEST(BgpScaleToRgbLcc, LinesAndMemory) {
  const Image src = RandomImage(24, 20, 4, 47);
  const Mask mask = RandomMask(24, 20, 200, 48, 30);
  DetectionCall call{&src, 2, 200, 200, &mask, {12, 10, 100}};
  call.fill = 1;
  call.fillRadius = 1;
  call.blurStrength = 80;
  const std::string log = LogOf(4, [&] { call.Run(); });
  EXPECT_NE(std::string::npos, log.find("] bgpScaleToRGBLCC In\n"));
  EXPECT_NE(std::string::npos, log.find("] bgpScaleToRGBLCC MSGOut: 1\n"));
  EXPECT_EQ(std::string::npos, LogOf(3, [&] { call.Run(); }).find("bgpScaleToRGBLCC"));
  // The sampling tables, then each of the six smoothings.
  const int failures = EachAllocationFails([&] {
    const int32_t r = call.Run();
    if (r == -3) {
      // With one allocation attempted the sampling tables failed, before anything was counted, so
      // the count is 0. A later failure belongs to the smoothing, after the mask was sampled, so
      // the count is already there. This needs a mask with at least one marked cell.
      EXPECT_EQ(call.count == 0, ScopedAllocHooks::counts().sysAllocs == 1) << "the count after a blur";
    }
    return r;
  });
  // One for the tables and six for the smoothings is the least; a lower bound leaves the filter
  // free to allocate more than once per plane.
  EXPECT_GE(failures, 7);
  ScopedAllocHooks hooks(false);
  hooks.counts().sysFailOnly = 1;
  const std::string failed = LogOf(1, [&] { call.Run(); });
  EXPECT_NE(std::string::npos,
            failed.find("] bgpScaleToRGBLCC Error!! - Memory allocated. AllocatedSize=432\n"));
}

// A page with text and a red stamp, reduced from 300 to 50 dpi with its ink mask as the background
// pipeline does it: clear paper keeps the paper's colour, the stamp's core is red, and the mask
// and its count are the mask's samples.
TEST(BgpScaleToRgbLcc, PaperPageAt50Dpi) {
  const PaperPixels a6 = A6At(300);
  PaperPageRecipe recipe;
  recipe.width = a6.width;
  recipe.height = a6.height;
  recipe.stamp = true;
  const PaperPage page = MakePaperPage(recipe);
  Mask mask{page.width, page.height, page.width, 300, std::vector<uint8_t>(page.truth.text.size())};
  // Text and stamp are both ink to the mask, so ink cells are the marked ones, and the fill
  // spreads ink colours into the paper next to them.
  for (size_t i = 0; i < mask.bytes.size(); ++i) mask.bytes[i] = page.truth.text[i] | page.truth.stamp[i];
  // Bytes per line for the 3-byte and the 4-byte layout, without padding.
  const int widths[] = {page.width * 3, page.width * 4};
  for (int layout = 0; layout < 2; ++layout) {
    Image src{page.width, page.height, 3 + layout, widths[layout],
              layout ? PageRgbTo32(page.rgb, true) : page.rgb};
    // 300 to 50 dpi is a reduction by 6. The 4-byte page is read with code 5, which takes the
    // colours from bytes 1 to 3.
    DetectionCall call{&src, layout ? 5 : 1, 300, 300, &mask, {page.width / 6, page.height / 6, 50}};
    call.fill = 1;
    call.fillRadius = 1;
    call.blurStrength = 80;
    ASSERT_EQ(1, call.Run());
    // The reference is not smoothed, so only its mask and count are compared; the colours are
    // checked by tolerance below.
    const DetectionPlanes ref = DetectionReference(src, call.code, 300, 300, mask, call.out, 1);
    EXPECT_EQ(ref.mask, call.planes[6].Inner());
    EXPECT_EQ(ref.count, call.count);
    const Lcc paper = LccByDefinition(recipe.paper[0], recipe.paper[1], recipe.paper[2]);
    int clear = 0, red = 0;
    // A border of 2 cells is left out so that the 5 x 5 window around each cell stays inside the
    // planes.
    for (int y = 2; y < call.out.height - 2; ++y)
      for (int x = 2; x < call.out.width - 2; ++x) {
        bool anyMask = false, allStamp = true;
        // Ink can reach 2 cells into the paper: one by the fill with radius 1 and one more by the
        // blur with radius 1. Paper is therefore clear only without a marked cell in 5 x 5, while
        // for the stamp's core the 3 x 3 cells that the blur reads are enough.
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            anyMask = anyMask || call.planes[6].at(x + dx, y + dy) == 255;
            if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
              // Goes back to the page pixel that the cell samples, since the reduced mask no
              // longer tells stamp from text.
              const size_t at =
                  static_cast<size_t>(Sample(y + dy, 300, 50, call.out.height, page.height)) * page.width +
                  Sample(x + dx, 300, 50, call.out.width, page.width);
              allStamp = allStamp && page.truth.stamp[at] && !page.truth.text[at];
            }
          }
        if (!anyMask) {
          ++clear;
          for (int q = 0; q < 3; ++q)
            ASSERT_NEAR(recipe.paper[q], call.planes[q].at(x, y), 3) << x << "," << y << " channel " << q;
          ASSERT_NEAR(paper.l, call.planes[3].at(x, y), 3) << x << "," << y;
          ASSERT_NEAR(paper.c1, call.planes[4].at(x, y), 3) << x << "," << y;
          ASSERT_NEAR(paper.c2, call.planes[5].at(x, y), 3) << x << "," << y;
        }
        if (allStamp) {
          ++red;
          // Above 180 means red exceeds blue by at least 106, as 181 - 128 is 53 and c1 holds half
          // the difference.
          EXPECT_GT(call.planes[4].at(x, y), 180) << "red against blue at " << x << "," << y;
        }
      }
    // Without these two lower limits the loops could pass having checked no cell at all.
    EXPECT_GT(clear, call.out.width * call.out.height / 4);
    EXPECT_GT(red, 0);
  }
}

// ---- Morphology ----

std::vector<uint8_t> ErosionReference(std::vector<uint8_t> m, int w, int h, uint8_t bg, uint8_t fg,
                                      int count) {
  // Count 0 is a plain copy, while a negative count works like 1, through the std::max below.
  if (count == 0) return m;
  for (int pass = 0; pass < std::max(count, 1); ++pass) {
    // Each pass starts from background and sets inner pixels only. The outermost ring is therefore
    // cleared, and a mask less than 3 wide or high ends up all background.
    std::vector<uint8_t> out(m.size(), bg);
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        const auto at = [&](int xx, int yy) { return m[static_cast<size_t>(yy) * w + xx]; };
        // The centre only has to differ from background, but the four neighbours must equal the
        // foreground exactly. A third value thus becomes foreground when surrounded by it, yet
        // erodes the pixels beside it.
        if (at(x, y) != bg && at(x - 1, y) == fg && at(x + 1, y) == fg && at(x, y - 1) == fg &&
            at(x, y + 1) == fg)
          out[static_cast<size_t>(y) * w + x] = fg;
      }
    // The next pass reads the finished result of this one, never a mix of both.
    m = out;
  }
  return m;
}

// Spreads v one step left, right, up and down. It reads from the unchanged m and writes to a copy,
// so a new pixel does not spread further within the same pass. Pixels not reached keep their
// value, whatever it is.
std::vector<uint8_t> DilationReference(const std::vector<uint8_t>& m, int w, int h, uint8_t v) {
  std::vector<uint8_t> out = m;
  const auto at = [&](int x, int y) {
    // Beyond the edge the edge pixel itself is repeated. If it holds v it already has the result,
    // so the clamping adds nothing new.
    return m[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (at(x - 1, y) == v || at(x + 1, y) == v || at(x, y - 1) == v || at(x, y + 1) == v)
        out[static_cast<size_t>(y) * w + x] = v;
  return out;
}

// The first value gets firstPercent of the pixels and the others share the rest evenly. At least
// two values are needed, as the others are drawn from v[1] on.
MarginPlane RandomValues(int w, int h, uint32_t seed, std::initializer_list<uint8_t> values,
                         int firstPercent) {
  MarginPlane m(w, h);
  PageRandom rnd(seed);
  const std::vector<uint8_t> v(values);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at(x, y) = rnd.Below(100) < firstPercent ? v[0] : v[1 + rnd.Below(static_cast<int>(v.size()) - 1)];
  return m;
}

// On a mask that is all foreground each pass removes one ring, so the result can be stated without
// the reference.
TEST(BgpPatternErosion, CopiesAndRings) {
  MarginPlane full(9, 7, 255), out(9, 7, 0x33);
  ASSERT_EQ(1, bgpPatternErosion(full.data(), out.data(), 9, 7, full.stride, out.stride, 0, 255, 0));
  EXPECT_EQ(full.Inner(), out.Inner()) << "count 0 copies";
  MarginPlane same = full;
  ASSERT_EQ(1, bgpPatternErosion(same.data(), same.data(), 9, 7, same.stride, same.stride, 0, 255, 0));
  EXPECT_EQ(full.Inner(), same.Inner()) << "count 0 in place";
  for (int count : {1, 2, 3}) {
    for (bool inPlace : {false, true}) {
      MarginPlane src(9, 7, 255), dst(9, 7, 0x33);
      // In place the source is also the target; the call below is the same for both.
      MarginPlane& target = inPlace ? src : dst;
      ASSERT_EQ(1,
                bgpPatternErosion(src.data(), target.data(), 9, 7, src.stride, target.stride, 0, 255, count));
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
          // The distance to the nearest edge. After 3 passes on 9 x 7 only (3, 3), (4, 3) and (5,
          // 3) are left, whose distance is 3.
          const int ring = std::min({x, y, 8 - x, 6 - y});
          EXPECT_EQ(ring < count ? 0 : 255, target.at(x, y)) << count << ": " << x << "," << y;
        }
      EXPECT_TRUE(target.MarginIntact());
    }
  }
}

TEST(BgpPatternErosion, ThirdValuesAndNarrowMasks) {
  MarginPlane m(5, 5, 255);
  m.at(2, 2) = 7;
  ASSERT_EQ(1, bgpPatternErosion(m.data(), m.data(), 5, 5, m.stride, m.stride, 0, 255, 1));
  EXPECT_EQ(255, m.at(2, 2)) << "a third value with foreground around it";
  // The third value at (2, 2) is diagonal to (1, 1), so it has no say there.
  EXPECT_EQ(255, m.at(1, 1));
  // With a side below 3 no pixel has all four neighbours. Background 9 differs from both the
  // source's 255 and the target's 0x33, so the result must have been written.
  for (const auto& size : {std::pair<int, int>{2, 5}, {5, 2}, {1, 1}, {1, 7}, {7, 1}}) {
    MarginPlane src(size.first, size.second, 255), dst(size.first, size.second, 0x33);
    ASSERT_EQ(1, bgpPatternErosion(src.data(), dst.data(), size.first, size.second, src.stride, dst.stride, 9,
                                   255, 1));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<size_t>(size.first) * size.second, 9), dst.Inner())
        << size.first << "x" << size.second;
  }
}

TEST(BgpPatternErosion, RandomMasksAgainstTheDefinition) {
  uint32_t seed = 1;
  // 3 x 3 has a single inner pixel, and the count -1 must behave like one pass.
  for (const auto& size : {std::pair<int, int>{23, 17}, {3, 3}, {64, 5}, {4, 40}})
    for (int count : {-1, 1, 2, 4})
      for (bool inPlace : {false, true}) {
        // Mostly foreground, as a pixel survives only with four foreground neighbours; the value
        // 100 takes the part of a third value.
        MarginPlane src = RandomValues(size.first, size.second, seed++, {255, 0, 100}, 85);
        MarginPlane dst(size.first, size.second, 0x33);
        // Taken before the call, which overwrites src when working in place.
        const std::vector<uint8_t> expected =
            ErosionReference(src.Inner(), size.first, size.second, 0, 255, count);
        MarginPlane& target = inPlace ? src : dst;
        ASSERT_EQ(1, bgpPatternErosion(src.data(), target.data(), size.first, size.second, src.stride,
                                       target.stride, 0, 255, count));
        EXPECT_EQ(expected, target.Inner()) << size.first << "x" << size.second << ", count " << count;
        EXPECT_TRUE(src.MarginIntact());
        EXPECT_TRUE(dst.MarginIntact());
      }
}

TEST(BgpPatternErosion, RefusalsAndMemory) {
  MarginPlane src(6, 6, 255), dst(6, 6, 0x33);
  const struct {
    bool srcNull, dstNull;
    int w, h, srcLine, dstLine;
  } cases[] = {{true, false, 6, 6, 22, 22},  {false, true, 6, 6, 22, 22}, {false, false, 0, 6, 22, 22},
               {false, false, 6, 0, 22, 22}, {false, false, 6, 6, 0, 22}, {false, false, 6, 6, 22, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(-2, bgpPatternErosion(c.srcNull ? nullptr : src.data(), c.dstNull ? nullptr : dst.data(), c.w,
                                    c.h, c.srcLine, c.dstLine, 0, 255, 1));
  // None of the refused calls with a valid target wrote to it.
  EXPECT_EQ(std::vector<uint8_t>(36, 0x33), dst.Inner());
  // In place, and with several passes: the work copy. A failure leaves the mask as it was.
  for (const int count : {1, 3}) {
    EXPECT_EQ(1, EachAllocationFails([&] {
                // A new mask for each run, since a successful run erodes it in place.
                MarginPlane m(6, 6, 255);
                const int32_t r =
                    bgpPatternErosion(m.data(), m.data(), 6, 6, m.stride, m.stride, 0, 255, count);
                if (r == -3) {
                  EXPECT_EQ(std::vector<uint8_t>(36, 255), m.Inner());
                }
                return r;
              }))
        << count;
  }
  ScopedAllocHooks hooks(false);
  EXPECT_EQ(1, bgpPatternErosion(src.data(), dst.data(), 6, 6, src.stride, dst.stride, 0, 255, 1));
  EXPECT_EQ(0, hooks.counts().sysAllocs) << "one pass into another mask needs no copy";
}

TEST(BgpMaskDilation, OnePixelGivesAPlusEverywhere) {
  // Height 3 is the least the function accepts. The pixel visits each position, so the first and
  // last rows and columns are covered at each height.
  for (int h = 3; h <= 8; ++h)
    for (int y0 = 0; y0 < h; ++y0)
      for (int x0 = 0; x0 < 5; ++x0) {
        MarginPlane m(5, h, 255);
        m.at(x0, y0) = 0;
        ASSERT_EQ(1, bgpMaskDilation(m.data(), 5, h, m.stride, 0));
        // At the border the plus is cut off; it must neither wrap to the other side nor reach the
        // margin.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < 5; ++x)
            ASSERT_EQ(std::abs(x - x0) + std::abs(y - y0) <= 1 ? 0 : 255, m.at(x, y))
                << "height " << h << ", pixel " << x0 << "," << y0 << " at " << x << "," << y;
        ASSERT_TRUE(m.MarginIntact());
      }
}

TEST(BgpMaskDilation, RandomMasksAgainstTheDefinition) {
  uint32_t seed = 50;
  // Includes a single column, where left and right do not exist, and the least height of 3.
  for (const auto& size : {std::pair<int, int>{31, 19}, {1, 9}, {40, 3}, {7, 4}, {16, 33}}) {
    MarginPlane m = RandomValues(size.first, size.second, seed++, {0, 255, 3}, 10);
    const std::vector<uint8_t> expected = DilationReference(m.Inner(), size.first, size.second, 0);
    ASSERT_EQ(1, bgpMaskDilation(m.data(), size.first, size.second, m.stride, 0));
    EXPECT_EQ(expected, m.Inner()) << size.first << "x" << size.second;
    EXPECT_TRUE(m.MarginIntact());
  }
}

// Refused are a null mask, a height below 3, a width of 0 and a line shorter than the width.
TEST(BgpMaskDilation, RefusalsAndMemory) {
  MarginPlane m(5, 5, 255);
  m.at(2, 2) = 0;
  const struct {
    bool null;
    int w, h, line;
  } cases[] = {{true, 5, 5, 21}, {false, 5, 2, 21}, {false, 0, 5, 21}, {false, 5, 5, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(-2, bgpMaskDilation(c.null ? nullptr : m.data(), c.w, c.h, c.line, 0)) << c.w << "x" << c.h;
  EXPECT_EQ(1, EachAllocationFails([&] {
              // Read anew on each run, because the mask is shared and a successful run before it
              // may have changed it.
              const std::vector<uint8_t> before = m.Inner();
              const int32_t r = bgpMaskDilation(m.data(), 5, 5, m.stride, 0);
              if (r == -3) {
                EXPECT_EQ(before, m.Inner());
              }
              return r;
            }));
}

// Despite its two masks the function does not copy: where the source lacks the value, the target
// keeps what it had, here 0x33.
TEST(BgpMaskFillValue, ReplacesOnlyTheValue) {
  MarginPlane src = RandomValues(12, 9, 77, {5, 0, 255}, 30), dst(12, 9, 0x33);
  ASSERT_EQ(1, bgpMaskFillValue(src.data(), dst.data(), 12, 9, src.stride, dst.stride, 5, 255));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(src.at(x, y) == 5 ? 255 : 0x33, dst.at(x, y)) << x << "," << y;
  // In place; a value that is not there changes nothing.
  MarginPlane same = src;
  // Only the low byte of the value counts: 5 + 256 still finds the pixels holding 5.
  ASSERT_EQ(1, bgpMaskFillValue(same.data(), same.data(), 12, 9, same.stride, same.stride, 5 + 256, 9));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(src.at(x, y) == 5 ? 9 : src.at(x, y), same.at(x, y));
  const std::vector<uint8_t> before = same.Inner();
  // The call before turned each 5 into 9, so there is none left to replace.
  ASSERT_EQ(1, bgpMaskFillValue(same.data(), same.data(), 12, 9, same.stride, same.stride, 5, 255));
  EXPECT_EQ(before, same.Inner());
  EXPECT_TRUE(same.MarginIntact());
  const struct {
    bool srcNull, dstNull;
    int w, h, srcLine, dstLine;
  } cases[] = {{true, false, 12, 9, 28, 28},  {false, true, 12, 9, 28, 28},  {false, false, 0, 9, 28, 28},
               {false, false, 12, 0, 28, 28}, {false, false, 12, 9, 11, 28}, {false, false, 12, 9, 28, 11}};
  // A line of 11 bytes for 12 pixels is refused on either side, as are null masks and empty sizes.
  for (const auto& c : cases)
    EXPECT_EQ(-2, bgpMaskFillValue(c.srcNull ? nullptr : src.data(), c.dstNull ? nullptr : dst.data(), c.w,
                                   c.h, c.srcLine, c.dstLine, 0, 1));
}

// Erosion traces at level 4, the two smaller operations only at 6, while a refusal is already
// logged at level 1.
TEST(BgpMorphology, LogLevels) {
  MarginPlane m(5, 5, 255);
  // The three work on the same mask in turn; only the log is checked, so its contents do not
  // matter.
  const auto calls = [&] {
    bgpPatternErosion(m.data(), m.data(), 5, 5, m.stride, m.stride, 0, 255, 1);
    bgpMaskDilation(m.data(), 5, 5, m.stride, 0);
    bgpMaskFillValue(m.data(), m.data(), 5, 5, m.stride, m.stride, 0, 1);
  };
  const std::string at4 = LogOf(4, calls), at6 = LogOf(6, calls);
  EXPECT_NE(std::string::npos, at4.find("] bgpPatternErosion In\n"));
  EXPECT_NE(std::string::npos, at4.find("] bgpPatternErosion MSGOut: 1\n"));
  EXPECT_EQ(std::string::npos, at4.find("bgpMaskDilation"));
  EXPECT_EQ(std::string::npos, at4.find("bgpMaskFillValue"));
  for (const char* line : {"] bgpMaskDilation In\n", "] bgpMaskDilation MSGOut: 1\n",
                           "] bgpMaskFillValue In\n", "] bgpMaskFillValue MSGOut: 1\n"})
    EXPECT_NE(std::string::npos, at6.find(line)) << line;
  const std::string refused = LogOf(1, [&] { bgpMaskDilation(m.data(), 5, 2, m.stride, 0); });
  EXPECT_NE(std::string::npos, refused.find("] bgpMaskDilation Error!! Wrong parameters.\n"));
}

}  // namespace
