// The general toolkit's quarter turns: the documented gray example, the gray weights and the pad
// byte, refused modes and in-place mode changes, the in-place turn, allocation failure, and on random
// images of every mode the group laws of the turns and every mode pair against the same-mode turn
// followed by a per-pixel conversion written here.
#include <gtest/gtest.h>

#include <vector>

#include "IptRotate.h"
#include "IptTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

using Rotation = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, uint8_t**);

int BytesOf(int32_t mode) { return mode == 2 ? 1 : mode == 4 ? 3 : 4; }

// The turn into a new image.
std::vector<uint8_t> Turned(Rotation turn, std::vector<uint8_t> source, int w, int h, int32_t from,
                            int32_t to) {
  OwnedOutput out;
  EXPECT_EQ(0, turn(source.data(), w, h, from, to, out.slot()));
  return out.p ? out.bytes(static_cast<size_t>(w) * h * BytesOf(to)) : std::vector<uint8_t>();
}

// One pixel converted as the turns convert it: gray weights 10, 19, 3 over 32; the pad byte moves
// with its value between modes 8 and 16 and is 0 from mode 4.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& image, int32_t from, int32_t to) {
  const int fb = BytesOf(from), tb = BytesOf(to);
  const int fr = from == 16 ? 1 : 0, tr = to == 16 ? 1 : 0;
  std::vector<uint8_t> out(image.size() / fb * tb);
  for (size_t i = 0; i < image.size() / fb; ++i) {
    const uint8_t* s = &image[i * fb];
    uint8_t* d = &out[i * tb];
    if (from == 2) {
      d[0] = s[0];
    } else if (to == 2) {
      d[0] = static_cast<uint8_t>((10 * s[fr] + 19 * s[fr + 1] + 3 * s[fr + 2]) >> 5);
    } else {
      for (int c = 0; c < 3; ++c) d[tr + c] = s[fr + c];
      if (tb == 4) d[to == 8 ? 3 : 0] = from == 4 ? 0 : s[from == 8 ? 3 : 0];
    }
  }
  return out;
}

TEST(IptRotate, TheDocumentedGrayImage) {
  const std::vector<uint8_t> image = {'a', 'b', 'c', 'd', 'e', 'f'};  // rows (a, b, c) and (d, e, f)
  EXPECT_EQ(std::vector<uint8_t>({'d', 'a', 'e', 'b', 'f', 'c'}), Turned(&iptRotate90CW, image, 3, 2, 2, 2));
  EXPECT_EQ(std::vector<uint8_t>({'c', 'f', 'b', 'e', 'a', 'd'}), Turned(&iptRotate90CCW, image, 3, 2, 2, 2));
  EXPECT_EQ(std::vector<uint8_t>({'f', 'e', 'd', 'c', 'b', 'a'}), Turned(&iptRotate180, image, 3, 2, 2, 2));
}

TEST(IptRotate, GrayWeightsAndThePadByte) {
  EXPECT_EQ(std::vector<uint8_t>({255, 31}), Turned(&iptRotate180, {100, 0, 0, 255, 255, 255}, 2, 1, 4, 2));
  // From mode 8 to 16 the pad byte moves to the front with its value.
  EXPECT_EQ(std::vector<uint8_t>({0xAA, 1, 2, 3}), Turned(&iptRotate90CW, {1, 2, 3, 0xAA}, 1, 1, 8, 16));
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 0xAA}), Turned(&iptRotate90CW, {0xAA, 1, 2, 3}, 1, 1, 16, 8));
  // From mode 4 it is 0, also in a caller's buffer of other bytes.
  for (int32_t to : {8, 16}) {
    std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> buffer(8, 0xEE);
    uint8_t* out = buffer.data();
    ASSERT_EQ(0, iptRotate90CCW(source.data(), 2, 1, 4, to, &out));
    EXPECT_EQ(to == 8 ? std::vector<uint8_t>({4, 5, 6, 0, 1, 2, 3, 0})
                      : std::vector<uint8_t>({0, 4, 5, 6, 0, 1, 2, 3}),
              buffer);
  }
}

TEST(IptRotate, RefusedModesAllocateNothing) {
  ScopedAllocHooks hooks;
  std::vector<uint8_t> source(6 * 4, 7);
  struct Case {
    int32_t from, to;
    bool inPlace;
  };
  const Case cases[] = {{0, 2, false},  {1, 2, false},  {3, 2, false}, {5, 2, false}, {24, 2, false},
                        {2, 0, false},  {2, 24, false}, {4, 5, false}, {2, 4, false}, {2, 8, false},
                        {2, 16, false}, {4, 2, true},   {8, 16, true}, {16, 4, true}, {2, 4, true}};
  for (const Case& c : cases)
    for (Rotation turn : {&iptRotate90CCW, &iptRotate180, &iptRotate90CW}) {
      OwnedOutput out;
      EXPECT_EQ(ERR_BADVALUE, turn(source.data(), 3, 2, c.from, c.to, c.inPlace ? nullptr : out.slot()))
          << c.from << " to " << c.to;
      EXPECT_EQ(nullptr, out.p);
    }
  EXPECT_EQ(std::vector<uint8_t>(24, 7), source);
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
}

TEST(IptRotate, InPlaceTheBufferHoldsTheTurnedImage) {
  // Mode 4, 3 wide and 2 high: afterwards 2 wide and 3 high.
  std::vector<uint8_t> source(18);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> expected = Turned(&iptRotate90CW, source, 3, 2, 4, 4);
  ASSERT_EQ(0, iptRotate90CW(source.data(), 3, 2, 4, 4, nullptr));
  EXPECT_EQ(expected, source);
  // Pixel (0, 0) of the result is source pixel (0, 1): bytes 9, 10, 11.
  EXPECT_EQ(std::vector<uint8_t>({9, 10, 11, 0, 1, 2}),
            std::vector<uint8_t>(source.begin(), source.begin() + 6));
}

TEST(IptRotate, AnAllocationFailureLeavesTheSource) {
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8};
  for (bool inPlace : {true, false}) {
    OwnedOutput out;
    EXPECT_EQ(ERR_LOWMEMORY, iptRotate90CCW(source.data(), 2, 1, 16, 16, inPlace ? nullptr : out.slot()));
    EXPECT_EQ(nullptr, out.p);
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}), source);
  }
}

TEST(IptRotate, RandomImagesObeyTheTurnsAndConvertEveryPair) {
  PageRandom rnd(213);
  const int32_t modes[] = {2, 4, 8, 16};
  for (int i = 0; i < 40; ++i) {
    const int32_t mode = modes[i % 4];
    const int w = 1 + rnd.Below(17), h = 1 + rnd.Below(17);
    const std::vector<uint8_t> image = RandomBytes(static_cast<size_t>(w) * h * BytesOf(mode), rnd.Next());
    SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << w << " x " << h);
    // Four clockwise turns, a clockwise and a counter-clockwise turn, two half turns: the image back.
    std::vector<uint8_t> turned = image;
    for (int k = 0; k < 4; ++k)
      turned = Turned(&iptRotate90CW, turned, k % 2 ? h : w, k % 2 ? w : h, mode, mode);
    EXPECT_EQ(image, turned);
    EXPECT_EQ(image,
              Turned(&iptRotate90CCW, Turned(&iptRotate90CW, image, w, h, mode, mode), h, w, mode, mode));
    EXPECT_EQ(image, Turned(&iptRotate180, Turned(&iptRotate180, image, w, h, mode, mode), w, h, mode, mode));
    // Two clockwise turns are the half turn.
    const std::vector<uint8_t> half = Turned(&iptRotate180, image, w, h, mode, mode);
    EXPECT_EQ(half,
              Turned(&iptRotate90CW, Turned(&iptRotate90CW, image, w, h, mode, mode), h, w, mode, mode));
    // Every accepted pair: the same-mode turn, then the conversion.
    for (int32_t to : modes) {
      if (mode == 2 && to != 2) continue;
      for (Rotation turn : {&iptRotate90CCW, &iptRotate180, &iptRotate90CW})
        EXPECT_EQ(Convert(Turned(turn, image, w, h, mode, mode), mode, to),
                  Turned(turn, image, w, h, mode, to))
            << "to " << to;
      // The same into a caller's buffer, whatever it held.
      std::vector<uint8_t> buffer(static_cast<size_t>(w) * h * BytesOf(to), 0x5A);
      std::vector<uint8_t> source = image;
      uint8_t* out = buffer.data();
      ASSERT_EQ(0, iptRotate180(source.data(), w, h, mode, to, &out));
      EXPECT_EQ(Convert(half, mode, to), buffer);
      EXPECT_EQ(image, source);
    }
  }
}

}  // namespace
