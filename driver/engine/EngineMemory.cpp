// The job engine's allocation seam over the system heap.
#include "EngineMemory.h"

#include <atomic>
#include <cstdlib>

namespace {

void* SystemAllocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

std::atomic<EngineAllocator> gAllocator{SystemAllocate};

}  // namespace

void* AllocEngineMemory(size_t size) { return gAllocator.load(std::memory_order_acquire)(size); }

void FreeEngineMemory(void* block) { std::free(block); }

EngineAllocator SetEngineAllocator(EngineAllocator allocator) {
  return gAllocator.exchange(allocator ? allocator : SystemAllocate, std::memory_order_acq_rel);
}
