// RemoveSpeckles: small drawn pages with their expected output, random pages against the count by
// definition, the output blocks it fills, grows or allocates, and memory that runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BWPages.h"
#include "Despeckle.h"
#include "DespeckleTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

// A page drawn as text rows: '#' black, anything else white.
BWPage FromArt(const std::vector<std::string>& rows) {
  BWPage p(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) p.Set(int(x), int(y), rows[y][x] != '#');
  return p;
}

struct Cleaned {
  int32_t code = 1;
  std::vector<uint8_t> bytes;
};

// RemoveSpeckles into a new block, whose bytes are kept.
Cleaned Clean(const std::vector<uint8_t>& source, int32_t width, int32_t height, int radius, int limit,
              int32_t complement) {
  Cleaned c;
  uint8_t* out = nullptr;
  c.code = RemoveSpeckles(source.data(), &out, uint32_t(width), uint32_t(height), uint8_t(radius),
                          uint8_t(limit), 'b', complement);
  if (out) c.bytes.assign(out, out + PackedSize(width, height));
  FreeMemory(out);
  return c;
}

struct ArtCase {
  const char* what;
  int radius, limit;
  int32_t complement;
  std::vector<std::string> in, out;
};

TEST(RemoveSpeckles, DrawnPages) {
  const ArtCase cases[] = {
      {"radius 0, limit 0: nothing changes",
       0,
       0,
       1,
       {"#..#.", ".##..", "#...#"},
       {"#..#.", ".##..", "#...#"}},
      {"radius 0, limit 1: every black pixel turns white",
       0,
       1,
       1,
       {"#..#.", ".##..", "#...#"},
       {".....", ".....", "....."}},
      {"radius 1, limit 2: a lone pixel and a pair go, a 2 x 2 block stays",
       1,
       2,
       1,
       {"............", "..#....##...", "............", "............", ".......##...", ".......##...",
        "............"},
       {"............", "............", "............", "............", ".......##...", ".......##...",
        "............"}},
      {"radius 1, limit 2: a pixel with three more in its window stays, they go",
       1,
       2,
       1,
       {".....", ".#.#.", "..#..", ".#...", "....."},
       {".....", ".....", "..#..", ".....", "....."}},
      {"complement clear: a white page with one black pixel",
       1,
       2,
       0,
       {".......", ".......", "...#...", ".......", "......."},
       {"#######", "#######", "###.###", "#######", "#######"}},
      {"13 pixels wide: two bytes a row, the low 3 bits clear",
       1,
       1,
       1,
       {"#...........#", ".....##......", "#...........#"},
       {".............", ".....##......", "............."}},
      {"radius 3 on 4 x 4: the window is the whole page, 5 black pixels at limit 5",
       3,
       5,
       1,
       {"#..#", "....", ".#..", "#..#"},
       {"....", "....", "....", "...."}},
      {"radius 3 on 4 x 4: the same 5 black pixels at limit 4",
       3,
       4,
       1,
       {"#..#", "....", ".#..", "#..#"},
       {"#..#", "....", ".#..", "#..#"}},
      {"radius 2 at the corner: the clipped window counts 3 of a 3-pixel L",
       2,
       3,
       1,
       {"##......", "#.......", "........", ".......#"},
       {"........", "........", "........", "........"}},
  };
  uint32_t seed = 1;
  for (const ArtCase& k : cases) {
    SCOPED_TRACE(k.what);
    const BWPage page = FromArt(k.in);
    // The unused low bits of each row's last byte are garbage: they must not be read.
    const std::vector<uint8_t> source = WithGarbagePadding(page, (page.width + 7) / 8, seed++).bits;
    const Cleaned c = Clean(source, page.width, page.height, k.radius, k.limit, k.complement);
    EXPECT_EQ(0, c.code);
    EXPECT_EQ(PackedWithZeroPadding(FromArt(k.out)), c.bytes);
    EXPECT_EQ(DespeckledByDefinition(page, k.radius, k.limit, k.complement & 1), c.bytes);
  }
}

// Pages of 5 to 50 % black, widths 1 to 70, heights 1 to 40, radii 0 to 5 with every limit up
// to the window's size, both polarities; and a few wide windows and long gaps.
TEST(RemoveSpeckles, RandomPagesAgainstTheCountByDefinition) {
  PageRng rng(2024);
  struct Shape {
    int w, h, radius, limit, density;
    int32_t complement;
  };
  std::vector<Shape> shapes;
  for (int i = 0; i < 300; ++i) {
    const int r = rng.Below(6), window = (2 * r + 1) * (2 * r + 1);
    shapes.push_back({1 + rng.Below(70), 1 + rng.Below(40), r, rng.Below(window + 1), 5 + rng.Below(46),
                      int32_t(rng.Below(2)) | int32_t(rng.Next() & ~1u)});
  }
  shapes.push_back({300, 30, 40, 200, 3, 1});
  shapes.push_back({257, 9, 255, 255, 20, 0});
  shapes.push_back({129, 70, 8, 60, 10, 1});
  shapes.push_back({64, 3, 0, 0, 50, 0});
  for (const Shape& s : shapes) {
    SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h << " r " << s.radius << " T " << s.limit
                                      << " black " << s.density << "% complement " << s.complement);
    const BWPage page =
        WithGarbagePadding(NoiseBWPage(s.w, s.h, rng.Next(), s.density), (s.w + 7) / 8, rng.Next());
    const std::vector<uint8_t> before = page.bits;
    const Cleaned c = Clean(page.bits, s.w, s.h, s.radius, s.limit, s.complement);
    ASSERT_EQ(0, c.code);
    ASSERT_EQ(DespeckledByDefinition(page, s.radius, s.limit, s.complement & 1), c.bytes);
    ASSERT_EQ(before, page.bits) << "the source is only written when it is the output";
  }
}

// A page with specks that radius 1 and limit 2 remove, and what that leaves.
struct SmallPage {
  BWPage page = NoiseBWPage(61, 17, 77, 12);
  std::vector<uint8_t> expected = DespeckledByDefinition(page, 1, 2, true);
};

enum class Block { kNull, kSource, kSmaller, kLarger };

struct BlockCase {
  const char* what;
  Block block;
  int allocs, reallocs;  // host allocations and growths the call makes
};

const BlockCase kBlockCases[] = {
    {"null: a new block", Block::kNull, 3, 0},
    {"the source: in place", Block::kSource, 2, 0},
    {"a smaller library block: grown", Block::kSmaller, 2, 1},
    {"a larger library block: reused", Block::kLarger, 2, 0},
};

// The output block as the case gives it (library blocks come from AllocMemory, through the hooks).
uint8_t* OutputFor(Block block, std::vector<uint8_t>& source) {
  switch (block) {
    case Block::kSource:
      return source.data();
    case Block::kSmaller:
      return static_cast<uint8_t*>(AllocMemory(nullptr, 5, 0));
    case Block::kLarger: {
      uint8_t* b = static_cast<uint8_t*>(AllocMemory(nullptr, 4096, 0));
      memset(b, 0xEE, 4096);
      return b;
    }
    default:
      return nullptr;
  }
}

// The small page's call in one case: a copy of the page as the source, the hooks, and the output
// pointer as the case gives it; the counts start after the output block was made.
struct BlockCall {
  SmallPage p;
  std::vector<uint8_t> source = p.page.bits;
  ScopedAllocHooks hooks;
  uint8_t* given;
  uint8_t* out;
  explicit BlockCall(Block block) : given(OutputFor(block, source)), out(given) {
    ScopedAllocHooks::counts() = ScopedAllocHooks::Counts();
  }
  int32_t Run(int32_t complement) {
    return RemoveSpeckles(source.data(), &out, 61, 17, 1, 2, 'b', complement);
  }
};

TEST(RemoveSpeckles, OutputBlocks) {
  for (const BlockCase& k : kBlockCases) {
    SCOPED_TRACE(k.what);
    BlockCall call(k.block);
    const ScopedAllocHooks::Counts& c = ScopedAllocHooks::counts();
    ASSERT_EQ(0, call.Run(1));
    ASSERT_NE(nullptr, call.out);
    EXPECT_EQ(call.p.expected, std::vector<uint8_t>(call.out, call.out + call.p.expected.size()));
    EXPECT_EQ(k.allocs, c.allocs);
    EXPECT_EQ(k.reallocs, c.reallocs);
    EXPECT_EQ(2, c.frees) << "both planes go back";
    EXPECT_EQ(1, c.sysAllocs) << "the column counts";
    EXPECT_EQ(1, c.sysFrees);
    if (k.block == Block::kSource || k.block == Block::kLarger) {
      EXPECT_EQ(call.given, call.out);
    }
    if (k.block == Block::kLarger) {
      EXPECT_EQ(0xEE, call.out[call.p.expected.size()]) << "only the output's bytes are cleared";
    }
    EXPECT_EQ(k.block == Block::kSource ? call.p.expected : call.p.page.bits, call.source);
    if (k.block != Block::kSource) FreeMemory(call.out);
  }
}

// Each allocation in turn fails: -2, the planes released (LeakSanitizer watches), the output
// pointer as it was and the source untouched.
TEST(RemoveSpeckles, EveryAllocationFailureGivesMinus2) {
  for (const BlockCase& k : kBlockCases) {
    for (int n = 1; n <= k.allocs + k.reallocs + 1; ++n) {
      SCOPED_TRACE(::testing::Message() << k.what << ", failing allocation " << n);
      BlockCall call(k.block);
      ScopedAllocHooks::Counts& c = ScopedAllocHooks::counts();
      // The planes are host allocations 1 and 2, the column counts the one SysAllocMemory call,
      // and the output the third host allocation or the growth.
      if (n <= 2)
        c.failOnly = n;
      else if (n == 3)
        c.sysFailOnly = 1;
      else if (k.block == Block::kNull)
        c.failOnly = 3;
      else
        c.failReallocAt = 1;
      EXPECT_EQ(-2, call.Run(0));
      EXPECT_EQ(call.given, call.out);
      EXPECT_EQ(call.p.page.bits, call.source) << "not complemented, not written";
      const bool hostAllocationFailed = n <= 2 || (n == 4 && k.block == Block::kNull);
      EXPECT_EQ(c.allocs - (hostAllocationFailed ? 1 : 0), c.frees);
      EXPECT_EQ(c.sysAllocs - (n == 3 ? 1 : 0), c.sysFrees);
      if (k.block == Block::kSmaller || k.block == Block::kLarger) FreeMemory(call.out);
    }
  }
}

TEST(RemoveSpeckles, RefusalsBeforeAnythingIsAllocated) {
  SmallPage p;
  std::vector<uint8_t> source = p.page.bits;
  struct Case {
    const char* what;
    char mode;
    uint32_t width, height;
    int32_t code;
  };
  const Case cases[] = {
      {"mode x", 'x', 61, 17, -4},
      {"mode B", 'B', 61, 17, -4},
      {"planes beyond 32 bits", 'b', 70000, 70000, -2},
      {"a negative width", 'b', 0xFFFFFFFFu, 2, -2},
      {"a negative height", 'b', 3, 0xFFFFFFF0u, -2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ScopedAllocHooks hooks;
    uint8_t* out = nullptr;
    EXPECT_EQ(k.code, RemoveSpeckles(source.data(), &out, k.width, k.height, 1, 2, k.mode, 0));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, hooks.counts().allocs);
    EXPECT_EQ(0, hooks.counts().sysAllocs);
    EXPECT_EQ(p.page.bits, source);
  }
}

TEST(RemoveSpeckles, EmptyPagesCountNothing) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{0, 9}, {5, 0}, {0xFFFFFFFFu, 0}, {0, 0xFFFFFFFFu}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.first << " x " << size.second);
    ScopedAllocHooks hooks;
    const uint8_t source[1] = {0};
    uint8_t* out = nullptr;
    EXPECT_EQ(0, RemoveSpeckles(source, &out, size.first, size.second, 3, 9, 'b', 0));
    EXPECT_NE(nullptr, out) << "an empty block";
    EXPECT_EQ((std::vector<size_t>{0, 0, 0}), hooks.counts().allocSizes) << "two empty planes and the output";
    EXPECT_EQ(0, hooks.counts().sysAllocs) << "no column counts";
    FreeMemory(out);
  }
}

}  // namespace
