// The job engine's allocation seam over the system heap.
#include "EngineMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

void* SystemAllocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

std::atomic<EngineAllocator> gAllocator{SystemAllocate};

}  // namespace

void* AllocEngineMemory(size_t size) { return gAllocator.load(std::memory_order_acquire)(size); }

void FreeEngineMemory(void* block) { std::free(block); }

void* ReallocEngineMemory(void* block, size_t keep, size_t size) {
  EngineAllocator allocator = gAllocator.load(std::memory_order_acquire);
  if (allocator == SystemAllocate) return std::realloc(block, size == 0 ? 1 : size);
  void* moved = allocator(size);
  if (!moved) return nullptr;
  if (block && keep) memcpy(moved, block, keep < size ? keep : size);
  std::free(block);
  return moved;
}

EngineAllocator SetEngineAllocator(EngineAllocator allocator) {
  return gAllocator.exchange(allocator ? allocator : SystemAllocate, std::memory_order_acq_rel);
}
