// The job engine's allocation seam over the system heap.
#include "EngineMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

void* SystemAllocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

std::atomic<EngineAllocator> gAllocator{SystemAllocate};

// Whether memory may be kept and reused by the engine itself: not in sanitizer builds, where the
// heap's own blocks let the sanitizers watch every use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kKeepMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kKeepMemory = false;
#else
constexpr bool kKeepMemory = true;
#endif
#else
constexpr bool kKeepMemory = true;
#endif

// Pipe blocks released while the system allocator was installed, kept for reuse: the first
// kFirmSpareBlocks as they are, the rest (a job's pipes can grow to many blocks while the host
// keeps up with a fast scanner) offered back to the kernel, which takes their pages only when it
// runs short of memory and otherwise leaves them in place, so that the next job's pipes still find
// them faulted in.
constexpr int kFirmSpareBlocks = 8;
constexpr int kSpareBlocks = 64;
std::mutex gSpareLock;
void* gSpareBlock[kSpareBlocks];
size_t gSpareSize[kSpareBlocks];
int gSpareCount = 0;  // kept in gSpareBlock[0, count), the last released last
// Set once the kept memory has been given back as the library is unloaded (or the program
// ends): later releases then go straight back to the system.
std::atomic<bool> gSparesClosed{false};

void ReleaseSpareBuffer();

// Lets the kernel take the whole pages of a kept block when memory runs short (their contents are
// then lost, and a page taken reads as zeros when it is next touched); until then they stay as
// they are. Pipe blocks hold nothing worth keeping between pipes.
void OfferPagesToKernel(void* block, size_t size) {
#ifdef MADV_FREE
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_FREE);
#else
  (void)block;
  (void)size;
#endif
}

// Gives the kept blocks and the kept buffer back when the library is unloaded, so that a host that
// loads and unloads the driver does not lose them.
struct SpareKeeper {
  ~SpareKeeper() {
    std::lock_guard<std::mutex> hold(gSpareLock);
    gSparesClosed.store(true);
    for (int i = 0; i < gSpareCount; ++i) std::free(gSpareBlock[i]);
    gSpareCount = 0;
    ReleaseSpareBuffer();
  }
} gSpareKeeper;

}  // namespace

void* AllocEngineMemory(size_t size) { return gAllocator.load(std::memory_order_acquire)(size); }

void* AllocEngineBlock(size_t size) {
  EngineAllocator allocator = gAllocator.load(std::memory_order_acquire);
  if (allocator != SystemAllocate) return allocator(size);
  if (kKeepMemory) {
    std::lock_guard<std::mutex> hold(gSpareLock);
    // The block released last first: its pages are the likeliest to be in the caches still.
    for (int i = gSpareCount - 1; i >= 0; --i)
      if (gSpareSize[i] == size) {
        void* block = gSpareBlock[i];
        for (int k = i + 1; k < gSpareCount; ++k) {
          gSpareBlock[k - 1] = gSpareBlock[k];
          gSpareSize[k - 1] = gSpareSize[k];
        }
        --gSpareCount;
        return block;
      }
  }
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

void FreeEngineBlock(void* block, size_t size) {
  if (!block) return;
  if (kKeepMemory && gAllocator.load(std::memory_order_acquire) == SystemAllocate) {
    std::lock_guard<std::mutex> hold(gSpareLock);
    if (!gSparesClosed.load() && gSpareCount < kSpareBlocks) {
      if (gSpareCount >= kFirmSpareBlocks) OfferPagesToKernel(block, size);
      gSpareBlock[gSpareCount] = block;
      gSpareSize[gSpareCount++] = size;
      return;
    }
  }
  std::free(block);
}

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
  if (head->mappedBytes <= kSpareBytes && !gSparesClosed.load())
    head = gSpareBuffer.exchange(head, std::memory_order_acq_rel);
  if (head) munmap(head, head->mappedBytes);
}

void ReleaseSpareBuffer() {
  if (BufferHead* spare = gSpareBuffer.exchange(nullptr, std::memory_order_acq_rel))
    munmap(spare, spare->mappedBytes);
}

}  // namespace

void* AllocEngineBuffer(size_t size) {
  EngineAllocator allocator = gAllocator.load(std::memory_order_acquire);
  BufferHead* head =
      kKeepMemory && allocator == SystemAllocate ? MapBuffer(size) : HeapBuffer(allocator, size);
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
    if (!kKeepMemory) {
      if (size > SIZE_MAX - sizeof(BufferHead)) return nullptr;
      auto* moved = static_cast<BufferHead*>(std::realloc(head, size + sizeof(BufferHead)));
      return moved ? DataOf(moved) : nullptr;
    }
  }
  // Through the installed allocator (or a heap block met in a mapping build): a new buffer and a
  // copy.
  BufferHead* moved =
      kKeepMemory && allocator == SystemAllocate ? MapBuffer(size) : HeapBuffer(allocator, size);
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
