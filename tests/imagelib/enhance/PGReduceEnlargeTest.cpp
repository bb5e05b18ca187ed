// The photo-gray working copy's resamplers: ReduceEnlarge and ShrinkingOri on packed gray and RGB
// images, Shrinking and Zooming on row-pointer records, against their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "PGheader.h"
#include "PageRandom.h"
#include "PixtrelTestUtil.h"

namespace {

// Expected values are computed from the same vector that is handed to the code under test, so no
// assertion depends on which bytes come out.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  PageRandom rnd(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rnd.Next() >> 24);
  return v;
}

// The reduction by definition: border samples copied, inner ones (c + s / 8) / 2.
uint8_t ShrunkSample(const std::vector<uint8_t>& src, int width, int height, int r, int x) {
  // Widening to int lets the eight neighbours add up to 2040. The lambda checks no bounds, so r
  // and x must be kept off the edge before any neighbour is read.
  auto at = [&](int y, int xx) { return int{src[static_cast<size_t>(y) * width + xx]}; };
  // This test has to come first: a border sample lacks some of its eight neighbours, and reading
  // them would leave the image or wrap into the next row.
  if (r == 0 || x == 0 || r == height - 1 || x == width - 1) return static_cast<uint8_t>(at(r, x));
  int s = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dy || dx) s += at(r + dy, x + dx);
  // Both divisions truncate. A 255 pixel with one black neighbour has s = 1785, so s / 8 = 223 and
  // the result is (255 + 223) / 2 = 239.
  return static_cast<uint8_t>((at(r, x) + s / 8) / 2);
}

TEST(ReduceEnlarge, StepsOfOneStillSmoothAnIsolatedDot) {
  std::vector<uint8_t> src(7 * 7, 255), dst(7 * 7, 0);
  // The dot sits in the middle, so its ring of neighbours covers rows and columns 2 to 4 and none
  // of them is a copied border sample.
  src[3 * 7 + 3] = 0;
  EXPECT_EQ(0, ReduceEnlarge(src.data(), dst.data(), 7, 7, 7, 7, 1));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      // The larger of the two offsets gives square rings: 0 is the dot, 1 the eight pixels that
      // each have it as a neighbour, and anything further never sees it.
      const int d = std::max(std::abs(x - 3), std::abs(y - 3));
      const int want = d == 0 ? 127 : d == 1 ? 239 : 255;  // (0 + 255) / 2; (255 + 7 * 255 / 8) / 2
      EXPECT_EQ(want, dst[y * 7 + x]) << x << "," << y;
    }
}

TEST(ReduceEnlarge, ReductionSamplesByDefinitionWithTheBorderCopied) {
  struct Case {
    int width, height, newW, newH;
  } cases[] = {{11, 9, 11, 9}, {11, 9, 5, 4}, {12, 10, 4, 5}, {30, 20, 10, 10}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> src = RandomBytes(size_t(c.width) * c.height, 7u + c.width);
    std::vector<uint8_t> dst(size_t(c.newW) * c.newH, 0xEE);
    // The last argument is the width ratio alone. For 12x10 to 4x5 it is 3 while the rows advance
    // by 2, so the expected row step below is taken from the heights.
    ReduceEnlarge(src.data(), dst.data(), c.width, c.height, c.newW, c.newH, c.width / c.newW);
    const int ys = c.height / c.newH, xs = c.width / c.newW;
    for (int i = 0; i < c.newH; ++i)
      for (int k = 0; k < c.newW; ++k)
        ASSERT_EQ(ShrunkSample(src, c.width, c.height, i * ys, k * xs), dst[size_t(i) * c.newW + k])
            << c.width << "x" << c.height << " -> " << c.newW << "x" << c.newH << " at " << k << "," << i;
    // Only with both steps at 1 does an output position equal its source position, so the four
    // edges can be compared directly, without going through ShrunkSample.
    if (ys == 1 && xs == 1) {
      for (int x = 0; x < c.width; ++x) {
        EXPECT_EQ(src[x], dst[x]);
        EXPECT_EQ(src[size_t(c.height - 1) * c.width + x], dst[size_t(c.height - 1) * c.width + x]);
      }
      for (int y = 0; y < c.height; ++y) {
        EXPECT_EQ(src[size_t(y) * c.width], dst[size_t(y) * c.width]);
        EXPECT_EQ(src[size_t(y) * c.width + c.width - 1], dst[size_t(y) * c.width + c.width - 1]);
      }
    }
  }
}

TEST(ReduceEnlarge, EnlargementRepeatsEveryPixel) {
  const uint8_t src[2] = {10, 20};
  std::vector<uint8_t> dst(6 * 3, 0);
  // A negative last argument asks for enlargement, here by 3 in each direction; the reductions
  // above pass a positive one.
  EXPECT_EQ(0, ReduceEnlarge(src, dst.data(), 2, 1, 6, 3, -3));
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ((std::vector<uint8_t>{10, 10, 10, 20, 20, 20}),
              std::vector<uint8_t>(dst.begin() + 6 * y, dst.begin() + 6 * y + 6));
  // A larger image, every output pixel against its source pixel.
  const std::vector<uint8_t> big = RandomBytes(13 * 5, 99);
  std::vector<uint8_t> out(13 * 4 * 5 * 4);
  ReduceEnlarge(big.data(), out.data(), 13, 5, 52, 20, -4);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 52; ++j) ASSERT_EQ(big[(i / 4) * 13 + j / 4], out[i * 52 + j]);
}

TEST(ShrinkingOri, Type24IsType8OnEachChannelPlane) {
  const int width = 17, height = 11;
  const std::vector<uint8_t> rgb = RandomBytes(size_t(width) * height * 3, 5);
  for (const int step : {1, 2, 3}) {
    uint32_t outH = 0, outW = 0;
    // The buffer must exist before the call reports its size, so it relies on truncating division:
    // 17x11 gives 8x5 at step 2 and 5x3 at step 3. The assertions on outH and outW then confirm
    // it.
    std::vector<uint8_t> out(size_t(width / step) * (height / step) * 3, 0);
    ShrinkingOri(rgb.data(), out.data(), 24, width, height, &outH, &outW, step, step, 0);
    ASSERT_EQ(uint32_t(height / step), outH);
    ASSERT_EQ(uint32_t(width / step), outW);
    for (int c = 0; c < 3; ++c) {
      std::vector<uint8_t> plane(size_t(width) * height), planeOut(size_t(outW) * outH);
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = rgb[3 * i + c];
      uint32_t h8 = 0, w8 = 0;
      ShrinkingOri(plane.data(), planeOut.data(), 8, width, height, &h8, &w8, step, step, 0);
      for (size_t i = 0; i < planeOut.size(); ++i) ASSERT_EQ(planeOut[i], out[3 * i + c]) << "step " << step;
    }
  }
}

TEST(ShrinkingOri, OtherTypesWriteNothing) {
  TempDir dir;
  const std::vector<uint8_t> src = RandomBytes(8 * 8, 3);
  // The 0xAB fill makes any write visible, as a zeroed buffer would not if zeros were written.
  std::vector<uint8_t> dst(4 * 4, 0xAB);
  uint32_t outH = 0, outW = 0;
  {
    ScopedDebug debug(10, dir.path());
    ShrinkingOri(src.data(), dst.data(), 16, 8, 8, &outH, &outW, 2, 2, 0);
  }
  EXPECT_EQ(std::vector<uint8_t>(16, 0xAB), dst);
  EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"), "ShrinkingOri out(Mode not Support) \n"));
}

// A row-pointer record over a packed image that the test keeps.
struct Record {
  // The row pointers refer to this object's own pixels, so a copied Record would still point into
  // the original's buffer.
  std::vector<uint8_t> pixels;
  std::vector<uint8_t*> rows;
  PGImageRecord rec{};
  Record(int width, int height, int bits, uint32_t seed)
      : pixels(RandomBytes(size_t(width) * height * bits / 8, seed)) {
    for (int y = 0; y < height; ++y) rows.push_back(&pixels[size_t(y) * width * bits / 8]);
    // Taken only after the loop, because push_back may move the pointer array and leave Data2
    // dangling.
    rec = {rows.data(), int16_t(bits), width, height};
  }
};

TEST(ShrinkingAndZooming, RecordsOfEightAndTwentyFourBits) {
  for (const int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    const int bpp = bits / 8;
    Record in(10, 7, bits, 11u + bits);
    ScopedAllocHooks hooks;
    PGImageRecord out{};
    // The row step comes before the column step. Sizes round up here: 7 rows at step 3 give 3
    // (rows 0, 3 and 6), where ShrinkingOri truncates.
    Shrinking(&in.rec, &out, 3, 2, 0);
    ASSERT_NE(nullptr, out.Data2);
    EXPECT_EQ(bits, out.nBitsPerPixel);
    EXPECT_EQ(5, out.lWidth);
    EXPECT_EQ(3, out.lHeight);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 5; ++k)
        for (int b = 0; b < bpp; ++b) {
          const int r = 3 * i, x = 2 * k;
          int want = in.rows[r][x * bpp + b];
          // Rows 0 and 6 and columns 0 and 9 are the border of the 10x7 input. Row 6 is sampled
          // and must be copied; column 9 is never reached, since x stops at 8.
          if (r != 0 && r != 6 && x != 0 && x != 9) {
            int s = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) s += in.rows[r + dy][(x + dx) * bpp + b];
            // The centre counts as one of nine equal samples here, whereas ShrunkSample gives it
            // half the weight.
            want = s / 9;
          }
          EXPECT_EQ(want, out.Data2[i][k * bpp + b]) << k << "," << i;
        }
    // The rows belong to the caller, so they are released before out is reused; otherwise the
    // allocation and free counts below would not match.
    FreeArray(&out.Data2);

    Zooming(&in.rec, &out, 3, 2, 0);
    ASSERT_NE(nullptr, out.Data2);
    EXPECT_EQ(20, out.lWidth);
    EXPECT_EQ(21, out.lHeight);
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 20; ++x)
        for (int b = 0; b < bpp; ++b) ASSERT_EQ(in.rows[y / 3][(x / 2) * bpp + b], out.Data2[y][x * bpp + b]);
    FreeArray(&out.Data2);
    EXPECT_EQ(2, ScopedAllocHooks::counts().allocs);
    EXPECT_EQ(2, ScopedAllocHooks::counts().frees);
  }
}

TEST(ShrinkingAndZooming, OutputRowsThatCannotBeHadLeaveARecordWithoutRows) {
  Record in(10, 7, 24, 1);
  for (const bool zoom : {false, true}) {
    TempDir dir;
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = 1;
    // The record starts with a non-null pointer and non-zero sizes, so the checks pass only if the
    // failing call clears them. The pointer is no real row array, and the zero free count shows it
    // was not released.
    PGImageRecord out{reinterpret_cast<uint8_t**>(&in), 8, 5, 5};
    {
      ScopedDebug debug(10, dir.path());
      if (zoom)
        Zooming(&in.rec, &out, 2, 2, 0);
      else
        Shrinking(&in.rec, &out, 2, 2, 0);
    }
    EXPECT_EQ(nullptr, out.Data2);
    EXPECT_EQ(0, out.lWidth);
    EXPECT_EQ(0, out.lHeight);
    EXPECT_EQ(0, ScopedAllocHooks::counts().frees);
    EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"), "no output rows"));
  }
}

}  // namespace
