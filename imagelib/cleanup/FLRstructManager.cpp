// Form-lines removal's records and lists: object record, pass scratch, block lists of line
// pieces and ranges, line groups, group results, the two-level list table and the line trace.
#include "FLRstructManager.h"

#include <cstring>

#include "Public.h"
#include "TovilogDebug.h"
#include "ToviimageProcess.h"

namespace {

// ---- Blocks by memory mode ----

bool KnownMode(int32_t mode) { return mode == kToviMemPool || mode == kToviMemHeap; }

// A zero-filled block: from the pool under tag in mode 1, from AllocMemory in mode 2.
void* AllocByMode(int32_t pool, ToviTag tag, int32_t mode, uint64_t bytes) {
  // The size is tested in 64 bits before it is narrowed; a request of 4294967296 bytes would
  // otherwise be cut to 0. An unknown mode is refused too, so a null result need not mean that
  // memory ran out.
  if (bytes > UINT32_MAX || !KnownMode(mode)) return nullptr;
  const uint32_t size = static_cast<uint32_t>(bytes);
  if (mode == kToviMemPool) return toviPoolAlloc(pool, nullptr, size, kPXAllocZero, tag);
  return AllocMemory(nullptr, size, kPXAllocZero);
}

// Needs the mode and tag the block was allocated under. Only pool mode with a tag other than
// kToviTagHeap gives the block back to the pool; everything else goes to FreeMemory.
void FreeByMode(int32_t pool, ToviTag tag, int32_t mode, void* p) {
  if (!p) return;
  if (mode == kToviMemPool && tag != kToviTagHeap)
    toviPoolFreeBlock(pool, p);
  else
    FreeMemory(p);
}

// ---- Block lists (line nodes, ranges) ----
// A list record holds its first block of nodes (Inner) and chains further blocks, each one
// allocation: the block descriptor followed by its nodes.

template <typename Node, typename List>
void InitBlockList(List* list, ToviTag tag, int32_t mode, int32_t innerNodes) {
  // Clears the record without freeing anything, so blocks chained to a list in use have to be
  // released first. FirstBlock.Nodes and CurrentBlock then point into the record itself, which is
  // why an initialised list must stay at its address: a bytewise copy would still refer to the old
  // record.
  memset(list, 0, sizeof *list);
  list->FirstBlock.Nodes = list->Inner;
  list->FirstBlock.Capacity = innerNodes;
  list->CurrentBlock = &list->FirstBlock;
  list->State = 1;
  list->Tag = tag;
  list->Mode = mode;
}

// The block must have a free slot, as Used is not tested here. Only the link is cleared; the other
// fields are zero because new blocks come zero-filled and EmptyBlockList wipes old ones. Making
// the block current spares the next append a walk over the full blocks before it.
template <typename Node, typename List>
Node* TakeNode(List* list, FlrNodeBlock* block) {
  Node* node = static_cast<Node*>(block->Nodes) + block->Used++;
  node->Next = nullptr;
  if (list->Tail)
    list->Tail->Next = node;
  else
    list->Head = node;
  list->Tail = node;
  list->CurrentBlock = block;
  ++list->Count;
  return node;
}

template <typename Node>
FlrNodeBlock* NewNodeBlock(int32_t pool, ToviTag tag, int32_t mode, int32_t capacity) {
  static_assert(sizeof(FlrNodeBlock) % alignof(Node) == 0, "the nodes follow the descriptor");
  // Computed in 64 bits so that too large a capacity reaches the size check in AllocByMode instead
  // of wrapping to a small block.
  const uint64_t bytes = sizeof(FlrNodeBlock) + static_cast<uint64_t>(capacity) * sizeof(Node);
  FlrNodeBlock* block = static_cast<FlrNodeBlock*>(AllocByMode(pool, tag, mode, bytes));
  if (!block) return nullptr;
  // The nodes begin right behind the descriptor in the same allocation, so freeing the block frees
  // them with it.
  block->Nodes = block + 1;
  block->Capacity = capacity;
  return block;
}

template <typename Node>
Node* Refuse(int32_t* error, int32_t code) {
  if (error) *error = code;
  return nullptr;
}

// Hands out a node from the first block with room, from the current one onwards, and chains a new
// block only when none is left. Blocks are never reallocated, so node pointers stay valid across
// appends, until the list is emptied or released. The error code is optional and is written on
// success too.
template <typename Node, typename List>
Node* AppendBlockNode(int32_t pool, List* list, int32_t blockNodes, int32_t growth, int32_t count,
                      int32_t* error) {
  if (!list) return Refuse<Node>(error, kFlrErrCount);
  if (list->State != 1) return Refuse<Node>(error, kFlrErrNotReady);
  FlrNodeBlock* block = list->CurrentBlock;
  // After EmptyBlockList the current block is the first again and the chained ones are free, so
  // this walk reuses them before memory is asked for. It stops at the last block of the chain,
  // which the new block is then linked to.
  for (;;) {
    if (block->Used < block->Capacity) {
      if (error) *error = kFlrOk;
      return TakeNode<Node>(list, block);
    }
    if (!block->Next) break;
    block = block->Next;
  }
  // The count matters only here, when a block has to be added. With growth other than
  // kFlrGrowByBlock and a count of 5, a full list gets a block of 5 nodes: this append takes one
  // and the next four need no allocation.
  const int32_t capacity = growth == kFlrGrowByBlock ? blockNodes : count;
  if (capacity <= 0) return Refuse<Node>(error, kFlrErrCount);
  if (!KnownMode(list->Mode)) return Refuse<Node>(error, kFlrErrInvalid);
  FlrNodeBlock* added = NewNodeBlock<Node>(pool, list->Tag, list->Mode, capacity);
  if (!added) return Refuse<Node>(error, kFlrErrMemory);
  // Linked only once the allocation has succeeded, so a refused append leaves the list and its
  // nodes as they were.
  block->Next = added;
  if (error) *error = kFlrOk;
  return TakeNode<Node>(list, added);
}

// Keeps the chained blocks for reuse and wipes all their nodes, not just the used ones. Pointers
// to earlier nodes must not be used afterwards, as the same slots are handed out again.
template <typename Node, typename List>
void EmptyBlockList(List* list) {
  list->Head = nullptr;
  list->Tail = nullptr;
  list->Count = 0;
  for (FlrNodeBlock* block = &list->FirstBlock; block; block = block->Next) {
    memset(block->Nodes, 0, static_cast<size_t>(block->Capacity) * sizeof(Node));
    block->Used = 0;
  }
  list->CurrentBlock = &list->FirstBlock;
}

// Frees the chained blocks only, since the first one is part of the list record. The successor is
// read before its block is freed.
template <typename Node, typename List>
void ReleaseBlockList(List* list) {
  FlrNodeBlock* block = list->FirstBlock.Next;
  while (block) {
    FlrNodeBlock* next = block->Next;
    FreeByMode(kFlrPool, list->Tag, list->Mode, block);
    block = next;
  }
  // Tag and mode are copied out because InitBlockList zeroes the record they are stored in.
  const ToviTag tag = list->Tag;
  const int32_t mode = list->Mode;
  InitBlockList<Node>(list, tag, mode, list->FirstBlock.Capacity);
  // State 0 makes AppendBlockNode answer kFlrErrNotReady until the list is initialised again.
  list->State = 0;
}

// Only the data count is dropped; the memory and its size stay, so the next use can fill the
// buffer without allocating.
void ResetBuffer(ToviBuf* buffer) { buffer->iDataNumber = 0; }

// The twelve buffers of an object.
template <typename Fn>
void ForEachObjectBuffer(FlrObject* o, Fn fn) {
  // Initialising and resetting both go through this table, so a buffer added to the object has to
  // be entered here to get its memory tag and mode and to be reset.
  ToviBuf* const buffers[] = {&o->ProfileHor,      &o->ProfileVer,      &o->SmoothHor,     &o->SmoothVer,
                              &o->ShiftHor,        &o->ShiftVer,        &o->CandidateMapHor, &o->CandidateMapVer,
                              &o->ProbeProfile1,   &o->ProbeProfile2,   &o->ProbeShift1,   &o->ProbeShift2};
  for (ToviBuf* b : buffers) fn(b);
}

}  // namespace

// ======================================================================================
// Object record and pass scratch
// ======================================================================================

void flrInitObject(FlrObject* object, ToviTag tag, int32_t mode) {
  if (!object) return;
  // Overwrites the buffer pointers without freeing them, so the object must not own any buffers
  // yet. The tags and modes have to be set after this, or they would be wiped.
  memset(object, 0, sizeof *object);
  ForEachObjectBuffer(object, [tag, mode](ToviBuf* b) {
    b->pMemTag = tag;
    b->iMemMode = mode;
  });
  object->Tag = tag;
  object->Mode = mode;
  flrResetObject(object);
}

// Makes the record ready for another object while its buffers keep their memory, tag and mode.
// MinThickness restarts at kFlrNoThickness, not at zero.
void flrResetObject(FlrObject* object) {
  if (!object) return;
  object->Box = ToviComponent{};
  object->Kind = 0;
  object->MinThickness = kFlrNoThickness;
  object->ChangedCount = 0;
  object->EdgeFlags = 0;
  object->Flags = 0;
  memset(object->Angles, 0, sizeof object->Angles);
  object->AngleCount = 0;
  object->iNumOfCandidateLines_ProjectToHorAxis = 0;
  object->iNumOfCandidateLines_ProjectToVerAxis = 0;
  object->NumOfFullLinesHor = 0;
  object->NumOfFullLinesVer = 0;
  object->MaxGapHor = object->MaxGapVer = object->MinGapHor = object->MinGapVer = 0;
  object->SpanHor = object->SpanVer = 0;
  memset(object->ThicknessHist, 0, sizeof object->ThicknessHist);
  ForEachObjectBuffer(object, ResetBuffer);
}

void flrInitWorkBufs(FlrWorkBufs* bufs, ToviTag tag, int32_t mode) {
  if (!bufs) return;
  for (ToviBuf& b : bufs->Bufs) {
    b.pMemTag = tag;
    b.iMemMode = mode;
  }
  bufs->Tag = tag;
}

int32_t flrReserveBuffer(ToviBuf* buffer, int64_t bytes) {
  if (!buffer) return kFlrErrCount;
  if (!KnownMode(buffer->iMemMode)) return kFlrErrInvalid;
  // A buffer that is large enough is left alone: with 400 bytes present, a request for 400 returns
  // here and one for 401 goes on to grow. A request for nothing succeeds even without memory, but
  // a positive one needs a real pointer, whatever iBufSize says.
  if (bytes <= buffer->iBufSize && (buffer->cpBuf || bytes <= 0)) return kFlrOk;
  return toviGrowBuffer(kFlrPool, buffer, bytes);
}

// ======================================================================================
// Line lists
// ======================================================================================

void flrInitLineList(FlrLineList* list, ToviTag tag, int32_t mode) {
  if (list) InitBlockList<FlrLineNode>(list, tag, mode, kFlrLineBlockNodes);
}

FlrLineNode* flrAppendLineNode(int32_t pool, FlrLineList* list, int32_t growth, int32_t count, int32_t* error) {
  return AppendBlockNode<FlrLineNode>(pool, list, kFlrLineBlockNodes, growth, count, error);
}

FlrLineNode* flrGroupAppendLineNode(FlrLineList* list, int32_t growth, int32_t count, int32_t* error) {
  return AppendBlockNode<FlrLineNode>(kFlrPool, list, kFlrLineBlockNodes, growth, count, error);
}

void flrEmptyLineList(FlrLineList* list) {
  if (list) EmptyBlockList<FlrLineNode>(list);
}

void flrReleaseLineList(FlrLineList* list) {
  if (list) ReleaseBlockList<FlrLineNode>(list);
}

// ======================================================================================
// Line groups
// ======================================================================================

void flrInitGroupList(FlrGroupList* list, ToviTag tag, int32_t mode) {
  if (!list) return;
  list->Head = list->Tail = nullptr;
  list->Tag = tag;
  list->Mode = mode;
}

int32_t flrAppendLineGroup(FlrGroupList* list) {
  if (!list) return kFlrErrCount;
  FlrLineGroup* group =
      static_cast<FlrLineGroup*>(toviPoolAlloc(kFlrPool, nullptr, sizeof(FlrLineGroup), kPXAllocZero, list->Tag));
  if (!group) return kFlrErrMemory;
  // The group's list takes over the tag and mode of the group list, so blocks its lines need later
  // are allocated under them.
  flrInitLineList(&group->Lines, list->Tag, list->Mode);
  if (list->Tail)
    list->Tail->Next = group;
  else
    list->Head = group;
  list->Tail = group;
  return kFlrOk;
}

// Takes the group out of the chain without freeing it or its lines; the caller has to keep the
// pointer. A group that is not in the list gives kFlrErrInvalid and changes nothing.
int32_t flrUnlinkLineGroup(FlrGroupList* list, FlrLineGroup* group) {
  if (!list || !group) return kFlrErrInvalid;
  FlrLineGroup* before = nullptr;
  FlrLineGroup* at = list->Head;
  while (at && at != group) {
    before = at;
    at = at->Next;
  }
  if (!at) return kFlrErrInvalid;
  if (before)
    before->Next = group->Next;
  else
    list->Head = group->Next;
  // When the only group is removed, before is null, so Head and Tail both end up null and the next
  // append starts a new chain.
  if (list->Tail == group) list->Tail = before;
  group->Next = nullptr;
  return kFlrOk;
}

// Appends copies of the source's lines and leaves the source untouched. The two groups must
// differ, because appending to the list being walked would keep giving the walk new nodes. If
// memory runs out, the lines copied so far stay in the target.
int32_t flrMergeLineGroup(FlrLineGroup* target, const FlrLineGroup* source) {
  if (!target || !source) return kFlrErrCount;
  for (const FlrLineNode* node = source->Lines.Head; node; node = node->Next) {
    int32_t error = kFlrOk;
    FlrLineNode* copy = flrGroupAppendLineNode(&target->Lines, kFlrGrowByBlock, 0, &error);
    if (!copy) return error;
    static_cast<FlrLineRecord&>(*copy) = *node;  // every field but the link
  }
  return kFlrOk;
}

void flrEmptyLineGroup(FlrLineGroup* group) {
  if (group) flrEmptyLineList(&group->Lines);
}

// ======================================================================================
// Group results and ranges
// ======================================================================================

void flrInitGroupResultList(FlrGroupResultList* list, ToviTag tag, int32_t mode) {
  if (!list) return;
  list->Head = list->Tail = nullptr;
  list->Tag = tag;
  list->Mode = mode;
}

FlrGroupResult* flrAppendGroupResult(FlrGroupResultList* list) {
  if (!list) return nullptr;
  // Every mode but the pool counts as heap for the record itself. flrReleaseGroupResults maps the
  // mode the same way, and the two must agree for the record to go back where it came from.
  const int32_t mode = list->Mode == kToviMemPool ? kToviMemPool : kToviMemHeap;
  FlrGroupResult* result =
      static_cast<FlrGroupResult*>(AllocByMode(kFlrPool, list->Tag, mode, sizeof(FlrGroupResult)));
  if (!result) return nullptr;
  if (list->Tail)
    list->Tail->Next = result;
  else
    list->Head = result;
  list->Tail = result;
  // The ranges are in pool mode whatever the list's mode is, while the shift buffer takes the
  // list's mode unchanged. Each carries its own tag and mode, which the release reads from there.
  flrInitRangeList(&result->Ranges, list->Tag, kToviMemPool);
  result->Shift.pMemTag = list->Tag;
  result->Shift.iMemMode = list->Mode;
  return result;
}

// Tag and mode should be those of the result list, because flrReleaseGroupResults frees the lines
// under them. Invalid arguments return null and leave the record alone, unlike a failed
// allocation.
FlrLineRecord* flrResizeGroupResultLines(FlrGroupResult* record, int32_t count, ToviTag tag, int32_t mode) {
  if (!record || !KnownMode(mode) || count < 0) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(FlrLineRecord);
  void* grown = nullptr;
  if (bytes <= UINT32_MAX) {
    const uint32_t size = static_cast<uint32_t>(bytes);
    grown = mode == kToviMemPool ? toviPoolAlloc(kFlrPool, record->Lines, size, kPXAllocZero, tag)
                                 : AllocMemory(record->Lines, size, kPXAllocZero);
  }
  // A failed or oversized request also gives up the old lines, so the record is left with a null
  // pointer and a count of 0, never with a count that does not fit its memory.
  if (!grown) {
    FreeByMode(kFlrPool, tag, mode, record->Lines);
    record->Lines = nullptr;
    record->LineCount = 0;
    return nullptr;
  }
  record->Lines = static_cast<FlrLineRecord*>(grown);
  record->LineCount = count;
  return record->Lines;
}

void flrInitRangeList(FlrRangeList* list, ToviTag tag, int32_t mode) {
  if (list) InitBlockList<FlrRange>(list, tag, mode, kFlrRangeBlockNodes);
}

FlrRange* flrAppendRange(FlrRangeList* list, int32_t growth, int32_t count, int32_t* error) {
  return AppendBlockNode<FlrRange>(kFlrPool, list, kFlrRangeBlockNodes, growth, count, error);
}

void flrReleaseRangeList(FlrRangeList* list) {
  if (list) ReleaseBlockList<FlrRange>(list);
}

void flrReleaseGroupResults(FlrGroupResultList* list) {
  if (!list) return;
  const int32_t mode = list->Mode == kToviMemPool ? kToviMemPool : kToviMemHeap;
  FlrGroupResult* result = list->Head;
  while (result) {
    FlrGroupResult* next = result->Next;
    FreeByMode(kFlrPool, list->Tag, mode, result->Lines);
    // Ranges and shift buffer are embedded in the result, so they have to be released before the
    // result itself is freed.
    flrReleaseRangeList(&result->Ranges);
    FreeByMode(kFlrPool, result->Shift.pMemTag, result->Shift.iMemMode, result->Shift.cpBuf);
    FreeByMode(kFlrPool, list->Tag, mode, result);
    result = next;
  }
  list->Head = list->Tail = nullptr;
}

// ======================================================================================
// Two-level table of line lists
// ======================================================================================

void flrInitLineListTable(FlrLineListTable* table, ToviTag tag, int32_t mode) {
  if (!table) return;
  memset(table, 0, sizeof *table);
  table->Tag = tag;
  table->Mode = mode;
}

FlrLineListSet* flrAppendLineListSet(FlrLineListTable* table, int32_t* error) {
  if (!table) return Refuse<FlrLineListSet>(error, kFlrErrCount);
  // Tested before allocating, so a full table costs no memory and Count stays a valid index for
  // the new entry below.
  if (table->Count >= kFlrTableEntries || !KnownMode(table->Mode))
    return Refuse<FlrLineListSet>(error, kFlrErrInvalid);
  FlrLineListSet* set =
      static_cast<FlrLineListSet*>(AllocByMode(kFlrPool, table->Tag, table->Mode, sizeof(FlrLineListSet)));
  if (!set) return Refuse<FlrLineListSet>(error, kFlrErrMemory);
  for (FlrLineList& list : set->Lists) flrInitLineList(&list, table->Tag, table->Mode);
  table->Entries[table->Count++] = set;
  if (error) *error = kFlrOk;
  return set;
}

// ======================================================================================
// Line trace
// ======================================================================================

void flrSetLineTraceMemMode(FlrLineTrace* trace, ToviTag tag, int32_t mode) {
  if (!trace) return;
  trace->Tag = tag;
  trace->MemMode = mode;
}

// Chains the records of one block in array order, with null at both outer ends. flrAddLineSegment
// joins those ends to the neighbouring block, and flrResetSegmentStore keeps the links when it
// clears the records.
void flrLinkSegmentBlock(FlrLineSegment* records, int32_t count) {
  if (!records) return;
  for (int32_t i = 0; i < count; ++i) {
    records[i].Backward = i > 0 ? &records[i - 1] : nullptr;
    records[i].Forward = i + 1 < count ? &records[i + 1] : nullptr;
  }
}

void flrInitLineTrace(FlrLineTrace* trace, ToviTag tag, int32_t mode) {
  if (!trace) return;
  // Drops any array pointers without freeing them, so it is meant for a trace that owns nothing
  // yet. The links and CurrentBlock set next point into the trace itself, which therefore must not
  // be moved or copied bytewise.
  memset(trace, 0, sizeof *trace);
  flrLinkSegmentBlock(trace->Store.Records, kFlrSegmentBlockRecords);
  trace->CurrentBlock = &trace->Store;
  flrSetLineTraceMemMode(trace, tag, mode);
}
