// Bilinear resizing (sampling positions, truncation, channels, the copy case, errors, memory)
// and the background colour estimate, on small drawn images and on synthetic pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PaperPages.h"
#include "PixtrelRecords.h"
#include "PixtrelTestUtil.h"
#include "ResizeBackground.h"

namespace {

// The 64-bit FNV-1a hash of some bytes: outputs that must be the same in both builds.
uint64_t Fnv(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Hashes of the 50-dpi copies of the synthetic page, the same in both builds.
constexpr uint64_t kPageHash8 = 0xbf8e50734fe9121eull;
constexpr uint64_t kPageHash24 = 0xeab20843ad475937ull;
constexpr uint64_t kPageHash32 = 0x30d463a916c9aeccull;

// An output buffer from ResizeImage, released with FreeMemory.
struct Output {
  uint8_t* p = nullptr;
  ~Output() { FreeMemory(p); }
};

struct Shape {
  int32_t width, height, stride;
};

int32_t Resize(const std::vector<uint8_t>& src, Shape s, Output& out, Shape d, int32_t bits,
               int32_t srcMode = 4, int32_t dstMode = 4, int32_t method = kResizeBilinear) {
  return ResizeImage(src.data(), s.width, s.height, s.stride, srcMode, &out.p, d.width, d.height, d.stride,
                     dstMode, bits, method);
}

TEST(ResizeImage, SamplingPositionsAndTruncation) {
  struct Case {
    const char* name;
    Shape src;
    std::vector<uint8_t> pixels;
    Shape dst;
    std::vector<uint8_t> expect;
  };
  const std::vector<Case> cases = {
      // k = 1 takes a = 2 with weight 0.
      {"4 to 2 wide", {4, 1, 4}, {0, 100, 200, 255}, {2, 1, 2}, {0, 200}},
      // K = 2: the last two outputs take the last sample.
      {"2 to 4 wide", {2, 1, 2}, {0, 100}, {4, 1, 4}, {0, 50, 100, 100}},
      {"4 to 2 high", {1, 4, 1}, {0, 100, 200, 255}, {1, 2, 1}, {0, 200}},
      {"2 to 4 high", {1, 2, 1}, {0, 100}, {1, 4, 1}, {0, 50, 100, 100}},
      // Weights 1365 and 682 of 2048; sums are truncated (16.66 -> 16, 33.33 -> 33).
      {"5 to 3 wide", {5, 1, 5}, {0, 10, 20, 30, 40}, {3, 1, 3}, {0, 16, 33}},
      // The centre output mixes four pixels: 70.75 -> 70.
      {"3 x 3 to 2 x 2", {3, 3, 3}, {10, 20, 30, 40, 50, 60, 70, 80, 93}, {2, 2, 2}, {10, 25, 55, 70}},
      {"one pixel to 3 x 2", {1, 1, 1}, {77}, {3, 2, 3}, {77, 77, 77, 77, 77, 77}},
      // Padding bytes (9) are never read; the output's padding stays cleared.
      {"strides with padding", {3, 2, 4}, {0, 60, 120, 9, 30, 90, 150, 9}, {2, 1, 3}, {0, 90, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    ASSERT_EQ(0, Resize(c.pixels, c.src, out, c.dst, 8));
    EXPECT_EQ(c.expect, std::vector<uint8_t>(out.p, out.p + c.expect.size()));
  }
}

// Each output channel comes from the same channel; 32-bit pixels give their colour bytes.
TEST(ResizeImage, ChannelsAndPixelModes) {
  const std::vector<uint8_t> rgb = {0, 10, 20, 100, 110, 120};
  const std::vector<uint8_t> fillerLast = {0, 10, 20, 0xEE, 100, 110, 120, 0xEE};
  const std::vector<uint8_t> fillerFirst = {0xEE, 0, 10, 20, 0xEE, 100, 110, 120};
  const std::vector<uint8_t> threeBytes = {0, 10, 20, 50, 60, 70, 100, 110, 120, 100, 110, 120};
  struct Case {
    const char* name;
    const std::vector<uint8_t>* src;
    int32_t bits, srcMode, dstMode, outBytes;
    std::vector<uint8_t> expect;
  };
  const std::vector<Case> cases = {
      {"24 bits", &rgb, 24, 4, 4, 3, threeBytes},
      {"32 bits, mode 8 to 3 bytes", &fillerLast, 32, 8, 4, 3, threeBytes},
      {"32 bits, mode 16 to 3 bytes", &fillerFirst, 32, 16, 4, 3, threeBytes},
      {"32 bits kept",
       &fillerFirst,
       32,
       16,
       16,
       4,
       {0xEE, 0, 10, 20, 0xEE, 50, 60, 70, 0xEE, 100, 110, 120, 0xEE, 100, 110, 120}},
      {"32 bits, other modes to mode 4 keep 4 bytes",
       &fillerLast,
       32,
       2,
       4,
       4,
       {0, 10, 20, 0xEE, 50, 60, 70, 0xEE, 100, 110, 120, 0xEE, 100, 110, 120, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    const int32_t inBytes = c.bits / 8;
    ASSERT_EQ(0,
              Resize(*c.src, {2, 1, 2 * inBytes}, out, {4, 1, 4 * c.outBytes}, c.bits, c.srcMode, c.dstMode));
    EXPECT_EQ(c.expect, std::vector<uint8_t>(out.p, out.p + c.expect.size()));
  }
}

TEST(ResizeImage, SameSizeCopies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> src;
    Shape srcShape;
    int32_t bits, srcMode, dstStride;
    std::vector<uint8_t> expect;  // the whole output buffer (allocated, so padding is 0)
  };
  const std::vector<Case> cases = {
      {"equal strides copy the block",
       {1, 2, 3, 9, 4, 5, 6, 9},
       {3, 2, 4},
       8,
       4,
       4,
       {1, 2, 3, 9, 4, 5, 6, 9}},
      {"other strides copy the pixels",
       {1, 2, 3, 9, 4, 5, 6, 9},
       {3, 2, 4},
       8,
       4,
       5,
       {1, 2, 3, 0, 0, 4, 5, 6, 0, 0}},
      {"mode 8 gives bytes 0 to 2", {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 8}, 32, 8, 6, {1, 2, 3, 5, 6, 7}},
      {"mode 16 gives bytes 1 to 3", {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 8}, 32, 16, 6, {2, 3, 4, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    Shape dst{c.srcShape.width, c.srcShape.height, c.dstStride};
    ASSERT_EQ(0, Resize(c.src, c.srcShape, out, dst, c.bits, c.srcMode, 4));
    EXPECT_EQ(c.expect, std::vector<uint8_t>(out.p, out.p + c.expect.size()));
  }
}

TEST(ResizeImage, RefusedRequestsAllocateNothing) {
  const std::vector<uint8_t> src(64, 1);
  struct Case {
    const char* name;
    Shape s, d;
    int32_t bits, srcMode, dstMode, method, expect;
  };
  const std::vector<Case> cases = {
      {"16 bits", {2, 2, 4}, {4, 4, 8}, 16, 4, 4, 3, SS_MODEUNSUPPORTED},
      {"1 bit", {2, 2, 4}, {4, 4, 8}, 1, 4, 4, 3, SS_MODEUNSUPPORTED},
      {"32 bits, modes 16 to 8", {2, 2, 8}, {4, 4, 16}, 32, 16, 8, 3, SS_ILLEGALDATA},
      {"method 2", {2, 2, 2}, {4, 4, 4}, 8, 4, 4, 2, SS_ILLEGALDATA},
      {"no columns", {2, 2, 2}, {0, 4, 4}, 8, 4, 4, 3, SS_ILLEGALDATA},
      {"no source rows", {2, 0, 2}, {4, 4, 4}, 8, 4, 4, 3, SS_ILLEGALDATA},
      {"output stride too short", {2, 2, 6}, {4, 4, 11}, 24, 4, 4, 3, SS_ILLEGALDATA},
      {"source stride too short", {5, 2, 4}, {4, 4, 4}, 8, 4, 4, 3, SS_ILLEGALDATA},
      // Formed in 64 bits: 65537 rows of 65537 bytes do not fit the allocator's size.
      {"output beyond 4 GiB", {2, 2, 2}, {65537, 65537, 65537}, 8, 4, 4, 3, SS_LOWMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAllocHooks hooks;
    Output out;
    EXPECT_EQ(c.expect, Resize(src, c.s, out, c.d, c.bits, c.srcMode, c.dstMode, c.method));
    EXPECT_EQ(nullptr, out.p);
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
  }
  // Modes that match, or an output of 3-byte colour, are accepted at 32 bits.
  for (auto [srcMode, dstMode] : {std::pair<int32_t, int32_t>{8, 8}, {16, 4}, {2, 4}}) {
    Output out;
    EXPECT_EQ(0, Resize(src, {2, 2, 8}, out, {3, 3, 12}, 32, srcMode, dstMode))
        << srcMode << " to " << dstMode;
  }
}

TEST(ResizeImage, OutputBufferOwnership) {
  const std::vector<uint8_t> src = {10, 20, 30, 40};
  {
    SCOPED_TRACE("allocated and cleared");
    Output out;
    ASSERT_EQ(0, Resize(src, {2, 2, 2}, out, {3, 3, 5}, 8));
    for (int y = 0; y < 3; ++y)
      for (int x = 3; x < 5; ++x) EXPECT_EQ(0, out.p[y * 5 + x]) << "padding of row " << y;
  }
  {
    SCOPED_TRACE("the caller's buffer is written in place");
    std::vector<uint8_t> mine(15, 0xCC);
    uint8_t* p = mine.data();
    ASSERT_EQ(0, ResizeImage(src.data(), 2, 2, 2, 4, &p, 3, 3, 5, 4, 8, 3));
    EXPECT_EQ(mine.data(), p);
    EXPECT_EQ(0xCC, mine[3]) << "padding is not the routine's";
    EXPECT_EQ(10, mine[0]);
  }
  {
    SCOPED_TRACE("no memory for the output");
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failAllocs = true;
    Output out;
    EXPECT_EQ(SS_LOWMEMORY, Resize(src, {2, 2, 2}, out, {3, 3, 3}, 8));
    EXPECT_EQ(nullptr, out.p);
  }
  {
    // The column table of 357913942 entries of 12 bytes is beyond the allocator's size: the
    // output allocated for it is freed again.
    SCOPED_TRACE("no memory for the column table");
    ScopedAllocHooks hooks;
    const int32_t width = 357913942;
    Output out;
    EXPECT_EQ(SS_LOWMEMORY, Resize(src, {2, 2, 2}, out, {width, 1, width}, 8));
    EXPECT_EQ(nullptr, out.p);
    EXPECT_EQ(1, ScopedAllocHooks::counts().allocs);
    EXPECT_EQ(1, ScopedAllocHooks::counts().frees);
  }
}

// Constant images stay constant and ramps stay ramps, across sizes that shrink and grow.
TEST(ResizeImage, ConstantsAndRamps) {
  const std::vector<std::pair<int, int>> sizes = {{1, 1},   {2, 2},   {3, 7},  {17, 5},
                                                  {40, 40}, {97, 13}, {200, 3}};
  for (auto [sw, sh] : sizes)
    for (auto [dw, dh] : sizes) {
      SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " to " + std::to_string(dw) + "x" +
                   std::to_string(dh));
      for (int32_t bits : {8, 24, 32}) {
        const int32_t bytes = bits / 8;
        std::vector<uint8_t> constant(static_cast<size_t>(sw) * sh * bytes);
        for (size_t i = 0; i < constant.size(); ++i) constant[i] = static_cast<uint8_t>(200 + i % bytes);
        Output out;
        ASSERT_EQ(0, Resize(constant, {sw, sh, sw * bytes}, out, {dw, dh, dw * bytes}, bits, 16, 16));
        for (int i = 0; i < dw * dh * bytes; ++i)
          ASSERT_EQ(200 + i % bytes, out.p[i]) << bits << " bits, byte " << i;
      }
      if (sw < 2) continue;
      // v(x) = 255 x / (sw - 1). Shrinking, output k lies at k sw / dw between two samples;
      // growing, the ramp keeps its ends and never falls.
      std::vector<uint8_t> ramp(static_cast<size_t>(sw) * sh);
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) ramp[y * sw + x] = static_cast<uint8_t>(255 * x / (sw - 1));
      Output out;
      ASSERT_EQ(0, Resize(ramp, {sw, sh, sw}, out, {dw, dh, dw}, 8));
      for (int y = 0; y < dh; ++y) {
        const uint8_t* row = out.p + y * dw;
        for (int k = 0; k < dw; ++k) {
          if (k > 0) {
            ASSERT_GE(row[k], row[k - 1]) << "column " << k;
          }
          if (dw > sw) continue;
          const double at = double(k) * sw / dw;
          const int i = static_cast<int>(at);
          const double expect = i + 1 < sw ? ramp[i] + (ramp[i + 1] - ramp[i]) * (at - i) : ramp[i];
          ASSERT_NEAR(expect, row[k], 1.0) << "column " << k;
        }
        EXPECT_EQ(0, row[0]);
        if (dw > sw) {
          EXPECT_EQ(255, row[dw - 1]);
        }
      }
    }
}

// A 300-dpi A4 page to 50 dpi in 8, 24 and 32 bits: exact-size source buffers (ASan sees any read
// past them), and the same bytes in both builds.
TEST(ResizeImage, A4PageTo50Dpi) {
  PaperPageRecipe recipe;
  const std::vector<uint8_t> rgb = MakePaperPageRgb(recipe);
  const std::vector<uint8_t> gray = PageRgbToGray(rgb), xrgb = PageRgbTo32(rgb, true);
  const int32_t w = kA4Width300, h = kA4Height300, dw = 413, dh = 585;
  struct Case {
    const std::vector<uint8_t>* src;
    int32_t bits, srcMode, dstMode, outBytes;
    uint64_t hash;
  };
  const std::vector<Case> cases = {
      {&gray, 8, 2, 2, 1, kPageHash8},
      {&rgb, 24, 4, 4, 3, kPageHash24},
      {&xrgb, 32, 16, 4, 3, kPageHash24},
      {&xrgb, 32, 16, 16, 4, kPageHash32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Output out;
    ASSERT_EQ(0, Resize(*c.src, {w, h, w * (c.bits / 8)}, out, {dw, dh, dw * c.outBytes}, c.bits, c.srcMode,
                        c.dstMode));
    EXPECT_EQ(c.hash, Fnv(out.p, static_cast<size_t>(dw) * dh * c.outBytes))
        << std::hex << Fnv(out.p, static_cast<size_t>(dw) * dh * c.outBytes);
  }
}

std::vector<uint8_t> Uniform(int w, int h, uint8_t a, uint8_t b, uint8_t c) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < img.size(); i += 3) img[i] = a, img[i + 1] = b, img[i + 2] = c;
  return img;
}

TEST(GetBackgroundRGB, ChosenLevels) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    int w, h;
    int32_t expect[3];
  };
  auto oddChannel = [](int channel, std::vector<uint8_t> values) {
    std::vector<uint8_t> img = Uniform(100, 100, 200, 200, 200);
    for (size_t i = 0; i < img.size() / 3; ++i) img[i * 3 + channel] = values[i % values.size()];
    return img;
  };
  const std::vector<Case> cases = {
      // No level qualifies; the spike levels (still 0) replace the -10000 results.
      {"all 0, small", Uniform(50, 50, 0, 0, 0), 50, 50, {0, 0, 0}},
      {"all 0, large", Uniform(200, 200, 0, 0, 0), 200, 200, {0, 0, 0}},
      // Up to 20000 pixels the level is the peak; above, it is a spike and comes back as one.
      {"uniform 250, 20000 pixels", Uniform(200, 100, 250, 250, 250), 200, 100, {250, 250, 250}},
      {"uniform 250, 40000 pixels", Uniform(200, 200, 250, 250, 250), 200, 200, {250, 250, 250}},
      {"first channel only 0", oddChannel(0, {0}), 100, 100, {-10000, 200, 200}},
      {"second channel only 255", oddChannel(1, {255}), 100, 100, {200, -10000, 200}},
      {"third channel up to 20", oddChannel(2, {20, 3, 11}), 100, 100, {200, 200, -10000}},
      {"first channel of 0, 255 and 20", oddChannel(0, {0, 255, 20}), 100, 100, {-10000, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t l[3] = {1, 2, 3};
    EXPECT_EQ(0, GetBackgroundRGB(c.image.data(), c.w, c.h, &l[0], &l[1], &l[2]));
    EXPECT_EQ(c.expect[0], l[0]);
    EXPECT_EQ(c.expect[1], l[1]);
    EXPECT_EQ(c.expect[2], l[2]);
  }
}

using ChannelLevels = std::map<int, int>;  // level -> pixels

// A hump over 13 levels around level whose top holds peak pixels.
void AddHump(ChannelLevels& h, int level, int peak) {
  const int weights[13] = {1, 3, 6, 12, 25, 45, 60, 45, 25, 12, 6, 3, 1};
  for (int k = 0; k < 13; ++k) h[level - 6 + k] += weights[k] * peak / 60;
}

// One row of pixels whose three channels have the given histograms (the shorter ones padded with
// level 0).
std::vector<uint8_t> ImageOfChannels(const ChannelLevels (&channels)[3], int* width) {
  std::vector<uint8_t> values[3];
  size_t n = 0;
  for (int c = 0; c < 3; ++c) {
    for (auto [level, count] : channels[c])
      values[c].insert(values[c].end(), count, static_cast<uint8_t>(level));
    n = std::max(n, values[c].size());
  }
  std::vector<uint8_t> image(n * 3);
  for (int c = 0; c < 3; ++c) {
    values[c].resize(n, 0);
    for (size_t i = 0; i < n; ++i) image[i * 3 + c] = values[c][i];
  }
  *width = static_cast<int>(n);
  return image;
}

// Images built from channel histograms, one per rule that can decide the result.
TEST(GetBackgroundRGB, RulesOfTheChoice) {
  struct Case {
    const char* name;
    std::function<void(ChannelLevels&, int channel)> build;
    int32_t expect[3];
  };
  const std::vector<Case> cases = {
      // The spike at 200 is flattened; the peak is found again on the smoothed hump.
      {"a spike is flattened and the peak found again",
       [](ChannelLevels& h, int) {
         h[200] += 30000;
         AddHump(h, 230, 2000);
       },
       {230, 230, 230}},
      // Scanning down, the hump at 200 comes first and holds more than a third of the peak.
      {"a lighter hump above a third of the peak",
       [](ChannelLevels& h, int) {
         AddHump(h, 200, 600);
         AddHump(h, 100, 1000);
       },
       {200, 200, 200}},
      // The narrow peak at 245 is passed by the downward scan but wins as a bright peak.
      {"a narrow bright peak",
       [](ChannelLevels& h, int channel) {
         if (channel == 0) h[244] += 300, h[245] += 1000, h[246] += 300;
         AddHump(h, 200, 600);
       },
       {245, 200, 200}},
      // Dark results far below a full level 255 give the spike levels.
      {"a dark page with much pure white",
       [](ChannelLevels& h, int) {
         h[255] += 30000;
         AddHump(h, 40, 1000);
       },
       {255, 255, 255}},
      // Weak peaks beside a level 255 that stays above 20000 after smoothing.
      {"weak peaks beside a strong level 255",
       [](ChannelLevels& h, int) {
         h[255] += 60000;
         AddHump(h, 200, 1500);
       },
       {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelLevels channels[3];
    for (int ch = 0; ch < 3; ++ch) c.build(channels[ch], ch);
    int width = 0;
    const std::vector<uint8_t> image = ImageOfChannels(channels, &width);
    int32_t l[3] = {1, 2, 3};
    EXPECT_EQ(0, GetBackgroundRGB(image.data(), width, 1, &l[0], &l[1], &l[2]));
    EXPECT_EQ(c.expect[0], l[0]);
    EXPECT_EQ(c.expect[1], l[1]);
    EXPECT_EQ(c.expect[2], l[2]);
  }
}

// The paper colour of a 50-dpi copy of a page with text.
TEST(GetBackgroundRGB, PaperOfASyntheticPage) {
  struct Case {
    uint8_t paper[3];
    uint32_t seed;
  };
  for (const Case& c : {Case{{240, 232, 208}, 1}, Case{{225, 230, 236}, 2}, Case{{250, 246, 238}, 3}}) {
    SCOPED_TRACE(std::to_string(c.paper[0]) + " " + std::to_string(c.paper[1]) + " " +
                 std::to_string(c.paper[2]));
    PaperPageRecipe recipe;
    for (int i = 0; i < 3; ++i) recipe.paper[i] = c.paper[i];
    recipe.seed = c.seed;
    const std::vector<uint8_t> page = MakePaperPageRgb(recipe);
    Output small;
    ASSERT_EQ(0,
              Resize(page, {recipe.width, recipe.height, recipe.width * 3}, small, {413, 585, 413 * 3}, 24));
    int32_t l[3] = {0, 0, 0};
    ASSERT_EQ(0, GetBackgroundRGB(small.p, 413, 585, &l[0], &l[1], &l[2]));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.paper[i], l[i], 2) << "channel " << i;
  }
}

}  // namespace
