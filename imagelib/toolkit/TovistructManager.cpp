// The toolkit's node lists and the memory-mode setters of its buffer records.
#include "TovistructManager.h"

#include <cstring>

#include "Public.h"
#include "TovilogDebug.h"

namespace {

// A zero-filled block from the pool under the list's tag (mode 1) or from the library heap.
void* AllocForList(int32_t pool, const ToviNodeList* list, uint64_t bytes) {
  // The byte count arrives in 64 bits because capacity times node size can exceed 32. Narrowing it
  // unchecked could give a small block with a large iCapacity.
  if (bytes > UINT32_MAX) return nullptr;
  uint32_t size = static_cast<uint32_t>(bytes);
  if (list->iMemMode == kToviMemPool) return toviPoolAlloc(pool, nullptr, size, kPXAllocZero, list->pMemTag);
  return AllocMemory(nullptr, size, kPXAllocZero);
}

// A pool-mode list tagged kToviTagHeap gives its blocks back through FreeMemory, not to the pool,
// so the tag must not change between allocation and free.
void FreeForList(int32_t pool, const ToviNodeList* list, void* p) {
  if (list->iMemMode == kToviMemPool && list->pMemTag != kToviTagHeap)
    toviPoolFreeBlock(pool, p);
  else
    FreeMemory(p);
}

// A new block of capacity nodes, record and array both allocated, not yet linked.
ToviNodeBlock* NewBlock(int32_t pool, const ToviNodeList* list, int32_t capacity) {
  ToviNodeBlock* block = static_cast<ToviNodeBlock*>(AllocForList(pool, list, sizeof(ToviNodeBlock)));
  if (!block) return nullptr;
  block->pNodes =
      static_cast<ToviNode*>(AllocForList(pool, list, static_cast<uint64_t>(capacity) * sizeof(ToviNode)));
  if (!block->pNodes) {
    FreeForList(pool, list, block);
    return nullptr;
  }
  // iUsed and pNext are left as the zero fill made them: an empty block that ends its chain.
  block->iCapacity = capacity;
  return block;
}

// The caller has checked that the block has a free node. Only pNext is written; the rest of the
// node is still zero from the allocation, toviListInit or toviListReset.
ToviNode* TakeNode(ToviNodeList* list, ToviNodeBlock* block) {
  ToviNode* node = &block->pNodes[block->iUsed++];
  node->pNext = nullptr;
  if (list->pTail)
    list->pTail->pNext = node;
  else
    list->pHead = node;
  list->pTail = node;
  // The next search starts here, past blocks that are already full.
  list->pCurrent = block;
  ++list->iCount;
  return node;
}

ToviNode* Fail(int32_t* pStatus, int32_t status) {
  if (pStatus) *pStatus = status;
  return nullptr;
}

}  // namespace

void toviSetListMemMode(ToviBuf* buffer, ToviTag tag, int32_t mode) {
  if (!buffer) return;
  buffer->pMemTag = tag;
  buffer->iMemMode = mode;
}

void toviSetListPairMemMode(ToviBufPair* pair, ToviTag tag, int32_t mode) {
  if (!pair) return;
  toviSetListMemMode(&pair->stFirst, tag, mode);
  toviSetListMemMode(&pair->stSecond, tag, mode);
}

int32_t toviListInit(ToviNodeList* list, ToviTag tag, int32_t mode) {
  if (!list) return mode;
  // Blocks linked by an earlier use are forgotten, not freed.
  memset(list, 0, sizeof *list);
  // This points into the list record itself, so a bytewise copy of the record would still use the
  // original's inline nodes.
  list->stInlineBlock.pNodes = list->stInline;
  list->stInlineBlock.iCapacity = kToviInlineNodes;
  list->pCurrent = &list->stInlineBlock;
  list->iState = 1;
  list->pMemTag = tag;
  list->iMemMode = mode;
  return mode;
}

ToviNode* toviListAppend(int32_t pool, ToviNodeList* list, int32_t sizeMode, int32_t count,
                         int32_t* pStatus) {
  if (!list) return Fail(pStatus, Tovi_ERR_ARGUMENT);
  if (list->iState != 1) return Fail(pStatus, Tovi_ERR_LIST_STATE);
  ToviNodeBlock* last = list->pCurrent;
  // After a reset the walk finds the kept blocks again before a new one is allocated; last ends as
  // the block to link behind.
  for (ToviNodeBlock* block = list->pCurrent; block; block = block->pNext) {
    if (block->iUsed < block->iCapacity) {
      if (pStatus) *pStatus = Tovi_SUCCESS;
      return TakeNode(list, block);
    }
    last = block;
  }
  // Size and memory mode matter only when a block is needed: on a new list the first ten appends
  // succeed even with count 0.
  int32_t capacity = sizeMode == kToviBlockOfTen ? kToviInlineNodes : count;
  if (capacity <= 0) return Fail(pStatus, Tovi_ERR_ARGUMENT);
  if (list->iMemMode != kToviMemPool && list->iMemMode != kToviMemHeap) return Fail(pStatus, Tovi_ERR_EMPTY);
  // The block is linked only once its record and its node array both exist.
  ToviNodeBlock* block = NewBlock(pool, list, capacity);
  if (!block) return Fail(pStatus, Tovi_ERR_MEMORY);
  last->pNext = block;
  if (pStatus) *pStatus = Tovi_SUCCESS;
  return TakeNode(list, block);
}

void toviListReset(ToviNodeList* list) {
  if (!list) return;
  list->pHead = nullptr;
  list->pTail = nullptr;
  list->iCount = 0;
  list->iState = 1;
  for (ToviNodeBlock* block = &list->stInlineBlock; block; block = block->pNext) {
    // The whole capacity is cleared, since TakeNode hands nodes out without clearing them.
    memset(block->pNodes, 0, static_cast<size_t>(block->iCapacity) * sizeof(ToviNode));
    block->iUsed = 0;
  }
  list->pCurrent = &list->stInlineBlock;
}
