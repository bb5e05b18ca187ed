// The general toolkit's typed smoothing: the documented small images, the pass counts and the
// three uses of the output slot (what the source and the destination hold afterwards), refused
// types and sides, allocation failure, samples outside the 32-bit range, and every type against a
// direct reference (clipped kernel, renormalised, the rounding of each region) on random images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "IptSmooth.h"
#include "IptTestUtil.h"
#include "PaperPages.h"
#include "PixtrelTestUtil.h"

namespace {

constexpr int32_t kUnsigned = kIptUnsignedType;

// The value a sample brings into the sums.
template <typename T>
int64_t In(T v) {
  if constexpr (std::is_floating_point<T>::value) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int64_t>(v);
  } else {
    return v;
  }
}

// One pass straight from the definition: the kernel 1-2-1 x 1-2-1 cut to the image, divided by the
// weights present; 16 floors (an arithmetic shift), 12 and 9 truncate toward zero.
template <typename T>
std::vector<T> ReferencePass(const std::vector<T>& s, int w, int h) {
  std::vector<T> d(s.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t sum = 0, weight = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const int64_t k = (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1);
          sum += k * In(s[static_cast<size_t>(yy) * w + xx]);
          weight += k;
        }
      const int64_t q = weight == 16 ? (sum >= 0 ? sum / 16 : -((-sum + 15) / 16)) : sum / weight;
      d[static_cast<size_t>(y) * w + x] = static_cast<T>(q);
    }
  return d;
}

// The count of passes a call runs: passes >> 1 double passes and one more for an odd count.
int PassesRun(int32_t passes) { return 2 * std::max(passes >> 1, 0) + (passes & 1); }

template <typename T>
std::vector<T> ReferenceSmooth(std::vector<T> s, int w, int h, int count) {
  for (int i = 0; i < count; ++i) s = ReferencePass(s, w, h);
  return s;
}

template <typename T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <typename T>
T RandomSample(PageRandom& rnd) {
  if constexpr (std::is_floating_point<T>::value) {
    switch (rnd.Below(12)) {
      case 0:
        return std::numeric_limits<T>::quiet_NaN();
      case 1:
        return rnd.Below(2) ? T(1e12) : T(-1e12);
      default:
        return static_cast<T>(static_cast<int32_t>(rnd.Next()) >> rnd.Below(32)) + T(rnd.Below(100)) / T(100);
    }
  } else {
    return static_cast<T>(rnd.Next());
  }
}

enum class Slot { kNull, kHoldingSource, kHoldingNull, kHoldingBuffer };

// Runs one call through a use of the slot; checks what the source and the slot hold afterwards
// against the reference.
template <typename T>
void CheckCall(int32_t type, const std::vector<T>& image, int w, int h, int32_t passes, Slot slot) {
  SCOPED_TRACE(::testing::Message() << "type " << type << ", " << w << " x " << h << ", passes " << passes
                                    << ", slot " << static_cast<int>(slot));
  const int count = PassesRun(passes);
  const std::vector<T> expected = ReferenceSmooth(image, w, h, count);
  std::vector<T> source = image;
  switch (slot) {
    case Slot::kNull:
    case Slot::kHoldingSource: {
      void* self = source.data();
      ASSERT_EQ(0, iptSmoothImage(source.data(), w, h, passes, type, slot == Slot::kNull ? nullptr : &self));
      EXPECT_EQ(source.data(), self);
      EXPECT_TRUE(SameBytes(expected, source));
      break;
    }
    case Slot::kHoldingNull: {
      void* out = nullptr;
      ASSERT_EQ(0, iptSmoothImage(source.data(), w, h, passes, type, &out));
      ASSERT_NE(nullptr, out);
      const std::vector<T> result(static_cast<T*>(out), static_cast<T*>(out) + image.size());
      FreeMemory(out);
      EXPECT_TRUE(SameBytes(expected, result));
      // The source holds the result of all passes but the last for an odd count.
      EXPECT_TRUE(SameBytes(ReferenceSmooth(image, w, h, count - (passes & 1)), source));
      break;
    }
    case Slot::kHoldingBuffer: {
      std::vector<T> buffer(image.size(), T(77));
      void* out = buffer.data();
      ASSERT_EQ(0, iptSmoothImage(source.data(), w, h, passes, type, &out));
      EXPECT_EQ(buffer.data(), out);
      EXPECT_TRUE(SameBytes(expected, buffer));
      EXPECT_TRUE(SameBytes(image, source));
      break;
    }
  }
}

template <typename T>
void CheckRandomImages(int32_t type, uint32_t seed) {
  PageRandom rnd(seed);
  for (int i = 0; i < 60; ++i) {
    const int w = 2 + rnd.Below(19), h = 2 + rnd.Below(19);
    std::vector<T> image(static_cast<size_t>(w) * h);
    for (T& v : image) v = RandomSample<T>(rnd);
    const int32_t passes = rnd.Below(8) - 3;
    CheckCall(type, image, w, h, passes, static_cast<Slot>(i % 4));
  }
}

TEST(IptSmooth, EveryTypeMatchesTheReferenceOnRandomImages) {
  CheckRandomImages<int8_t>(kIptSigned8, 1);
  CheckRandomImages<uint8_t>(kIptSigned8 | kUnsigned, 2);
  CheckRandomImages<int16_t>(kIptSigned16, 3);
  CheckRandomImages<uint16_t>(kIptSigned16 | kUnsigned, 4);
  for (int32_t type : {kIptInt32, kIptInt32Alt, kIptInt32 | kUnsigned, kIptInt32Alt | kUnsigned})
    CheckRandomImages<int32_t>(type, 5);
  CheckRandomImages<float>(kIptFloat, 6);
  CheckRandomImages<double>(kIptDouble, 7);
}

TEST(IptSmooth, DocumentedSmallImages) {
  std::vector<uint8_t> corners = {0, 0, 0, 90};
  ASSERT_EQ(0, iptSmoothImage(corners.data(), 2, 2, 1, kIptSigned8 | kUnsigned, nullptr));
  EXPECT_EQ(std::vector<uint8_t>({10, 20, 20, 40}), corners);

  // -4 >> 4 floors to -1 in the interior; -2 / 12 and -1 / 9 truncate to 0 on the border.
  std::vector<int8_t> dent = {0, 0, 0, 0, -1, 0, 0, 0, 0};
  ASSERT_EQ(0, iptSmoothImage(dent.data(), 3, 3, 1, kIptSigned8, nullptr));
  EXPECT_EQ(std::vector<int8_t>({0, 0, 0, 0, -1, 0, 0, 0, 0}), dent);
  std::vector<int8_t> bump = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(0, iptSmoothImage(bump.data(), 3, 3, 1, kIptSigned8, nullptr));
  EXPECT_EQ(std::vector<int8_t>(9, 0), bump);

  // Samples of 2.9 enter as 2.
  std::vector<float> fractions(9, 2.9f);
  ASSERT_EQ(0, iptSmoothImage(fractions.data(), 3, 3, 1, kIptFloat, nullptr));
  EXPECT_EQ(std::vector<float>(9, 2.0f), fractions);
  std::vector<double> negative(4, -2.9);
  ASSERT_EQ(0, iptSmoothImage(negative.data(), 2, 2, 1, kIptDouble, nullptr));
  EXPECT_EQ(std::vector<double>(4, -2.0), negative);

  // Constant whole numbers stay for any count.
  std::vector<int16_t> constant(7 * 5, -1234);
  ASSERT_EQ(0, iptSmoothImage(constant.data(), 7, 5, 9, kIptSigned16, nullptr));
  EXPECT_EQ(std::vector<int16_t>(35, -1234), constant);
  std::vector<double> constantDouble(4 * 6, 1e6);
  ASSERT_EQ(0, iptSmoothImage(constantDouble.data(), 4, 6, 4, kIptDouble, nullptr));
  EXPECT_EQ(std::vector<double>(24, 1e6), constantDouble);
}

TEST(IptSmooth, PassCountsAndTheNewImage) {
  PageRandom rnd(212);
  std::vector<uint16_t> image(5 * 4);
  for (uint16_t& v : image) v = static_cast<uint16_t>(rnd.Next());
  const int32_t type = kIptSigned16 | kUnsigned;
  // 0 and negative even counts copy (into a new image when the slot holds null); -1 runs one pass.
  for (int32_t passes : {0, -2, -6}) {
    std::vector<uint16_t> source = image;
    void* out = nullptr;
    ASSERT_EQ(0, iptSmoothImage(source.data(), 5, 4, passes, type, &out));
    EXPECT_EQ(image, std::vector<uint16_t>(static_cast<uint16_t*>(out), static_cast<uint16_t*>(out) + 20));
    EXPECT_EQ(image, source);
    FreeMemory(out);
  }
  std::vector<uint16_t> once = image;
  ASSERT_EQ(0, iptSmoothImage(once.data(), 5, 4, -1, type, nullptr));
  EXPECT_EQ(ReferencePass(image, 5, 4), once);

  // A slot holding null: passes 2 leave the two-pass result in both; passes 3 leave the two-pass
  // result in the source and the three-pass result in the new image.
  const auto two = ReferenceSmooth(image, 5, 4, 2), three = ReferenceSmooth(image, 5, 4, 3);
  struct Case {
    int32_t passes;
    std::vector<uint16_t> source, result;
  };
  for (const Case& c : {Case{2, two, two}, Case{3, two, three}}) {
    std::vector<uint16_t> source = image;
    void* out = nullptr;
    ASSERT_EQ(0, iptSmoothImage(source.data(), 5, 4, c.passes, type, &out));
    EXPECT_EQ(c.source, source) << c.passes;
    EXPECT_EQ(c.result, std::vector<uint16_t>(static_cast<uint16_t*>(out), static_cast<uint16_t*>(out) + 20))
        << c.passes;
    FreeMemory(out);
  }
}

TEST(IptSmooth, TheFour32BitCodesAgreeAndOtherCodesAreRefused) {
  PageRandom rnd(213);
  std::vector<int32_t> image(6 * 6);
  for (int32_t& v : image) v = static_cast<int32_t>(rnd.Next()) >> 4;
  std::vector<int32_t> first;
  for (int32_t type : {kIptInt32, kIptInt32Alt, kIptInt32 | kUnsigned, kIptInt32Alt | kUnsigned}) {
    std::vector<int32_t> copy = image;
    ASSERT_EQ(0, iptSmoothImage(copy.data(), 6, 6, 3, type, nullptr));
    if (first.empty()) first = copy;
    EXPECT_EQ(first, copy) << type;
  }
  ScopedAllocHooks hooks;
  for (int32_t type : {0, 7, -1, kIptFloat | kUnsigned, kIptDouble | kUnsigned, kUnsigned}) {
    std::vector<int32_t> copy = image;
    void* out = nullptr;
    EXPECT_EQ(ERR_BADVALUE, iptSmoothImage(copy.data(), 6, 6, 1, type, &out)) << type;
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(image, copy);
  }
  // Sides below 2 would send the border steps outside the image.
  for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {1, 5}, {5, 1}, {1, 1}}) {
    EXPECT_EQ(ERR_BADVALUE, iptSmoothImage(image.data(), side.first, side.second, 1, kIptInt32, nullptr));
  }
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
}

TEST(IptSmooth, AnAllocationFailureWritesNothing) {
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  std::vector<int16_t> image = {1, 2, 3, 4, 5, 6};
  std::vector<int16_t> buffer(6, 9);
  for (Slot slot : {Slot::kNull, Slot::kHoldingNull, Slot::kHoldingBuffer}) {
    std::vector<int16_t> source = image;
    void* out = slot == Slot::kHoldingBuffer ? static_cast<void*>(buffer.data()) : nullptr;
    void* const before = out;
    EXPECT_EQ(ERR_LOWMEMORY,
              iptSmoothImage(source.data(), 3, 2, 3, kIptSigned16, slot == Slot::kNull ? nullptr : &out));
    EXPECT_EQ(before, out);
    EXPECT_EQ(image, source);
    EXPECT_EQ(std::vector<int16_t>(6, 9), buffer);
  }
}

TEST(IptSmooth, SamplesOutsideThe32BitRangeAreClamped) {
  // 10^12 clamps to 2^31 - 1 and NaN counts as 0; the sums are formed in 64 bits (UBSan sees any
  // overflow or undefined conversion).
  std::vector<double> big = {1e12, 1e12, 1e12, 1e12};
  ASSERT_EQ(0, iptSmoothImage(big.data(), 2, 2, 1, kIptDouble, nullptr));
  EXPECT_EQ(std::vector<double>(4, 2147483647.0), big);
  std::vector<float> mixed = {NAN, -1e12f, INFINITY, 18.5f};
  ASSERT_EQ(0, iptSmoothImage(mixed.data(), 2, 2, 1, kIptFloat, nullptr));
  const std::vector<float> expected = ReferencePass<float>({NAN, -1e12f, INFINITY, 18.5f}, 2, 2);
  EXPECT_TRUE(SameBytes(expected, mixed));
  std::vector<int32_t> extremes = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN};
  ASSERT_EQ(0, iptSmoothImage(extremes.data(), 3, 2, 1, kIptInt32, nullptr));
  EXPECT_EQ(ReferencePass<int32_t>({INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, 3, 2),
            extremes);
}

}  // namespace

namespace {

// The same bytes in both builds: floating-point samples smoothed several times, hashed.
template <typename T>
uint64_t SmoothedHash(int32_t type, uint32_t seed) {
  PageRandom rnd(seed);
  std::vector<T> image(37 * 23);
  for (T& v : image) v = RandomSample<T>(rnd);
  EXPECT_EQ(0, iptSmoothImage(image.data(), 37, 23, 5, type, nullptr));
  return HashBytes(reinterpret_cast<const uint8_t*>(image.data()), image.size() * sizeof(T));
}

TEST(IptSmooth, BothBuildsGiveTheSameBytes) {
  EXPECT_EQ(13325373541312380797u, SmoothedHash<float>(kIptFloat, 91));
  EXPECT_EQ(13924040046965581381u, SmoothedHash<double>(kIptDouble, 92));
  EXPECT_EQ(3160857878931067627u, SmoothedHash<int32_t>(kIptInt32, 93));
}

}  // namespace
