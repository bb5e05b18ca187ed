// The thread pipe: ring of memory blocks or temporary file, blocking write and read, page counts.
#include "CExtPipe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "EngineMemory.h"
#include "dbg.h"

namespace {

// A bound cut down to whole blocks with one block added: 0 gives 2 MiB, 0x200000 gives 4 MiB.
// A negative bound counts as 0.
int64_t RoundBound(int64_t bound) {
  if (bound < 0) bound = 0;
  return (bound + kPipeBlockSize) / kPipeBlockSize * kPipeBlockSize;
}

// How long a side that is about to sleep watches the other side first (see SpinForData).
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The copy of CopyPipeBytes for a destination just past the source in the low address bits: 64
// bytes a step from the end, so that no load follows a store to the same low address bits.
void CopyBackwards(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__x86_64__) || defined(__i386__)
  while (n >= 64) {
    n -= 64;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n + 48));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n + 32));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n + 16));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n + 48), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n + 32), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n + 16), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n), d);
  }
#endif
  memcpy(dst, src, n);
}

class PipeLock {
 public:
  explicit PipeLock(ZELK_MUTEX* m) : m_(m) { LockZelkMutex(m_); }
  ~PipeLock() { UnlockZelkMutex(m_); }
  PipeLock(const PipeLock&) = delete;
  PipeLock& operator=(const PipeLock&) = delete;

 private:
  ZELK_MUTEX* m_;
};

}  // namespace

void CopyPipeBytes(uint8_t* dst, const uint8_t* src, size_t n) {
  const uintptr_t gap = (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095;
  if (n >= 256 && gap != 0 && gap < 64)
    CopyBackwards(dst, src, n);
  else
    memcpy(dst, src, n);
}

CExtPipe::CExtPipe(int64_t minimum, int64_t maximum, const PipeMemoryPolicy& policy) {
  InitialThresholdValues(policy);
  CreateZelkMutex(&mutexPipe);
  CreateZelkCondition(&condDataReady);
  CreateZelkCondition(&condFreeReady);
  CreateZelkCriticalSection(&csMappingFile);
  try {
    Reset(minimum, maximum);
  } catch (...) {
    DestroyZelkCriticalSection(&csMappingFile);
    DestroyZelkCondition(&condFreeReady);
    DestroyZelkCondition(&condDataReady);
    DestroyZelkMutex(&mutexPipe);
    throw;
  }
}

CExtPipe::~CExtPipe() {
  DeleteBuffer();
  DestroyZelkCriticalSection(&csMappingFile);
  DestroyZelkCondition(&condFreeReady);
  DestroyZelkCondition(&condDataReady);
  DestroyZelkMutex(&mutexPipe);
}

void CExtPipe::InitialThresholdValues(const PipeMemoryPolicy& policy) {
  i64MemoryThreshold = ComputePipeMemoryThreshold(policy);
}

// ---- Set-up ----

bool CExtPipe::Reset(int64_t minimum, int64_t maximum) {
  i64MaximumAllocateSize = RoundBound(maximum);
  i64MinimizeAllocateSize = RoundBound(minimum);
  if (i64MinimizeAllocateSize > i64MaximumAllocateSize) i64MaximumAllocateSize = i64MinimizeAllocateSize;
  DbgPrintf(2, "Pipe=%x Allocate size = %lld ~ %lld", Id(), static_cast<long long>(i64MinimizeAllocateSize),
            static_cast<long long>(i64MaximumAllocateSize));
  return Reset();
}

bool CExtPipe::Reset() {
  dwCurrentPageCount = 0;
  dwWaitPageCount = 0;
  DeleteBuffer();
  if (i64MemoryThreshold >= static_cast<uint64_t>(i64MinimizeAllocateSize)) {
    if (static_cast<uint64_t>(i64MaximumAllocateSize) > i64MemoryThreshold)
      i64MaximumAllocateSize = static_cast<int64_t>(i64MemoryThreshold);
    i64BlockSize = kPipeBlockSize;
    PipeBlock* first = AllocateBlock();
    PipeBlock* second = first ? AllocateBlock() : nullptr;
    if (!second) {
      if (first) FreeEngineBlock(first->Data(), kPipeBlockSize + sizeof(PipeBlock));
      throw std::bad_alloc();
    }
    first->next.store(second, std::memory_order_relaxed);
    second->next.store(first, std::memory_order_relaxed);
    pRingHead = first;
    WriteCursor = {first, 0};
    i64TotalBufferSize = 2 * i64BlockSize;
    while (i64TotalBufferSize < i64MinimizeAllocateSize) {
      if (!InsertBlockAfterWriteBlock()) {
        DeleteBuffer();
        throw std::bad_alloc();
      }
    }
  } else {
    i64MinimizeAllocateSize = i64MaximumAllocateSize;
    i64BlockSize = i64MaximumAllocateSize;
    if (!CreateMappingFile(i64MaximumAllocateSize)) throw PipeDiskFull();
    i64TotalBufferSize = i64MaximumAllocateSize;
  }
  i64FreeSize = i64TotalBufferSize;
  i64DataSize = 0;
  i64DataHint.store(0, std::memory_order_relaxed);
  ReadCursor = WriteCursor = {pRingHead, 0};
  i64ReadWaitSize = i64WriteWaitSize = 0;
  DbgPrintf(2, "Pipe=%x Reset Total=%lld Free=%lld Data=%lld", Id(),
            static_cast<long long>(i64TotalBufferSize), static_cast<long long>(i64FreeSize),
            static_cast<long long>(i64DataSize));
  return true;
}

PipeBlock* CExtPipe::AllocateBlock() {
  void* memory = AllocEngineBlock(kPipeBlockSize + sizeof(PipeBlock));
  if (!memory) return nullptr;
  PipeBlock* block = new (static_cast<uint8_t*>(memory) + kPipeBlockSize) PipeBlock;
  block->next.store(nullptr, std::memory_order_relaxed);
  return block;
}

// Links a new block in directly after the write block; the reader may step over that link at
// the same time, so the link is published with release order.
bool CExtPipe::InsertBlockAfterWriteBlock() {
  PipeBlock* block = AllocateBlock();
  if (!block) return false;
  PipeBlock* writeBlock = WriteCursor.pBlock;
  block->next.store(writeBlock->next.load(std::memory_order_acquire), std::memory_order_relaxed);
  writeBlock->next.store(block, std::memory_order_release);
  i64TotalBufferSize += i64BlockSize;
  i64FreeSize += i64BlockSize;
  return true;
}

// Under the lock, before a write of n bytes that fit in one block: an empty memory pipe starts
// again at the beginning of the block it stands in, so that while the reader keeps up the packets
// go through the same few cache-warm kilobytes instead of the whole ring. No bytes are in flight
// (a read that is copying still counts its bytes as data), so neither side can see the move. A
// larger write keeps its place (it spans blocks however it starts); a file pipe keeps its offsets,
// since the bytes a null-source write skips must read as 0 there.
void CExtPipe::RewindIfEmpty(int64_t n) {
  if (i64DataSize != 0 || blMappingFile || !ReadCursor.pBlock || n > i64BlockSize) return;
  ReadCursor.i64Offset = 0;
  WriteCursor = ReadCursor;
}

void CExtPipe::DeleteBuffer() {
  if (pRingHead) {
    PipeBlock* block = pRingHead;
    do {
      PipeBlock* next = block->next.load(std::memory_order_relaxed);
      uint8_t* memory = block->Data();
      block->~PipeBlock();
      FreeEngineBlock(memory, kPipeBlockSize + sizeof(PipeBlock));
      block = next;
    } while (block != pRingHead);
    pRingHead = nullptr;
  }
  if (blMappingFile) CloseMappingFile();
  ReadCursor = WriteCursor = {nullptr, 0};
}

// ---- Temporary file ----

bool CExtPipe::CreateMappingFile(int64_t) {
  pMappingFile = tmpfile64();
  blMappingFile = pMappingFile != nullptr;
  return blMappingFile;
}

void CExtPipe::CloseMappingFile() {
  if (pMappingFile) fclose(pMappingFile);
  pMappingFile = nullptr;
  blMappingFile = false;
}

void CExtPipe::WriteMappingFile(const uint8_t* data, int64_t length, int64_t offset) {
  EnterZelkCriticalSection(&csMappingFile);
  if (fseeko64(pMappingFile, offset, SEEK_SET) == 0)
    fwrite(data, 1, static_cast<size_t>(length), pMappingFile);
  LeaveZelkCriticalSection(&csMappingFile);
}

// Bytes the file does not hold (skipped by a null-source write at its end) read as 0.
void CExtPipe::ReadMappingFile(uint8_t* data, int64_t length, int64_t offset) {
  size_t got = 0;
  EnterZelkCriticalSection(&csMappingFile);
  if (fseeko64(pMappingFile, offset, SEEK_SET) == 0)
    got = fread(data, 1, static_cast<size_t>(length), pMappingFile);
  LeaveZelkCriticalSection(&csMappingFile);
  if (got < static_cast<size_t>(length)) memset(data + got, 0, static_cast<size_t>(length) - got);
}

// ---- Moving bytes ----

// Copies n bytes at the cursor from src (writer) or into dst (reader), block by block, and moves
// the cursor. Runs outside the lock: the writer touches only free space, the reader only unread
// data. A cursor at the end of a block steps to the next one only when more bytes follow.
void CExtPipe::MoveBytes(PipeCursor* cursor, int64_t n, const uint8_t* src, uint8_t* dst) {
  while (n > 0) {
    if (cursor->i64Offset == i64BlockSize) {
      if (cursor->pBlock) cursor->pBlock = cursor->pBlock->next.load(std::memory_order_acquire);
      cursor->i64Offset = 0;
    }
    int64_t chunk = std::min(n, i64BlockSize - cursor->i64Offset);
    if (src) {
      if (cursor->pBlock)
        CopyPipeBytes(cursor->pBlock->Data() + cursor->i64Offset, src, static_cast<size_t>(chunk));
      else
        WriteMappingFile(src, chunk, cursor->i64Offset);
      src += chunk;
    } else if (dst) {
      if (cursor->pBlock)
        CopyPipeBytes(dst, cursor->pBlock->Data() + cursor->i64Offset, static_cast<size_t>(chunk));
      else
        ReadMappingFile(dst, chunk, cursor->i64Offset);
      dst += chunk;
    }
    cursor->i64Offset += chunk;
    n -= chunk;
  }
}

// The reader stands in the write block ahead of the writer, or level with it in a full pipe:
// the only free bytes are the gap between them, and a block after the write block would land
// inside unread data.
bool CExtPipe::ReaderAheadInWriteBlock() const {
  if (ReadCursor.pBlock != WriteCursor.pBlock) return false;
  return ReadCursor.i64Offset > WriteCursor.i64Offset ||
         (ReadCursor.i64Offset == WriteCursor.i64Offset && i64DataSize > 0);
}

// Grows the ring for a write of n bytes while it is below its maximum and a new block can go
// directly after the write block without splitting unread data.
void CExtPipe::GrowForWrite(int64_t n) {
  while (!blMappingFile && i64TotalBufferSize < i64MaximumAllocateSize) {
    if (ReaderAheadInWriteBlock() && ReadCursor.i64Offset - WriteCursor.i64Offset < n) {
      DbgPrintf(2, "Pipe=%x write & read in same block %x, Write offset %lld Read offset %lld data size %lld",
                Id(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(WriteCursor.pBlock)),
                static_cast<long long>(WriteCursor.i64Offset), static_cast<long long>(ReadCursor.i64Offset),
                static_cast<long long>(i64DataSize));
      DbgPrintf(2, "graw size skipped (Need wait), write & read in same block and may overran existed data");
      return;
    }
    if (WriteCursor.pBlock->next.load(std::memory_order_relaxed) == ReadCursor.pBlock) {
      if (n < i64BlockSize - WriteCursor.i64Offset) return;
    } else if (i64FreeSize >= n) {
      return;
    }
    if (!InsertBlockAfterWriteBlock()) return;
    DbgPrintf(2, "Pipe=%x Write graw size Total=%lld Free=%lld Data=%lld", Id(),
              static_cast<long long>(i64TotalBufferSize), static_cast<long long>(i64FreeSize),
              static_cast<long long>(i64DataSize));
  }
}

// Under the lock: whether a writer waits for free space (and a page count) that is now there; the
// wait is then taken off, and the caller signals condFreeReady (after unlocking, where it can).
bool CExtPipe::TakeWriterRelease() {
  if (i64WriteWaitSize == 0 || i64FreeSize < i64WriteWaitSize) return false;
  if (dwWaitPageCount != 0 && dwCurrentPageCount > dwWaitPageCount) return false;
  i64WriteWaitSize = 0;
  dwWaitPageCount = 0;
  DbgPrintf(2, "Pipe=%x Set write data ready", Id());
  return true;
}

void CExtPipe::ReleaseWriterIfSatisfied() {
  if (TakeWriterRelease()) SignalZelkCondition(&condFreeReady);
}

// Under the lock: the same for a reader waiting for the bytes now in the pipe.
bool CExtPipe::TakeReaderWake() {
  if (i64ReadWaitSize == 0 || i64DataSize < i64ReadWaitSize) return false;
  i64ReadWaitSize = 0;
  DbgPrintf(2, "Pipe=%x Set read data ready", Id());
  return true;
}

void CExtPipe::WakeReaderIfSatisfied() {
  if (TakeReaderWake()) SignalZelkCondition(&condDataReady);
}

// Under the lock, by a side that is about to sleep until the data count reaches a bound: lets go
// of the lock and watches the count for a few microseconds first. A writer and a reader that both
// run usually meet within that time, and a sleep with its wake-up costs far more than the copy of
// a packet; neither side then signals the other. Takes the lock again; true when the count got
// there. The caller looks at the whole state again either way: the other side may have changed
// more than the count while the lock was free.
template <class Ready>
bool CExtPipe::SpinForData(Ready ready) {
  UnlockZelkMutex(&mutexPipe);
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  bool got = false;
  for (unsigned round = 1;; ++round) {
    if ((got = ready(i64DataHint.load(std::memory_order_relaxed)))) break;
    CpuRelax();
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  LockZelkMutex(&mutexPipe);
  return got;
}

// A write of more than the pipe holds goes in pieces of at most the whole pipe; while the reader
// waits for more than is there, the writer also hands over what fits, so that a reader and a
// writer that each want more than the other left never wait for each other.
bool CExtPipe::Write(uint32_t n, const uint8_t* src) { return WriteBytes(n, src, true); }

bool CExtPipe::WriteHead(uint32_t n, const uint8_t* src) { return WriteBytes(n, src, false); }

// The reader is woken after the lock is let go (before the next piece's copy, or at the end), so
// that it does not wake only to wait for the lock this writer still holds.
bool CExtPipe::WriteBytes(uint32_t n, const uint8_t* src, bool wake) {
  int64_t remaining = n;
  bool wakeReader = false;
  LockZelkMutex(&mutexPipe);
  RewindIfEmpty(n);
  while (remaining > 0) {
    GrowForWrite(remaining);
    int64_t want = std::min(remaining, i64TotalBufferSize);
    bool spun = false;
    while (i64FreeSize < want && !(i64FreeSize > 0 && i64ReadWaitSize != 0)) {
      // A reader left asleep (by WriteHead, or for the end of this write) must not wait on a
      // writer that waits on it.
      if (wakeReader || TakeReaderWake()) SignalZelkCondition(&condDataReady);
      wakeReader = false;
      // Only this thread grows the ring, so its size holds while the lock is let go.
      const int64_t total = i64TotalBufferSize;
      // Whether or not the room came, the state is looked at afresh: the reader may have gone to
      // sleep meanwhile, waiting for what is there.
      if (!spun) {
        spun = true;
        SpinForData([&](int64_t data) { return total - data >= want; });
        continue;
      }
      i64WriteWaitSize = want;
      DbgPrintf(2, "Pipe=%x Need to wait free for size=%lld", Id(), static_cast<long long>(want));
      WaitZelkCondition(&condFreeReady, &mutexPipe);
    }
    i64WriteWaitSize = 0;
    int64_t piece = std::min(want, i64FreeSize);
    PipeCursor cursor = WriteCursor;
    UnlockZelkMutex(&mutexPipe);
    if (wakeReader) SignalZelkCondition(&condDataReady);
    wakeReader = false;
    MoveBytes(&cursor, piece, src, nullptr);
    LockZelkMutex(&mutexPipe);
    if (src) src += piece;
    WriteCursor = cursor;
    i64DataSize += piece;
    i64FreeSize -= piece;
    i64DataHint.store(i64DataSize, std::memory_order_relaxed);
    remaining -= piece;
    if (wake || remaining > 0) wakeReader = TakeReaderWake();
  }
  UnlockZelkMutex(&mutexPipe);
  if (wakeReader) SignalZelkCondition(&condDataReady);
  return true;
}

// A read of more than the pipe holds takes the bytes in pieces; while a writer waits for room,
// the reader also takes what is there (see Write). A waiting writer is released after the lock is
// let go, as in Write.
bool CExtPipe::Read(uint32_t n, uint8_t* dst) {
  int64_t remaining = n;
  bool releaseWriter = false;
  LockZelkMutex(&mutexPipe);
  if (blNoWaitRead && i64DataSize < remaining) {
    UnlockZelkMutex(&mutexPipe);
    DbgPrintf(2, "Not enough data for read package header!!");
    DbgPrintf(2, "Pipe=%x Read<==", Id());
    return false;
  }
  while (remaining > 0) {
    int64_t want = std::min(remaining, i64TotalBufferSize);
    bool spun = false;
    while (i64DataSize < want && !(i64DataSize > 0 && i64WriteWaitSize != 0)) {
      if (releaseWriter) SignalZelkCondition(&condFreeReady);
      releaseWriter = false;
      // As in WriteBytes, the state is looked at afresh after the watch (the writer may have gone
      // to sleep meanwhile, waiting for room).
      if (!spun) {
        spun = true;
        SpinForData([&](int64_t data) { return data >= want; });
        want = std::min(remaining, i64TotalBufferSize);
        continue;
      }
      i64ReadWaitSize = want;
      WaitZelkCondition(&condDataReady, &mutexPipe);
      want = std::min(remaining, i64TotalBufferSize);
    }
    i64ReadWaitSize = 0;
    int64_t piece = std::min(want, i64DataSize);
    PipeCursor cursor = ReadCursor;
    UnlockZelkMutex(&mutexPipe);
    if (releaseWriter) SignalZelkCondition(&condFreeReady);
    releaseWriter = false;
    MoveBytes(&cursor, piece, nullptr, dst);
    LockZelkMutex(&mutexPipe);
    if (dst) dst += piece;
    ReadCursor = cursor;
    i64FreeSize += piece;
    i64DataSize -= piece;
    i64DataHint.store(i64DataSize, std::memory_order_relaxed);
    remaining -= piece;
    if (i64WriteWaitSize != 0)
      DbgPrintf(2, "Pipe=%x wait size=%lld wait page=%d  FreeSize=%lld PageCount=%d", Id(),
                static_cast<long long>(i64WriteWaitSize), static_cast<int>(dwWaitPageCount),
                static_cast<long long>(i64FreeSize), static_cast<int>(dwCurrentPageCount));
    releaseWriter = TakeWriterRelease();
  }
  UnlockZelkMutex(&mutexPipe);
  if (releaseWriter) SignalZelkCondition(&condFreeReady);
  return true;
}

const uint8_t* CExtPipe::ReadInPlace(uint32_t n) {
  PipeLock lock(&mutexPipe);
  if (blMappingFile || n == 0 || n > i64TotalBufferSize) return nullptr;
  // As Read waits; n fits the pipe, so a writer that waits for room fills it up to n.
  bool spun = false;
  while (i64DataSize < n) {
    if (!spun) {
      spun = true;
      SpinForData([&](int64_t data) { return data >= n; });
      continue;
    }
    i64ReadWaitSize = n;
    WaitZelkCondition(&condDataReady, &mutexPipe);
  }
  i64ReadWaitSize = 0;
  PipeCursor at = ReadCursor;
  if (at.i64Offset == i64BlockSize) at = {at.pBlock->next.load(std::memory_order_acquire), 0};
  if (at.i64Offset + n > i64BlockSize) return nullptr;
  return at.pBlock->Data() + at.i64Offset;
}

// ---- Pages, usage and waits ----

void CExtPipe::IncreasePageCount() {
  PipeLock lock(&mutexPipe);
  ++dwCurrentPageCount;
  DbgPrintf(2, "Pipe=%x IncreasePageCount after=%d", Id(), static_cast<int>(dwCurrentPageCount));
}

void CExtPipe::DecreasePageCount() {
  PipeLock lock(&mutexPipe);
  if (dwCurrentPageCount != 0) --dwCurrentPageCount;
  DbgPrintf(2, "Pipe=%x DecreasePageCount after=%d", Id(), static_cast<int>(dwCurrentPageCount));
  ReleaseWriterIfSatisfied();
}

void CExtPipe::SetMaximumPageCount(uint32_t n) {
  PipeLock lock(&mutexPipe);
  dwMaximumPageCount = n;
  DbgPrintf(2, "Pipe=%x SetMaximumPageCount=%d", Id(), static_cast<int>(n));
}

bool CExtPipe::IsHighUsage() {
  PipeLock lock(&mutexPipe);
  if (i64FreeSize + i64MaximumAllocateSize - i64TotalBufferSize < i64MinimizeAllocateSize) return true;
  return dwMaximumPageCount != 0 && dwCurrentPageCount >= dwMaximumPageCount;
}

void CExtPipe::WaitToLowUsage() {
  int64_t low;
  bool pageLimit;
  {
    PipeLock lock(&mutexPipe);
    low = std::max(i64MaximumAllocateSize - i64MinimizeAllocateSize, i64MinimizeAllocateSize);
    low = std::min(low, i64TotalBufferSize);
    pageLimit = dwMaximumPageCount != 0 && dwCurrentPageCount >= dwMaximumPageCount;
    DbgPrintf(2, "Pipe=%x Low size = %lld ", Id(), static_cast<long long>(low));
  }
  if (low == 0) return;
  if (pageLimit)
    WaitFreeAndPageCount(low, 1);
  else
    WaitFree(low);
}

// A size above the whole pipe waits for an empty pipe.
void CExtPipe::WaitFree(int64_t size) {
  PipeLock lock(&mutexPipe);
  size = std::min(size, i64TotalBufferSize);
  while (size > 0 && i64FreeSize < size) {
    WakeReaderIfSatisfied();
    i64WriteWaitSize = size;
    DbgPrintf(2, "Pipe=%x need to wait ", Id());
    WaitZelkCondition(&condFreeReady, &mutexPipe);
  }
  i64WriteWaitSize = 0;
}

void CExtPipe::WaitFreeAndPageCount(int64_t size, uint32_t pages) {
  PipeLock lock(&mutexPipe);
  size = std::min(size, i64TotalBufferSize);
  if (size <= 0 || i64FreeSize >= size || dwCurrentPageCount <= pages) return;
  do {
    WakeReaderIfSatisfied();
    i64WriteWaitSize = size;
    dwWaitPageCount = pages;
    DbgPrintf(2, "Pipe=%x need to wait ", Id());
    WaitZelkCondition(&condFreeReady, &mutexPipe);
  } while (i64FreeSize < size || (pages != 0 && dwCurrentPageCount > pages));
  i64WriteWaitSize = 0;
  dwWaitPageCount = 0;
}

bool CExtPipe::IsBufferFull(uint32_t n) {
  PipeLock lock(&mutexPipe);
  return i64FreeSize < n;
}

bool CExtPipe::EnlargeBuffer(uint32_t) {
  PipeLock lock(&mutexPipe);
  bool grown = !blMappingFile && !ReaderAheadInWriteBlock() && InsertBlockAfterWriteBlock();
  if (grown)
    DbgPrintf(2, "Pipe=%x Graw size Total=%lld Free=%lld Data=%lld", Id(),
              static_cast<long long>(i64TotalBufferSize), static_cast<long long>(i64FreeSize),
              static_cast<long long>(i64DataSize));
  else
    DbgPrintf(2, "Pipe=%x  <==Enlarge buffer ret=%d", Id(), 0);
  return grown;
}

PipeFigures CExtPipe::GetFigures() {
  PipeLock lock(&mutexPipe);
  uint32_t blocks = 0;
  if (pRingHead) {
    const PipeBlock* block = pRingHead;
    do {
      ++blocks;
      block = block->next.load(std::memory_order_acquire);
    } while (block != pRingHead);
  }
  return {i64TotalBufferSize,
          i64FreeSize,
          i64DataSize,
          i64MaximumAllocateSize,
          i64MinimizeAllocateSize,
          i64BlockSize,
          i64MemoryThreshold,
          blMappingFile,
          dwCurrentPageCount,
          dwMaximumPageCount,
          blocks};
}
