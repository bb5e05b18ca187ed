// The toolkit's tagged pools: chains per thread and tag, growth in place and by moving, the
// free calls by block, tag, thread and pool, and the release at TerminateLib. Blocks go through
// host allocation hooks that keep the set of live blocks, so every test sees exactly what is
// still allocated; the thread cases start real threads.
#include <gtest/gtest.h>
#include <malloc.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Interface.h"
#include "Public.h"
#include "TovilogDebug.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Host hooks, safe across threads, that track every live block and can fail one growth.
class LiveBlocks {
 public:
  LiveBlocks() {
    std::lock_guard<std::mutex> g(Lock());
    Live().clear();
    FailGrowth() = false;
    SetAllocFunctions(&Alloc, &Free, &Realloc, &Usable);
  }
  ~LiveBlocks() {
    toviPoolFreeAll();
    SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  }
  LiveBlocks(const LiveBlocks&) = delete;
  LiveBlocks& operator=(const LiveBlocks&) = delete;

  static std::set<void*> Snapshot() {
    std::lock_guard<std::mutex> g(Lock());
    return Live();
  }
  static size_t Count() { return Snapshot().size(); }
  static bool IsLive(void* block) { return Snapshot().count(block) == 1; }
  static void FailNextGrowth() {
    std::lock_guard<std::mutex> g(Lock());
    FailGrowth() = true;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::set<void*>& Live() {
    static std::set<void*> live;
    return live;
  }
  static bool& FailGrowth() {
    static bool fail = false;
    return fail;
  }
  static void* Alloc(size_t size) {
    void* p = malloc(size);
    std::lock_guard<std::mutex> g(Lock());
    Live().insert(p);
    return p;
  }
  static void Free(void* p) {
    {
      std::lock_guard<std::mutex> g(Lock());
      EXPECT_EQ(1u, Live().erase(p)) << "freed a block that is not live";
    }
    free(p);
  }
  static void* Realloc(void* p, size_t size) {
    std::lock_guard<std::mutex> g(Lock());
    if (FailGrowth()) {
      FailGrowth() = false;
      return nullptr;
    }
    void* q = realloc(p, size);
    if (q) {
      Live().erase(p);
      Live().insert(q);
    }
    return q;
  }
  static size_t Usable(void* p) { return malloc_usable_size(p); }
};

// The block behind a caller's pointer: the pool's link word comes first.
void* BlockOf(void* p) { return static_cast<char*>(p) - sizeof(void*); }

const ToviTag kTagA = 0x1000;
const ToviTag kTagB = 0x2000;

void* Alloc(int32_t pool, uint32_t size, ToviTag tag, uint16_t flags = 0) {
  return toviPoolAlloc(pool, nullptr, size, flags, tag);
}

TEST(ToviPool, BlocksCarryOneLinkWordAndFreeByTag) {
  LiveBlocks live;
  uint8_t* a = static_cast<uint8_t*>(Alloc(0, 40, kTagA, kPXAllocZero));
  uint8_t* b = static_cast<uint8_t*>(Alloc(0, 40, kTagA));
  void* c = Alloc(0, 40, kTagB);
  ASSERT_TRUE(a && b && c);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(0, a[i]);
  memset(b, 0x5A, 40);
  EXPECT_EQ(3u, LiveBlocks::Count());
  EXPECT_TRUE(LiveBlocks::IsLive(BlockOf(a)));
  EXPECT_GE(malloc_usable_size(BlockOf(a)), 40 + sizeof(void*));

  EXPECT_EQ(0, toviPoolFreeTag(0, kTagA));
  EXPECT_EQ((std::set<void*>{BlockOf(c)}), LiveBlocks::Snapshot());
  EXPECT_EQ(0, toviPoolFreeTag(0, kTagA)) << "a tag already freed frees nothing";
  EXPECT_EQ(0, toviPoolFreeTag(1, kTagB)) << "pools are separate";
  EXPECT_EQ(1u, LiveBlocks::Count());
  EXPECT_EQ(0, toviPoolFreeTag(0, kTagB));
  EXPECT_EQ(0u, LiveBlocks::Count());
  EXPECT_EQ(-4, toviPoolFreeTag(3, kTagB));
  EXPECT_EQ(nullptr, Alloc(3, 8, kTagA));
  EXPECT_EQ(nullptr, Alloc(-1, 8, kTagA));
}

TEST(ToviPool, GrowingInPlaceReturnsTheSamePointer) {
  LiveBlocks live;
  void* head = Alloc(1, 16, kTagA);
  uint8_t* p = static_cast<uint8_t*>(Alloc(1, 200, kTagA));
  ASSERT_TRUE(head && p);
  memset(p, 0x33, 200);
  // A smaller size fits the block: the same pointer, contents kept, or zeroed on request.
  EXPECT_EQ(p, toviPoolAlloc(1, p, 100, 0, kTagA));
  EXPECT_EQ(0x33, p[99]);
  EXPECT_EQ(p, toviPoolAlloc(1, p, 100, kPXAllocZero, kTagA));
  EXPECT_EQ(0, p[0]);
  EXPECT_EQ(0, p[99]);
  EXPECT_EQ(0x33, p[100]);
  EXPECT_EQ(2u, LiveBlocks::Count());
  // Zeroing the head of the chain keeps its link to the rest.
  EXPECT_EQ(0, toviPoolFreeTag(1, kTagA));
  EXPECT_EQ(0u, LiveBlocks::Count());
  (void)head;
}

TEST(ToviPool, AMovedBlockKeepsItsPlaceInTheChain) {
  // Grow the last, the middle and the first block of a chain of three until each moves.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    LiveBlocks live;
    void* blocks[3];
    for (void*& b : blocks) {
      b = Alloc(2, 24, kTagA);
      ASSERT_NE(nullptr, b);
      memset(b, 0x11 * (&b - blocks + 1), 24);
    }
    uint8_t* old = static_cast<uint8_t*>(blocks[which]);
    uint8_t first = old[0];
    uint8_t* grown = static_cast<uint8_t*>(toviPoolAlloc(2, old, 1 << 20, 0, kTagA));
    ASSERT_NE(nullptr, grown);
    ASSERT_NE(old, grown) << "the block was expected to move";
    EXPECT_EQ(first, grown[23]);
    grown[(1 << 20) - 1] = 1;
    EXPECT_EQ(3u, LiveBlocks::Count());
    EXPECT_EQ(0, toviPoolFreeTag(2, kTagA));
    EXPECT_EQ(0u, LiveBlocks::Count());
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

// A block grown under another tag than its own (its owner changed the record's tag) stays in
// the chain that holds it; freeing that tag frees the moved block once.
TEST(ToviPool, GrowingUnderAnotherTagFollowsTheBlocksOwnChain) {
  LiveBlocks live;
  void* keep = Alloc(0, 8, kTagA);
  void* p = Alloc(0, 8, kTagA);
  void* grown = toviPoolAlloc(0, p, 1 << 20, kPXAllocZero, kTagB);
  ASSERT_NE(nullptr, grown);
  ASSERT_NE(p, grown);
  EXPECT_EQ(0, toviPoolFreeTag(0, kTagB)) << "the other tag holds nothing";
  EXPECT_EQ(2u, LiveBlocks::Count());
  EXPECT_EQ(0, toviPoolFreeTag(0, kTagA));
  EXPECT_EQ(0u, LiveBlocks::Count());
  (void)keep;
}

TEST(ToviPool, FailedGrowthLeavesTheOldBlock) {
  LiveBlocks live;
  uint8_t* p = static_cast<uint8_t*>(Alloc(0, 32, kTagA));
  ASSERT_NE(nullptr, p);
  memset(p, 0x77, 32);
  LiveBlocks::FailNextGrowth();
  EXPECT_EQ(nullptr, toviPoolAlloc(0, p, 1 << 20, kPXAllocZero, kTagA));
  EXPECT_EQ(0x77, p[31]);
  EXPECT_TRUE(LiveBlocks::IsLive(BlockOf(p)));
  EXPECT_EQ(0, toviPoolFreeTag(0, kTagA));
  EXPECT_EQ(0u, LiveBlocks::Count());
}

TEST(ToviPool, FreeBlockFindsTheBlockUnderAnyTag) {
  LiveBlocks live;
  void* a1 = Alloc(0, 8, kTagA);
  void* a2 = Alloc(0, 8, kTagA);
  void* a3 = Alloc(0, 8, kTagA);
  void* b1 = Alloc(0, 8, kTagB);
  EXPECT_EQ(0, toviPoolFreeBlock(0, a2));  // the middle of its chain
  EXPECT_EQ(0, toviPoolFreeBlock(0, b1));
  EXPECT_EQ((std::set<void*>{BlockOf(a1), BlockOf(a3)}), LiveBlocks::Snapshot());
  EXPECT_EQ(0, toviPoolFreeBlock(0, b1)) << "a block no longer held is ignored";
  EXPECT_EQ(0, toviPoolFreeBlock(1, a1)) << "another pool does not hold it";
  EXPECT_EQ(0, toviPoolFreeBlock(0, nullptr));
  EXPECT_EQ(2u, LiveBlocks::Count());
  EXPECT_EQ(0, toviPoolFreeTag(0, kToviTagThread));
  EXPECT_EQ(0u, LiveBlocks::Count());
}

TEST(ToviPool, TagTwoIsThePlainLibraryHeap) {
  LiveBlocks live;
  void* p = toviPoolAlloc(0, nullptr, 64, kPXAllocZero, kToviTagHeap);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(LiveBlocks::IsLive(p)) << "no link word in front";
  void* q = toviPoolAlloc(7, p, 1 << 20, 0, kToviTagHeap);  // exactly AllocMemory, any pool
  ASSERT_NE(nullptr, q);
  EXPECT_TRUE(LiveBlocks::IsLive(q));
  EXPECT_EQ(0, toviPoolFreeTag(0, kToviTagThread));
  EXPECT_EQ(0, toviPoolFreeAll());
  EXPECT_EQ(1u, LiveBlocks::Count()) << "the pools never tracked it";
  FreeMemory(q);
}

TEST(ToviPool, FreeAndReturnGivesBackTheCode) {
  LiveBlocks live;
  Alloc(1, 8, kTagA);
  Alloc(1, 8, kTagB);
  for (int32_t code : {0, -2, -24, 7}) EXPECT_EQ(code, toviPoolFreeAndReturn(1, code, kTagA));
  EXPECT_EQ(1u, LiveBlocks::Count());
  EXPECT_EQ(-4, toviPoolFreeAndReturn(5, 0, kTagB)) << "the free's own failure wins";
  EXPECT_EQ(0, toviPoolFreeAndReturn(1, 0, kTagB));
  EXPECT_EQ(0u, LiveBlocks::Count());
}

// Two threads allocate under the same tag at once; a thread that never used the tag frees none
// of their blocks, and tag 0 frees them all.
TEST(ToviPool, ConcurrentAllocationsStayWithTheirThreads) {
  LiveBlocks live;
  const int kBlocks = 200;
  auto allocate = [&](int t) {
    for (int i = 0; i < kBlocks; ++i) {
      void* p = Alloc(1, 16 + i, kTagA);
      ASSERT_NE(nullptr, p);
      memset(p, t, 16 + i);
      if (i % 3 == 0) p = toviPoolAlloc(1, p, 4096, 0, kTagA);
      if (i % 7 == 0) toviPoolFreeBlock(1, p);
    }
  };
  std::thread t0(allocate, 0), t1(allocate, 1);
  t0.join();
  t1.join();
  const size_t kept = 2u * (kBlocks - (kBlocks + 6) / 7);
  ASSERT_EQ(kept, LiveBlocks::Count());
  EXPECT_EQ(0, toviPoolFreeTag(1, kTagA));
  EXPECT_EQ(0, toviPoolFreeTag(1, kToviTagThread));
  EXPECT_EQ(kept, LiveBlocks::Count());
  EXPECT_EQ(0, toviPoolFreeTag(1, kToviTagAllThreads));
  EXPECT_EQ(0u, LiveBlocks::Count());
}

// Two live threads under the same tag: one frees its tag (or all of its blocks) while the other
// still holds its blocks and writes to them afterwards.
TEST(ToviPool, FreeingATagLeavesTheOtherThreadsBlocks) {
  for (ToviTag freeTag : {kTagA, kToviTagThread}) {
    SCOPED_TRACE(freeTag);
    LiveBlocks live;
    std::mutex m;
    std::condition_variable cv;
    int phase = 0;
    std::vector<void*> blocks[2];
    auto wait = [&](int p) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return phase >= p; });
    };
    auto advance = [&] {
      std::lock_guard<std::mutex> g(m);
      ++phase;
      cv.notify_all();
    };
    std::thread freer([&] {
      for (int i = 0; i < 10; ++i) blocks[0].push_back(Alloc(2, 32, kTagA));
      advance();  // phase 1
      wait(2);
      toviPoolFreeTag(2, freeTag);
      advance();  // phase 3
    });
    std::thread keeper([&] {
      wait(1);
      for (int i = 0; i < 10; ++i) blocks[1].push_back(Alloc(2, 32, kTagA));
      advance();  // phase 2
      wait(3);
      for (void* p : blocks[1]) memset(p, 0xAA, 32);
      toviPoolFreeTag(2, kTagB);  // a tag it never used
      for (void* p : blocks[1]) EXPECT_TRUE(LiveBlocks::IsLive(BlockOf(p)));
      toviPoolFreeTag(2, kTagA);
    });
    freer.join();
    keeper.join();
    EXPECT_EQ(0u, LiveBlocks::Count());
  }
}

TEST(ToviPool, FreeAllEmptiesEveryPoolAndStartsAfresh) {
  LiveBlocks live;
  std::thread other([] {
    for (int pool = 0; pool < 3; ++pool) Alloc(pool, 100, kTagB);
  });
  other.join();
  for (int pool = 0; pool < 3; ++pool) Alloc(pool, 100, kTagA);
  EXPECT_EQ(6u, LiveBlocks::Count());
  EXPECT_EQ(0, toviPoolFreeAll());
  EXPECT_EQ(0u, LiveBlocks::Count());
  // The next allocation makes a new thread record; the old one is gone.
  void* p = Alloc(0, 10, kTagA);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, toviPoolFreeTag(0, kTagA));
  EXPECT_EQ(0u, LiveBlocks::Count());

  // Tag 0 does the same for one pool.
  std::thread again([] { Alloc(1, 10, kTagA); });
  again.join();
  Alloc(1, 10, kTagA);
  Alloc(2, 10, kTagA);
  EXPECT_EQ(0, toviPoolFreeTag(1, kToviTagAllThreads));
  EXPECT_EQ(1u, LiveBlocks::Count());
  p = Alloc(1, 10, kTagA);
  EXPECT_EQ(0, toviPoolFreeTag(1, kToviTagThread));
  EXPECT_EQ(1u, LiveBlocks::Count());
}

TEST(ToviPool, TerminateLibReleasesEveryPool) {
  LiveBlocks live;
  std::thread other([] { Alloc(0, 10, kTagA); });
  other.join();
  for (int pool = 0; pool < 3; ++pool) Alloc(pool, 10, kTagB);
  EXPECT_EQ(4u, LiveBlocks::Count());
  EXPECT_EQ(0, TerminateLib());
  EXPECT_EQ(0u, LiveBlocks::Count());
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

}  // namespace
