// The toolkit's node lists (ten inline nodes, then blocks from the pool or the library heap)
// and the setters of the pool tag and memory mode of buffer records.
#pragma once

#include <cstdint>

#include "ToviRecords.h"

// Size mode of toviListAppend: blocks of 10 nodes; any other mode takes blocks of count nodes.
constexpr int32_t kToviBlockOfTen = 2;

// Sets pMemTag and iMemMode of one buffer record, or of both records of a pair.
void toviSetListMemMode(ToviBuf* buffer, ToviTag tag, int32_t mode);
void toviSetListPairMemMode(ToviBufPair* pair, ToviTag tag, int32_t mode);

// Clears the list and makes it usable (state 1) with its ten inline nodes; its blocks will come
// from the pool under tag (mode 1) or from the library heap (mode 2). Returns mode.
int32_t toviListInit(ToviNodeList* list, ToviTag tag, int32_t mode);
// Takes the next free node (a new block when every block is full), links it as the tail and
// returns it; null on failure. Status (when pStatus is not null): 0, -3 list not usable, -4 a
// block size of 0 or less (or a null list), -11 a memory mode other than 1 or 2, -2 out of
// memory. A failed append leaves the list as it was.
ToviNode* toviListAppend(int32_t pool, ToviNodeList* list, int32_t sizeMode, int32_t count, int32_t* pStatus);
// Empties the list and keeps its blocks, zeroed, for reuse.
void toviListReset(ToviNodeList* list);
