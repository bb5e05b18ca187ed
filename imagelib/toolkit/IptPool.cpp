// The general toolkit's block pool.
#include "IptPool.h"

#include <cstdint>

#include "IptCommon.h"

namespace {

// Compares addresses as integers, since the address may come from another block's allocation. The
// bound is the bytes handed out, so an emptied block holds nothing.
bool Holds(const iptPoolBlock* block, const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address), start = reinterpret_cast<uintptr_t>(block->data);
  return at >= start && at - start < static_cast<uintptr_t>(block->used);
}

// Whether n more bytes end strictly below the block's capacity.
bool Fits(const iptPoolBlock* block, int32_t n) {
  // The sum is formed in 64 bits so that it cannot overflow. With capacity 100 and 60 used, 39
  // more bytes fit but 40 do not.
  return int64_t{block->used} + n < int64_t{block->capacity};
}

void* Take(iptPoolBlock* block, int32_t n) {
  void* at = block->data + block->used;
  block->used += n;
  ++block->users;
  return at;
}

// A node and its data of n bytes, not linked; null (nothing held) when either cannot be had.
iptPoolBlock* NewBlock(int32_t n) {
  auto* node = static_cast<iptPoolBlock*>(IptAllocate(1, sizeof(iptPoolBlock), false));
  if (!node) return nullptr;
  auto* data = static_cast<uint8_t*>(IptAllocate(static_cast<uint32_t>(n), 1, false));
  if (!data) {
    FreeMemory(node);
    return nullptr;
  }
  *node = {data, 0, n, 0, nullptr};
  return node;
}

void Append(iptPool* pool, iptPoolBlock* block) {
  if (pool->last)
    pool->last->next = block;
  else
    pool->first = block;
  pool->last = block;
}

}  // namespace

iptPool* iptPoolInit(iptPool* pool, int32_t size) {
  pool->first = nullptr;
  pool->last = nullptr;
  pool->blockSize = size > 0 ? size : kIptPoolDefaultBlock;
  return pool;
}

void* iptPoolAlloc(iptPool* pool, int32_t n) {
  if (n < 0) return nullptr;
  if (pool->last && Fits(pool->last, n)) return Take(pool->last, n);
  // Stops before the last block, which was already tried above.
  for (iptPoolBlock* block = pool->first; block && block != pool->last; block = block->next)
    if (Fits(block, n)) return Take(block, n);
  iptPoolBlock* block = NewBlock(n > pool->blockSize ? n : pool->blockSize);
  if (!block) return nullptr;
  Append(pool, block);
  // No Fits check here: a request of blockSize bytes or more fills its new block exactly, which
  // the strict bound would refuse.
  return Take(block, n);
}

void iptPoolRelease(iptPool* pool, const void* address) {
  if (!address) return;
  for (iptPoolBlock* block = pool->first; block; block = block->next) {
    if (block->users > 0 && Holds(block, address)) {
      // Space comes back only per block: with three 40-byte records, used stays 120 through two
      // releases and drops to 0 at the third. The count cannot tell records apart, so release each
      // one once.
      if (--block->users == 0) block->used = 0;
      return;
    }
  }
}

void iptPoolReset(iptPool* pool) {
  for (iptPoolBlock* block = pool->first; block; block = block->next) {
    block->used = 0;
    block->users = 0;
    // Capacity 0 makes Fits refuse every request on a block without data.
    if (!block->data) block->capacity = 0;
  }
}

void iptPoolFreeAll(iptPool* pool) {
  for (iptPoolBlock* block = pool->first; block;) {
    // Read before the node that holds it is freed.
    iptPoolBlock* next = block->next;
    FreeMemory(block->data);
    FreeMemory(block);
    block = next;
  }
}

int32_t iptPoolAddBlock(iptPool* pool, int32_t n) {
  if (n < 0) return ERR_LOWMEMORY;
  iptPoolBlock* block = NewBlock(n);
  if (!block) return ERR_LOWMEMORY;
  // The added block becomes the last, so iptPoolAlloc tries it first.
  Append(pool, block);
  return 0;
}
