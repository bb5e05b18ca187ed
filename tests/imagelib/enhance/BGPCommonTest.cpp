// The background module's common helpers: channel positions (one table with the JPEG codec),
// position tables, the two allocators and the table builders' log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "BGPCommon.h"
#include "BGPDetection.h"
#include "BGPInfoSettings.h"
#include "BgpTestUtil.h"
#include "JPGCommon.h"

namespace {

using bgp_test::LogOf;

TEST(BgpChannelSequence, PositionsOfEveryCode) {
  const int32_t expected[6][4] = {{0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3},
                                  {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0}};
  for (int32_t channels : {3, 4})
    for (int32_t code = 0; code <= 5; ++code) {
      int32_t pos[4] = {-7, -7, -7, -7};
      ASSERT_EQ(1, bgpGetRGBChannelSequence(channels, code, pos));
      EXPECT_EQ(std::vector<int32_t>(expected[code], expected[code] + 4), std::vector<int32_t>(pos, pos + 4))
          << channels << " channels, code " << code;
    }
  // Code 1 names no fourth byte: its fourth position is the R byte.
  int32_t pos[4] = {};
  ASSERT_EQ(1, bgpGetRGBChannelSequence(4, 1, pos));
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0}), std::vector<int32_t>(pos, pos + 4));
}

TEST(BgpChannelSequence, OneChannelSetsGrayOnly) {
  for (int32_t code = 0; code <= 5; ++code) {
    int32_t pos[4] = {-7, -7, -7, -7};
    ASSERT_EQ(1, bgpGetRGBChannelSequence(1, code, pos));
    EXPECT_EQ((std::vector<int32_t>{0, -7, -7, -7}), std::vector<int32_t>(pos, pos + 4)) << code;
  }
}

TEST(BgpChannelSequence, Refusals) {
  int32_t pos[4] = {-7, -7, -7, -7};
  const struct {
    int32_t channels, code;
    bool null;
  } cases[] = {{2, 1, false}, {0, 1, false}, {5, 1, false}, {3, 6, false}, {4, -1, false}, {3, 1, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(-2, bgpGetRGBChannelSequence(c.channels, c.code, c.null ? nullptr : pos))
        << c.channels << " channels, code " << c.code;
    EXPECT_EQ((std::vector<int32_t>{-7, -7, -7, -7}), std::vector<int32_t>(pos, pos + 4));
  }
}

// The codec reads the same table through its own function and codes.
TEST(BgpChannelSequence, SameTableAsTheCodec) {
  for (int32_t channels : {1, 3, 4})
    for (int32_t code = 0; code <= 5; ++code) {
      int32_t ours[4] = {-7, -7, -7, -7}, codec[4] = {-7, -7, -7, -7};
      ASSERT_EQ(1, bgpGetRGBChannelSequence(channels, code, ours));
      ASSERT_EQ(JPGMsg_Ok, jpgGetRGBChannelSequence(channels, code, codec));
      EXPECT_EQ(0, memcmp(ours, codec, sizeof ours)) << channels << " channels, code " << code;
    }
}

// A position table of count entries with 8 border entries on each side, filled with a canary.
struct PositionTable {
  explicit PositionTable(int count) : entries(static_cast<size_t>(count) + 16 + 2, -99) {}
  int32_t* first() { return entries.data() + 9; }  // one spare entry before the borders
  int32_t at(int i) { return first()[i]; }
  std::vector<int32_t> entries;
};

TEST(BgpGetPosition, ReductionFrom300To60Dpi) {
  PositionTable t(5000);
  ASSERT_EQ(1, bgpGetPosition(t.first(), 300, 60, 5000, 1000, 8, 12));
  EXPECT_EQ(0, t.at(0));
  EXPECT_EQ(999, t.at(4999));
  for (int i = 0; i < 5000; ++i) {
    ASSERT_GE(t.at(i), 0) << i;
    ASSERT_LE(t.at(i), 999) << i;
    // The step 819 (4096 x 60 / 300, truncated) from a half cell.
    const int64_t unclamped = (2048 + int64_t{819} * i) >> 12;
    ASSERT_EQ(unclamped > 999 ? 999 : unclamped, t.at(i)) << i;
  }
  for (int j = 1; j <= 8; ++j) {
    EXPECT_EQ(0, t.at(-j));
    EXPECT_EQ(999, t.at(4999 + j));
  }
  EXPECT_EQ(-99, t.at(-9)) << "nothing before the borders";
  EXPECT_EQ(-99, t.at(5008)) << "nothing after the borders";
}

TEST(BgpGetPosition, IdentityAndTheFixedPointPath) {
  PositionTable identity(7);
  ASSERT_EQ(1, bgpGetPosition(identity.first(), 200, 200, 7, 7, 8, 12));
  for (int i = -8; i < 15; ++i) EXPECT_EQ(i < 0 ? 0 : i > 6 ? 6 : i, identity.at(i)) << i;
  // Equal resolutions with more positions than cells: the fixed-point path, clamped.
  PositionTable longer(10);
  ASSERT_EQ(1, bgpGetPosition(longer.first(), 150, 150, 10, 6, 8, 12));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i < 6 ? i : 5, longer.at(i)) << i;
  // Enlargement: the accumulator starts half a unit in, the step is three cells.
  PositionTable larger(4);
  ASSERT_EQ(1, bgpGetPosition(larger.first(), 100, 300, 4, 12, 8, 12));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(3 * i, larger.at(i)) << i;
  // No border: nothing outside the regular entries.
  PositionTable bare(3);
  ASSERT_EQ(1, bgpGetPosition(bare.first(), 300, 100, 3, 1, 0, 12));
  EXPECT_EQ((std::vector<int32_t>{-99, 0, 0, 0, -99}),
            std::vector<int32_t>(bare.first() - 1, bare.first() + 4));
}

TEST(BgpGetPosition, Refusals) {
  const struct {
    int32_t from, to, count, limit, border, shift;
    bool null;
  } cases[] = {{0, 60, 5, 5, 8, 12, false},   {300, 0, 5, 5, 8, 12, false},   {300, 60, 0, 5, 8, 12, false},
               {300, 60, 5, 0, 8, 12, false}, {300, 60, 5, 5, -1, 12, false}, {300, 60, 5, 5, 8, -1, false},
               {300, 60, 5, 5, 8, 31, false}, {300, 60, 5, 5, 8, 12, true}};
  for (const auto& c : cases) {
    PositionTable t(5);
    EXPECT_EQ(-2,
              bgpGetPosition(c.null ? nullptr : t.first(), c.from, c.to, c.count, c.limit, c.border, c.shift))
        << c.from << " " << c.to << " " << c.count << " " << c.limit << " " << c.border << " " << c.shift;
    for (int32_t e : t.entries) ASSERT_EQ(-99, e);
  }
}

TEST(BgpGetPosition, LogLinesOfTheTableBuilders) {
  PositionTable t(4);
  int32_t pos[4];
  const auto calls = [&] {
    bgpGetPosition(t.first(), 300, 100, 4, 2, 8, 12);
    bgpGetRGBChannelSequence(3, 1, pos);
  };
  const std::string log = LogOf(6, calls);
  for (const char* line :
       {"] bgpGetPosition In\n", "] bgpGetPosition Out\n", "] bgpGetRGBChannelSequence In\n",
        "] bgpGetRGBChannelSequence Out\n", "[BGPCommon.cpp:"})
    EXPECT_NE(std::string::npos, log.find(line)) << line;
  EXPECT_EQ(std::string::npos, LogOf(5, calls).find("bgpGetPosition")) << "the builders log at level 6";
  // A refusal: its error line, and the Out line all the same.
  const std::string refused = LogOf(0x80000001u, [&] { bgpGetPosition(nullptr, 300, 100, 4, 2, 8, 12); });
  EXPECT_NE(std::string::npos, refused.find("] bgpGetPosition Error!! Wrong parameters.\n"));
  EXPECT_NE(std::string::npos, refused.find("] bgpGetPosition Out\n"));
}

TEST(BgpAllocators, OutputFromTheHostWorkFromTheHeap) {
  ScopedAllocHooks hooks;
  void* output = bgpAllocMemory(nullptr, 100);
  ASSERT_NE(nullptr, output);
  EXPECT_EQ(1, hooks.counts().allocs);
  EXPECT_EQ(0, hooks.counts().sysAllocs);
  FreeMemory(output);
  void* work = bgpSysAllocMemory(nullptr, 100);
  ASSERT_NE(nullptr, work);
  EXPECT_EQ(1, hooks.counts().allocs);
  EXPECT_EQ(1, hooks.counts().sysAllocs);
  SysFreeMemory(work);
  // Beyond the allocators' 32 bits: missing memory, without asking either.
  EXPECT_EQ(nullptr, bgpAllocMemory(nullptr, uint64_t{1} << 32));
  EXPECT_EQ(nullptr, bgpSysAllocMemory(nullptr, uint64_t{1} << 32));
  EXPECT_EQ(1, hooks.counts().allocs);
  EXPECT_EQ(1, hooks.counts().sysAllocs);
}

// Work memory for a page larger than the allocator's 32-bit size is missing memory: the step
// returns -3 before it reads or writes a byte (the buffers here hold a few bytes only).
TEST(BgpWorkMemory, BeyondTheAllocatorsSizeIsMissingMemory) {
  constexpr int32_t kHuge = 70000;  // 70000 x 70000 bytes exceed 32 bits
  constexpr int32_t kWide = INT32_MAX;
  std::vector<uint8_t> bytes(64, 0x5A);
  uint8_t* b = bytes.data();
  uint8_t* planes[3] = {b, b, b};
  const uint8_t* constPlanes[3] = {b, b, b};
  const BgpCoiWindow window{3, {0, 0, 0, 0}, {255, 255, 255, 0}, {255, 255, 255, 0}, 0, {-1, -1}, {}, {}, {}};
  int32_t count = 77;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"erosion", [&] { return bgpPatternErosion(b, b, kHuge, kHuge, kHuge, kHuge, 0, 255, 2); }},
      {"dilation", [&] { return bgpMaskDilation(b, kWide, 3, kWide, 0); }},
      {"marking",
       [&] {
         return bgpMarkTargetColor(1, constPlanes, b, b, 255, &window, 254, kHuge, kHuge, kHuge, kHuge, kHuge,
                                   1, &count);
       }},
      {"growing", [&] { return bgpDilateTargetColor(b, b, 1, 2, kWide, 1, kWide, kWide, &count); }},
      {"scaling",
       [&] {
         return bgpScaleRGB(b, b, 8, 3, 1, kWide, kWide, kWide, 300, 300, 3, 1, kWide, kWide, kWide, 300, 1);
       }},
      {"detection copies",
       [&] {
         return bgpScaleToRGBLCC(b, b, planes, planes, b, &count, 8, 3, 1, kWide, kWide, kWide, 300, 300,
                                 kWide, kWide, kWide, 300, kWide, kWide, kWide, kWide, 300, 0, 0, 2, 1, 80);
       }},
  };
  for (const auto& call : calls) {
    ScopedAllocHooks hooks(false);
    count = 77;
    EXPECT_EQ(-3, call.second()) << call.first;
    EXPECT_EQ(0, hooks.counts().sysAllocs) << call.first;
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == 0x5A; })) << call.first;
  }
  int32_t found = 0, peaks = 0, joinedCount = 0, position = 0, low = 0, high = 0;
  const int32_t histogram[4] = {};
  ScopedAllocHooks hooks(false);
  EXPECT_EQ(-3,
            bgpGetCOIInfo(histogram, kWide, 1, 1, 1, 15, 0, 0, 0, nullptr, nullptr, &found, &peaks,
                          &joinedCount, &position, &low, &high, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, hooks.counts().sysAllocs);
}

}  // namespace
