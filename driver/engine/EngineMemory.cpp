// The job engine's allocation seam over the system heap.
#include "EngineMemory.h"

#include <sys/mman.h>
#include <unistd.h>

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

// ---- Growing buffers ----

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMappedBuffers = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kMappedBuffers = false;
#else
constexpr bool kMappedBuffers = true;
#endif
#else
constexpr bool kMappedBuffers = true;
#endif

// The record in front of a buffer: the bytes of its mapping, or 0 for a block of the heap or of
// an installed allocator (released with free()). 64 bytes, so that the data keep the alignment of
// a cache line.
struct alignas(64) BufferHead {
  size_t mappedBytes;
};

inline BufferHead* HeadOf(void* buffer) { return static_cast<BufferHead*>(buffer) - 1; }
inline void* DataOf(BufferHead* head) { return head + 1; }

// The mapping size for `size` bytes of data and the head, in whole pages; 0 on overflow.
size_t MappingBytes(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - sizeof(BufferHead) - page) return 0;
  return (size + sizeof(BufferHead) + page - 1) / page * page;
}

// The mapping of the buffer released last, kept for the next one (null when none): a fresh
// mapping costs a page fault for every page it is written to, which on some machines costs more
// than the whole page's copy. Up to kSpareBytes are kept this way.
std::atomic<BufferHead*> gSpareBuffer{nullptr};
constexpr size_t kSpareBytes = size_t{64} << 20;

BufferHead* MapBuffer(size_t size) {
  size_t bytes = MappingBytes(size);
  if (bytes == 0) return nullptr;
  if (BufferHead* spare = gSpareBuffer.exchange(nullptr, std::memory_order_acquire)) {
    if (spare->mappedBytes >= bytes) return spare;
    void* map = mremap(spare, spare->mappedBytes, bytes, MREMAP_MAYMOVE);
    if (map != MAP_FAILED) {
      spare = static_cast<BufferHead*>(map);
      spare->mappedBytes = bytes;
      return spare;
    }
    munmap(spare, spare->mappedBytes);
  }
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto* head = static_cast<BufferHead*>(map);
  head->mappedBytes = bytes;
  return head;
}

BufferHead* HeapBuffer(EngineAllocator allocator, size_t size) {
  if (size > SIZE_MAX - sizeof(BufferHead)) return nullptr;
  auto* head = static_cast<BufferHead*>(allocator(size + sizeof(BufferHead)));
  if (head) head->mappedBytes = 0;
  return head;
}

void ReleaseHead(BufferHead* head) {
  if (head->mappedBytes == 0) return std::free(head);
  if (head->mappedBytes <= kSpareBytes) head = gSpareBuffer.exchange(head, std::memory_order_acq_rel);
  if (head) munmap(head, head->mappedBytes);
}

}  // namespace

void* AllocEngineBuffer(size_t size) {
  EngineAllocator allocator = gAllocator.load(std::memory_order_acquire);
  BufferHead* head =
      kMappedBuffers && allocator == SystemAllocate ? MapBuffer(size) : HeapBuffer(allocator, size);
  return head ? DataOf(head) : nullptr;
}

void* GrowEngineBuffer(void* buffer, size_t keep, size_t size) {
  if (!buffer) return AllocEngineBuffer(size);
  BufferHead* head = HeadOf(buffer);
  EngineAllocator allocator = gAllocator.load(std::memory_order_acquire);
  if (allocator == SystemAllocate) {
    if (head->mappedBytes != 0) {
      size_t bytes = MappingBytes(size);
      if (bytes == 0) return nullptr;
      if (bytes <= head->mappedBytes) return buffer;
      void* map = mremap(head, head->mappedBytes, bytes, MREMAP_MAYMOVE);
      if (map == MAP_FAILED) return nullptr;
      head = static_cast<BufferHead*>(map);
      head->mappedBytes = bytes;
      return DataOf(head);
    }
    if (!kMappedBuffers) {
      if (size > SIZE_MAX - sizeof(BufferHead)) return nullptr;
      auto* moved = static_cast<BufferHead*>(std::realloc(head, size + sizeof(BufferHead)));
      return moved ? DataOf(moved) : nullptr;
    }
  }
  // Through the installed allocator (or a heap block met in a mapping build): a new buffer and a
  // copy.
  BufferHead* moved =
      kMappedBuffers && allocator == SystemAllocate ? MapBuffer(size) : HeapBuffer(allocator, size);
  if (!moved) return nullptr;
  if (keep) memcpy(DataOf(moved), buffer, keep < size ? keep : size);
  ReleaseHead(head);
  return DataOf(moved);
}

void FreeEngineBuffer(void* buffer) {
  if (buffer) ReleaseHead(HeadOf(buffer));
}

EngineAllocator SetEngineAllocator(EngineAllocator allocator) {
  return gAllocator.exchange(allocator ? allocator : SystemAllocate, std::memory_order_acq_rel);
}
