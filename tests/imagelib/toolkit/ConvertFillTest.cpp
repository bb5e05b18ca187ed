// The toolkit's pixel conversions (1-bit to gray and back, weighted RGB to gray) and its
// component fills and value bounds, on small images whose pixels encode their coordinates and
// on large patterns checked against a plain flood fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <vector>

#include "NumberedImages.h"
#include "PixtrelTestUtil.h"
#include "ToviimageProcess.h"
#include "TovilogDebug.h"

namespace {

// One pool tag serves the whole file: tests that draw from the pool give their blocks back with
// toviPoolFreeTag on it, so nothing carries over into the next test.
const ToviTag kTag = 0xA000;

// The returned image only points into `bits`, so the vector must outlive it and must not be
// resized meanwhile. The two resolutions differ so that a conversion that swapped or merged them
// would fail the checks.
ToviImage BitImage(std::vector<uint8_t>& bits, int w, int h, int stride) {
  ToviImage img = {};
  img.ucpData = bits.data();
  img.iWidth = w;
  img.iHeight = h;
  img.usXRes = 300;
  img.usYRes = 150;
  img.ucBitsPerPixel = 1;
  img.iBytesPerLine = stride;
  return img;
}

// ---- 1-bit to gray and back ----

TEST(ToviBitsToGray, UnpacksEveryPixelOfEveryRow) {
  // The three ways to supply the destination: memory from the pool, memory from the heap, and 0
  // for a buffer the caller has already put in place.
  for (int32_t mode : {kToviMemPool, kToviMemHeap, 0}) {
    SCOPED_TRACE(mode);
    // Thirteen pixels fill two bytes, so a source stride of 3 leaves one spare byte per row, and a
    // destination stride of 16 leaves three columns past the width. Both gaps catch code that
    // confuses width with stride.
    const int w = 13, h = 6, stride = 3, dstStride = 16;
    std::vector<uint8_t> bits = NumberedBits(w, h, stride);
    const std::vector<uint8_t> original = bits;
    ToviImage src = BitImage(bits, w, h, stride);
    // The 0xEE filler makes bytes that were never written visible: the loop below demands 0 in
    // columns 13 to 15 as well.
    std::vector<uint8_t> callers(dstStride * h, 0xEE);
    ToviImage dst = {};
    dst.iMemMode = mode;
    dst.pMemTag = kTag;
    if (mode == 0) dst.ucpData = callers.data();
    ASSERT_EQ(0, toviBitsToGray(1, &src, &dst, dstStride, 1));
    EXPECT_EQ(original, bits) << "keep polarity 1 leaves the source alone";
    EXPECT_EQ(8, dst.ucBitsPerPixel);
    EXPECT_EQ(w, dst.iWidth);
    EXPECT_EQ(h, dst.iHeight);
    EXPECT_EQ(300, dst.usXRes);
    EXPECT_EQ(150, dst.usYRes);
    EXPECT_EQ(dstStride, dst.iBytesPerLine);
    if (mode == 0) {
      EXPECT_EQ(callers.data(), dst.ucpData);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < dstStride; ++x) {
        // The conditional operator binds last, so `x < w` guards the bit read, and columns past
        // the width expect 0. A set bit becomes 128, not 255.
        uint8_t expected = x < w && BitOf(original.data(), stride, x, y) ? 128 : 0;
        ASSERT_EQ(expected, dst.ucpData[y * dstStride + x]) << x << "," << y;
      }
    // Release has to match the mode. For mode 0 the vector owns the memory and nothing is freed.
    if (mode == kToviMemPool) toviPoolFreeTag(1, kTag);
    if (mode == kToviMemHeap) FreeMemory(dst.ucpData);
  }
}

TEST(ToviBitsToGray, KeepPolarityZeroInvertsTheSourceRows) {
  const int w = 13, h = 3, stride = 4;
  std::vector<uint8_t> bits(stride * h, 0xFF);
  // With a stride of 4 this is index 7, the last byte of the second row. The inversion may touch
  // only the two bytes that hold the 13 pixels.
  bits[stride * 1 + 3] = 0x5A;  // a byte past the row's two bytes stays as it is
  ToviImage src = BitImage(bits, w, h, stride);
  std::vector<uint8_t> out(w * h, 0xEE);
  ToviImage dst = {};
  dst.ucpData = out.data();
  // The mode in `dst` is still 0 from the initialiser, so the output goes to `out`. Gray is taken
  // from the inverted bits, which is why an all-ones source gives 0 and not 128.
  ASSERT_EQ(0, toviBitsToGray(0, &src, &dst, w, 0));
  EXPECT_EQ(std::vector<uint8_t>(w * h, 0), out) << "all 1 bits become gray 0";
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(0, bits[y * stride]);
    // Five pixels sit in this byte. Inverting only those would leave 0x07, while inverting the
    // byte whole leaves 0.
    EXPECT_EQ(0, bits[y * stride + 1]) << "the partial byte is inverted whole";
    EXPECT_EQ(0xFF, bits[y * stride + 2]);
  }
  EXPECT_EQ(0x5A, bits[stride + 3]);
}

TEST(ToviBitsToGray, Refusals) {
  ScopedAllocHooks hooks;
  std::vector<uint8_t> bits(4, 0);
  ToviImage src = BitImage(bits, 13, 2, 2);
  ToviImage dst = {};
  dst.iMemMode = kToviMemHeap;
  EXPECT_EQ(-4, toviBitsToGray(0, &src, &dst, 12, 1)) << "rows shorter than the width";
  EXPECT_EQ(-4, toviBitsToGray(0, nullptr, &dst, 13, 1));
  src.ucBitsPerPixel = 8;
  EXPECT_EQ(-4, toviBitsToGray(0, &src, &dst, 13, 1));
  src.ucBitsPerPixel = 1;
  // Thirteen pixels need two bytes per row, so a stride of 1 is too short.
  src.iBytesPerLine = 1;
  EXPECT_EQ(-4, toviBitsToGray(0, &src, &dst, 13, 1));
  src.iBytesPerLine = 2;
  ToviImage none = {};
  EXPECT_EQ(-4, toviBitsToGray(0, &src, &none, 13, 1)) << "the caller's mode without a buffer";
  // The number selects which allocation fails, counted from the start. Getting -2 for the first
  // one therefore also shows that the refused calls above allocated nothing.
  ScopedAllocHooks::counts().failOnly = 1;
  EXPECT_EQ(-2, toviBitsToGray(0, &src, &dst, 13, 1));
  EXPECT_EQ(nullptr, dst.ucpData);
  EXPECT_EQ(0, dst.iWidth) << "nothing is written on failure";
}

TEST(ToviGrayToBits, RoundTripSetsThePadding) {
  const int w = 13, h = 5, stride = 2;
  std::vector<uint8_t> bits = NumberedBits(w, h, stride);
  ToviImage src = BitImage(bits, w, h, stride);
  std::vector<uint8_t> gray(w * h);
  ToviImage dst = {};
  dst.ucpData = gray.data();
  ASSERT_EQ(0, toviBitsToGray(0, &src, &dst, w, 1));
  uint8_t* packed = nullptr;
  // With 1 as the second to last argument, the buffer argument is the address of a pointer: null
  // asks for an allocation, here from the heap, and the capacity of 0 is not held against it.
  ASSERT_EQ(0, toviGrayToBits(0, gray.data(), w, h, w, 3, 0, 32, &packed, 0, 1, kToviTagHeap));
  ASSERT_NE(nullptr, packed);
  for (int y = 0; y < h; ++y) {
    // A gray 0 (bit 0) is inside 0-32 and becomes bit 0; 128 becomes bit 1.
    EXPECT_EQ(bits[y * stride], packed[y * 3]);
    // Pixels 8 to 12 take the top five bits of the second byte, leaving mask 0x07 for padding.
    // Setting those bits in the expected value makes the source's own padding irrelevant.
    EXPECT_EQ(bits[y * stride + 1] | 0x07, packed[y * 3 + 1]) << "the three padding bits are 1";
    EXPECT_EQ(0xFF, packed[y * 3 + 2]) << "a padding byte";
  }
  // A buffer already in place is used as it is.
  uint8_t* again = packed;
  // The low and high bounds decide the bit: a gray inside the range gives 0, one outside gives 1.
  // With neither 0 nor 128 in the range, all pixels turn to 1.
  ASSERT_EQ(0, toviGrayToBits(0, gray.data(), w, h, w, 3, 200, 255, &again, 0, 1, kToviTagHeap));
  EXPECT_EQ(packed, again);
  for (int y = 0; y < h; ++y) EXPECT_EQ(0xFF, packed[y * 3]) << "range 200-255: neither 0 nor 128 is in it";
  // `again` is the same address, so one release covers both names.
  FreeMemory(packed);
}

// The values run from 0 to 43, and both ends of the range 10-30 belong to it: value 10 is pixel
// (10,0) and value 30 is pixel (8,2), while row 1, holding 11 to 21, lies wholly inside.
TEST(ToviGrayToBits, RangeOnNumberedPixels) {
  const int w = 11, h = 4;
  std::vector<uint8_t> gray = NumberedGray(w, h, 12);  // value y * 11 + x
  // Starting from zeros shows that the five padding bits of each row are really written as 1, not
  // just left alone.
  std::vector<uint8_t> out(2 * h, 0);
  ASSERT_EQ(0, toviGrayToBits(0, gray.data(), w, h, 12, 2, 10, 30, out.data(), 2 * h, 2, 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 16; ++x) {
      int v = y * w + x;
      int expected = x < w && v >= 10 && v <= 30 ? 0 : 1;
      EXPECT_EQ(expected, BitOf(out.data(), 2, x, y)) << x << "," << y;
    }
}

TEST(ToviGrayToBits, RefusalsWriteNothing) {
  ScopedAllocHooks hooks;
  std::vector<uint8_t> gray(16 * 3, 0);
  std::vector<uint8_t> out(6, 0x11);
  // Three rows of two bytes need 6, so a capacity of 5 gives -13. Types 2 and 4 both take the
  // buffer itself together with its capacity, and 6 is accepted below.
  EXPECT_EQ(-13, toviGrayToBits(0, gray.data(), 16, 3, 16, 2, 0, 9, out.data(), 5, 2, 0));
  EXPECT_EQ(-13, toviGrayToBits(0, gray.data(), 16, 3, 16, 2, 0, 9, out.data(), 5, 4, 0));
  EXPECT_EQ(std::vector<uint8_t>(6, 0x11), out);
  EXPECT_EQ(0, toviGrayToBits(0, gray.data(), 16, 3, 16, 2, 0, 9, out.data(), 6, 4, 0));
  EXPECT_EQ(std::vector<uint8_t>(6, 0), out);
  EXPECT_EQ(-4, toviGrayToBits(0, gray.data(), 16, 3, 16, 2, 0, 9, out.data(), 6, 3, 0));
  // One byte short in each stride: 15 for sixteen gray pixels here, then 1 for the two packed
  // bytes of an output row.
  EXPECT_EQ(-4, toviGrayToBits(0, gray.data(), 16, 3, 15, 2, 0, 9, out.data(), 6, 2, 0));
  EXPECT_EQ(-4, toviGrayToBits(0, gray.data(), 16, 3, 16, 1, 0, 9, out.data(), 6, 2, 0));
  uint8_t* none = nullptr;
  ScopedAllocHooks::counts().failOnly = 1;
  EXPECT_EQ(-2, toviGrayToBits(0, gray.data(), 16, 3, 16, 2, 0, 9, &none, 0, 1, kTag));
  EXPECT_EQ(nullptr, none);
  // Only the selected allocation fails, so the same call now succeeds with the pointer still null.
  EXPECT_EQ(0, toviGrayToBits(0, gray.data(), 16, 3, 16, 2, 0, 9, &none, 0, 1, kTag));
  // A pool block costs one pointer more than its data: 6 bytes of pixels plus sizeof(void*).
  EXPECT_EQ(6 + sizeof(void*), ScopedAllocHooks::counts().allocSizes.back()) << "from the pool";
  toviPoolFreeTag(0, kTag);
  EXPECT_EQ(1, ScopedAllocHooks::counts().frees);
}

// ---- RGB to gray ----

uint8_t WeightedGray(const uint8_t* p, int wr, int wg, int wb) {
  // Adding half the weight sum before the integer division rounds to nearest, with halves going
  // up. Pure red with weights 3, 6, 1 gives (765 + 5) / 10 = 77. The weights must not sum to 0.
  int sum = wr + wg + wb;
  return static_cast<uint8_t>((wr * p[0] + wg * p[1] + wb * p[2] + sum / 2) / sum);
}

TEST(ToviRGBToGray, WeightsAndRounding) {
  const uint8_t red[3] = {255, 0, 0};
  uint8_t g = 0;
  int32_t size = 1;
  ASSERT_EQ(0, toviRGBToGray(0, red, &g, &size, 2, 1, 1, 3, 6, 1, 0));
  EXPECT_EQ(77, g);
  // Equal weights on pure red: (255 + 1) / 3 = 85.
  ASSERT_EQ(0, toviRGBToGray(0, red, &g, &size, 2, 1, 1, 1, 1, 1, 0));
  EXPECT_EQ(85, g);
  const uint8_t half[3] = {1, 0, 0};  // 0.5 rounds up
  // Weights 1, 1, 0 give (1 + 1) / 2 = 1, where plain truncation would give 0.
  ASSERT_EQ(0, toviRGBToGray(0, half, &g, &size, 4, 1, 1, 1, 0, 1, 0));
  EXPECT_EQ(1, g);
}

TEST(ToviRGBToGray, DedicatedLoopsEqualTheGeneralFormula) {
  const int w = 97, h = 31;
  // A fixed seed gives the same pixels on each run, so a failing index can be reproduced.
  std::mt19937 rng(19);
  std::vector<uint8_t> rgb(3 * w * h);
  for (uint8_t& b : rgb) b = static_cast<uint8_t>(rng());
  struct Weights {
    int r, g, b;
  };
  // The sets 2,2,2 and 6,12,2 are the first two doubled and yield the same grays by the formula,
  // though their sums differ. With 0,0,5 the result is simply the blue byte.
  for (Weights wt : {Weights{1, 1, 1}, Weights{3, 6, 1}, Weights{2, 2, 2}, Weights{6, 12, 2},
                     Weights{299, 587, 114}, Weights{0, 0, 5}}) {
    SCOPED_TRACE(::testing::Message() << wt.r << "," << wt.g << "," << wt.b);
    uint8_t* out = nullptr;
    int32_t size = 0;
    ASSERT_EQ(0, toviRGBToGray(0, rgb.data(), &out, &size, 1, w, h, wt.r, wt.g, wt.b, kToviTagHeap));
    // The size went in as 0 and comes back as the pixel count: when the function allocates, this
    // argument is an output.
    EXPECT_EQ(w * h, size);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(WeightedGray(&rgb[3 * i], wt.r, wt.g, wt.b), out[i]) << i;
    FreeMemory(out);
  }
}

TEST(ToviRGBToGray, BuffersAndRefusals) {
  ScopedAllocHooks hooks;
  const uint8_t rgb[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  std::vector<uint8_t> out(6, 0xEE);
  int32_t size = 6;
  // The first pixel gives (10 + 20 + 30 + 1) / 3 = 20. Four pixels fill four of the six bytes, and
  // the remaining two must turn from 0xEE to 0.
  ASSERT_EQ(0, toviRGBToGray(0, rgb, out.data(), &size, 2, 2, 2, 1, 1, 1, 0));
  EXPECT_EQ(std::vector<uint8_t>({20, 50, 80, 110, 0, 0}), out) << "the whole buffer is cleared";
  // Four gray bytes are needed, so a capacity of 3 is refused before any pixel is written.
  size = 3;
  out.assign(6, 0xEE);
  EXPECT_EQ(-13, toviRGBToGray(0, rgb, out.data(), &size, 2, 2, 2, 1, 1, 1, 0));
  EXPECT_EQ(std::vector<uint8_t>(6, 0xEE), out);
  EXPECT_EQ(-4, toviRGBToGray(0, rgb, out.data(), nullptr, 4, 2, 2, 1, 1, 1, 0));
  EXPECT_EQ(-4, toviRGBToGray(0, rgb, out.data(), &size, 3, 2, 2, 1, 1, 1, 0));
  EXPECT_EQ(-4, toviRGBToGray(0, rgb, out.data(), &size, 2, 2, 2, 0, 0, 0, 0)) << "all weights 0";
  // The weights still sum to 1 here, so a negative weight is refused in its own right and not
  // through the sum.
  EXPECT_EQ(-4, toviRGBToGray(0, rgb, out.data(), &size, 2, 2, 2, -1, 1, 1, 0));
  EXPECT_EQ(-4, toviRGBToGray(0, rgb, out.data(), &size, 2, -2, 2, 1, 1, 1, 0));
  EXPECT_EQ(-4, toviRGBToGray(0, nullptr, out.data(), &size, 2, 2, 2, 1, 1, 1, 0));
  EXPECT_EQ(std::vector<uint8_t>(6, 0xEE), out);

  uint8_t* pooled = nullptr;
  ScopedAllocHooks::counts().failOnly = 1;
  // A null size is accepted when the function allocates, unlike type 4 above, where it carries the
  // capacity of the caller's buffer.
  EXPECT_EQ(-2, toviRGBToGray(0, rgb, &pooled, nullptr, 1, 2, 2, 3, 6, 1, kTag));
  EXPECT_EQ(nullptr, pooled);
  ASSERT_EQ(0, toviRGBToGray(0, rgb, &pooled, nullptr, 1, 2, 2, 3, 6, 1, kTag));
  EXPECT_EQ(4 + sizeof(void*), ScopedAllocHooks::counts().allocSizes.back());
  uint8_t* same = pooled;
  // Two bytes are needed and the block holds four, so the pointer must stay the same. The single
  // free counted at the end confirms that no second block was made.
  ASSERT_EQ(0, toviRGBToGray(0, rgb, &pooled, nullptr, 1, 1, 2, 3, 6, 1, kTag)) << "a smaller image fits";
  EXPECT_EQ(same, pooled);
  toviPoolFreeTag(0, kTag);
  EXPECT_EQ(1, ScopedAllocHooks::counts().frees);
}

// ---- Component fill ----

struct GrayImage {
  // `stride` must stay declared before `px`: members are initialised in declaration order, and the
  // size of `px` is computed from it.
  int w, h, stride;
  std::vector<uint8_t> px;
  GrayImage(int width, int height, uint8_t fill = 0, int pad = 0)
      : w(width), h(height), stride(width + pad), px(static_cast<size_t>(stride) * height, fill) {}
  // There is no bounds check, so callers must keep x and y inside the image. Padding bytes lie
  // between rows and are skipped by the stride.
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * stride + x]; }
  // The view shares `px`, so a fill through it changes this object. A copy of the GrayImage has
  // its own pixels, which is how the tests keep a "before" picture.
  ToviImage View() {
    ToviImage img = {};
    img.ucpData = px.data();
    img.iWidth = w;
    img.iHeight = h;
    img.ucBitsPerPixel = 8;
    img.iBytesPerLine = stride;
    return img;
  }
};

// Two seed lists under one pool tag (mode 1) or from the heap (mode 2), freed at the end.
struct SeedLists {
  // Do not copy this struct: both copies would release the same buffers. The buffers start out
  // empty and the fill allocates them.
  ToviBuf a = {}, b = {};
  int32_t mode;
  explicit SeedLists(int32_t memMode = kToviMemPool) : mode(memMode) {
    a.iMemMode = b.iMemMode = memMode;
    a.pMemTag = b.pMemTag = kTag;
  }
  ~SeedLists() {
    // Any other mode releases nothing, which suits the test that passes mode 3 and expects a
    // refusal.
    if (mode == kToviMemPool) {
      toviPoolFreeTag(1, kTag);
    } else if (mode == kToviMemHeap) {
      FreeMemory(a.cpBuf);
      FreeMemory(b.cpBuf);
    }
  }
};

// A plain 8-connected flood fill: the member pixels reached from the seed, their count and box.
struct Reference {
  // Indexed by y * w + x without padding, unlike the image's pixels. The box is inclusive on all
  // four sides, in the order left, right, top, bottom.
  std::vector<bool> reached;
  int count = 0;
  ToviRect box = {0, 0, 0, 0};
};

// The seed is taken as a member without being tested, so callers must pass one that is. The image
// is only read, and this has to run before the library's fill overwrites the component.
template <typename Member>
Reference FloodFill(GrayImage& img, int sx, int sy, Member member) {
  Reference r;
  r.reached.assign(static_cast<size_t>(img.w) * img.h, false);
  r.box = {sx, sx, sy, sy};
  std::queue<std::pair<int, int>> q;
  q.push({sx, sy});
  r.reached[sy * img.w + sx] = true;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop();
    ++r.count;
    r.box = {std::min(r.box.iLeft, x), std::max(r.box.iRight, x), std::min(r.box.iTop, y),
             std::max(r.box.iBottom, y)};
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        int nx = x + dx, ny = y + dy;
        // The border tests come first because neither `reached` nor `at` checks its index. The
        // centre offset (0,0) drops out here too, being already reached.
        if (nx < 0 || ny < 0 || nx >= img.w || ny >= img.h || r.reached[ny * img.w + nx]) continue;
        if (!member(img.at(nx, ny))) continue;
        // Marking on entry to the queue, not on removal, keeps a pixel with several reached
        // neighbours from being queued and counted twice.
        r.reached[ny * img.w + nx] = true;
        q.push({nx, ny});
      }
  }
  return r;
}

// Edges are inclusive, so a component spanning columns 2 to 3 has width 2. The checks do not stop
// the test, so one failure shows all the wrong fields.
void ExpectComponent(const ToviComponent& c, const ToviRect& box, int count) {
  EXPECT_EQ(box.iLeft, c.stRect.iLeft);
  EXPECT_EQ(box.iRight, c.stRect.iRight);
  EXPECT_EQ(box.iTop, c.stRect.iTop);
  EXPECT_EQ(box.iBottom, c.stRect.iBottom);
  EXPECT_EQ(count, c.iPixelCount);
  EXPECT_EQ(box.iRight - box.iLeft + 1, c.iWidth);
  EXPECT_EQ(box.iBottom - box.iTop + 1, c.iHeight);
}

TEST(ToviFillComponent, SmallShapes) {
  // The count may be smaller than the member list: "seed on the first row" has four members, but
  // (6,0) touches none of the others, so 3 are filled and one keeps its value. The box reads left,
  // right, top, bottom.
  struct Case {
    const char* what;
    std::vector<ToviPoint> members;
    ToviPoint seed;
    ToviRect box;
    int count;
  };
  const Case cases[] = {
      {"isolated pixel", {{3, 2}}, {3, 2}, {3, 3, 2, 2}, 1},
      {"pair touching at a corner", {{2, 1}, {3, 2}}, {2, 1}, {2, 3, 1, 2}, 2},
      {"pair touching at the other corner", {{4, 1}, {3, 2}}, {3, 2}, {3, 4, 1, 2}, 2},
      {"seed on the first row", {{0, 0}, {1, 0}, {2, 1}, {6, 0}}, {1, 0}, {0, 2, 0, 1}, 3},
      {"seed on the last row", {{5, 4}, {6, 4}, {4, 3}}, {6, 4}, {4, 6, 3, 4}, 3},
      {"run to the right border", {{4, 2}, {5, 2}, {6, 2}}, {4, 2}, {4, 6, 2, 2}, 3},
      {"seed in the last column", {{6, 0}, {6, 1}, {5, 2}}, {6, 1}, {5, 6, 0, 2}, 3},
      {"run to the left border", {{0, 3}, {1, 3}, {2, 4}}, {1, 3}, {0, 2, 3, 4}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrayImage img(7, 5, 9);  // the background has another value; the image has no padding
    for (const ToviPoint& p : c.members) img.at(p.iX, p.iY) = 50;
    ToviImage view = img.View();
    SeedLists lists;
    ToviComponent comp;
    ASSERT_EQ(0, toviFillComponent(1, &view, c.seed.iX, c.seed.iY, 200, &comp, &lists.a, &lists.b));
    ExpectComponent(comp, c.box, c.count);
    EXPECT_EQ(c.count, std::count(img.px.begin(), img.px.end(), uint8_t(200)));
    EXPECT_EQ(static_cast<long>(c.members.size()) - c.count,
              std::count(img.px.begin(), img.px.end(), uint8_t(50)))
        << "a member that does not touch the component stays";
    // Both lists must end up empty but keep their storage, at least 16 bytes for each column of
    // the image.
    EXPECT_EQ(0, lists.a.iDataNumber);
    EXPECT_EQ(0, lists.b.iDataNumber);
    EXPECT_GE(lists.a.iBufSize, 16 * 7);
  }
}

TEST(ToviFillComponent, RandomImagesMatchAPlainFloodFill) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Sizes start at 1, so single-row and single-column images can occur as well.
    int w = 1 + rng() % 40, h = 1 + rng() % 30;
    // The padding cycles through 0, 1 and 2 bytes and holds 0, which is also one of the three
    // colours. A fill that ran past the right edge could therefore show up as a wrong count or
    // box.
    GrayImage img(w, h, 0, round % 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.at(x, y) = static_cast<uint8_t>(rng() % 3);
    int sx = rng() % w, sy = rng() % h;
    uint8_t colour = img.at(sx, sy);
    Reference ref = FloodFill(img, sx, sy, [colour](uint8_t v) { return v == colour; });
    GrayImage before = img;
    ToviImage view = img.View();
    // Odd rounds take the seed lists from the pool, even rounds from the heap.
    SeedLists lists(round % 2 ? kToviMemPool : kToviMemHeap);
    ToviComponent comp;
    // The new value 7 lies outside the colours 0 to 2, so it can never equal the seed's colour,
    // which would be refused with -24.
    ASSERT_EQ(0, toviFillComponent(1, &view, sx, sy, 7, &comp, &lists.a, &lists.b));
    ExpectComponent(comp, ref.box, ref.count);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(ref.reached[y * w + x] ? 7 : before.at(x, y), img.at(x, y)) << x << "," << y;
  }
}

TEST(ToviFillComponentBits, MaskMembership) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    GrayImage img(30, 20);
    // About half the pixels carry 0x80, with random low bits, so members of one component differ
    // in value. Bit 0x40 starts out clear everywhere, so a 0x40 inside the component can only come
    // from the fill.
    for (uint8_t& v : img.px) v = static_cast<uint8_t>(rng() % 2 ? 0x80 | (rng() & 0x3F) : rng() & 0x3F);
    // The loop below redraws until it hits a pixel with the mask bit, because FloodFill does not
    // test its seed.
    int sx = 0, sy = 0;
    while (!(img.at(sx, sy) & 0x80)) sx = rng() % 30, sy = rng() % 20;
    Reference ref = FloodFill(img, sx, sy, [](uint8_t v) { return (v & 0x80) != 0; });
    GrayImage before = img;
    ToviImage view = img.View();
    SeedLists lists;
    ToviComponent comp;
    // The new value replaces the whole byte, low bits included: 0x93 becomes 0x40. It shares no
    // bit with the mask, so a filled pixel is no longer a member.
    ASSERT_EQ(0, toviFillComponentBits(1, &view, sx, sy, 0x80, 0x40, &comp, &lists.a, &lists.b));
    ExpectComponent(comp, ref.box, ref.count);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(ref.reached[y * 30 + x] ? 0x40 : before.at(x, y), img.at(x, y));
  }
}

TEST(ToviFillComponent, RefusalsChangeNothing) {
  GrayImage img(6, 4, 0);
  img.at(2, 2) = 0x80;
  img.at(3, 2) = 0x81;
  const std::vector<uint8_t> original = img.px;
  ToviImage view = img.View();
  SeedLists lists;
  ToviComponent comp = {};
  EXPECT_EQ(-24, toviFillComponent(1, &view, 2, 2, 0x80, &comp, &lists.a, &lists.b)) << "new value = colour";
  // 0xC0 contains the mask bit 0x80, so filled pixels would remain members. This has its own code,
  // -11.
  EXPECT_EQ(-11, toviFillComponentBits(1, &view, 2, 2, 0x80, 0xC0, &comp, &lists.a, &lists.b));
  EXPECT_EQ(-11, toviFillComponentBits(1, &view, 0, 0, 0x80, 0xC0, &comp, &lists.a, &lists.b))
      << "the shared bit is checked first";
  EXPECT_EQ(-24, toviFillComponentBits(1, &view, 0, 0, 0x80, 0x40, &comp, &lists.a, &lists.b))
      << "not a member";
  EXPECT_EQ(-4, toviFillComponent(1, &view, 6, 0, 1, &comp, &lists.a, &lists.b)) << "outside the image";
  EXPECT_EQ(-4, toviFillComponent(1, &view, 0, -1, 1, &comp, &lists.a, &lists.b));
  EXPECT_EQ(-4, toviFillComponent(1, &view, 0, 0, 1, nullptr, &lists.a, &lists.b));
  // The fill needs two separate lists, so passing the same one twice is refused.
  EXPECT_EQ(-4, toviFillComponent(1, &view, 0, 0, 1, &comp, &lists.a, &lists.a));
  view.ucBitsPerPixel = 24;
  EXPECT_EQ(-4, toviFillComponent(1, &view, 0, 0, 1, &comp, &lists.a, &lists.b));
  view.ucBitsPerPixel = 8;
  EXPECT_EQ(original, img.px);
  EXPECT_EQ(nullptr, lists.a.cpBuf) << "nothing allocated";

  // Mode 3 is neither pool nor heap, and it is refused before any pixel changes.
  SeedLists other(3);
  EXPECT_EQ(-11, toviFillComponent(1, &view, 2, 2, 5, &comp, &other.a, &other.b));
  EXPECT_EQ(original, img.px);
}

TEST(ToviFillComponent, AllocationFailures) {
  ScopedAllocHooks hooks;
  GrayImage img(40, 40, 1);
  ToviImage view = img.View();
  // One allocation per list: failing the first and then the second shows that both are made before
  // any pixel is written.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    SeedLists lists(kToviMemHeap);
    // The allocation counter keeps running across the passes, so the failing one is given relative
    // to its present value.
    ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + failing;
    ToviComponent comp;
    EXPECT_EQ(-2, toviFillComponent(1, &view, 0, 0, 2, &comp, &lists.a, &lists.b));
    EXPECT_EQ(1, img.at(0, 0)) << "nothing filled";
  }
  // A growth during the fill fails: the lists keep their points' storage, counts are 0.
  GrayImage checker(200, 200, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = (y & 1); x < 200; x += 2) checker.at(x, y) = 1;
  ToviImage cv = checker.View();
  SeedLists lists(kToviMemHeap);
  // Only the next growth fails, in the middle of the fill. Some pixels may already be changed by
  // then, so the image is not checked, only the emptied lists.
  ScopedAllocHooks::counts().failReallocAt = ScopedAllocHooks::counts().reallocs + 1;
  ToviComponent comp;
  EXPECT_EQ(-2, toviFillComponent(1, &cv, 100, 100, 2, &comp, &lists.a, &lists.b));
  EXPECT_EQ(0, lists.a.iDataNumber);
  EXPECT_EQ(0, lists.b.iDataNumber);
}

// A one-pixel spiral path across a large image: long, thin and never recursive.
TEST(ToviFillComponent, SpiralAcrossALargeImage) {
  const int n = 1000;
  GrayImage img(n, n, 0);
  int count = 0;
  // Square rings two pixels apart, each joined to the next inner one by a one-pixel bridge.
  for (int k = 0; 2 * k < n; k += 2) {
    // Ring k covers rows and columns k to 999 - k. The last one, k = 498, is the square from 498
    // to 501.
    int lo = k, hi = n - 1 - k;
    if (lo > hi) break;
    for (int i = lo; i <= hi; ++i) {
      img.at(i, lo) = img.at(i, hi) = img.at(lo, i) = img.at(hi, i) = 1;
    }
    // For k = 0 the bridge is (1,2), joining (0,2) on the outer ring to the corner (2,2) of the
    // next, and (0,1) is cleared beside it. The innermost ring has nothing further in and gets no
    // bridge.
    if (lo + 2 <= hi - 2) img.at(lo + 1, lo + 2) = 1;  // the bridge inward
    img.at(lo, lo + 1) = 0;                            // open the ring beside the bridge
  }
  // Counted only after drawing, since rings write their corners twice and lose a pixel at the
  // opening. Pixels are 0 or 1 and there is no padding, so the sum is the count.
  for (uint8_t v : img.px) count += v;
  // The seed is the outer ring's bottom right corner, so the fill must cross all the bridges to
  // reach the innermost ring.
  Reference ref = FloodFill(img, n - 1, n - 1, [](uint8_t v) { return v == 1; });
  ASSERT_EQ(count, ref.count) << "the pattern is one component";
  ToviImage view = img.View();
  SeedLists lists;
  ToviComponent comp;
  ASSERT_EQ(0, toviFillComponent(1, &view, n - 1, n - 1, 2, &comp, &lists.a, &lists.b));
  ExpectComponent(comp, ref.box, count);
  EXPECT_EQ(0, std::count(img.px.begin(), img.px.end(), uint8_t(1)));
}

// A checkerboard is one 8-connected component whose front holds many duplicate seeds: the
// lists grow past their first two image widths.
TEST(ToviFillComponent, SeedListsGrowOnACheckerboard) {
  const int n = 1000;
  GrayImage img(n, n, 0);
  for (int y = 0; y < n; ++y)
    for (int x = (y & 1); x < n; x += 2) img.at(x, y) = 1;
  ToviImage view = img.View();
  SeedLists lists;
  ToviComponent comp;
  // Pixels with x + y even are set, so the seed (500,500) is a member. They touch only at corners,
  // and each row holds 500 of them, giving n * n / 2 = 500000.
  ASSERT_EQ(0, toviFillComponent(1, &view, n / 2, n / 2, 2, &comp, &lists.a, &lists.b));
  ExpectComponent(comp, {0, n - 1, 0, n - 1}, n * n / 2);
  // Either list may be the one that grew, so the larger is compared with the starting size of 16
  // bytes per column.
  EXPECT_GT(std::max(lists.a.iBufSize, lists.b.iBufSize), 16 * n);
  EXPECT_EQ(0, std::count(img.px.begin(), img.px.end(), uint8_t(1)));
}

// ---- Value bounds ----

TEST(ToviFindValueBounds, TypesAndTheBottomRow) {
  GrayImage img(10, 8, 5);
  img.at(4, 2) = 9;
  img.at(2, 3) = 9;
  img.at(7, 4) = 9;
  img.at(3, 6) = 9;
  img.at(8, 6) = 9;  // on the bottom row, after its first match: not counted
  ToviImage view = img.View();
  const ToviRect all = {0, 9, 0, 7};
  ToviRect r = {};
  // Type 1 looks for the value itself. Left 2 comes from (2,3), right 7 from (7,4), top 2 from
  // (4,2) and bottom 6 from (3,6). The right edge stays 7 although (8,6) also matches.
  ASSERT_EQ(0, toviFindValueBounds(&view, &all, &r, 9, 1));
  EXPECT_EQ(2, r.iLeft);
  EXPECT_EQ(7, r.iRight);
  EXPECT_EQ(2, r.iTop);
  EXPECT_EQ(6, r.iBottom);
  // Type 2 looks for pixels different from the value.
  ASSERT_EQ(0, toviFindValueBounds(&view, &all, &r, 5, 2));
  EXPECT_EQ(7, r.iRight);
  EXPECT_EQ(6, r.iBottom);
  // A rectangle that excludes some of them.
  const ToviRect part = {3, 9, 0, 5};
  ASSERT_EQ(0, toviFindValueBounds(&view, &part, &r, 9, 1));
  EXPECT_EQ(4, r.iLeft);
  EXPECT_EQ(7, r.iRight);
  EXPECT_EQ(2, r.iTop);
  EXPECT_EQ(4, r.iBottom);
}

TEST(ToviFindValueBounds, NoMatchAndRefusals) {
  // Two padding bytes per row make the stride 8, so reading one column too far would still land in
  // the buffer. The bounds are therefore checked against the width.
  GrayImage img(6, 5, 5, 2);
  ToviImage view = img.View();
  const ToviRect all = {0, 5, 0, 4};
  ToviRect r = {};
  EXPECT_EQ(-5, toviFindValueBounds(&view, &all, &r, 9, 1));
  // With type 2 and the background value no pixel differs, so this too counts as no match, -5,
  // which is kept apart from the -4 for bad arguments.
  EXPECT_EQ(-5, toviFindValueBounds(&view, &all, &r, 5, 2));
  EXPECT_EQ(-4, toviFindValueBounds(&view, &all, &r, 9, 3));
  // The right edge is inclusive, so 6 is one past the last column of a six-pixel row.
  const ToviRect outside = {0, 6, 0, 4};
  EXPECT_EQ(-4, toviFindValueBounds(&view, &outside, &r, 9, 1));
  view.ucBitsPerPixel = 1;
  EXPECT_EQ(-4, toviFindValueBounds(&view, &all, &r, 9, 1));
  view.ucBitsPerPixel = 8;
  EXPECT_EQ(-4, toviFindValueBounds(&view, &all, nullptr, 9, 1));
  // A single match in a corner of the whole image.
  img.at(5, 4) = 9;
  ASSERT_EQ(0, toviFindValueBounds(&view, &all, &r, 9, 1));
  EXPECT_EQ(5, r.iLeft);
  EXPECT_EQ(5, r.iRight);
  EXPECT_EQ(4, r.iTop);
  EXPECT_EQ(4, r.iBottom);
}

}  // namespace
