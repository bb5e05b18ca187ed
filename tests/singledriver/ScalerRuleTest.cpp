// The single-model scaler against its rule: pixels worked by hand from the rule's formulas at
// 300 to 200 dpi (interpolation), 300 to 100 dpi (the area method: a border pixel's thousandths,
// a corner, the divisor) and 600 to 1200 dpi (the lines dropped at the start, the neighbour past
// the last column, the line carried into the next block), and whole pages of random blocks and
// ratios, split into blocks of every size, byte for byte against a plain transcription of the rule
// under every kernel set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PageRandom.h"
#include "imagekernels.h"
#include "scaler.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Trunc(double x) { return static_cast<int>(x); }

// The rule as written, one call at a time: output lines trunc((received + lines) x v) -
// trunc(received x v); 24 bits with both ratios below 0.5 the area method, else interpolation
// (dropping trunc(v) lines when received = trunc(produced / v), for ScaleProcess only); then the
// totals grow. It keeps every line it was given (small pages only).
class ScalerRule {
 public:
  explicit ScalerRule(bool dropUnreceived) : drop_(dropUnreceived) {}

  Bytes Call(const Bytes& block, int width, int lines, int outWidth, double h, double v, int bits, int* count) {
    const int bytes = bits >= 8 ? bits / 8 : 1;
    const size_t lineBytes = size_t(width) * bytes;
    int n = Trunc((received_ + lines) * v) - Trunc(received_ * v);
    Bytes out;
    if (bits == 24 && h < 0.5 && v < 0.5) {
      if (n > 0) out = Area(block, width, lines, outWidth, n);
    } else {
      if (drop_ && received_ == Trunc(produced_ / v)) n -= Trunc(v);
      n = std::max(n, 0);
      page_.insert(page_.end(), block.begin(), block.end());
      for (int k = 0; k < n; ++k) {
        const double y = (produced_ + k) / v;
        const int y0 = Trunc(y);
        const double fy = y - y0;
        for (int j = 0; j < outWidth; ++j) {
          const double x = std::min(double(width - 1), j / h);
          const int x0 = Trunc(x);
          const double fx = x - x0;
          for (int p = 0; p < bytes; ++p) {
            // A neighbour past the last column or line (weight 0) is read from the last one.
            const double a = At(y0, x0, p, lineBytes, bytes, width), b = At(y0, x0 + 1, p, lineBytes, bytes, width),
                         c = At(y0 + 1, x0, p, lineBytes, bytes, width),
                         d = At(y0 + 1, x0 + 1, p, lineBytes, bytes, width);
            out.push_back(static_cast<uint8_t>(
                Trunc((1 - fy) * (1 - fx) * a + (1 - fy) * fx * b + fy * (1 - fx) * c + fy * fx * d)));
          }
        }
      }
    }
    received_ += lines;
    produced_ += n;
    *count = n;
    return out;
  }

 private:
  double At(int y, int x, int p, size_t lineBytes, int bytes, int width) const {
    y = std::min(y, int(page_.size() / lineBytes) - 1);
    x = std::min(x, width - 1);
    return page_[size_t(y) * lineBytes + size_t(x) * bytes + p];
  }

  // The covered share, in thousandths, of source cell `c` in output cell `k` of cells `step`
  // source cells wide: a border at p gives the cell it falls in trunc(1000 (p - trunc(p))) on its
  // side before and the rest of 1000 after it.
  static int Share(int c, int k, double step, int cells) {
    auto border = [&](double p) {
      const int whole = Trunc(p);
      return std::min(whole * 1000 + Trunc(1000 * (p - whole)), cells * 1000);
    };
    const int low = std::max(border(k * step), c * 1000), high = std::min(border((k + 1) * step), c * 1000 + 1000);
    return std::max(0, high - low);
  }

  static Bytes Area(const Bytes& block, int width, int lines, int outWidth, int n) {
    const double sx = double(width) / outWidth, sy = double(lines) / n;
    const int divisor = Trunc(1000 * (double(width) / outWidth) * (double(lines) / n));
    Bytes out;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < outWidth; ++j)
        for (int p = 0; p < 3; ++p) {
          long sum = 0;
          for (int r = 0; r < lines; ++r)
            for (int c = 0; c < width; ++c) {
              // Each share in thousandths; at a corner the product of the two, / 1000.
              const int weight = Share(c, j, sx, width) * Share(r, i, sy, lines) / 1000;
              sum += long(weight) * block[(size_t(r) * width + c) * 3 + p];
            }
          out.push_back(static_cast<uint8_t>(sum / divisor));
        }
    return out;
  }

  bool drop_;
  int received_ = 0, produced_ = 0;
  Bytes page_;
};

using ScaleFunction = int (*)(const uint8_t*, int, int, uint8_t*, int, double, double, int);

// One call through the driver's scaler on the block alone in memory of its size (a read past it
// is caught), and the lines it gave.
Bytes CallScaler(ScaleFunction scale, const Bytes& block, int width, int lines, int outWidth, double h, double v,
                 int bits, int* count) {
  const int bytes = bits >= 8 ? bits / 8 : 1;
  Bytes dst(size_t(MostScaledLines(lines, v)) * outWidth * bytes);
  *count = scale(block.data(), width, lines, dst.data(), outWidth, h, v, bits);
  dst.resize(size_t(*count) * outWidth * bytes);
  return dst;
}

class ScalerRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { Release(); }
  void TearDown() override {
    SelectSingleKernels(BestSingleKernels());
    Release();
  }
  static void Release() {
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  }
};

// Colour pixels given as {R, G, B}, one line after the other.
Bytes Pixels(std::initializer_list<std::initializer_list<int>> pixels) {
  Bytes b;
  for (const auto& p : pixels)
    for (int v : p) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// The red bytes of output lines.
std::vector<int> Reds(const Bytes& out) {
  std::vector<int> reds;
  for (size_t i = 0; i < out.size(); i += 3) reds.push_back(out[i]);
  return reds;
}

// 300 to 200 dpi, ratio 2/3: output line k samples y = 1.5 k, pixel j x = 1.5 j. A 3 x 3 block
// gives trunc(3 x 2/3) = 2 lines: (0, 0) is source (0, 0); (0, 1) halves (0, 1) and (0, 2): 9.5
// gives 9; (1, 0) halves lines 1 and 2: 35; (1, 1) takes a quarter of each of four: 177 / 4 =
// 44.25 gives 44. The next block's first line is y = 3, its second y = 4.5: the lines 4 and 5.
TEST_F(ScalerRuleTest, TwoHundredFromThreeHundredByHand) {
  for (SingleKernelSet set : {kSingleKernelsReference, BestSingleKernels()}) {
    SelectSingleKernels(set);
    Release();
    const double ratio = 200.0 / 300;
    int count = 0;
    const Bytes first = Pixels({{10, 0, 0}, {7, 0, 0}, {12, 0, 0},  //
                                {30, 0, 0}, {21, 0, 0}, {50, 0, 0},
                                {40, 0, 0}, {44, 0, 0}, {62, 0, 0}});
    EXPECT_EQ((std::vector<int>{10, 9, 35, 44}),
              Reds(CallScaler(ScaleProcess, first, 3, 3, 2, ratio, ratio, 24, &count)));
    EXPECT_EQ(2, count);
    const Bytes second = Pixels({{90, 0, 0}, {1, 0, 0}, {2, 0, 0},  //
                                 {100, 0, 0}, {3, 0, 0}, {5, 0, 0},
                                 {121, 0, 0}, {8, 0, 0}, {13, 0, 0}});
    // (3, 1) halves 1 and 2: 1.5; (4.5, 1.5): (3 + 5 + 8 + 13) / 4 = 7.25.
    EXPECT_EQ((std::vector<int>{90, 1, 110, 7}),
              Reds(CallScaler(ScaleProcess, second, 3, 3, 2, ratio, ratio, 24, &count)));
    EXPECT_EQ(2, count);
  }
}

// 300 to 100 dpi, the area method: 8 pixels to 3 (2.666... each) and a block of 7 lines to
// trunc(7 / 3) = 2 (3.5 each). Output pixel 0 takes columns 0 and 1 whole and 666 thousandths of
// column 2 (its border at 2.666... gives trunc(666.6...) before it), pixel 1 the other 334 of
// column 2, columns 3 and 4 and 333 of column 5; output line 0 takes lines 0 to 2 and 500 of line
// 3, line 1 the other 500 and lines 4 to 6. The corner (line 3, column 2) of output (0, 0) counts
// trunc(666 x 500 / 1000) = 333, that of output (0, 1) trunc(334 x 500 / 1000) = 167. The divisor
// is trunc(1000 x 8/3 x 7/2) = 9333, while the weights of output (0, 0) add up to 3 x 2666 +
// 1333 = 9331 and those of output (0, 1) to 3 x 2667 + 1333 = 9334: a flat 90 gives 89 and 90,
// a flat 255 gives 254 and 255.
TEST_F(ScalerRuleTest, OneHundredFromThreeHundredByHand) {
  Bytes block;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 8; ++c) block.insert(block.end(), {uint8_t(10 * r + c), 90, 255});
  int count = 0;
  const Bytes out = CallScaler(ScaleProcess, block, 8, 7, 3, 100.0 / 300, 100.0 / 300, 24, &count);
  ASSERT_EQ(2, count);
  // Output (0, 0), red (10 line + column): lines 0 to 2 give 1000 (10 r) + 1000 (10 r + 1) + 666 (10 r
  // + 2), 86976 in all; line 3 gives 500 x 30 + 500 x 31 + 333 x 32 = 41156; 128132 / 9333 = 13.7.
  EXPECT_EQ((Bytes{13, 89, 254}), Bytes(out.begin(), out.begin() + 3));
  EXPECT_EQ((Bytes{16, 90, 255}), Bytes(out.begin() + 3, out.begin() + 6));
  EXPECT_EQ((Bytes{18, 90, 255}), Bytes(out.begin() + 6, out.begin() + 9));
  EXPECT_EQ((std::vector<int>{48, 50, 53}), Reds(Bytes(out.begin() + 9, out.end())));
}

// 600 to 1200 dpi, ratio 2: the first block gives 2 x 2 - 2 = 2 lines (the two that would need a
// line not yet received are dropped). Pixel j samples x = min(1, j / 2): pixel 1 halves columns 0
// and 1, pixels 2 and 3 are column 1 (its neighbour past the line has weight 0). Line 1 (y = 0.5)
// halves lines 0 and 1: (100 + 201 + 50 + 0) / 4 = 87.75. The next block starts at y = 1, the
// last line of the first block, kept for it.
TEST_F(ScalerRuleTest, TwelveHundredFromSixHundredByHand) {
  for (SingleKernelSet set : {kSingleKernelsReference, BestSingleKernels()}) {
    SelectSingleKernels(set);
    Release();
    int count = 0;
    const Bytes first = Pixels({{100, 0, 0}, {201, 0, 0}, {50, 0, 0}, {0, 0, 0}});
    EXPECT_EQ((std::vector<int>{100, 150, 201, 201, 75, 87, 100, 100}),
              Reds(CallScaler(ScaleProcess, first, 2, 2, 4, 2.0, 2.0, 24, &count)));
    EXPECT_EQ(2, count);
    const Bytes second = Pixels({{20, 0, 0}, {31, 0, 0}, {60, 0, 0}, {80, 0, 0}});
    EXPECT_EQ((std::vector<int>{50, 25, 0, 0, 35, 25, 15, 15, 20, 25, 31, 31, 40, 47, 55, 55}),
              Reds(CallScaler(ScaleProcess, second, 2, 2, 4, 2.0, 2.0, 24, &count)));
    EXPECT_EQ(4, count);
  }
}

// A page of `lines` random lines through the driver's scaler and through the rule, in blocks of
// the sizes given in turn; both must give the same lines and bytes call by call.
void ExpectTheRule(ScaleFunction scale, bool drop, const Bytes& page, int width, int lines, const std::vector<int>& blocks,
                   int outWidth, double h, double v, int bits, const std::string& what) {
  const int bytes = bits >= 8 ? bits / 8 : 1;
  const size_t lineBytes = size_t(width) * bytes;
  scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  ScalerRule rule(drop);
  for (int y = 0, k = 0; y < lines; ++k) {
    const int n = std::min(blocks[k % blocks.size()], lines - y);
    const Bytes block(page.begin() + y * lineBytes, page.begin() + (y + n) * lineBytes);
    int got = 0, want = 0;
    const Bytes ours = CallScaler(scale, block, width, n, outWidth, h, v, bits, &got);
    const Bytes truth = rule.Call(block, width, n, outWidth, h, v, bits, &want);
    ASSERT_EQ(want, got) << what << ", block at line " << y;
    for (size_t i = 0; i < truth.size(); ++i)
      ASSERT_EQ(int{truth[i]}, int{ours[i]}) << what << ", block at line " << y << ", byte " << i;
    y += n;
  }
  scale(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
}

// The read path's ratios and random ones, colour and gray, random widths and output widths near
// the ratio's, every uniform block size and random splits, under each kernel set; ScaleProcessEx
// with vertical ratio 1 as the read path would call it, and with the rule's vertical ratio.
TEST_F(ScalerRuleTest, RandomPagesFollowTheRule) {
  PageRandom random(86);
  std::vector<double> ratios = {200.0 / 300, 100.0 / 300, 1200.0 / 600, 50.0 / 300, 75.0 / 300,
                                150.0 / 300, 2400.0 / 600, 400.0 / 600, 250.0 / 300, 450.0 / 600};
  for (int i = 0; i < 6; ++i) ratios.push_back(0.05 + random.Below(3000) / 1000.0);
  std::vector<SingleKernelSet> sets = {kSingleKernelsReference};
  for (SingleKernelSet set : {kSingleKernelsSse2, kSingleKernelsAvx2})
    if (set <= BestSingleKernels()) sets.push_back(set);
  for (double ratio : ratios)
    for (int bits : {24, 8}) {
      const int width = 1 + random.Below(40), lines = 3 + random.Below(14);
      const int outWidth = std::max(1, int(width * ratio) + random.Below(3) - 1);
      Bytes page(size_t(width) * lines * (bits / 8));
      for (uint8_t& b : page) b = static_cast<uint8_t>(random.Next());
      std::vector<std::vector<int>> splits;
      for (int size = 1; size <= lines; ++size) splits.push_back({size});
      splits.push_back({1 + random.Below(5), 1 + random.Below(5), 1 + random.Below(9)});
      for (SingleKernelSet set : sets) {
        SelectSingleKernels(set);
        for (const std::vector<int>& split : splits) {
          const std::string what = "ratio " + std::to_string(ratio) + ", " + std::to_string(bits) + " bits, " +
                                   std::to_string(width) + " to " + std::to_string(outWidth) + ", blocks of " +
                                   std::to_string(split[0]) + ", kernels " + std::to_string(set);
          ExpectTheRule(ScaleProcess, true, page, width, lines, split, outWidth, ratio, ratio, bits, what);
          ExpectTheRule(ScaleProcessEx, false, page, width, lines, split, outWidth, ratio, 1.0, bits, what + ", Ex");
          ExpectTheRule(ScaleProcessEx, false, page, width, lines, split, outWidth, ratio, ratio, bits,
                        what + ", Ex both ratios");
        }
      }
    }
}

}  // namespace
