// The general toolkit's block pool: where each request is carved from (the strict fit, the order of
// the blocks after a reset), what releases do, and that a failed allocation leaves the pool as it
// was and holds nothing.
#include <gtest/gtest.h>

#include <vector>

#include "IptPool.h"
#include "PixtrelTestUtil.h"

namespace {

// A pool that frees its blocks at the end of the test.
struct OwnedPool {
  iptPool pool;
  explicit OwnedPool(int32_t size) { iptPoolInit(&pool, size); }
  ~OwnedPool() { iptPoolFreeAll(&pool); }
  uint8_t* Alloc(int32_t n) { return static_cast<uint8_t*>(iptPoolAlloc(&pool, n)); }
  std::vector<iptPoolBlock*> Blocks() const {
    std::vector<iptPoolBlock*> blocks;
    for (iptPoolBlock* b = pool.first; b; b = b->next) blocks.push_back(b);
    return blocks;
  }
};

TEST(IptPool, InitTakesAPositiveSizeElseTheDefault) {
  iptPool pool;
  for (int32_t size : {0, -5}) {
    pool = {reinterpret_cast<iptPoolBlock*>(8), reinterpret_cast<iptPoolBlock*>(8), 7};
    EXPECT_EQ(&pool, iptPoolInit(&pool, size));
    EXPECT_EQ(26214400, pool.blockSize);
    EXPECT_EQ(nullptr, pool.first);
    EXPECT_EQ(nullptr, pool.last);
  }
  iptPoolInit(&pool, 100);
  EXPECT_EQ(100, pool.blockSize);
}

TEST(IptPool, ARequestMustEndStrictlyBelowTheCapacity) {
  OwnedPool p(100);
  uint8_t* first = p.Alloc(100);
  uint8_t* second = p.Alloc(100);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  auto blocks = p.Blocks();
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ(first, blocks[0]->data);
  EXPECT_EQ(second, blocks[1]->data);
  for (iptPoolBlock* b : blocks) {
    EXPECT_EQ(100, b->capacity);
    EXPECT_EQ(100, b->used);
    EXPECT_EQ(1, b->users);
  }
  // A full block takes nothing more, not even a single byte.
  p.Alloc(1);
  EXPECT_EQ(3u, p.Blocks().size());
  // 98 + 1 < 100 fits the last block; 99 + 1 does not.
  p.Alloc(97);
  EXPECT_EQ(3u, p.Blocks().size());
  EXPECT_EQ(98, p.pool.last->used);
  EXPECT_EQ(2, p.pool.last->users);
}

TEST(IptPool, ALargerRequestGetsABlockOfItsOwnSize) {
  OwnedPool p(100);
  uint8_t* big = p.Alloc(250);
  ASSERT_NE(nullptr, big);
  ASSERT_EQ(1u, p.Blocks().size());
  EXPECT_EQ(250, p.pool.first->capacity);
  EXPECT_EQ(250, p.pool.first->used);
  EXPECT_EQ(big, p.pool.first->data);
}

TEST(IptPool, ReleasingTheLastRecordRefillsTheBlockFromItsStart) {
  OwnedPool p(100);
  uint8_t* a = p.Alloc(30);
  uint8_t* b = p.Alloc(30);
  EXPECT_EQ(a + 30, b);
  iptPoolRelease(&p.pool, b + 5);  // any address inside the record
  EXPECT_EQ(1, p.pool.first->users);
  EXPECT_EQ(60, p.pool.first->used);
  iptPoolRelease(&p.pool, a);
  EXPECT_EQ(0, p.pool.first->users);
  EXPECT_EQ(0, p.pool.first->used);
  EXPECT_EQ(a, p.Alloc(50));
}

TEST(IptPool, AnAddressInNoBlockInUseChangesNothing) {
  OwnedPool p(100);
  uint8_t* a = p.Alloc(40);
  uint8_t outside = 0;
  iptPoolRelease(&p.pool, &outside);
  iptPoolRelease(&p.pool, a + 40);  // past the bytes handed out
  iptPoolRelease(&p.pool, nullptr);
  EXPECT_EQ(1, p.pool.first->users);
  EXPECT_EQ(40, p.pool.first->used);
  iptPoolRelease(&p.pool, a);
  iptPoolRelease(&p.pool, a);  // the block has no user left: nothing happens
  EXPECT_EQ(0, p.pool.first->users);
}

TEST(IptPool, AfterAResetTheLastBlockServesFirstThenTheFirstToTheSecondLast) {
  OwnedPool p(100);
  for (int i = 0; i < 3; ++i) p.Alloc(60);
  auto blocks = p.Blocks();
  ASSERT_EQ(3u, blocks.size());
  iptPoolReset(&p.pool);
  for (iptPoolBlock* b : blocks) {
    EXPECT_EQ(0, b->used);
    EXPECT_EQ(0, b->users);
    EXPECT_EQ(100, b->capacity);
  }
  EXPECT_EQ(blocks[2]->data, p.Alloc(90));
  EXPECT_EQ(blocks[0]->data, p.Alloc(90));
  EXPECT_EQ(blocks[1]->data, p.Alloc(90));
  EXPECT_EQ(blocks[2]->data + 90, p.Alloc(5));  // the last block first, while it has room
  EXPECT_EQ(blocks[0]->data + 90, p.Alloc(9));
  EXPECT_EQ(3u, p.Blocks().size());
}

TEST(IptPool, AddBlockAppendsAnEmptyBlock) {
  OwnedPool p(100);
  p.Alloc(10);
  ASSERT_EQ(0, iptPoolAddBlock(&p.pool, 500));
  auto blocks = p.Blocks();
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ(blocks[1], p.pool.last);
  EXPECT_EQ(500, blocks[1]->capacity);
  EXPECT_EQ(0, blocks[1]->used);
  EXPECT_EQ(0, blocks[1]->users);
  EXPECT_EQ(blocks[1]->data, p.Alloc(300));  // the last block is tried first
  EXPECT_EQ(ERR_LOWMEMORY, iptPoolAddBlock(&p.pool, -1));
}

TEST(IptPool, AFailedAllocationLeavesThePoolAsItWasAndHoldsNothing) {
  // The node is allocated first, then the data: fail either one.
  for (int failing : {1, 2}) {
    for (bool viaAddBlock : {false, true}) {
      ScopedAllocHooks hooks;
      iptPool pool;
      iptPoolInit(&pool, 100);
      ASSERT_NE(nullptr, iptPoolAlloc(&pool, 100));  // allocations 1 and 2
      const iptPool before = pool;
      const iptPoolBlock blockBefore = *pool.first;
      ScopedAllocHooks::counts().failOnly = failing + 2;
      if (viaAddBlock)
        EXPECT_EQ(ERR_LOWMEMORY, iptPoolAddBlock(&pool, 50));
      else
        EXPECT_EQ(nullptr, iptPoolAlloc(&pool, 50));
      EXPECT_EQ(before.first, pool.first);
      EXPECT_EQ(before.last, pool.last);
      EXPECT_EQ(nullptr, pool.first->next);
      EXPECT_EQ(blockBefore.used, pool.first->used);
      EXPECT_EQ(blockBefore.users, pool.first->users);
      iptPoolFreeAll(&pool);
      const auto& c = ScopedAllocHooks::counts();
      EXPECT_EQ(c.allocs - 1, c.frees) << "failing allocation " << failing;
    }
  }
}

}  // namespace
