// The single-model driver's vector kernels against its scalar reference code:
// every filter, the scaler's two methods and the conversions run on the same
// blocks under each kernel set this processor has, and must give the same
// bytes. The blocks are random and extreme (flat black and white, byte
// checkers, gray pixels with noise, the filters' boundary values), the widths
// odd and around the vectors' sizes, every mode and ratio of the read path and
// the corners past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PageRandom.h"
#include "conversions.h"
#include "filters.h"
#include "imagekernels.h"
#include "scaler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sets to compare with the reference: SSE2 and, where the processor has it,
// AVX2.
std::vector<SingleKernelSet> FastSets() {
  std::vector<SingleKernelSet> sets;
  for (SingleKernelSet set : {kSingleKernelsSse2, kSingleKernelsAvx2})
    if (set <= BestSingleKernels()) sets.push_back(set);
  return sets;
}

const char *SetName(SingleKernelSet set) {
  return set == kSingleKernelsAvx2 ? "AVX2" : set == kSingleKernelsSse2 ? "SSE2" : "reference";
}

// Runs `work` under the reference and under each fast set, and expects the same
// bytes of each.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseCorrectionFilters();
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  }
  void TearDown() override {
    SelectSingleKernels(BestSingleKernels());
    SetUp();
  }
  static void ExpectSameBytes(const std::string &what, const std::function<Bytes()> &work) {
    SelectSingleKernels(kSingleKernelsReference);
    const Bytes reference = work();
    for (SingleKernelSet set : FastSets()) {
      ASSERT_EQ(set, SelectSingleKernels(set));
      const Bytes fast = work();
      ASSERT_EQ(reference.size(), fast.size()) << what << ", " << SetName(set);
      for (size_t i = 0; i < fast.size(); ++i)
        ASSERT_EQ(int{reference[i]}, int{fast[i]}) << what << ", " << SetName(set) << ": byte " << i;
    }
  }
};

// ---- Blocks ----

enum class Fill { kRandom, kBlack, kWhite, kChecker, kNoisyGray, kBoundaries, kRamp };
const Fill kFills[] = {Fill::kRandom,    Fill::kBlack,      Fill::kWhite, Fill::kChecker,
                       Fill::kNoisyGray, Fill::kBoundaries, Fill::kRamp};

const char *FillName(Fill f) {
  switch (f) {
    case Fill::kRandom:
      return "random";
    case Fill::kBlack:
      return "black";
    case Fill::kWhite:
      return "white";
    case Fill::kChecker:
      return "checker";
    case Fill::kNoisyGray:
      return "noisy gray";
    case Fill::kBoundaries:
      return "boundaries";
    case Fill::kRamp:
      return "ramp";
  }
  return "";
}

// `pixels` pixels of `bytes` bytes each.
Bytes MakeBlock(Fill fill, size_t pixels, size_t bytes, uint32_t seed) {
  PageRandom rnd(seed);
  Bytes b(pixels * bytes);
  // Values at and around the filters' thresholds: 15 apart, 35, 60, 110, 145,
  // 155, 255.
  static const uint8_t kEdges[] = {0,   1,   14,  15,  16,  34,  35,  36,  59,  60,  61,  109, 110,
                                   111, 112, 144, 145, 146, 154, 155, 156, 157, 200, 254, 255};
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t gray = static_cast<uint8_t>(rnd.Next());
    const uint8_t edge = kEdges[rnd.Below(sizeof kEdges)];
    for (size_t c = 0; c < bytes; ++c) {
      uint8_t &v = b[p * bytes + c];
      switch (fill) {
        case Fill::kRandom:
          v = static_cast<uint8_t>(rnd.Next() >> 7);
          break;
        case Fill::kBlack:
          v = 0;
          break;
        case Fill::kWhite:
          v = 255;
          break;
        case Fill::kChecker:
          v = (p + c) % 2 ? 255 : 0;
          break;
        case Fill::kNoisyGray: {  // gray pixels, some of them off by up to 20 in
                                  // one channel
          int x = gray;
          if (rnd.Below(3) == 0) x += rnd.Below(41) - 20;
          v = static_cast<uint8_t>(std::min(255, std::max(0, x)));
          break;
        }
        case Fill::kBoundaries:  // one of the edge values, often with R = B or G =
                                 // R
          v = rnd.Below(2) ? edge : kEdges[rnd.Below(sizeof kEdges)];
          if (c == 2 && rnd.Below(3) == 0) v = b[p * bytes];
          break;
        case Fill::kRamp:
          v = static_cast<uint8_t>(p * 7 + c * 85);
          break;
      }
    }
  }
  return b;
}

// Widths around the vectors' 16 and 32 pixels (48 and 96 bytes) and odd ones.
const uint32_t kWidths[] = {1, 2, 3, 5, 7, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 130, 257};

// ---- Conversions ----

TEST_F(KernelTest, GrayAndOneChannel) {
  for (Fill fill : kFills)
    for (uint32_t width : kWidths)
      for (uint32_t lines : {1u, 3u}) {
        const Bytes colour = MakeBlock(fill, size_t{width} * lines, 3, width * 31 + lines);
        const std::string what = std::string(FillName(fill)) + " width " + std::to_string(width) + " lines " +
                                 std::to_string(lines);
        ExpectSameBytes("gray, " + what, [&] {
          Bytes data = colour;
          ColortoGray(data.data(), width, lines);
          return data;
        });
        for (uint32_t channel = 0; channel <= 4; ++channel)
          ExpectSameBytes("channel " + std::to_string(channel) + ", " + what, [&] {
            Bytes data = colour;
            ColortoOneChannelGray(data.data(), width, lines, channel);
            return data;
          });
      }
}

// Halftone (patterns 0 to 7, any first line) and line art (thresholds 0 to past
// 255), with more, fewer and as many bi-level bytes as the gray line fills.
TEST_F(KernelTest, HalftoneAndLineart) {
  for (Fill fill : kFills)
    for (uint32_t width : kWidths) {
      const uint32_t lines = 3;
      const Bytes gray = MakeBlock(fill, size_t{width} * lines, 1, width + 5);
      for (uint32_t outBytes : {width / 8, width / 8 + 1, width / 8 + 3, (width + 1) / 16}) {
        const std::string what = std::string(FillName(fill)) + " width " + std::to_string(width) + " bytes " +
                                 std::to_string(outBytes);
        auto room = [&] {
          Bytes data = gray;
          data.resize(std::max<size_t>(data.size(), size_t{outBytes} * lines));
          return data;
        };
        for (uint32_t pattern = 0; pattern <= 7; ++pattern)
          ExpectSameBytes("pattern " + std::to_string(pattern) + ", " + what, [&] {
            Bytes data = room();
            TransferGrayToHalftone(data.data(), width, lines, outBytes, pattern, pattern * 3);
            return data;
          });
        for (uint32_t threshold : {0u, 1u, 128u, 255u, 300u})
          ExpectSameBytes("threshold " + std::to_string(threshold) + ", " + what, [&] {
            Bytes data = room();
            GrayToLineart(data.data(), width, lines, outBytes, threshold);
            return data;
          });
      }
    }
}

// ---- The correction filters ----

// A page through the four filters in blocks of the sizes given in turn; `single` blocks (by
// index) go through the four exported filters one by one instead, so that the state each way
// leaves is the other's start. A block of another width in the middle starts a scan again.
Bytes FilterInBlocks(const Bytes &page, uint32_t width, const std::vector<uint32_t> &blocks,
                     const std::vector<size_t> &single) {
  ReleaseCorrectionFilters();
  Bytes out = page;
  const size_t lineBytes = size_t{width} * 3, lines = page.size() / lineBytes;
  for (size_t y = 0, k = 0; y < lines; ++k) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blocks[k % blocks.size()], lines - y));
    uint8_t *block = out.data() + y * lineBytes;
    if (std::find(single.begin(), single.end(), k) != single.end()) {
      const int w = static_cast<int>(width), l = static_cast<int>(n);
      ColorPack_Filter3x3(block, w, 0, l, 24, kColorPackKernel, 3);
      Denoise_Filter_GraySemiGrayPixels_3x3(block, w, 0, l, 24, kDenoiseKernel, 3);
      Filter_SharpenGrayPixels_3x3(block, w, 0, l, 24, kSharpenKernel, 3);
      Filter_ShadowHighlight_3x3(block, w, 0, l, 24, kShadowHighlightKernel, 3);
    } else {
      RunCorrectionFilters(block, width, n);
    }
    y += n;
  }
  ReleaseCorrectionFilters();
  return out;
}

TEST_F(KernelTest, FourFilters) {
  struct Split {
    const char *name;
    std::vector<uint32_t> blocks;
    std::vector<size_t> single;
  };
  const Split kSplits[] = {
      {"one block", {40}, {}},
      {"ReadScan's blocks", {16}, {}},
      {"one-line blocks", {1}, {}},
      {"odd blocks", {2, 7, 1, 3}, {}},
      {"the filters one by one between", {5, 3}, {1, 4}},
      {"the filters one by one first", {1, 6}, {0}},
  };
  for (Fill fill : kFills)
    for (uint32_t width : kWidths)
      for (const Split &split : kSplits) {
        const Bytes page = MakeBlock(fill, size_t{width} * 40, 3, width * 11 + 7);
        ExpectSameBytes(std::string(split.name) + ", " + FillName(fill) + ", width " + std::to_string(width),
                        [&] { return FilterInBlocks(page, width, split.blocks, split.single); });
      }
}

// Every (R, G) pair with B below, equal to and above R, and gray neighbours: each branch of the
// shadow-highlight and sharpen rules at each value.
TEST_F(KernelTest, FourFiltersEveryValue) {
  const uint32_t width = 256;
  Bytes page;
  for (uint32_t r = 0; r < 256; ++r)
    for (int b : {-1, 0, 1, 2})
      for (uint32_t g = 0; g < width; ++g) {
        const int blue = b == 2 ? static_cast<int>(g) : std::min(255, std::max(0, static_cast<int>(r) + b));
        page.insert(page.end(),
                    {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(blue)});
      }
  ExpectSameBytes("every value", [&] { return FilterInBlocks(page, width, {64}, {}); });
}

// A page of several blocks at the read path's width, and a release between two scans.
TEST_F(KernelTest, FourFiltersPageWidth) {
  const uint32_t width = 2551;
  const Bytes page = MakeBlock(Fill::kNoisyGray, size_t{width} * 50, 3, 5);
  ExpectSameBytes("width 2551", [&] {
    Bytes twice = FilterInBlocks(page, width, {16}, {});
    const Bytes again = FilterInBlocks(page, width, {16}, {});
    twice.insert(twice.end(), again.begin(), again.end());
    return twice;
  });
}

// ---- The scaler ----

using ScaleFunction = int (*)(const uint8_t *, int, int, uint8_t *, int, double, double, int);

// A page through `scale` in blocks of the sizes given in turn: the output bytes
// and, after them, each call's line count.
Bytes ScaleInBlocks(ScaleFunction scale, const Bytes &page, int width, int bits,
                    const std::vector<int> &blocks, int outWidth, double h, double v) {
  scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  const int bytes = bits >= 8 ? bits / 8 : 1;
  const size_t lineBytes = size_t(width) * bytes, lines = page.size() / lineBytes;
  Bytes out, counts;
  for (size_t y = 0, k = 0; y < lines; ++k) {
    const int n = static_cast<int>(std::min<size_t>(blocks[k % blocks.size()], lines - y));
    // The block alone in memory of its size, so that a read past it is caught.
    const Bytes block(page.begin() + static_cast<std::ptrdiff_t>(y * lineBytes),
                      page.begin() + static_cast<std::ptrdiff_t>((y + n) * lineBytes));
    Bytes dst(size_t(MostScaledLines(n, v)) * outWidth * bytes);
    const int got = scale(block.data(), width, n, dst.data(), outWidth, h, v, bits);
    out.insert(out.end(), dst.begin(),
               dst.begin() + static_cast<std::ptrdiff_t>(size_t(got) * outWidth * bytes));
    counts.push_back(static_cast<uint8_t>(got));
    y += n;
  }
  scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  out.insert(out.end(), counts.begin(), counts.end());
  return out;
}

struct ScaleCase {
  const char *name;
  double ratio;
  std::vector<int> blocks;
  int lines;  // of the page
};
// The read path's ratios (host resolutions 50 to 1200 from 300 and 600 dpi, in
// its block sizes), ratios at the area method's edge, and tall blocks.
const ScaleCase kScaleCases[] = {
    {"50 from 300", 50.0 / 300, {48}, 100},
    {"75 from 300", 75.0 / 300, {48}, 100},
    {"100 from 300", 100.0 / 300, {48}, 100},
    {"150 from 300", 150.0 / 300, {48}, 100},
    {"200 from 300", 200.0 / 300, {48}, 100},
    {"100 from 600", 100.0 / 600, {48}, 100},
    {"400 from 600", 400.0 / 600, {16}, 40},
    {"1200 from 600", 1200.0 / 600, {4}, 12},
    {"2400 from 600", 2400.0 / 600, {4}, 12},
    {"0.49, odd blocks", 0.49, {1, 5, 17, 2}, 50},
    {"0.5", 0.5, {7}, 30},
    {"1/3, tall blocks", 1.0 / 3, {129, 200}, 340},
    {"0.3, one-line blocks", 0.3, {1}, 20},
    {"1.5", 1.5, {3, 1}, 20},
};

// Widths of the scaler's cases: around its groups of 4 and 8 output pixels, and
// odd ones.
const uint32_t kScaleWidths[] = {1, 2, 5, 16, 17, 33, 64, 97, 257};

TEST_F(KernelTest, ScaleProcessEveryRatio) {
  for (const ScaleCase &c : kScaleCases)
    for (Fill fill : {Fill::kRandom, Fill::kWhite, Fill::kChecker, Fill::kRamp})
      for (uint32_t width : kScaleWidths)
        for (int bits : {24, 8}) {
          if (bits == 8 && fill != Fill::kRandom) continue;  // one-byte pixels take the scalar code
          const int bytes = bits / 8;
          const Bytes page = MakeBlock(fill, size_t{width} * c.lines, bytes, width * 3 + bits);
          const int fitting = std::max(1, static_cast<int>(width * c.ratio));
          for (int outWidth : {fitting, fitting + 2, std::max(1, fitting - 1)}) {
            const std::string what = std::string(c.name) + ", " + FillName(fill) + ", " +
                                     std::to_string(bits) + " bits, " + std::to_string(width) + " to " +
                                     std::to_string(outWidth);
            ExpectSameBytes("ScaleProcess " + what, [&] {
              return ScaleInBlocks(ScaleProcess, page, static_cast<int>(width), bits, c.blocks, outWidth,
                                   c.ratio, c.ratio);
            });
            ExpectSameBytes("ScaleProcessEx " + what, [&] {
              return ScaleInBlocks(ScaleProcessEx, page, static_cast<int>(width), bits, c.blocks, outWidth,
                                   c.ratio, 1.0);
            });
          }
        }
}

// Calls of other widths and ratios on one state, without a release between them: the column
// tables kept from call to call follow the arguments.
TEST_F(KernelTest, ScaleProcessArgumentsChange) {
  struct Call {
    int width, outWidth, lines;
    double h, v;
  };
  const Call kCalls[] = {{65, 43, 12, 2.0 / 3, 2.0 / 3}, {65, 21, 12, 1.0 / 3, 1.0 / 3},
                         {33, 11, 9, 1.0 / 3, 1.0 / 3},  {33, 22, 6, 2.0 / 3, 2.0 / 3},
                         {65, 43, 12, 0.7, 2.0 / 3},     {65, 43, 12, 2.0 / 3, 2.0 / 3}};
  for (ScaleFunction scale : {ScaleProcess, ScaleProcessEx})
    ExpectSameBytes("arguments change", [&] {
      scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
      Bytes out;
      uint32_t seed = 1;
      for (const Call &c : kCalls) {
        const Bytes block = MakeBlock(Fill::kRandom, size_t(c.width) * c.lines, 3, seed++);
        Bytes dst(size_t(MostScaledLines(c.lines, c.v)) * c.outWidth * 3);
        const int got = scale(block.data(), c.width, c.lines, dst.data(), c.outWidth, c.h, c.v, 24);
        out.insert(out.end(), dst.begin(),
                   dst.begin() + static_cast<std::ptrdiff_t>(size_t(got) * c.outWidth * 3));
      }
      scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
      return out;
    });
}

// A line of the width of the read path at 300 dpi (2550 pixels to 850 and 1700,
// 2551 to 824).
TEST_F(KernelTest, ScaleProcessPageWidths) {
  for (const auto &c : {std::make_pair(2550, 100.0 / 300), std::make_pair(2550, 200.0 / 300),
                        std::make_pair(2551, 97.0 / 300)}) {
    const Bytes page = MakeBlock(Fill::kRandom, size_t(c.first) * 60, 3, 9);
    const int outWidth = static_cast<int>(c.first * c.second);
    ExpectSameBytes("width " + std::to_string(c.first) + " to " + std::to_string(outWidth), [&] {
      return ScaleInBlocks(ScaleProcess, page, c.first, 24, {48}, outWidth, c.second, c.second);
    });
  }
}

}  // namespace
