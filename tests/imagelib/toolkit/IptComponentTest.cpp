// The general toolkit's seed-fill components: exact fill orders on small shapes, the `which` flags
// and the selector, the queue, removal, reuse of the set, and failures of the pools that keep the
// components completed before them and leak nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IptComponent.h"
#include "IptRegionTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

std::string Text(const iptComponent* c) { return PointsText(c->points, c->count); }

// The order of the list is kept, so comparing two such vectors checks the order in which
// components were found as well as the points inside each one.
std::vector<std::string> Texts(const std::vector<iptComponent*>& list) {
  std::vector<std::string> texts;
  for (const iptComponent* c : list) texts.push_back(Text(c));
  return texts;
}

TEST(IptComponents, ShapesFillInTheirExactOrder) {
  struct Case {
    const char* name;
    ByteMask mask;
    // In the cases below, bit 1 of `which` asks for the foreground and bit 2 for the background,
    // so 3 gives both and 0 neither. A cell is foreground when its byte matches the selector: with
    // selector 0 the bytes 0, 5, 0 give two foreground cells around one background cell.
    uint8_t selector, which;
    std::vector<std::string> foreground, background;
  };
  // The lists fix the fill as breadth-first. In the 3 x 3 block the seed (0, 0) queues (0, 1), (1,
  // 1) and (1, 0); then (0, 1) adds (0, 2) and (1, 2), and (1, 1) adds what is left of column 2.
  // Foreground also joins over corners, so the diagonal pair is one component, while background
  // joins over edges alone, so the two zeros beside that pair stay apart.
  const Case cases[] = {
      {"2 x 2 block", MaskOf({"##", "##"}), 1, 1, {"(0, 0) (0, 1) (1, 1) (1, 0)"}, {}},
      {"3 x 3 block",
       MaskOf({"###", "###", "###"}),
       1,
       1,
       {"(0, 0) (0, 1) (1, 1) (1, 0) (0, 2) (1, 2) (2, 0) (2, 2) (2, 1)"},
       {}},
      {"diagonal pair", MaskOf({"#.", ".#"}), 1, 3, {"(0, 0) (1, 1)"}, {"(1, 0)", "(0, 1)"}},
      {"plus",
       MaskOf({".#.", "#.#", ".#."}),
       1,
       3,
       {"(1, 0) (0, 1) (2, 1) (1, 2)"},
       {"(0, 0)", "(2, 0)", "(1, 1)", "(0, 2)", "(2, 2)"}},
      {"column of zeros", ByteMask{1, 3, {0, 0, 0}}, 1, 2, {}, {"(0, 0) (0, 1) (0, 2)"}},
      {"row of zeros", ByteMask{3, 1, {0, 0, 0}}, 1, 2, {}, {"(0, 0) (1, 0) (2, 0)"}},
      {"nothing asked", MaskOf({"#.", ".#"}), 1, 0, {}, {}},
      {"selector 0: the zero bytes", ByteMask{3, 1, {0, 5, 0}}, 0, 3, {"(0, 0)", "(2, 0)"}, {"(1, 0)"}},
      {"background only", MaskOf({"#.#", "#.#"}), 1, 2, {}, {"(1, 0) (1, 1)"}},
  };
  for (const Case& c : cases) {
    OwnedComponentSet s;
    ASSERT_EQ(0, s.Extract(c.mask, c.which, c.selector)) << c.name;
    EXPECT_EQ(c.foreground, Texts(s.Foreground())) << c.name;
    EXPECT_EQ(c.background, Texts(s.Background())) << c.name;
    EXPECT_EQ(static_cast<int32_t>(c.foreground.size()), s.set.foregroundCount) << c.name;
    EXPECT_EQ(static_cast<int32_t>(c.background.size()), s.set.backgroundCount) << c.name;
    int32_t total = 0;
    for (const iptComponent* f : s.Foreground()) {
      EXPECT_EQ(kIptComponentForeground, f->kind);
      total += f->count;
    }
    for (const iptComponent* b : s.Background()) {
      EXPECT_EQ(kIptComponentBackground, b->kind);
      total += b->count;
    }
    // The set's total covers both kinds, so the sum runs over the two lists together.
    EXPECT_EQ(total, s.set.total) << c.name;
  }
}

TEST(IptComponents, EveryCellLandsInExactlyOneComponent) {
  PageRandom rnd(208);
  for (int i = 0; i < 40; ++i) {
    const ByteMask m = RandomMask(1 + rnd.Below(30), 1 + rnd.Below(30), 10 + rnd.Below(81), rnd);
    OwnedComponentSet s;
    ASSERT_EQ(0, s.Extract(m, 3));
    // One counter for each cell: a cell that no component holds would stay 0, and one held twice
    // would reach 2, so the comparison with all ones below catches both.
    std::vector<int> seen(m.bytes.size(), 0);
    for (const auto& list : {s.Foreground(), s.Background()})
      for (const iptComponent* c : list)
        for (int32_t k = 0; k < c->count; ++k) {
          const iptPoint p = c->points[k];
          const size_t at = static_cast<size_t>(p.y) * m.width + p.x;
          ++seen[at];
          EXPECT_EQ(c->kind == kIptComponentForeground, m.bytes[at] == 1);
        }
    EXPECT_EQ(std::vector<int>(m.bytes.size(), 1), seen);
    // Both kinds were asked for, so the point total has to be the whole area of the mask.
    EXPECT_EQ(m.width * m.height, s.set.total);
  }
}

TEST(IptComponents, TheSeedQueueIsFirstInFirstOut) {
  OwnedComponentSet s;
  iptSeedEntry* head = nullptr;
  iptSeedEntry* tail = nullptr;
  uint8_t cells[3];
  // The queue itself is just the caller's head and tail; its entries come from the set's pool.
  // Distinct x, y and cell address for each push let the pops below show any swap of order or of
  // fields.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(0, iptSeedQueuePush(k, 10 + k, &cells[k], &head, &tail, &s.set));
  for (int k = 0; k < 3; ++k) {
    int32_t x = -1, y = -1;
    uint8_t* cell = nullptr;
    ASSERT_NE(nullptr, iptSeedQueuePop(&x, &y, &cell, &head, &tail, &s.set));
    EXPECT_EQ(k, x);
    EXPECT_EQ(10 + k, y);
    EXPECT_EQ(&cells[k], cell);
  }
  EXPECT_EQ(nullptr, head);
  EXPECT_EQ(nullptr, tail);
  int32_t x, y;
  uint8_t* cell;
  // Popping an empty queue is allowed and reports it by returning null, which is how a fill can
  // tell that it is finished.
  EXPECT_EQ(nullptr, iptSeedQueuePop(&x, &y, &cell, &head, &tail, &s.set));
  // Every entry went back: the block is refilled from its start.
  EXPECT_EQ(0, s.set.queuePool.first->users);
  EXPECT_EQ(0, s.set.queuePool.first->used);
}

TEST(IptComponents, RemovingAComponentRelinksItsList) {
  OwnedComponentSet s;
  // Each cell of this row is a component of its own: three foreground ones at x = 0, 2, 4 and two
  // background ones at x = 1, 3.
  ASSERT_EQ(0, s.Extract(MaskOf({"#.#.#"}), 3));
  auto foreground = s.Foreground();
  ASSERT_EQ(3u, foreground.size());
  // The middle record is neither first nor last, so both neighbours have to be joined: the forward
  // order is checked by the list, the backward link by the `prev` of the former third record.
  EXPECT_EQ(0, iptComponentRemove(foreground[1], &s.set));
  EXPECT_EQ(std::vector<iptComponent*>({foreground[0], foreground[2]}), s.Foreground());
  EXPECT_EQ(foreground[0], foreground[2]->prev);
  EXPECT_EQ(2, s.set.foregroundCount);
  auto background = s.Background();
  ASSERT_EQ(2u, background.size());
  // Taking the last record first leaves a single one that is both ends of the list, so removing
  // that one must clear the first and the last pointer together.
  EXPECT_EQ(0, iptComponentRemove(background[1], &s.set));
  EXPECT_EQ(0, iptComponentRemove(background[0], &s.set));
  EXPECT_EQ(0, s.set.backgroundCount);
  EXPECT_EQ(nullptr, s.set.backgroundFirst);
  EXPECT_EQ(nullptr, s.set.backgroundLast);
}

TEST(IptComponents, ASmallerMaskReusesMapAndStore) {
  ScopedAllocHooks hooks;
  {
    iptComponentSet set;
    ASSERT_EQ(0, iptComponentSetInit(&set, 8, 8));
    EXPECT_EQ(64, set.capacity);
    // An 8 x 8 set makes two allocations, in this order: room for 64 points, then a map of one
    // byte a cell.
    EXPECT_EQ(std::vector<size_t>({64 * sizeof(iptPoint), 64}), ScopedAllocHooks::counts().allocSizes);
    const ByteMask big = Checkerboard(8, 8), small = MaskOf({"##.", "..#"});
    ASSERT_EQ(0, iptExtractComponents(big.bytes.data(), 8, 8, 1, 3, &set));
    // Taken after the first extraction, so that the blocks the pools fetched are included; the
    // second extraction must then get by with what the set already holds.
    const int allocs = ScopedAllocHooks::counts().allocs;
    ASSERT_EQ(0, iptExtractComponents(small.bytes.data(), 3, 2, 1, 3, &set));
    EXPECT_EQ(allocs, ScopedAllocHooks::counts().allocs);
    // The cells (0, 0), (1, 0) and (2, 1) hang together over a corner and make one foreground
    // component; the zeros at (2, 0) and (0, 1) (1, 1) share no edge and make two.
    EXPECT_EQ(1, set.foregroundCount);
    EXPECT_EQ(2, set.backgroundCount);
    // The map keeps the width it was allocated with, not the 3 of the smaller mask.
    EXPECT_EQ(8, set.mapWidth);
    iptComponentSetFree(&set);
    EXPECT_EQ(nullptr, set.map);
  }
  // Read outside the inner block but within the hooks' lifetime, so that every free of the set has
  // been counted.
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

// The sizes of the allocations of an extraction into a fresh set with the given pool blocks.
std::vector<size_t> AllocationSizes(const ByteMask& m, uint8_t which, int32_t recordBlock,
                                    int32_t queueBlock) {
  ScopedAllocHooks hooks;
  OwnedComponentSet s;
  // The block sizes have to be set before the extraction, since they decide when the pools need
  // another block and so the number of each allocation.
  s.set.recordPool.blockSize = recordBlock;
  s.set.queuePool.blockSize = queueBlock;
  EXPECT_EQ(0, s.Extract(m, which));
  return ScopedAllocHooks::counts().allocSizes;
}

// The number (from 1) of the first allocation of the given size after the first one of the size
// `after`; 0 when there is none.
int AllocationAfter(const std::vector<size_t>& sizes, size_t after, size_t size) {
  // Example: with sizes {8, 50, 8, 50}, after = 50 and size = 50, the search stops at index 1,
  // goes on from index 2 and returns 4, the number counted from 1 that `failOnly` takes.
  size_t k = 0;
  while (k < sizes.size() && sizes[k] != after) ++k;
  // The extra step passes over the entry just found, so asking for the same size twice finds the
  // second block. When `after` does not occur, k is already past the end and the result is 0.
  for (++k; k < sizes.size(); ++k)
    if (sizes[k] == size) return static_cast<int>(k) + 1;
  return 0;
}

TEST(IptComponents, PoolFailuresKeepTheCompletedComponentsAndLeakNothing) {
  // Record blocks of one record and queue blocks of two entries (a request must end strictly below
  // the capacity), so that new blocks are needed between the fills and inside the second one; their
  // sizes differ from every other allocation's. The mask: a lone cell, then a block of six cells.
  const ByteMask m = MaskOf({"#...", "..##", "..##", "..##"});
  // Traced with the rule above: one record ends below 2 * size - 1 but two would end past it; two
  // queue entries end at 2 * size, below the capacity, while a third would end exactly at 3 * size
  // and is refused.
  const int32_t recordBlock = 2 * sizeof(iptComponent) - 1, queueBlock = 3 * sizeof(iptSeedEntry);
  // A run without failures yields the numbers of the allocations to fail. They hold for the runs
  // below because mask, flags and block sizes are the same.
  const std::vector<size_t> sizes = AllocationSizes(m, 1, recordBlock, queueBlock);
  const int secondRecord = AllocationAfter(sizes, recordBlock, recordBlock);
  const int queueInSecondFill = AllocationAfter(sizes, recordBlock, queueBlock);
  ASSERT_GT(secondRecord, 0);
  ASSERT_GT(queueInSecondFill, 0);
  struct Case {
    const char* name;
    int failing;
  };
  // Each block's node is allocated just before it.
  const Case cases[] = {{"second record's node", secondRecord - 1},
                        {"second record's block", secondRecord},
                        {"a queue entry's node in the second fill", queueInSecondFill - 1},
                        {"a queue entry's block in the second fill", queueInSecondFill}};
  for (const Case& c : cases) {
    ScopedAllocHooks hooks;
    {
      OwnedComponentSet s;
      s.set.recordPool.blockSize = recordBlock;
      s.set.queuePool.blockSize = queueBlock;
      ScopedAllocHooks::counts().failOnly = c.failing;
      EXPECT_EQ(ERR_LOWMEMORY, s.Extract(m, 1)) << c.name;
      EXPECT_EQ(std::vector<std::string>({"(0, 0)"}), Texts(s.Foreground())) << c.name;
      // Points the broken second fill had already collected must not be counted in the total.
      EXPECT_EQ(1, s.set.total) << c.name;
    }
    // The refused allocation is counted in `allocs` but gave no memory to free, hence the one
    // less.
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees) << c.name;
  }
}

TEST(IptComponents, StoreOrMapFailureLeavesAnEmptySet) {
  for (int failing : {1, 2}) {
    ScopedAllocHooks hooks;
    {
      OwnedComponentSet s;
      ScopedAllocHooks::counts().failOnly = failing;
      EXPECT_EQ(ERR_LOWMEMORY, s.Extract(MaskOf({"#."}), 3));
      // Whichever of the two allocations fails, the other must not survive it, and the sizes go
      // back to 0; a capacity left over without its memory would make the next extraction skip the
      // allocation.
      EXPECT_EQ(nullptr, s.set.points);
      EXPECT_EQ(nullptr, s.set.map);
      EXPECT_EQ(0, s.set.capacity);
      EXPECT_EQ(0, s.set.mapWidth);
      EXPECT_EQ(0, s.set.mapHeight);
      ScopedAllocHooks::counts().failOnly = 0;
      ASSERT_EQ(0, s.Extract(MaskOf({"#."}), 3));
      EXPECT_EQ(1, s.set.foregroundCount);
    }
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
  }
  ScopedAllocHooks hooks;
  iptComponentSet set;
  ScopedAllocHooks::counts().failOnly = 2;
  // No call to free follows, so init itself has to release the point store it got before the map
  // was refused.
  EXPECT_EQ(ERR_LOWMEMORY, iptComponentSetInit(&set, 4, 4));
  EXPECT_EQ(nullptr, set.points);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
}

}  // namespace
