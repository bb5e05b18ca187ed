// The toolkit's node lists and buffer copy: ten inline nodes, blocks from the pool or the heap,
// refusals that leave the list alone, a failed block that is never linked, reuse after a
// reset, and the copy's modes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PixtrelTestUtil.h"
#include "TovilogDebug.h"
#include "Toviresources.h"
#include "TovistructManager.h"

namespace {

// The list tests drive the calls and then read the list's fields, so they pin its layout as well
// as its results. A test starts with toviListInit, lets AppendNodes add nodes whose payload is
// their position, and has Walk follow the links to compare order, tail and count. ScopedAllocHooks
// counts allocations and can make one fail, which shows when blocks are added, reused or given
// back. Pool blocks are released by one free of the tag, while heap blocks have to be freed one by
// one. The buffer copy tests use the same counters and tags.
const ToviTag kListTag = 0x4000;
// Extra bytes at the front of a pool block, so a pool request for 10 bytes reaches the allocation
// hook as 10 + kLink.
const size_t kLink = sizeof(void*);

// Appends n nodes whose payload is their position; returns them.
std::vector<ToviNode*> AppendNodes(ToviNodeList* list, int n, int first = 0, int32_t pool = 1) {
  std::vector<ToviNode*> nodes;
  for (int i = 0; i < n; ++i) {
    // 99 is a value the call is not expected to leave behind, so a success that forgets to write
    // the status fails the check.
    int32_t status = 99;
    ToviNode* node = toviListAppend(pool, list, kToviBlockOfTen, 0, &status);
    EXPECT_EQ(0, status);
    // A refused append ends the loop, so the returned vector is shorter than n. Callers compare
    // its size before relying on the nodes.
    if (!node) break;
    node->iData1 = first + i;
    node->iData2 = -(first + i);
    nodes.push_back(node);
  }
  return nodes;
}

// The payloads from head to tail, checking the tail and the count on the way.
std::vector<int32_t> Walk(const ToviNodeList& list) {
  std::vector<int32_t> out;
  const ToviNode* last = nullptr;
  for (const ToviNode* n = list.pHead; n; n = n->pNext) {
    out.push_back(n->iData1);
    last = n;
  }
  // For an empty list the loop never runs, last stays null, and the tail must then be null too.
  EXPECT_EQ(last, list.pTail);
  EXPECT_EQ(static_cast<int32_t>(out.size()), list.iCount);
  return out;
}

std::vector<int32_t> Range(int n) {
  std::vector<int32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(ToviList, TenInlineNodesThenBlocksOfTen) {
  for (int32_t mode : {kToviMemPool, kToviMemHeap}) {
    SCOPED_TRACE(mode);
    ScopedAllocHooks hooks;
    ToviNodeList list;
    EXPECT_EQ(mode, toviListInit(&list, kListTag, mode));
    std::vector<ToviNode*> nodes = AppendNodes(&list, 10);
    ASSERT_EQ(10u, nodes.size());
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs) << "the first ten nodes are inline";
    EXPECT_EQ(&list.stInline[0], nodes[0]);
    EXPECT_EQ(&list.stInline[9], nodes[9]);

    // Nodes 11 to 20 fill the first added block and node 21 opens a second, which makes four
    // allocations.
    AppendNodes(&list, 11, 10);
    // Two blocks: each a record and an array of ten nodes (with the pool's link word).
    size_t extra = mode == kToviMemPool ? kLink : 0;
    // The order matters: for each block the record is requested first and its node array second.
    std::vector<size_t> expected = {sizeof(ToviNodeBlock) + extra, 10 * sizeof(ToviNode) + extra,
                                    sizeof(ToviNodeBlock) + extra, 10 * sizeof(ToviNode) + extra};
    EXPECT_EQ(expected, ScopedAllocHooks::counts().allocSizes);
    EXPECT_EQ(Range(21), Walk(list));
    EXPECT_EQ(nullptr, list.pTail->pNext);

    if (mode == kToviMemPool) {
      // The tag must be freed in pool 1, the default that AppendNodes allocates from.
      EXPECT_EQ(0, toviPoolFreeTag(1, kListTag));
    } else {
      // The walk starts after the inline block, because that block and its nodes are part of the
      // list itself and must not be freed. The next pointer is read before its record goes.
      for (ToviNodeBlock* b = list.stInlineBlock.pNext; b;) {
        ToviNodeBlock* next = b->pNext;
        FreeMemory(b->pNodes);
        FreeMemory(b);
        b = next;
      }
    }
    EXPECT_EQ(4, ScopedAllocHooks::counts().frees);
  }
}

TEST(ToviList, BlockSizeFromTheCountUnlessSizeModeTwo) {
  ScopedAllocHooks hooks;
  ToviNodeList list;
  toviListInit(&list, kListTag, kToviMemHeap);
  AppendNodes(&list, 10);
  int32_t status = 0;
  // The ten inline nodes are used up, so this append needs a block, and size mode 1 with count 3
  // makes an array of three nodes.
  ToviNode* node = toviListAppend(1, &list, 1, 3, &status);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(0, status);
  EXPECT_EQ(3 * sizeof(ToviNode), ScopedAllocHooks::counts().allocSizes.back());
  ToviNodeBlock* block = list.stInlineBlock.pNext;
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(3, block->iCapacity);
  EXPECT_EQ(1, block->iUsed);
  EXPECT_EQ(block, list.pCurrent);
  FreeMemory(block->pNodes);
  FreeMemory(block);
}

// Refusals leave the list exactly as it was, with the status the caller reads.
TEST(ToviList, RefusalsLeaveTheListAlone) {
  // The number of nodes appended first decides what the refused call would need: after 10 it needs
  // a new block, after 4 an inline node is still free. The last field is the expected status.
  struct Case {
    const char* what;
    int appended;
    int32_t sizeMode, count, memMode, state, status;
  };
  const Case cases[] = {
      {"count 0", 10, 1, 0, kToviMemPool, 1, -4},
      {"negative count", 10, 3, -5, kToviMemPool, 1, -4},
      {"memory mode 3", 10, 2, 0, 3, 1, -11},
      {"state 0", 10, 2, 0, kToviMemPool, 0, -3},
      {"state 0 with inline room", 4, 2, 0, kToviMemPool, 0, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedAllocHooks hooks;
    ToviNodeList list;
    toviListInit(&list, kListTag, c.memMode);
    // This works even with memory mode 3, since the inline nodes need no memory; the mode is
    // refused when a block is wanted.
    AppendNodes(&list, c.appended);
    // The state is changed after the appends, because state 0 would have refused them as well.
    list.iState = c.state;
    ToviNodeList before;
    // A byte copy takes the padding along, so the later memcmp can compare the whole records.
    // Pointers into the list still point at the original in both.
    memcpy(&before, &list, sizeof list);
    int32_t status = 0;
    EXPECT_EQ(nullptr, toviListAppend(1, &list, c.sizeMode, c.count, &status));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(0, memcmp(&before, &list, sizeof list));
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
    EXPECT_EQ(nullptr, toviListAppend(1, &list, c.sizeMode, c.count, nullptr)) << "no status pointer";
  }
  int32_t status = 0;
  EXPECT_EQ(nullptr, toviListAppend(1, nullptr, 2, 0, &status));
  EXPECT_EQ(-4, status);
}

// A block whose node array cannot be had is never linked: the next append works.
TEST(ToviList, AFailedBlockIsNotLinked) {
  for (int32_t mode : {kToviMemPool, kToviMemHeap}) {
    for (int failing : {1, 2}) {  // the block record, then the node array
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " failing allocation " << failing);
      ScopedAllocHooks hooks;
      ToviNodeList list;
      toviListInit(&list, kListTag, mode);
      AppendNodes(&list, 10);
      // Nothing has been allocated yet, so 1 hits the block record and 2 the node array.
      ScopedAllocHooks::counts().failOnly = failing;
      int32_t status = 0;
      EXPECT_EQ(nullptr, toviListAppend(1, &list, kToviBlockOfTen, 0, &status));
      EXPECT_EQ(-2, status);
      EXPECT_EQ(nullptr, list.stInlineBlock.pNext);
      // With the record failing there is nothing to free, giving 0; with the array failing the
      // record already obtained goes back, giving 1.
      EXPECT_EQ(failing - 1, ScopedAllocHooks::counts().frees) << "a record without its array is freed";
      std::vector<ToviNode*> more = AppendNodes(&list, 12, 10);
      ASSERT_EQ(12u, more.size());
      EXPECT_EQ(Range(22), Walk(list));
      if (mode == kToviMemPool) {
        toviPoolFreeTag(1, kListTag);
      } else {
        for (ToviNodeBlock* b = list.stInlineBlock.pNext; b;) {
          ToviNodeBlock* next = b->pNext;
          FreeMemory(b->pNodes);
          FreeMemory(b);
          b = next;
        }
      }
      // A failed attempt counts as an allocation but has no block to free. When the array fails,
      // the record, the failed array and two later blocks make 6 allocations against 5 frees.
      EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
    }
  }
}

TEST(ToviList, ResetKeepsAndReusesTheBlocks) {
  ScopedAllocHooks hooks;
  ToviNodeList list;
  toviListInit(&list, kListTag, kToviMemPool);
  std::vector<ToviNode*> first = AppendNodes(&list, 25);
  int allocs = ScopedAllocHooks::counts().allocs;
  // 25 nodes take the ten inline ones and two blocks, each a record and an array.
  EXPECT_EQ(4, allocs);
  toviListReset(&list);
  EXPECT_EQ(nullptr, list.pHead);
  EXPECT_EQ(nullptr, list.pTail);
  EXPECT_EQ(0, list.iCount);
  EXPECT_EQ(&list.stInlineBlock, list.pCurrent);
  for (ToviNodeBlock* b = &list.stInlineBlock; b; b = b->pNext) {
    EXPECT_EQ(0, b->iUsed);
    // The loop runs to the capacity, not the used count, which the reset has already set to 0.
    for (int i = 0; i < b->iCapacity; ++i) EXPECT_EQ(0, b->pNodes[i].iData1);
  }
  std::vector<ToviNode*> second = AppendNodes(&list, 25, 100);
  EXPECT_EQ(first, second) << "the same nodes in the same order";
  EXPECT_EQ(allocs, ScopedAllocHooks::counts().allocs);
  // Three blocks hold 30 nodes, so five of these six fill the free places and the sixth needs a
  // new record and array.
  AppendNodes(&list, 6, 125);
  EXPECT_EQ(allocs + 2, ScopedAllocHooks::counts().allocs) << "a block is added only when all are full";
  toviPoolFreeTag(1, kListTag);
  EXPECT_EQ(6, ScopedAllocHooks::counts().frees);
}

// State 0 makes an append fail with -3, and a reset brings the list back to state 1. One inline
// node allocates nothing, so there is nothing to release.
TEST(ToviList, ResetMakesAStoppedListUsable) {
  ToviNodeList list;
  toviListInit(&list, kListTag, kToviMemPool);
  list.iState = 0;
  toviListReset(&list);
  EXPECT_EQ(1, list.iState);
  EXPECT_EQ(1u, AppendNodes(&list, 1).size());
}

TEST(ToviSetMemMode, SetsOneRecordOrBoth) {
  ToviBufPair pair = {};
  toviSetListPairMemMode(&pair, kListTag, kToviMemHeap);
  EXPECT_EQ(kListTag, pair.stFirst.pMemTag);
  EXPECT_EQ(kListTag, pair.stSecond.pMemTag);
  EXPECT_EQ(kToviMemHeap, pair.stSecond.iMemMode);
  // Setting a single record must leave its partner's tag as the pair call wrote it.
  toviSetListMemMode(&pair.stSecond, kToviTagHeap, kToviMemPool);
  EXPECT_EQ(kListTag, pair.stFirst.pMemTag);
  EXPECT_EQ(kToviTagHeap, pair.stSecond.pMemTag);
  EXPECT_EQ(kToviMemPool, pair.stSecond.iMemMode);
}

// ---- Buffer copy ----

TEST(ToviCopyToBuffer, NewAndGrownBuffers) {
  ScopedAllocHooks hooks;
  const char text[] = "0123456789abcdef";
  void* dest = nullptr;
  EXPECT_EQ(0, toviCopyToBuffer(0, text, 10, &dest, 1, kListTag));
  ASSERT_NE(nullptr, dest);
  EXPECT_EQ(0, memcmp(text, dest, 10));
  EXPECT_EQ(10 + kLink, ScopedAllocHooks::counts().allocSizes.back());
  // Mode 2 grows the buffer it is given. The single free counted below shows that growth left one
  // block in the pool, not two.
  EXPECT_EQ(0, toviCopyToBuffer(0, text, 16, &dest, 2, kListTag));
  EXPECT_EQ(0, memcmp(text, dest, 16));
  EXPECT_EQ(0, toviPoolFreeTag(0, kListTag));
  EXPECT_EQ(1, ScopedAllocHooks::counts().frees);

  void* heap = nullptr;
  EXPECT_EQ(0, toviCopyToBuffer(0, text, 5, &heap, 1, kToviTagHeap));
  EXPECT_EQ(5u, ScopedAllocHooks::counts().allocSizes.back());
  // A copy of zero bytes succeeds, and the heap buffer still belongs to the caller, who frees it.
  EXPECT_EQ(0, toviCopyToBuffer(0, text, 0, &heap, 2, kToviTagHeap));
  FreeMemory(heap);
}

TEST(ToviCopyToBuffer, RefusalsAndFailures) {
  ScopedAllocHooks hooks;
  const char text[] = "abc";
  // A made-up address, used to see whether a call writes the pointer; it must never be read
  // through or freed.
  void* dest = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(-4, toviCopyToBuffer(0, text, 3, &dest, 3, kListTag));
  EXPECT_EQ(reinterpret_cast<void*>(0x1234), dest) << "mode 3 leaves the pointer alone";
  EXPECT_EQ(-4, toviCopyToBuffer(0, text, -1, &dest, 1, kListTag));
  EXPECT_EQ(-4, toviCopyToBuffer(0, nullptr, 3, &dest, 1, kListTag));
  EXPECT_EQ(-4, toviCopyToBuffer(0, text, 3, nullptr, 1, kListTag));
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);

  ScopedAllocHooks::counts().failOnly = 1;
  EXPECT_EQ(-2, toviCopyToBuffer(0, text, 3, &dest, 1, kToviTagHeap));
  // In mode 1 a failed allocation clears the pointer, unlike the refusal in mode 3 above.
  EXPECT_EQ(nullptr, dest);

  // A buffer that cannot grow stays with the caller, contents and all.
  void* heap = nullptr;
  ASSERT_EQ(0, toviCopyToBuffer(0, text, 3, &heap, 1, kToviTagHeap));
  // Fails the next growth, whatever number of reallocations came before it.
  ScopedAllocHooks::counts().failReallocAt = ScopedAllocHooks::counts().reallocs + 1;
  // One megabyte cannot fit in the small block, so the growth has to go through the reallocation
  // hook.
  std::vector<char> big(1 << 20, 'x');
  EXPECT_EQ(-2, toviCopyToBuffer(0, big.data(), 1 << 20, &heap, 2, kToviTagHeap));
  ASSERT_NE(nullptr, heap);
  EXPECT_EQ(0, memcmp("abc", heap, 3));
  FreeMemory(heap);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
}

}  // namespace
