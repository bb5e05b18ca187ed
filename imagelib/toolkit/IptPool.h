// The general toolkit's block pool: a bump allocator for many short records of one kind. Records
// are carved one after the other from large blocks; each block counts the records still in use and
// is refilled from its start once the last of them comes back. The contour and component sets
// embed their pools. Nothing is zero-filled; no lock (a pool belongs to one set, used by one thread
// at a time).
#pragma once

#include <cstdint>

// One block, with its node allocated apart from its data. Blocks stay in the order they were added.
struct iptPoolBlock {
  uint8_t* data;
  int32_t used;      // bytes handed out from the start of the block
  int32_t capacity;  // size of the block in bytes
  int32_t users;     // records handed out and not yet released
  iptPoolBlock* next;
};

struct iptPool {
  iptPoolBlock* first;
  iptPoolBlock* last;
  int32_t blockSize;  // size of a new block; a larger request gets a block of its own size
};

// The block size of a pool set up without a size of its own: 25 MiB.
constexpr int32_t kIptPoolDefaultBlock = 26214400;

// Empties the header: no block; the block size given when it is positive, else the default.
iptPool* iptPoolInit(iptPool* pool, int32_t size);

// n bytes from the last block, else from the first to the second-last block that has room (the
// request must end strictly below the block's capacity), else from a new block of
// max(block size, n) bytes appended after the last. Null when memory runs out (the pool is then as
// it was), and for a negative n.
void* iptPoolAlloc(iptPool* pool, int32_t n);

// Gives one record back to the first block in use that holds its address; a block whose last record
// comes back is refilled from its start. An address in no block in use changes nothing.
void iptPoolRelease(iptPool* pool, const void* address);

// Empties every block, keeping the memory.
void iptPoolReset(iptPool* pool);

// Frees every block and its node. The header keeps its stale values: the owner clears it.
void iptPoolFreeAll(iptPool* pool);

// Appends an empty block of n bytes: 0, or -4001 when memory runs out (the pool as it was) or n is
// negative.
int32_t iptPoolAddBlock(iptPool* pool, int32_t n);
