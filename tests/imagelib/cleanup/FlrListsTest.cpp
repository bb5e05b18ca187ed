// Form-lines removal's records and lists: the object record, line lists and their blocks, line
// groups (unlink, merge, empty), group results with their lines and ranges, the two-level table
// and the line trace, with the memory each operation takes counted by the allocation hooks.
#include <gtest/gtest.h>

#include <vector>

#include "FLRstructManager.h"
#include "FlrTestUtil.h"
#include "PixtrelTestUtil.h"
#include "TovilogDebug.h"

namespace {

// Lists, groups, results and objects in these tests take pool memory under this one tag, so a
// single toviPoolFreeTag call gives back what a test still holds there.
constexpr ToviTag kTag = 0x4C15;

// A line list on the heap (its record holds 100 nodes).
struct LineListOwner {
  std::unique_ptr<FlrLineList> list{new FlrLineList};
  explicit LineListOwner(int32_t mode = kToviMemPool, ToviTag tag = kTag) { flrInitLineList(list.get(), tag, mode); }
  // The pool blocks go back by tag, without a walk through the list, and before the member list
  // itself is destroyed. Blocks of a heap list need flrReleaseLineList instead, as in
  // HeapListsGiveTheirBlocksBack.
  ~LineListOwner() { toviPoolFreeTag(kFlrPool, kTag); }
  FlrLineList* operator->() { return list.get(); }
};

// Appends count nodes whose SeedX numbers them from first on; false at the first failure.
bool AppendNumbered(FlrLineList* list, int32_t first, int32_t count, int32_t growth = kFlrGrowByBlock,
                    int32_t blockCount = 0) {
  for (int32_t i = 0; i < count; ++i) {
    // Set to a value no test expects, so an append that returns a node without writing its error
    // code still counts as a failure.
    int32_t error = -99;
    FlrLineNode* node = flrGroupAppendLineNode(list, growth, blockCount, &error);
    if (!node || error != 0) return false;
    node->SeedX = first + i;
    // A fixed non-zero angle, which the merge test looks for in the copied nodes.
    node->Angle = 7;
  }
  return true;
}

// Follows the Next links and not the blocks, so an equal result also proves that the chain is
// joined across block borders and ends in a null link.
std::vector<int32_t> ChainSeeds(const FlrLineList* list) {
  std::vector<int32_t> seeds;
  for (const FlrLineNode* n = list->Head; n; n = n->Next) seeds.push_back(n->SeedX);
  return seeds;
}

std::vector<int32_t> Numbers(int32_t first, int32_t count) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

TEST(FlrLineList, InnerBlockFirstThenBlocksOfAHundred) {
  ScopedAllocHooks hooks;
  LineListOwner list;
  ASSERT_TRUE(AppendNumbered(list.list.get(), 0, 100));
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs) << "100 nodes fit the record";
  // The hundredth node is the last one inside the record, so the next append is the first that has
  // to allocate.
  EXPECT_EQ(&list->Inner[99], list->Tail);
  ASSERT_TRUE(AppendNumbered(list.list.get(), 100, 1));
  EXPECT_EQ(1, ScopedAllocHooks::counts().allocs);
  ASSERT_NE(nullptr, list->FirstBlock.Next);
  EXPECT_EQ(100, list->FirstBlock.Next->Capacity);
  EXPECT_EQ(1, list->FirstBlock.Next->Used);
  EXPECT_EQ(list->FirstBlock.Next, list->CurrentBlock);
  EXPECT_EQ(101, list->Count);
  EXPECT_EQ(Numbers(0, 101), ChainSeeds(list.list.get()));
  EXPECT_EQ(nullptr, list->Tail->Next);
}

TEST(FlrLineList, RefusedAppendsLeaveTheListAsItWas) {
  ScopedAllocHooks hooks;
  struct Case {
    const char* what;
    // growth and count go to the refused append, and error is the code it must report. Growth 2
    // does not use the count: its zero passes, and the refusal comes from the memory mode or the
    // allocation. Growth 1 and 7 with a count below 1 give -4.
    int32_t mode, growth, count, error;
    int failOnly;
  };
  const Case cases[] = {
      {"count 0", kToviMemPool, 1, 0, -4, 0},  {"negative count", kToviMemPool, 7, -3, -4, 0},
      {"unknown memory mode", 5, 2, 0, -11, 0}, {"caller's mode", 0, 2, 0, -11, 0},
      {"no memory", kToviMemPool, 2, 0, -2, 1}, {"no heap memory", kToviMemHeap, 1, 10, -2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineListOwner list(c.mode);
    // The record must be full first. With a free inner node the append would need no new block,
    // and the refusals below would not be reached.
    ASSERT_TRUE(AppendNumbered(list.list.get(), 0, 100));
    // failOnly is the running number of the allocation to fail, so the offset is added to the
    // count so far. A case with 0 must stay 0, which means that no allocation fails.
    ScopedAllocHooks::counts().failOnly = c.failOnly ? ScopedAllocHooks::counts().allocs + c.failOnly : 0;
    int32_t error = 0;
    EXPECT_EQ(nullptr, flrGroupAppendLineNode(list.list.get(), c.growth, c.count, &error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(100, list->Count);
    // The tail and its null link are checked as well as the count, because a refused append must
    // not leave a half-linked node or block behind.
    EXPECT_EQ(&list->Inner[99], list->Tail);
    EXPECT_EQ(nullptr, list->Tail->Next);
    EXPECT_EQ(nullptr, list->FirstBlock.Next);
    ScopedAllocHooks::counts().failOnly = 0;
  }
  // A list that is not ready, and growth by the count argument.
  LineListOwner list;
  // Initialising sets State to 1. With 0 the append is refused with -3, although the inner block
  // still has room.
  list->State = 0;
  int32_t error = 0;
  EXPECT_EQ(nullptr, flrAppendLineNode(kFlrPool, list.list.get(), 2, 0, &error));
  EXPECT_EQ(-3, error);
  flrInitLineList(list.list.get(), kTag, kToviMemPool);
  // Growth 1 takes the block size from the count argument: 100 nodes fill the record, and the last
  // 3 exactly fill one block of capacity 3.
  ASSERT_TRUE(AppendNumbered(list.list.get(), 0, 103, 1, 3));
  EXPECT_EQ(3, list->FirstBlock.Next->Capacity);
  EXPECT_EQ(Numbers(0, 103), ChainSeeds(list.list.get()));
}

TEST(FlrLineList, HeapListsGiveTheirBlocksBack) {
  ScopedAllocHooks hooks;
  LineListOwner list(kToviMemHeap);
  ASSERT_TRUE(AppendNumbered(list.list.get(), 0, 350));
  // 350 nodes are 100 in the record and 250 in blocks of a hundred, so three blocks, the last one
  // half used.
  EXPECT_EQ(3, ScopedAllocHooks::counts().allocs);
  // Frees the three blocks and empties the list. The record belongs to the owner and stays valid,
  // so its fields can still be read below.
  flrReleaseLineList(list.list.get());
  EXPECT_EQ(3, ScopedAllocHooks::counts().frees);
  EXPECT_EQ(0, list->Count);
  EXPECT_EQ(nullptr, list->Head);
}

// Three groups in a chain, numbered by the seed of their only node.
struct Chain {
  FlrGroupList list{};
  FlrLineGroup* groups[3] = {};
  Chain() {
    flrInitGroupList(&list, kTag, kToviMemPool);
    for (int i = 0; i < 3; ++i) {
      // A constructor cannot use the ASSERT macros, which return from the function, so a failure
      // here is recorded and the set-up goes on.
      EXPECT_EQ(0, flrAppendLineGroup(&list));
      groups[i] = list.Tail;
      // Order reads the head node of each linked group, so no group in the chain may be without a
      // node.
      AppendNumbered(&list.Tail->Lines, i, 1);
    }
  }
  ~Chain() { toviPoolFreeTag(kFlrPool, kTag); }
  std::vector<int32_t> Order() const {
    std::vector<int32_t> order;
    for (const FlrLineGroup* g = list.Head; g; g = g->Next) order.push_back(g->Lines.Head->SeedX);
    return order;
  }
};

TEST(FlrGroupList, UnlinkKeepsTheOthersInOrder) {
  // unlink is the index of the group taken out, left the seeds that remain in order, and tail the
  // index of the group that must be last afterwards. Only taking out group 2 moves the tail, back
  // to group 1.
  struct Case {
    int unlink;
    std::vector<int32_t> left;
    int tail;
  };
  for (const Case& c : {Case{0, {1, 2}, 2}, Case{1, {0, 2}, 2}, Case{2, {0, 1}, 1}}) {
    SCOPED_TRACE(c.unlink);
    Chain chain;
    EXPECT_EQ(0, flrUnlinkLineGroup(&chain.list, chain.groups[c.unlink]));
    EXPECT_EQ(c.left, chain.Order());
    EXPECT_EQ(chain.groups[c.tail], chain.list.Tail);
    // The link of the removed group is cleared, so it no longer leads into the chain it left.
    EXPECT_EQ(nullptr, chain.groups[c.unlink]->Next);
    // Unlinked once, it is no longer in the chain.
    EXPECT_EQ(-11, flrUnlinkLineGroup(&chain.list, chain.groups[c.unlink]));
    EXPECT_EQ(c.left, chain.Order());
  }
  // All three out, then one appended to the empty chain.
  Chain chain;
  // Each pass takes out the current head, and the last one must clear both Head and Tail. A stale
  // Tail would make the next append link the new group behind one already removed.
  for (FlrLineGroup* g : chain.groups) EXPECT_EQ(0, flrUnlinkLineGroup(&chain.list, g));
  EXPECT_EQ(nullptr, chain.list.Head);
  EXPECT_EQ(nullptr, chain.list.Tail);
  EXPECT_EQ(0, flrAppendLineGroup(&chain.list));
  EXPECT_EQ(chain.list.Head, chain.list.Tail);
  EXPECT_EQ(1, chain.list.Head->Lines.State);
  EXPECT_EQ(kTag, chain.list.Head->Lines.Tag);
}

TEST(FlrGroupList, FailedAppendLeavesTheChain) {
  ScopedAllocHooks hooks;
  Chain chain;
  // The chain's own allocations are already counted, so this fails the next one, the record of the
  // fourth group.
  ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + 1;
  EXPECT_EQ(-2, flrAppendLineGroup(&chain.list));
  EXPECT_EQ(std::vector<int32_t>({0, 1, 2}), chain.Order());
  EXPECT_EQ(chain.groups[2], chain.list.Tail);
}

TEST(FlrGroupList, MergeAppendsCopiesInOrder) {
  ScopedAllocHooks hooks;
  FlrGroupList list{};
  flrInitGroupList(&list, kTag, kToviMemPool);
  ASSERT_EQ(0, flrAppendLineGroup(&list));
  ASSERT_EQ(0, flrAppendLineGroup(&list));
  FlrLineGroup* target = list.Head;
  FlrLineGroup* source = list.Tail;
  // The target's record is filled exactly, so the first copied node has to open a new block and
  // can be found at that block's start.
  ASSERT_TRUE(AppendNumbered(&target->Lines, 0, 100));
  ASSERT_TRUE(AppendNumbered(&source->Lines, 1000, 150));
  // Two fields that AppendNumbered leaves alone get values here, to show that the merge copies
  // whole nodes and not just the seed and angle.
  source->Lines.Head->Bottom = 44;
  source->Lines.Head->Spare[3] = 5;
  EXPECT_EQ(0, flrMergeLineGroup(target, source));
  std::vector<int32_t> expected = Numbers(0, 100);
  const std::vector<int32_t> tail = Numbers(1000, 150);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(expected, ChainSeeds(&target->Lines));
  // The 150 copies take two new blocks, 100 nodes in the first and 50 in the second.
  EXPECT_EQ(250, target->Lines.Count);
  // Every field but the link is copied: the source's first node is the target's 101st.
  const FlrLineNode* copied = static_cast<const FlrLineNode*>(target->Lines.FirstBlock.Next->Nodes);
  EXPECT_EQ(44, copied[0].Bottom);
  EXPECT_EQ(5, copied[0].Spare[3]);
  EXPECT_EQ(7, copied[0].Angle);
  EXPECT_EQ(Numbers(1000, 150), ChainSeeds(&source->Lines)) << "the source unchanged";

  // A failed block allocation stops the merge; the copies made before it stay.
  ASSERT_EQ(0, flrAppendLineGroup(&list));
  FlrLineGroup* fresh = list.Tail;
  // Set after the group is appended, so the failure hits the first block the merge asks for. The
  // first 100 copies fit the record of the fresh group, and the 101st fails with -2.
  ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + 1;
  EXPECT_EQ(-2, flrMergeLineGroup(fresh, source));
  EXPECT_EQ(Numbers(1000, 100), ChainSeeds(&fresh->Lines));
  toviPoolFreeTag(kFlrPool, kTag);
}

TEST(FlrGroupList, EmptiedGroupReusesItsBlocks) {
  ScopedAllocHooks hooks;
  FlrGroupList list{};
  flrInitGroupList(&list, kTag, kToviMemPool);
  ASSERT_EQ(0, flrAppendLineGroup(&list));
  FlrLineGroup* group = list.Head;
  // 200 nodes fill the record and one whole block, so every slot of that block has held a non-zero
  // seed before the group is emptied.
  ASSERT_TRUE(AppendNumbered(&group->Lines, 0, 200));
  const int allocs = ScopedAllocHooks::counts().allocs;
  flrEmptyLineGroup(group);
  EXPECT_EQ(0, group->Lines.Count);
  EXPECT_EQ(nullptr, group->Lines.Head);
  ASSERT_TRUE(AppendNumbered(&group->Lines, 5000, 150));
  EXPECT_EQ(allocs, ScopedAllocHooks::counts().allocs) << "the kept blocks take them";
  EXPECT_EQ(Numbers(5000, 150), ChainSeeds(&group->Lines));
  // Slot 60 of the block held seed 160. The second filling uses only the block's first 50 slots,
  // so a zero here shows that old nodes do not survive the emptying.
  EXPECT_EQ(0, static_cast<FlrLineNode*>(group->Lines.FirstBlock.Next->Nodes)[60].SeedX) << "cleared";
  toviPoolFreeTag(kFlrPool, kTag);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

TEST(FlrLineListTable, FiveEntriesOfFiveLineLists) {
  ScopedAllocHooks hooks;
  FlrLineListTable table;
  flrInitLineListTable(&table, kTag, kToviMemPool);
  for (int i = 0; i < kFlrTableEntries; ++i) {
    // Starts non-zero, so the check for 0 below proves that a successful append writes the code.
    int32_t error = -1;
    FlrLineListSet* set = flrAppendLineListSet(&table, &error);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(0, error);
    EXPECT_EQ(set, table.Entries[i]);
    for (const FlrLineList& l : set->Lists) {
      EXPECT_EQ(1, l.State);
      EXPECT_EQ(kTag, l.Tag);
      EXPECT_EQ(kToviMemPool, l.Mode);
    }
  }
  const int allocs = ScopedAllocHooks::counts().allocs;
  int32_t error = 0;
  // The table is full after the loop. A further entry is refused with -11 before memory is asked
  // for, as the unchanged allocation count shows.
  EXPECT_EQ(nullptr, flrAppendLineListSet(&table, &error));
  EXPECT_EQ(-11, error);
  EXPECT_EQ(5, table.Count);
  EXPECT_EQ(allocs, ScopedAllocHooks::counts().allocs);

  // An inner list appends as a line list: its own 100 nodes, then a block.
  FlrLineList* inner = &table.Entries[3]->Lists[4];
  ASSERT_TRUE(AppendNumbered(inner, 0, 101));
  EXPECT_EQ(allocs + 1, ScopedAllocHooks::counts().allocs);
  EXPECT_EQ(Numbers(0, 101), ChainSeeds(inner));
  // The neighbouring list in the same set must stay empty, since each list has its own nodes and
  // count.
  EXPECT_EQ(0, table.Entries[3]->Lists[3].Count);

  // A failed allocation and an unknown mode leave the table as it was.
  FlrLineListTable other;
  flrInitLineListTable(&other, kTag, kToviMemPool);
  ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + 1;
  EXPECT_EQ(nullptr, flrAppendLineListSet(&other, &error));
  EXPECT_EQ(-2, error);
  EXPECT_EQ(0, other.Count);
  // Initialising accepts the unknown mode. It is the append that refuses it, with -11.
  flrInitLineListTable(&other, kTag, 9);
  EXPECT_EQ(nullptr, flrAppendLineListSet(&other, &error));
  EXPECT_EQ(-11, error);
  toviPoolFreeTag(kFlrPool, kTag);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees) << "one failed";
}

TEST(FlrGroupResults, ResultsRangesAndLines) {
  // The same steps run with pool and heap memory, and the figures must agree in both modes.
  for (int32_t mode : {kToviMemPool, kToviMemHeap}) {
    SCOPED_TRACE(mode);
    ScopedAllocHooks hooks;
    FlrGroupResultList results;
    flrInitGroupResultList(&results, kTag, mode);
    FlrGroupResult* first = flrAppendGroupResult(&results);
    FlrGroupResult* second = flrAppendGroupResult(&results);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first, results.Head);
    EXPECT_EQ(second, results.Tail);
    EXPECT_EQ(second, first->Next);
    EXPECT_EQ(kTag, first->Shift.pMemTag);
    EXPECT_EQ(mode, first->Shift.iMemMode);
    // The ranges use the pool even when the results are on the heap. A heap run therefore also
    // needs the free by tag at its end.
    EXPECT_EQ(kToviMemPool, first->Ranges.Mode);

    // Ranges: five inside the record, then blocks of five from the pool.
    for (int32_t i = 0; i < 12; ++i) {
      int32_t error = -1;
      FlrRange* r = flrAppendRange(&first->Ranges, kFlrGrowByBlock, 0, &error);
      ASSERT_NE(nullptr, r);
      r->Start = i;
    }
    // Twelve ranges are five in the record, five in the first block and two in a second block.
    EXPECT_EQ(5, first->Ranges.FirstBlock.Next->Capacity);
    std::vector<int32_t> starts;
    for (const FlrRange* r = first->Ranges.Head; r; r = r->Next) starts.push_back(r->Start);
    EXPECT_EQ(Numbers(0, 12), starts);

    // Lines grow zero-filled; another mode changes nothing; a failed growth releases them.
    FlrLineRecord* lines = flrResizeGroupResultLines(first, 3, kTag, mode);
    ASSERT_NE(nullptr, lines);
    EXPECT_EQ(3, first->LineCount);
    // Marks the array as in use. The two refused calls that follow must keep both the array and
    // its count.
    lines[2].Bottom = 9;
    EXPECT_EQ(nullptr, flrResizeGroupResultLines(first, 5, kTag, 3));
    EXPECT_EQ(lines, first->Lines);
    EXPECT_EQ(3, first->LineCount);
    EXPECT_EQ(nullptr, flrResizeGroupResultLines(first, -1, kTag, mode));
    EXPECT_EQ(3, first->LineCount);
    ASSERT_NE(nullptr, flrResizeGroupResultLines(first, 400, kTag, mode));
    EXPECT_EQ(400, first->LineCount);
    EXPECT_EQ(0, first->Lines[399].Angle);
    const int frees = ScopedAllocHooks::counts().frees;
    // Makes the growth itself fail. Unlike a plain realloc, the function then frees the old array
    // and sets the count to 0, so pointers taken earlier, such as lines, must not be used
    // afterwards.
    ScopedAllocHooks::counts().failReallocs = true;
    EXPECT_EQ(nullptr, flrResizeGroupResultLines(first, 4000, kTag, mode));
    ScopedAllocHooks::counts().failReallocs = false;
    EXPECT_EQ(nullptr, first->Lines);
    EXPECT_EQ(0, first->LineCount);
    EXPECT_EQ(frees + 1, ScopedAllocHooks::counts().frees) << "the old array released";

    // A failed record allocation appends nothing.
    ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + 1;
    EXPECT_EQ(nullptr, flrAppendGroupResult(&results));
    EXPECT_EQ(second, results.Tail);
    ScopedAllocHooks::counts().failOnly = 0;

    // Gives the second result an array too, so the release has to free lines as well as records.
    ASSERT_NE(nullptr, flrResizeGroupResultLines(second, 2, kTag, mode));
    flrReleaseGroupResults(&results);
    toviPoolFreeTag(kFlrPool, kTag);
    // The failed record allocation is counted but has nothing to free, hence the one taken off.
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees) << "one failed";
  }
}

TEST(FlrObject, InitAndResetKeepStorageAndTags) {
  ScopedAllocHooks hooks;
  std::unique_ptr<FlrObject> o(new FlrObject);
  flrInitObject(o.get(), kTag, kToviMemPool);
  // The smallest thickness starts from a marker of its own and not from zero, and the reset must
  // bring that marker back.
  EXPECT_EQ(kFlrNoThickness, o->MinThickness);
  for (const ToviBuf* b : {&o->ProfileHor, &o->SmoothVer, &o->CandidateMapHor, &o->ProbeShift2}) {
    EXPECT_EQ(kTag, b->pMemTag);
    EXPECT_EQ(kToviMemPool, b->iMemMode);
  }
  EXPECT_EQ(kTag, o->Tag);

  // Gives one buffer real storage, so the reset can be seen to keep the memory. The fields set
  // below are made non-zero so that each clearing shows.
  o->ProfileHor.cpBuf = toviPoolAlloc(kFlrPool, nullptr, 64, 0, kTag);
  o->ProfileHor.iBufSize = 64;
  o->ProfileHor.iDataNumber = 16;
  o->ProbeShift1.iDataNumber = 3;
  o->Box = {{1, 2, 3, 4}, 5, 6, 7};
  o->Kind = kFlrKindBothWays;
  o->MinThickness = 4;
  o->ChangedCount = o->EdgeFlags = 9;
  o->Flags = 4;
  // A high index, since a reset that cleared only the first entries would pass a check of entry 0.
  o->Angles[11] = 1000;
  o->AngleCount = 12;
  o->iNumOfCandidateLines_ProjectToVerAxis = 2;
  o->MaxGapVer = o->SpanHor = 8;
  o->ThicknessHist[79] = 3;
  void* storage = o->ProfileHor.cpBuf;

  flrResetObject(o.get());
  EXPECT_EQ(0, o->Box.stRect.iRight);
  EXPECT_EQ(0, o->Box.iPixelCount);
  EXPECT_EQ(0, o->Kind);
  EXPECT_EQ(kFlrNoThickness, o->MinThickness);
  EXPECT_EQ(0, o->ChangedCount + o->EdgeFlags + o->Flags + o->Angles[11] + o->AngleCount);
  EXPECT_EQ(0, o->iNumOfCandidateLines_ProjectToVerAxis + o->MaxGapVer + o->SpanHor + o->ThicknessHist[79]);
  // The reset keeps address, size and tag and clears only the number of entries, so the next
  // object can reuse the storage without a new allocation.
  EXPECT_EQ(storage, o->ProfileHor.cpBuf);
  EXPECT_EQ(64, o->ProfileHor.iBufSize);
  EXPECT_EQ(0, o->ProfileHor.iDataNumber);
  EXPECT_EQ(0, o->ProbeShift1.iDataNumber);
  EXPECT_EQ(kTag, o->ProfileHor.pMemTag);
  // The buffer's storage goes back by tag while the object still holds its address, so the buffer
  // must not be read after this.
  toviPoolFreeTag(kFlrPool, kTag);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);

  FlrWorkBufs bufs{};
  flrInitWorkBufs(&bufs, kTag, kToviMemHeap);
  EXPECT_EQ(kTag, bufs.Tag);
  EXPECT_EQ(kToviMemHeap, bufs.Bufs[8].iMemMode);
  EXPECT_EQ(kTag, bufs.Bufs[0].pMemTag);
}

TEST(FlrLineTrace, InitLinksTheInnerBlock) {
  TraceFixture t;
  FlrLineSegment* r = t->Store.Records;
  // The 100 inner records form a chain linked both ways, with a null link at each end, and the
  // trace starts with this inner block as its current one.
  EXPECT_EQ(nullptr, r[0].Backward);
  EXPECT_EQ(&r[1], r[0].Forward);
  EXPECT_EQ(&r[98], r[99].Backward);
  EXPECT_EQ(nullptr, r[99].Forward);
  EXPECT_EQ(&t->Store, t->CurrentBlock);
  flrSetLineTraceMemMode(t.get(), kTag, kToviMemHeap);
  EXPECT_EQ(kTag, t->Tag);
  EXPECT_EQ(kToviMemHeap, t->MemMode);
  FlrLineSegment two[2] = {};
  // The same linking on a separate block of two. Each block is closed at its own ends, so this
  // call does not join it to another block.
  flrLinkSegmentBlock(two, 2);
  EXPECT_EQ(&two[1], two[0].Forward);
  EXPECT_EQ(&two[0], two[1].Backward);
  EXPECT_EQ(nullptr, two[1].Forward);
}

}  // namespace
