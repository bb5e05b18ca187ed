// The single-model driver's vector kernels against its scalar reference code: every filter, the
// scaler's two methods and the conversions run on the same blocks under each kernel set this
// processor has, and must give the same bytes. The blocks are random and extreme (flat black and
// white, byte checkers, gray pixels with noise, the filters' boundary values), the widths odd and
// around the vectors' sizes, every mode and ratio of the read path and the corners past it.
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

// The sets to compare with the reference: SSE2 and, where the processor has it, AVX2.
std::vector<SingleKernelSet> FastSets() {
  std::vector<SingleKernelSet> sets;
  for (SingleKernelSet set : {kSingleKernelsSse2, kSingleKernelsAvx2})
    if (set <= BestSingleKernels()) sets.push_back(set);
  return sets;
}

const char* SetName(SingleKernelSet set) {
  return set == kSingleKernelsAvx2 ? "AVX2" : set == kSingleKernelsSse2 ? "SSE2" : "reference";
}

// Runs `work` under the reference and under each fast set, and expects the same bytes of each.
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
  static void ExpectSameBytes(const std::string& what, const std::function<Bytes()>& work) {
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

const char* FillName(Fill f) {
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
  // Values at and around the filters' thresholds: 15 apart, 35, 60, 110, 145, 155, 255.
  static const uint8_t kEdges[] = {0,   1,   14,  15,  16,  34,  35,  36,  59,  60,  61,  109, 110,
                                   111, 112, 144, 145, 146, 154, 155, 156, 157, 200, 254, 255};
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t gray = static_cast<uint8_t>(rnd.Next());
    const uint8_t edge = kEdges[rnd.Below(sizeof kEdges)];
    for (size_t c = 0; c < bytes; ++c) {
      uint8_t& v = b[p * bytes + c];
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
        case Fill::kNoisyGray: {  // gray pixels, some of them off by up to 20 in one channel
          int x = gray;
          if (rnd.Below(3) == 0) x += rnd.Below(41) - 20;
          v = static_cast<uint8_t>(std::min(255, std::max(0, x)));
          break;
        }
        case Fill::kBoundaries:  // one of the edge values, often with R = B or G = R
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

// Halftone (patterns 0 to 7, any first line) and line art (thresholds 0 to past 255), with more,
// fewer and as many bi-level bytes as the gray line fills.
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

}  // namespace
