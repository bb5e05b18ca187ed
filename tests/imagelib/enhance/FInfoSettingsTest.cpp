// The filter module's shared steps: the smoothing kernels against their table, the convolution
// of one channel against the direct sum with clamped coordinates (every vector level, mirrored
// and other kernels, the three roundings, padded strides, in place), the colour converters
// against their formulas, and the refusals and memory failures of each.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "FInfoSettings.h"
#include "FilterTestUtil.h"
#include "PageRandom.h"
#include "PixtrelTestUtil.h"

namespace {

using filter_ref::Channel;

// The same seed gives the same bytes, so failures can be repeated. Each byte is taken from bits 24
// and up of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  PageRandom rnd(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rnd.Next() >> 24);
  return v;
}

// ---- Kernel builder ----

TEST(FixedFilter, BoxAndSmoothKernelsOfEveryRadius) {
  // One row per radius from 1 to 7. With 12 bits the weights aim at a sum of 4096, and the box
  // weight is 4096 divided by the number of weights, truncated: radius 2 gives 4096 / 25 = 163 and
  // a sum of 4075. The smooth sums also miss 4096 at most radii, and the exact values are pinned.
  // An empty middleRow means that row is not compared.
  const struct {
    int boxSum, boxWeight, smoothSum, smoothCentre, corner;
    std::vector<int32_t> middleRow;
  } rows[] = {
      {4095, 455, 4096, 1024, 256, {512, 1024, 512}},
      {4075, 163, 4091, 911, 14, {86, 373, 911, 373, 86}},
      {4067, 83, 4068, 468, 0, {16, 108, 325, 468, 325, 108, 16}},
      {4050, 50, 4060, 336, 0, {}},
      {3993, 33, 4035, 263, 0, {}},
      {4056, 24, 4025, 217, 0, {}},
      {4050, 18, 3992, 184, 0, {}},
  };
  for (int radius = 1; radius <= 7; ++radius) {
    SCOPED_TRACE(radius);
    const auto& row = rows[radius - 1];
    const int n = 2 * radius + 1;
    // Must hold the largest kernel, 15 x 15 = 225 weights at radius 7.
    int32_t k[kFMaxKernelWeights];
    int32_t w = 0, h = 0, count = 0;
    ASSERT_EQ(1, fGetFixedFilter(k, &w, &h, &count, 1, radius, 12));
    EXPECT_EQ(n, w);
    EXPECT_EQ(n, h);
    EXPECT_EQ(n * n, count);
    EXPECT_EQ(row.boxSum, std::accumulate(k, k + count, 0));
    // Together with the sum this pins the box weight: 9 weights of 455 make 4095 at radius 1.
    EXPECT_EQ(row.boxWeight, k[0]);
    // Type 2, the smooth kernel, overwrites the box weights in the same buffer, so the box checks
    // have to come first.
    ASSERT_EQ(1, fGetFixedFilter(k, &w, &h, &count, 2, radius, 12));
    EXPECT_EQ(row.smoothSum, std::accumulate(k, k + count, 0));
    // The weights are stored row by row; at radius 2 the centre is k[2 * 5 + 2] = k[12].
    EXPECT_EQ(row.smoothCentre, k[radius * n + radius]);
    EXPECT_EQ(row.corner, k[0]);
    if (!row.middleRow.empty()) {
      EXPECT_EQ(row.middleRow, std::vector<int32_t>(k + radius * n, k + radius * n + n));
    }
    // Symmetry about the diagonal and from top to bottom together imply symmetry from left to
    // right, so that needs no check of its own.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(k[i * n + j], k[j * n + i]) << "the smooth kernel is symmetric";
        EXPECT_EQ(k[i * n + j], k[(n - 1 - i) * n + j]);
      }
  }
}

TEST(FixedFilter, Refusals) {
  // sides is what the width and height hold after the refusal. A bad radius, bit count or pointer
  // leaves 0, but an unknown type is refused only after the sides are set: type 3 at radius 3
  // reports 7 x 7 and a count of 49.
  const struct {
    const char* what;
    int type, radius, bits, sides;
    bool nullKernel, nullCount;
  } cases[] = {
      {"radius 0", 2, 0, 12, 0, false, false}, {"radius 8", 2, 8, 12, 0, false, false},
      {"bits 13", 1, 3, 13, 0, false, false},  {"no kernel", 2, 3, 12, 0, true, false},
      {"no count", 2, 3, 12, 0, false, true},  {"type 3", 3, 3, 12, 7, false, false},
      {"type 0", 0, 1, 12, 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t k[kFMaxKernelWeights];
    // Starting from -1 shows that the outputs are written even when the call is refused.
    int32_t w = -1, h = -1, count = -1;
    EXPECT_EQ(-2, fGetFixedFilter(c.nullKernel ? nullptr : k, &w, &h, c.nullCount ? nullptr : &count, c.type,
                                  c.radius, c.bits));
    EXPECT_EQ(c.sides, w);
    EXPECT_EQ(c.sides, h);
    // With a null count pointer the local count keeps its -1, so there is nothing to compare.
    if (!c.nullCount) {
      EXPECT_EQ(c.sides * c.sides, count);
    }
  }
}

// ---- Convolution ----

struct Image {
  // step is the distance in bytes from one sample of a channel to the next, and bytesPerLine
  // includes the padding. channel() hands out a raw pointer into bytes, so the image must outlive
  // its use.
  std::vector<uint8_t> bytes;
  int width, height, step, bytesPerLine;
  Channel channel(int offset = 0) const { return {bytes.data() + offset, step, width, height, bytesPerLine}; }
};

// An image whose channel 0 has four edges of their own (top, bottom, left and right differ) and
// random samples inside; the other bytes are random too.
Image EdgedImage(int width, int height, int step, int padding, uint32_t seed) {
  Image im{RandomBytes(size_t(width * step + padding) * height, seed), width, height, step,
           width * step + padding};
  // The top and bottom rows include the corners. In an image one row high the 200 is written last
  // and wins.
  for (int x = 0; x < width; ++x) {
    im.bytes[size_t(x) * step] = 10;
    im.bytes[size_t(height - 1) * im.bytesPerLine + size_t(x) * step] = 200;
  }
  // Only the rows between get 50 and 240, so the corners keep the values of the top and bottom
  // rows. Clamping to a wrong edge then changes the result.
  for (int y = 1; y + 1 < height; ++y) {
    im.bytes[size_t(y) * im.bytesPerLine] = 50;
    im.bytes[size_t(y) * im.bytesPerLine + size_t(width - 1) * step] = 240;
  }
  return im;
}

// fConvolveAtCenter_8u of channel 0 into a copy of the image; every other byte must stay.
void ExpectConvolution(const Image& im, const int32_t* kernel, int kw, int kh, int count, int shift,
                       bool inPlace = false) {
  // A separate output starts as random bytes unrelated to the source, so a sample that was never
  // written is very likely to differ from the expected one.
  std::vector<uint8_t> out = inPlace ? im.bytes : RandomBytes(im.bytes.size(), 99);
  const std::vector<uint8_t> before = out;
  // In place the source is the output buffer itself, while im keeps the original samples for the
  // reference.
  const uint8_t* src = inPlace ? out.data() : im.bytes.data();
  ASSERT_EQ(1, fConvolveAtCenter_8u(src, out.data(), kernel, kw, kh, count, 8, im.step, im.width, im.height,
                                    im.bytesPerLine, im.bytesPerLine, shift));
  // Computed from im and not from src, which an in-place call has already overwritten by now.
  const std::vector<uint8_t> expected = filter_ref::Convolve(im.channel(), kernel, kw, kh, count, shift);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t y = i / im.bytesPerLine, xb = i % im.bytesPerLine;
    // Both conditions are needed. With 37 samples at step 3 the samples are bytes 0, 3, up to 108;
    // byte 111 is also a multiple of 3 but lies in the padding, as 111 / 3 = 37.
    const bool sample = xb % im.step == 0 && xb / im.step < size_t(im.width);
    const uint8_t want = sample ? expected[y * im.width + xb / im.step] : before[i];
    ASSERT_EQ(want, out[i]) << "row " << y << " byte " << xb << (sample ? " (sample)" : " (not a sample)");
  }
}

TEST(Convolution, FixedKernelsAtEveryShiftAndEdge) {
  const Image im = EdgedImage(37, 23, 3, 5, 1);
  // The callback repeats the whole sweep for each vector level, so the code for every level has to
  // give the same bytes as the one reference.
  filter_ref::AtEveryVectorLevel([&] {
    for (int type : {1, 2})
      for (int radius = 1; radius <= 7; ++radius)
        for (int shift : {0, 4, 12}) {
          SCOPED_TRACE(::testing::Message() << "type " << type << " radius " << radius << " shift " << shift);
          const filter_ref::Kernel k = filter_ref::FixedKernel(type, radius);
          ExpectConvolution(im, k.weights, k.side, k.side, k.side * k.side, shift);
        }
  });
}

// Long rows are worked on in pieces: rows around and across the piece boundaries.
TEST(Convolution, RowsLongerThanAPiece) {
  filter_ref::AtEveryVectorLevel([&] {
    // One below, at and one above 512, and 1061 = 2 * 512 + 37 for a row of several pieces with a
    // short remainder.
    for (int width : {511, 512, 513, 1061}) {
      SCOPED_TRACE(width);
      const Image im = EdgedImage(width, 9, 2, 3, uint32_t(width));
      // At radius 7 the kernel is 15 rows high and the image only 9. Row 4 reaches from row -3 to
      // row 11, so clamping happens at the top and the bottom for the same sample.
      for (int radius : {1, 4, 7}) {
        const filter_ref::Kernel k = filter_ref::FixedKernel(2, radius);
        ExpectConvolution(im, k.weights, k.side, k.side, k.side * k.side, 12);
      }
      const filter_ref::Kernel box = filter_ref::FixedKernel(1, 5);
      ExpectConvolution(im, box.weights, box.side, box.side, box.side * box.side, 4);
    }
  });
}

TEST(Convolution, AOnePixelImageMeetsItselfEverywhere) {
  // All coordinates clamp to the single sample, so the result is 77 times the sum of the weights
  // over 4096. At radius 1 the sum is 4096 and 77 comes back; at radius 7 it is 3992 and 77 * 3992
  // / 4096 is about 75.
  const Image im{{77}, 1, 1, 1, 1};
  filter_ref::AtEveryVectorLevel([&] {
    for (int radius = 1; radius <= 7; ++radius) {
      const filter_ref::Kernel k = filter_ref::FixedKernel(2, radius);
      ExpectConvolution(im, k.weights, k.side, k.side, k.side * k.side, 12);
      // These weights sum to 3532, which gives 77 * 3532 / 4096, about 66.4 before rounding.
      int32_t asymmetric[9] = {1000, 20, 300, 4, 0, 600, 700, 8, 900};
      ExpectConvolution(im, asymmetric, 3, 3, 9, 12);
    }
  });
}

// Mirrored kernels of every shape take the row loops; others (uneven sides, lopsided weights,
// weights beyond 16 bits, fewer weights than the rectangle) the general way. Both agree with the
// direct sum, negative weights included.
TEST(Convolution, MirroredAndOtherKernels) {
  PageRandom rnd(5);
  // Draws one quarter of the kernel, centre lines included, and writes each weight to its mirror
  // places. rv and rh are the half sides in rows and columns. rnd is shared by reference, so later
  // calls, also those for the next vector level, get other weights; a change in the number of
  // draws alters every kernel after it.
  auto mirrored = [&](int rv, int rh, int range, bool negative) {
    const int kw = 2 * rh + 1, kh = 2 * rv + 1;
    std::vector<int32_t> k(size_t(kw * kh));
    for (int i = 0; i <= rv; ++i)
      for (int j = 0; j <= rh; ++j) {
        int32_t v = rnd.Below(range + 1);
        if (negative && rnd.Below(3) == 0) v = -v;
        // When i or j is 0 the two signs meet at the same place, which simply gets the same value
        // twice.
        for (int si : {-1, 1})
          for (int sj : {-1, 1}) k[size_t((rv + si * i) * kw + rh + sj * j)] = v;
      }
    return k;
  };
  const Image im = EdgedImage(45, 19, 1, 3, 2);
  filter_ref::AtEveryVectorLevel([&] {
    for (int shift : {0, 3, 8, 9, 12}) {
      SCOPED_TRACE(shift);
      // The first number is the vertical half side: {3, 5} is a kernel of 7 rows and 11 columns,
      // and {0, 0} a single weight.
      for (const auto& shape : {std::pair<int, int>{0, 0}, {0, 3}, {2, 0}, {1, 1}, {3, 5}, {7, 7}, {6, 2}}) {
        SCOPED_TRACE(::testing::Message() << "half sides " << shape.first << " x " << shape.second);
        const auto small = mirrored(shape.first, shape.second, 40, true);
        ExpectConvolution(im, small.data(), 2 * shape.second + 1, 2 * shape.first + 1, int(small.size()),
                          shift);
        // 32767 is the largest signed 16-bit weight. Even 225 such weights on samples of 255 sum
        // to 1,880,006,625, which still fits a signed 32-bit integer.
        const auto large = mirrored(shape.first, shape.second, 32767, true);
        ExpectConvolution(im, large.data(), 2 * shape.second + 1, 2 * shape.first + 1, int(large.size()),
                          shift);
      }
      const int32_t lopsided[15] = {1, 2, 3, 4, 5, 6, 7, -8, 9, 10, 11, 12, 13, 14, 15};
      ExpectConvolution(im, lopsided, 5, 3, 15, shift);
      // A prefix of the same array serves as a kernel of 4 columns and 2 rows, with -8 as its last
      // weight. Even sides leave no exact middle, so this also checks which sample counts as the
      // centre.
      ExpectConvolution(im, lopsided, 4, 2, 8, shift);    // even sides
      // The rectangle has 15 places and only the first 11 have weights; the last four must add
      // nothing.
      ExpectConvolution(im, lopsided, 5, 3, 11, shift);   // fewer weights than the rectangle
      ExpectConvolution(im, lopsided, 15, 1, 15, shift);  // one row
      // Mirrored in shape, but 70000 does not fit 16 bits, so the shape alone cannot decide which
      // way is taken.
      const int32_t wide[9] = {1, 2, 1, 2, 70000, 2, 1, 2, 1};
      ExpectConvolution(im, wide, 3, 3, 9, shift);
      // A mirrored kernel with all-zero outer rows and columns.
      int32_t framed[25] = {};
      framed[6] = framed[8] = framed[16] = framed[18] = 301;
      framed[7] = framed[17] = 555;
      framed[11] = framed[13] = 1023;
      framed[12] = 2047;
      ExpectConvolution(im, framed, 5, 5, 25, shift);
    }
  });
}

TEST(Convolution, InPlaceEqualsSeparate) {
  const Image im = EdgedImage(29, 31, 4, 0, 3);
  filter_ref::AtEveryVectorLevel([&] {
    // The expected samples come from the untouched image, so a kernel that reads samples it has
    // already replaced would fail here.
    for (int radius : {1, 4, 7}) {
      const filter_ref::Kernel k = filter_ref::FixedKernel(2, radius);
      ExpectConvolution(im, k.weights, k.side, k.side, k.side * k.side, 12, true);
    }
    // Three columns and two rows, not mirrored, so the general way is tried in place as well.
    const int32_t lopsided[6] = {5, 9, -3, 100, 7, 1};
    ExpectConvolution(im, lopsided, 3, 2, 6, 12, true);
  });
}

TEST(Convolution, RefusalsAndEmptyImages) {
  const filter_ref::Kernel k = filter_ref::FixedKernel(2, 2);
  std::vector<uint8_t> src = RandomBytes(400, 4), dst(400, 0xEE);
  const std::vector<uint8_t> untouched = dst;
  // Bad arguments give -2, while a width or height of zero or less is an empty image and succeeds
  // with 1. The stride cases need 2 * 10 = 20 bytes and offer 19; the weight case has 25 weights
  // for 5 x 4 = 20 places.
  const struct {
    const char* what;
    bool src, dst, kernel;
    int kw, kh, count, bits, step, width, height, srcLine, dstLine, shift, result;
  } cases[] = {
      {"bits 16", true, true, true, 5, 5, 25, 16, 1, 10, 10, 20, 20, 12, -2},
      {"step x width above the source stride", true, true, true, 5, 5, 25, 8, 2, 10, 10, 19, 20, 12, -2},
      {"step x width above the destination stride", true, true, true, 5, 5, 25, 8, 2, 10, 10, 20, 19, 12, -2},
      {"shift 13", true, true, true, 5, 5, 25, 8, 1, 10, 10, 20, 20, 13, -2},
      {"shift -1", true, true, true, 5, 5, 25, 8, 1, 10, 10, 20, 20, -1, -2},
      {"kernel count 0", true, true, true, 5, 5, 0, 8, 1, 10, 10, 20, 20, 12, -2},
      {"more weights than the rectangle", true, true, true, 5, 4, 25, 8, 1, 10, 10, 20, 20, 12, -2},
      {"kernel width 0", true, true, true, 0, 5, 25, 8, 1, 10, 10, 20, 20, 12, -2},
      {"pixel step 0", true, true, true, 5, 5, 25, 8, 0, 10, 10, 20, 20, 12, -2},
      {"no source", false, true, true, 5, 5, 25, 8, 1, 10, 10, 20, 20, 12, -2},
      {"no destination", true, false, true, 5, 5, 25, 8, 1, 10, 10, 20, 20, 12, -2},
      {"no kernel", true, true, false, 5, 5, 25, 8, 1, 10, 10, 20, 20, 12, -2},
      {"width 0", true, true, true, 5, 5, 25, 8, 1, 0, 10, 20, 20, 12, 1},
      {"height 0", true, true, true, 5, 5, 25, 8, 1, 10, 0, 20, 20, 12, 1},
      {"negative height", true, true, true, 5, 5, 25, 8, 1, 10, -3, 20, 20, 12, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, fConvolveAtCenter_8u(c.src ? src.data() : nullptr, c.dst ? dst.data() : nullptr,
                                             c.kernel ? k.weights : nullptr, c.kw, c.kh, c.count, c.bits,
                                             c.step, c.width, c.height, c.srcLine, c.dstLine, c.shift));
    // dst is not reset between cases, so one stray write would also fail the cases after it.
    EXPECT_EQ(untouched, dst);
  }
}

TEST(Convolution, WorkingMemoryComesFromTheProcessHeapAndGoesBack) {
  const filter_ref::Kernel k = filter_ref::FixedKernel(2, 3);
  std::vector<uint8_t> src = RandomBytes(600, 5), dst(600, 0xEE);
  const std::vector<uint8_t> untouched = dst;
  for (const bool mirrored : {true, false}) {
    SCOPED_TRACE(mirrored ? "mirrored kernel" : "general kernel");
    // Four weights that sum to 4096 in a 2 x 2 kernel, which cannot be mirrored about a centre and
    // so takes the general way.
    const int32_t lopsided[4] = {1000, 2000, 500, 596};
    {
      // The inner block ends these hooks before the next ones begin, so the second call runs
      // without the failure and with its own counts.
      ScopedAllocHooks hooks;
      hooks.counts().sysFailOnly = 1;
      EXPECT_EQ(
          -3, fConvolveAtCenter_8u(src.data(), dst.data(), mirrored ? k.weights : lopsided, mirrored ? 7 : 2,
                                   mirrored ? 7 : 2, mirrored ? 49 : 4, 8, 1, 20, 30, 20, 20, 12));
      // The memory has to be obtained before the first output byte is written.
      EXPECT_EQ(untouched, dst);
      EXPECT_EQ(0, hooks.counts().allocs) << "the host's allocator is not used";
    }
    ScopedAllocHooks hooks;
    EXPECT_EQ(1,
              fConvolveAtCenter_8u(src.data(), dst.data(), mirrored ? k.weights : lopsided, mirrored ? 7 : 2,
                                   mirrored ? 7 : 2, mirrored ? 49 : 4, 8, 1, 20, 30, 20, 20, 12));
    EXPECT_EQ(hooks.counts().sysAllocs, hooks.counts().sysFrees);
    EXPECT_EQ(0, hooks.counts().allocs);
    // The successful call has filled dst; it is reset for the next kernel and for the last check
    // of this test.
    dst = untouched;
  }
  // Working rows or a padded plane that the allocator's 32-bit size cannot take are missing
  // memory, found before anything is written; the source is never read so far.
  ScopedAllocHooks hooks;
  const int32_t tall[3] = {1, 2, 1};
  // The width fits the stride, so the argument checks pass and the answer is -3, not -2. The real
  // source has only 600 bytes, so the size must be found too large before a row is read.
  EXPECT_EQ(-3, fConvolveAtCenter_8u(src.data(), dst.data(), k.weights, 7, 7, 49, 8, 1, 0x7FFFFFF0, 1,
                                     0x7FFFFFFF, 0x7FFFFFFF, 12));
  // Three rows of 0x7FFFFFF0 bytes come to more than 6.4 billion, beyond the 4,294,967,295 a
  // 32-bit size can hold.
  EXPECT_EQ(-3, fConvolveAtCenter_8u(src.data(), dst.data(), tall, 1, 3, 3, 8, 1, 0x7FFFFFF0, 3, 0x7FFFFFFF,
                                     0x7FFFFFFF, 12));
  EXPECT_EQ(0, hooks.counts().sysAllocs);
  EXPECT_EQ(untouched, dst);
}

// ---- Colour conversion ----

using Converter = int32_t (*)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t, int32_t);

TEST(ColourConversion, GrayRoundTripsForEveryValue) {
  // One row of 256 pixels, where pixel v has all three bytes equal to v.
  std::vector<uint8_t> rgb(256 * 3), ycc(256 * 3), back(256 * 3);
  for (int v = 0; v < 256; ++v)
    rgb[size_t(v) * 3] = rgb[size_t(v) * 3 + 1] = rgb[size_t(v) * 3 + 2] = uint8_t(v);
  ASSERT_EQ(1, fConvertRGBToYCbCr_8u_C3(rgb.data(), ycc.data(), 1, 8, 3, 256, 1, 768, 768, 16));
  ASSERT_EQ(1, fConvertYCbCrToRGB_8u_C3(ycc.data(), back.data(), 1, 8, 3, 256, 1, 768, 768, 16));
  for (int v = 0; v < 256; ++v) {
    // The 16-bit luma weights 19595, 38469 and 7471 sum to 65535, one short of 65536. Rounding
    // makes up for it: 255 * 65535 + 32768 shifted right by 16 is still 255.
    EXPECT_EQ(v, ycc[size_t(v) * 3]);
    EXPECT_EQ(128, ycc[size_t(v) * 3 + 1]);
    EXPECT_EQ(128, ycc[size_t(v) * 3 + 2]);
  }
  EXPECT_EQ(rgb, back);
}

// Both directions against the formulas for every code and pixel size, in place as well.
TEST(ColourConversion, EveryCodeAgainstTheFormulasAndInPlace) {
  for (int channels : {3, 4})
    for (int code = 0; code <= 5; ++code) {
      // Codes with a fourth byte need 4-byte pixels; on 3 bytes they are refused, which a later
      // test checks.
      if (channels == 3 && FCodeHasFourBytes(code)) continue;
      SCOPED_TRACE(::testing::Message() << channels << " bytes, code " << code);
      const int width = 19, height = 7, line = width * channels + 3;
      // The same random bytes serve as RGB for the forward direction and as YCbCr for the inverse,
      // so the inverse also meets combinations that no RGB colour produces.
      const std::vector<uint8_t> src = RandomBytes(size_t(line) * height, 10 + code);
      const filter_ref::Positions p = filter_ref::PositionsOf(code);
      std::vector<uint8_t> ycc(src.size(), 0xEE), rgb(src.size(), 0xEE);
      // The expectations start with the fill of the outputs, so padding and bytes that are not
      // written must remain 0xEE.
      std::vector<uint8_t> expectYcc = ycc, expectRgb = rgb;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t at = size_t(y) * line + size_t(x) * channels;
          // The code decides only where red, green and blue are. Y, Cb and Cr lie at offsets 0, 1
          // and 2 for every code.
          filter_ref::ToYCbCr(src[at + p.r], src[at + p.g], src[at + p.b], &expectYcc[at], &expectYcc[at + 1],
                              &expectYcc[at + 2]);
          // extra is negative for the codes without an extra byte to clear; their fourth byte
          // stays as it was.
          if (p.extra >= 0) expectRgb[at + p.extra] = 0;
          filter_ref::ToRgb(src[at], src[at + 1], src[at + 2], &expectRgb[at + p.r], &expectRgb[at + p.g],
                            &expectRgb[at + p.b]);
        }
      ASSERT_EQ(1, fConvertRGBToYCbCr_8u_C3(src.data(), ycc.data(), code, 8, channels, width, height, line,
                                            line, 16));
      ASSERT_EQ(1, fConvertYCbCrToRGB_8u_C3(src.data(), rgb.data(), code, 8, channels, width, height, line,
                                            line, 16));
      EXPECT_EQ(expectYcc, ycc) << "forward; a fourth byte is not written";
      EXPECT_EQ(expectRgb, rgb) << "inverse; the fourth byte of codes 2, 4 and 5 becomes 0";
      for (const Converter convert : {fConvertRGBToYCbCr_8u_C3, fConvertYCbCrToRGB_8u_C3}) {
        // Both buffers start as copies of the source, so bytes the converter leaves alone are
        // equal and only the converted ones can differ.
        std::vector<uint8_t> inPlace = src, separate = src;
        ASSERT_EQ(1,
                  convert(inPlace.data(), inPlace.data(), code, 8, channels, width, height, line, line, 16));
        ASSERT_EQ(1, convert(src.data(), separate.data(), code, 8, channels, width, height, line, line, 16));
        EXPECT_EQ(separate, inPlace);
      }
    }
}

TEST(ColourConversion, FewerFractionBits) {
  const int bits = 10, one = 1 << bits, half = one / 2;
  // Scales a 16-bit weight down by dividing, which truncates toward zero: 19595 / 64 gives 306 and
  // -11058 / 64 gives -172, where a right shift would give -173.
  auto c = [&](int c16) { return c16 / (1 << (16 - bits)); };
  const std::vector<uint8_t> src = RandomBytes(64 * 3, 20);
  std::vector<uint8_t> ycc(src.size()), rgb(src.size());
  ASSERT_EQ(1, fConvertRGBToYCbCr_8u_C3(src.data(), ycc.data(), 0, 8, 3, 64, 1, 192, 192, bits));
  ASSERT_EQ(1, fConvertYCbCrToRGB_8u_C3(src.data(), rgb.data(), 0, 8, 3, 64, 1, 192, 192, bits));
  for (size_t i = 0; i < src.size(); i += 3) {
    const int r = src[i], g = src[i + 1], b = src[i + 2];
    // half rounds to nearest before the shift. The luma weights are now 306 + 601 + 116 = 1023,
    // and white still gives (255 * 1023 + 512) >> 10 = 255.
    EXPECT_EQ(filter_ref::Clamp((c(19595) * r + c(38469) * g + c(7471) * b + half) >> bits), ycc[i]);
    // 128 * one moves the chroma to the middle of the byte range before the shift.
    EXPECT_EQ(filter_ref::Clamp((c(-11058) * r + c(-21709) * g + c(32768) * b + 128 * one + half) >> bits),
              ycc[i + 1]);
    EXPECT_EQ(filter_ref::Clamp((c(32768) * r + c(-27439) * g + c(-5328) * b + 128 * one + half) >> bits),
              ycc[i + 2]);
    // The same bytes are now read as Y, Cb and Cr, with the chroma offset of 128 taken off first.
    const int y = src[i], cb = src[i + 1] - 128, cr = src[i + 2] - 128;
    EXPECT_EQ(filter_ref::Clamp((one * y + c(91881) * cr + half) >> bits), rgb[i]);
    EXPECT_EQ(filter_ref::Clamp((one * y + c(-22553) * cb + c(-46801) * cr + half) >> bits), rgb[i + 1]);
    EXPECT_EQ(filter_ref::Clamp((one * y + c(116129) * cb + half) >> bits), rgb[i + 2]);
  }
}

TEST(ColourConversion, OneChannelCopiesRefusalsAndEmptyImages) {
  const std::vector<uint8_t> src = RandomBytes(120, 30);
  for (const Converter convert : {fConvertRGBToYCbCr_8u_C3, fConvertYCbCrToRGB_8u_C3}) {
    std::vector<uint8_t> dst(120, 0xEE);
    ASSERT_EQ(1, convert(src.data(), dst.data(), 1, 8, 1, 10, 6, 20, 20, 16));
    // One-channel rows are copied unconverted: the first 10 bytes of each 20-byte line come from
    // the source and the rest stay 0xEE.
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(i % 20 < 10 ? src[i] : 0xEE, dst[i]) << i;
    // Four 3-byte pixels fill the 12-byte stride exactly, so 11 is one short. The 5-channel case
    // uses width 2, which needs 10 bytes and fits, so the refusal comes from the channel count. 16
    // fraction bits are accepted and 17 are not. Empty images return 1.
    const struct {
      const char* what;
      bool src, dst;
      int code, bits, channels, width, height, srcLine, dstLine, fraction, result;
    } cases[] = {
        {"no source", false, true, 1, 8, 3, 4, 2, 12, 12, 16, -2},
        {"no destination", true, false, 1, 8, 3, 4, 2, 12, 12, 16, -2},
        {"bits 16", true, true, 1, 16, 3, 4, 2, 12, 12, 16, -2},
        {"2 channels", true, true, 1, 8, 2, 4, 2, 12, 12, 16, -2},
        {"5 channels", true, true, 1, 8, 5, 2, 2, 12, 12, 16, -2},
        {"a row wider than the source stride", true, true, 1, 8, 3, 4, 2, 11, 12, 16, -2},
        {"a row wider than the destination stride", true, true, 1, 8, 3, 4, 2, 12, 11, 16, -2},
        {"17 fraction bits", true, true, 1, 8, 3, 4, 2, 12, 12, 17, -2},
        {"code 2 on 3-byte pixels", true, true, 2, 8, 3, 4, 2, 12, 12, 16, -2},
        {"code 4 on 3-byte pixels", true, true, 4, 8, 3, 4, 2, 12, 12, 16, -2},
        {"code 5 on 3-byte pixels", true, true, 5, 8, 3, 4, 2, 12, 12, 16, -2},
        {"width 0", true, true, 1, 8, 3, 0, 2, 12, 12, 16, 1},
        {"height 0", true, true, 1, 8, 3, 4, 0, 12, 12, 16, 1},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      std::vector<uint8_t> out(120, 0xEE);
      EXPECT_EQ(k.result, convert(k.src ? src.data() : nullptr, k.dst ? out.data() : nullptr, k.code, k.bits,
                                  k.channels, k.width, k.height, k.srcLine, k.dstLine, k.fraction));
      // Holds for the empty images as well: they succeed without writing a byte.
      EXPECT_EQ(std::vector<uint8_t>(120, 0xEE), out);
    }
  }
}

}  // namespace
