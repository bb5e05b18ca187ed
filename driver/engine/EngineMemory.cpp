// The job engine's allocation seam over the system heap.
#include "EngineMemory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void* SystemAllocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

std::atomic<EngineAllocator> gAllocator{SystemAllocate};

}  // namespace

void* AllocEngineMemory(size_t size) { return gAllocator.load(std::memory_order_acquire)(size); }

void* AllocEngineBlock(size_t size) {
  EngineAllocator allocator = gAllocator.load(std::memory_order_acquire);
  if (allocator != SystemAllocate) return allocator(size);
  constexpr size_t kHugePage = size_t{1} << 21;
  constexpr size_t kAlignment = sizeof(void*) == 8 ? kHugePage : 64;
  void* block = nullptr;
  if (posix_memalign(&block, kAlignment, size == 0 ? 1 : size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Advice only: where the kernel has no huge page at hand the block keeps small pages.
  if (kAlignment == kHugePage && size >= kHugePage)
    madvise(block, size / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  return block;
}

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
