// The toolkit's tagged memory pools and its debug support (timer, debug paths and images,
// scaled dumps, escaped formatting).
#include "TovilogDebug.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Interface.h"
#include "Public.h"
#include "Toviresources.h"
#include "tiff.h"

namespace {

// ---- Pool records ----
// A block is one link word (the next block of its chain) followed by the caller's bytes.

struct PoolTagRecord {
  ToviTag tag;
  // Points at the block's link word, not at the caller's bytes. It goes back to null when the last
  // block is freed singly, and the record itself stays in the list for the next allocation.
  void* firstBlock;
  PoolTagRecord* next;
};

struct PoolThreadRecord {
  pthread_t thread;
  PoolTagRecord* firstTag;
  PoolThreadRecord* next;
};

struct Pool {
  std::mutex lock;  // held across every walk, insert and unlink of this pool
  PoolThreadRecord* head = nullptr;
};

// Indexed by pool number. Each pool has its own lock, so work in one pool does not hold up
// another.
Pool gPools[kToviPoolCount];

// Added to every pooled request: where pointers take 8 bytes, asking for 100 allocates 108 and the
// caller gets the address 8 bytes in.
constexpr uint32_t kLinkBytes = sizeof(void*);

bool ValidPool(int32_t pool) { return pool >= 0 && pool < kToviPoolCount; }

// Returns a reference so that the link can be rewritten in place and its address can serve as a
// slot in FindBlockSlot.
void*& LinkOf(void* block) { return *static_cast<void**>(block); }
void* UserOf(void* block) { return static_cast<char*>(block) + kLinkBytes; }
// Plain address arithmetic, meaningful only for a pointer that UserOf produced. Blocks allocated
// with the heap tag have no link word.
void* BlockOf(void* user) { return static_cast<char*>(user) - kLinkBytes; }

void FreeChain(void* block) {
  while (block) {
    // The link lives inside the block, so it must be read before the block is freed.
    void* next = LinkOf(block);
    FreeMemory(block);
    block = next;
  }
}

// The record must already be out of the pool's list, because nothing here repairs the link that
// led to it.
void FreeThreadRecord(PoolThreadRecord* thread) {
  PoolTagRecord* tag = thread->firstTag;
  while (tag) {
    PoolTagRecord* next = tag->next;
    FreeChain(tag->firstBlock);
    // Records come from SysAllocMemory and go back through SysFreeMemory, while blocks use
    // AllocMemory and FreeMemory. The two pairs must not be mixed.
    SysFreeMemory(tag);
    tag = next;
  }
  SysFreeMemory(thread);
}

void FreeThreadList(PoolThreadRecord* thread) {
  while (thread) {
    PoolThreadRecord* next = thread->next;
    FreeThreadRecord(thread);
    thread = next;
  }
}

// The link that points at the calling thread's record (the pool head or a record's next).
PoolThreadRecord** FindThreadSlot(Pool& pool) {
  pthread_t self = pthread_self();
  // Walking links instead of records lets the caller unlink the result with one assignment, with
  // no special case for the head.
  for (PoolThreadRecord** slot = &pool.head; *slot; slot = &(*slot)->next)
    if (pthread_equal((*slot)->thread, self)) return slot;
  return nullptr;
}

PoolThreadRecord* FindThread(Pool& pool) {
  PoolThreadRecord** slot = FindThreadSlot(pool);
  return slot ? *slot : nullptr;
}

// Same slot scheme as FindThreadSlot, over one thread's tags. A tag has at most one record per
// thread because TagRecordFor searches here before it adds one.
PoolTagRecord** FindTagSlot(PoolThreadRecord* thread, ToviTag tag) {
  for (PoolTagRecord** slot = &thread->firstTag; *slot; slot = &(*slot)->next)
    if ((*slot)->tag == tag) return slot;
  return nullptr;
}

// The calling thread's record of tag, created (with the thread's record) on first use.
PoolTagRecord* TagRecordFor(Pool& pool, ToviTag tag) {
  PoolThreadRecord* thread = FindThread(pool);
  if (!thread) {
    // Zeroed memory matters: firstTag must start null, or the tag search below would follow a
    // garbage pointer.
    thread = static_cast<PoolThreadRecord*>(SysAllocMemory(nullptr, sizeof(PoolThreadRecord), kPXAllocZero));
    if (!thread) return nullptr;
    thread->thread = pthread_self();
    thread->next = pool.head;
    pool.head = thread;
  }
  PoolTagRecord** slot = FindTagSlot(thread, tag);
  if (slot) return *slot;
  PoolTagRecord* record =
      static_cast<PoolTagRecord*>(SysAllocMemory(nullptr, sizeof(PoolTagRecord), kPXAllocZero));
  // A thread record created just above stays linked with no tags. That is a valid state, and the
  // next call finds and uses it.
  if (!record) return nullptr;
  record->tag = tag;
  record->next = thread->firstTag;
  thread->firstTag = record;
  return record;
}

// The link that points at block in any chain of the calling thread: a tag record's first-block
// word or the link word of the block before it. Null when no chain holds it.
void** FindBlockSlot(Pool& pool, void* block) {
  PoolThreadRecord* thread = FindThread(pool);
  if (!thread) return nullptr;
  // The caller gives no tag, so every chain of the thread is searched. The cost grows with the
  // number of blocks the thread holds.
  for (PoolTagRecord* tag = thread->firstTag; tag; tag = tag->next)
    for (void** slot = &tag->firstBlock; *slot; slot = &LinkOf(*slot))
      if (*slot == block) return slot;
  return nullptr;
}

// The caller holds the pool's lock and has checked that size plus the link word does not wrap.
void* NewBlock(Pool& pool, uint32_t size, uint16_t flags, ToviTag tag) {
  void* block = AllocMemory(nullptr, size + kLinkBytes, flags);
  if (!block) return nullptr;
  PoolTagRecord* record = TagRecordFor(pool, tag);
  if (!record) {
    // The block is in no chain yet, so freeing it needs no unlinking.
    FreeMemory(block);
    return nullptr;
  }
  // New blocks go to the front, so a chain runs from newest to oldest.
  LinkOf(block) = record->firstBlock;
  record->firstBlock = block;
  return UserOf(block);
}

// Grows the block of old. Whichever chain of the calling thread holds it keeps it, also when it
// moves; a block that no chain holds comes back untracked.
void* GrowBlock(Pool& pool, void* old, uint32_t size, uint16_t flags) {
  void* block = BlockOf(old);
  // Looked up before the allocation, while the old address is still the one in the chain. The slot
  // is never inside this block, as it belongs to the tag record or the preceding block, so it
  // stays usable if the block moves.
  void** slot = FindBlockSlot(pool, block);
  void* next = LinkOf(block);
  void* grown = AllocMemory(block, size + kLinkBytes, flags);
  // The chain has not been touched at this point, so it still leads to the old block.
  if (!grown) return nullptr;
  LinkOf(grown) = next;  // zeroing covers the link word too
  if (slot && grown != block) *slot = grown;
  return UserOf(grown);
}

// ---- Debug support ----

clock_t gTimerTicks[kToviTimerSlots] = {0, 0};
ToviClockSource gClockSource = nullptr;

constexpr size_t kFormatScratchSize = 256;

}  // namespace

// ======================================================================================
// Pools
// ======================================================================================

void* toviPoolAlloc(int32_t pool, void* old, uint32_t size, uint16_t flags, ToviTag tag) {
  // Comes before the pool check: heap requests ignore the pool number, take no lock and carry no
  // link word. Such a block must also be grown with this tag, since GrowBlock would read a link in
  // front of it.
  if (tag == kToviTagHeap) return AllocMemory(old, size, flags);
  // Without the size limit the sum would wrap: with an 8-byte link, 4294967292 + 8 becomes 4, and
  // the caller would get a tiny block.
  if (!ValidPool(pool) || size > UINT32_MAX - kLinkBytes) return nullptr;
  Pool& p = gPools[pool];
  std::lock_guard<std::mutex> guard(p.lock);
  // The tag counts only for a new block. Growing under a different tag does not move the block to
  // that tag's chain.
  return old ? GrowBlock(p, old, size, flags) : NewBlock(p, size, flags, tag);
}

int32_t toviPoolFreeBlock(int32_t pool, void* ptr) {
  if (!ValidPool(pool)) return Tovi_ERR_ARGUMENT;
  if (!ptr) return Tovi_SUCCESS;
  Pool& p = gPools[pool];
  std::lock_guard<std::mutex> guard(p.lock);
  void* block = BlockOf(ptr);
  // The address is only compared until a chain of this thread is found to hold it. A block of
  // another thread or pool is therefore left alone, and the call still returns success.
  void** slot = FindBlockSlot(p, block);
  if (slot) {
    *slot = LinkOf(block);
    FreeMemory(block);
  }
  return Tovi_SUCCESS;
}

int32_t toviPoolFreeTag(int32_t pool, ToviTag tag) {
  if (!ValidPool(pool)) return Tovi_ERR_ARGUMENT;
  Pool& p = gPools[pool];
  std::lock_guard<std::mutex> guard(p.lock);
  if (tag == kToviTagAllThreads) {
    PoolThreadRecord* all = p.head;
    // The list is detached before it is freed, so the head never points at released records.
    p.head = nullptr;
    FreeThreadList(all);
    return Tovi_SUCCESS;
  }
  PoolThreadRecord** threadSlot = FindThreadSlot(p);
  if (!threadSlot) return Tovi_SUCCESS;
  PoolThreadRecord* thread = *threadSlot;
  if (tag == kToviTagThread) {
    *threadSlot = thread->next;
    FreeThreadRecord(thread);
    return Tovi_SUCCESS;
  }
  // The heap tag also ends up here and matches nothing, because toviPoolAlloc never records it.
  // Heap blocks are not released by this call.
  PoolTagRecord** tagSlot = FindTagSlot(thread, tag);
  if (tagSlot) {
    PoolTagRecord* record = *tagSlot;
    *tagSlot = record->next;
    // The chain goes first, since the record holds the only pointer to it.
    FreeChain(record->firstBlock);
    SysFreeMemory(record);
  }
  return Tovi_SUCCESS;
}

int32_t toviPoolFreeAndReturn(int32_t pool, int32_t code, ToviTag tag) {
  // With code -2, a valid pool gives -2 after the free, while pool 3 gives -4 and frees nothing.
  int32_t freed = toviPoolFreeTag(pool, tag);
  return freed != Tovi_SUCCESS ? freed : code;
}

int32_t toviPoolFreeAll() {
  for (Pool& p : gPools) {
    // Pools are locked one at a time and never nested, so no lock order is needed between them.
    std::lock_guard<std::mutex> guard(p.lock);
    PoolThreadRecord* all = p.head;
    p.head = nullptr;
    FreeThreadList(all);
  }
  return Tovi_SUCCESS;
}

// ======================================================================================
// Debug support
// ======================================================================================

void toviSetClockSource(ToviClockSource source) { gClockSource = source; }

int32_t toviIsTimeElapsed(int32_t slot, int32_t ms) {
  if (slot < 0 || slot >= kToviTimerSlots) return 0;
  clock_t now = gClockSource ? gClockSource() : clock();
  int64_t passed = static_cast<int64_t>(now) - static_cast<int64_t>(gTimerTicks[slot]);
  // Stored even when the limit was not passed, so time does not add up over calls: polling every 3
  // ms with a limit of 5 never gives 1.
  gTimerTicks[slot] = now;
  // Counts 1000 ticks per millisecond, as with the POSIX clock() rate of one million per second. A
  // limit of 5 needs at least 5001 ticks. The 64-bit product keeps large limits from overflowing.
  return passed > static_cast<int64_t>(ms) * 1000 ? 1 : 0;
}

char* toviDebugPath(char* path, int32_t kind, int32_t number, const char* name) {
  if (!path) return nullptr;
  if (!name) name = "";
  // Stays -1 for an unknown kind, which the check at the end turns into an empty path.
  int written = -1;
  switch (kind) {
    case 1:
      written = snprintf(path, kToviDebugPathSize, "%s%s", strDebugFolder, name);
      break;
    case 2:
      written = snprintf(path, kToviDebugPathSize, "%s%s_%s", strDebugFolder, "", name);
      break;
    case 4:
    case 8:
      // Number 7 with name a.tif ends in 0007_a.tif. Four digits is a minimum, so 12345 is written
      // in full.
      written = snprintf(path, kToviDebugPathSize, "%s%04d_%s", strDebugFolder, number, name);
      break;
    default:
      break;
  }
  // A path that does not fit would name a file under a shortened folder: no path at all.
  if (written < 0 || written >= kToviDebugPathSize) path[0] = '\0';
  return path;
}

int32_t toviWriteDebugImage(const uint8_t* pixels, int32_t width, int32_t height, int32_t resolution,
                            int32_t bitsPerPixel, int32_t kind, int32_t number, const char* name) {
  int32_t bytesPerLine = 0;
  int32_t channels = 1;
  switch (bitsPerPixel) {
    case 8:
      bytesPerLine = width;
      break;
    case 24:
      bytesPerLine = static_cast<int32_t>(static_cast<int64_t>(width) * 3);
      channels = 3;
      break;
    case 1:
      // Rounds up to whole bytes: a width of 10 takes 2.
      bytesPerLine = static_cast<int32_t>((static_cast<int64_t>(width) + 7) / 8);
      break;
    default:
      return Tovi_SUCCESS;
  }
  char path[kToviDebugPathSize];
  toviDebugPath(path, kind, number, name);
  // An unknown kind or an overlong path skips the write but still counts as success.
  if (path[0] == '\0') return Tovi_SUCCESS;
  tiffWriteImage(pixels, width, height, bytesPerLine, bitsPerPixel, channels, resolution, resolution, path);
  return Tovi_SUCCESS;
}

int32_t toviDumpScaledImage(int32_t enabled, int32_t pool, const uint8_t* source, uint8_t** ppBuffer,
                            int32_t width, int32_t height, uint16_t resolution, uint8_t marker,
                            uint8_t markerValue, uint32_t scale, int32_t bufferMode, const char* name,
                            ToviTag tag) {
  // Tested first, so a disabled call checks no other argument and leaves *ppBuffer as it was.
  if (enabled != 1) return Tovi_ERR_NOT_FOUND;
  if (!ppBuffer || width < 0 || height < 0) return Tovi_ERR_ARGUMENT;
  int64_t bytes = static_cast<int64_t>(width) * height;
  if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
  // The pointer is written back even after a failure: null if a new buffer could not be made, the
  // old one if it could not grow.
  void* buffer = *ppBuffer;
  int32_t rc = toviCopyToBuffer(pool, source, static_cast<int32_t>(bytes), &buffer, bufferMode, tag);
  *ppBuffer = static_cast<uint8_t*>(buffer);
  // Every copy failure is reported as a memory error, including a null source or an invalid mode.
  if (rc != Tovi_SUCCESS) return Tovi_ERR_MEMORY;
  uint8_t* out = *ppBuffer;
  // With scale 500, 200 becomes 100. With scale 2000 it becomes 400, stored as 144.
  for (int64_t i = 0; i < bytes; ++i)
    out[i] = out[i] == marker ? markerValue : static_cast<uint8_t>(scale * out[i] / 1000u);
  toviWriteDebugImage(out, width, height, resolution, 8, 4, 0, name);
  return Tovi_SUCCESS;
}

char* toviSprintfEscaped(char* dst, uint32_t size, const char* format, ...) {
  if (!dst || size == 0) return nullptr;
  char scratch[kFormatScratchSize] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    // The cut to 255 characters happens before doubling, so the result can reach 510 characters if
    // dst has room.
    vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
  }
  uint32_t n = 0;
  // Keeps n at size - 1 or less, which leaves a byte for the terminator and stops size - n from
  // wrapping. For the text a% a size of 4 gives a%%, a size of 3 only a.
  for (const char* s = scratch; *s && size - n > 1; ++s) {
    if (*s != '%') {
      dst[n++] = *s;
      continue;
    }
    if (size - n < 3) break;  // the second copy would not fit: the '%' is dropped
    dst[n++] = '%';
    dst[n++] = '%';
  }
  dst[n] = '\0';
  return dst;
}
