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

// How long a side that is about to sleep watches the other side first (see SpinUntil).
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

// Watches a condition on the other side's count without the lock for a few microseconds; true when
// it came. A writer and a reader that both run usually meet within that time, and a sleep with its
// wake-up costs far more than the copy of a packet.
template <class Ready>
bool SpinUntil(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (unsigned round = 1;; ++round) {
    if (ready()) return true;
    CpuRelax();
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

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
  i64Written.store(0);
  i64Consumed.store(0);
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
    i64TotalBufferSize.store(2 * i64BlockSize);
    while (Total() < i64MinimizeAllocateSize) {
      if (!InsertBlockAfterWriteBlock()) {
        DeleteBuffer();
        throw std::bad_alloc();
      }
    }
  } else {
    i64MinimizeAllocateSize = i64MaximumAllocateSize;
    i64BlockSize = i64MaximumAllocateSize;
    if (!CreateMappingFile(i64MaximumAllocateSize)) throw PipeDiskFull();
    i64TotalBufferSize.store(i64MaximumAllocateSize);
  }
  ReadCursor = WriteCursor = {pRingHead, 0};
  PublishReader(ReadCursor, 0);
  i64ReadWaitSize.store(0);
  i64WriteWaitSize.store(0);
  DbgPrintf(2, "Pipe=%x Reset Total=%lld Free=%lld Data=%lld", Id(), static_cast<long long>(Total()),
            static_cast<long long>(FreeSize()), static_cast<long long>(DataSize()));
  return true;
}

PipeBlock* CExtPipe::AllocateBlock() {
  void* memory = AllocEngineBlock(kPipeBlockSize + sizeof(PipeBlock));
  if (!memory) return nullptr;
  PipeBlock* block = new (static_cast<uint8_t*>(memory) + kPipeBlockSize) PipeBlock;
  block->next.store(nullptr, std::memory_order_relaxed);
  return block;
}

// Links a new block in directly after the write block, by the writer's thread under the lock; the
// reader may step over that link at the same time, so the link is published with release order.
void CExtPipe::LinkBlockAfterWriteBlock(PipeBlock* block) {
  PipeBlock* writeBlock = WriteCursor.pBlock;
  block->next.store(writeBlock->next.load(std::memory_order_acquire), std::memory_order_relaxed);
  writeBlock->next.store(block, std::memory_order_release);
  i64TotalBufferSize.store(Total() + i64BlockSize, std::memory_order_release);
}

bool CExtPipe::InsertBlockAfterWriteBlock() {
  PipeBlock* block = AllocateBlock();
  if (!block) return false;
  LinkBlockAfterWriteBlock(block);
  return true;
}

// The reader's cursor and count as last published: read again while the reader was changing them.
CExtPipe::ReaderView CExtPipe::SeeReader() const {
  for (;;) {
    const uint32_t before = dwReadSequence.load(std::memory_order_acquire);
    ReaderView view{
        {pReadBlockSeen.load(std::memory_order_acquire), i64ReadOffsetSeen.load(std::memory_order_acquire)},
        i64Consumed.load(std::memory_order_acquire)};
    if ((before & 1) == 0 && dwReadSequence.load(std::memory_order_acquire) == before) return view;
    CpuRelax();
  }
}

// By the reader after it took bytes (or by the writer while the pipe is empty and the reader waits
// for it): the cursor for the writer's checks, and the count, which may release a waiting writer.
void CExtPipe::PublishReader(const PipeCursor& at, int64_t consumed) {
  const uint32_t sequence = dwReadSequence.load(std::memory_order_relaxed);
  dwReadSequence.store(sequence + 1, std::memory_order_relaxed);
  pReadBlockSeen.store(at.pBlock, std::memory_order_release);
  i64ReadOffsetSeen.store(at.i64Offset, std::memory_order_release);
  i64Consumed.store(consumed, std::memory_order_seq_cst);
  dwReadSequence.store(sequence + 2, std::memory_order_release);
}

// By the writer before a write of n bytes that fit in one block: an empty memory pipe starts again
// at the beginning of the block it stands in, so that while the reader keeps up the packets go
// through the same few cache-warm kilobytes instead of the whole ring. The reader has then taken
// every byte and published its cursor, and it looks at its cursor again only after it has seen
// the writer's next bytes, so it cannot see the move. A larger write keeps its place (it spans
// blocks however it starts); a file pipe keeps its offsets, since the bytes a null-source write
// skips must read as 0 there.
void CExtPipe::RewindIfEmpty(int64_t n) {
  if (blMappingFile || n > i64BlockSize) return;
  const ReaderView reader = SeeReader();
  if (reader.consumed != i64Written.load(std::memory_order_relaxed) || !reader.at.pBlock) return;
  ReadCursor = {reader.at.pBlock, 0};
  WriteCursor = ReadCursor;
  PublishReader(ReadCursor, reader.consumed);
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
// inside unread data. A reader seen earlier than it stands is never ahead where the present one
// is not: it only moves forward, and it cannot pass the writer.
bool CExtPipe::ReaderAheadInWriteBlock(const ReaderView& reader) const {
  if (reader.at.pBlock != WriteCursor.pBlock) return false;
  return reader.at.i64Offset > WriteCursor.i64Offset ||
         (reader.at.i64Offset == WriteCursor.i64Offset &&
          i64Written.load(std::memory_order_relaxed) > reader.consumed);
}

// Grows the ring for a write of n bytes while it is below its maximum and a new block can go
// directly after the write block without splitting unread data. Decided on the reader as last
// published; the lock is taken only to link a block.
void CExtPipe::GrowForWrite(int64_t n) {
  while (!blMappingFile && Total() < i64MaximumAllocateSize) {
    const ReaderView reader = SeeReader();
    if (ReaderAheadInWriteBlock(reader) && reader.at.i64Offset - WriteCursor.i64Offset < n) {
      DbgPrintf(2, "Pipe=%x write & read in same block %x, Write offset %lld Read offset %lld data size %lld",
                Id(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(WriteCursor.pBlock)),
                static_cast<long long>(WriteCursor.i64Offset), static_cast<long long>(reader.at.i64Offset),
                static_cast<long long>(i64Written.load(std::memory_order_relaxed) - reader.consumed));
      DbgPrintf(2, "graw size skipped (Need wait), write & read in same block and may overran existed data");
      return;
    }
    if (WriteCursor.pBlock->next.load(std::memory_order_relaxed) == reader.at.pBlock) {
      if (n < i64BlockSize - WriteCursor.i64Offset) return;
    } else if (Total() - (i64Written.load(std::memory_order_relaxed) - reader.consumed) >= n) {
      return;
    }
    PipeBlock* block = AllocateBlock();
    if (!block) return;
    PipeLock lock(&mutexPipe);
    LinkBlockAfterWriteBlock(block);
    DbgPrintf(2, "Pipe=%x Write graw size Total=%lld Free=%lld Data=%lld", Id(),
              static_cast<long long>(Total()), static_cast<long long>(FreeSize()),
              static_cast<long long>(DataSize()));
  }
}

// Under the lock: whether a writer waits for free space (and a page count) that is now there; the
// wait is then taken off, and the caller signals condFreeReady (after unlocking, where it can).
bool CExtPipe::TakeWriterRelease() {
  const int64_t wait = i64WriteWaitSize.load();
  if (wait == 0 || FreeSize() < wait) return false;
  if (dwWaitPageCount != 0 && dwCurrentPageCount > dwWaitPageCount) return false;
  i64WriteWaitSize.store(0);
  dwWaitPageCount = 0;
  DbgPrintf(2, "Pipe=%x Set write data ready", Id());
  return true;
}

void CExtPipe::ReleaseWriterIfSatisfied() {
  if (TakeWriterRelease()) SignalZelkCondition(&condFreeReady);
}

// Under the lock: the same for a reader waiting for the bytes now in the pipe.
bool CExtPipe::TakeReaderWake() {
  const int64_t wait = i64ReadWaitSize.load();
  if (wait == 0 || DataSize() < wait) return false;
  i64ReadWaitSize.store(0);
  DbgPrintf(2, "Pipe=%x Set read data ready", Id());
  return true;
}

void CExtPipe::WakeReaderIfSatisfied() {
  if (TakeReaderWake()) SignalZelkCondition(&condDataReady);
}

// By the writer after it stored its count and saw a reader's wait size: wakes the reader when its
// wait is over, after letting go of the lock, so that it does not wake only to wait for the lock.
void CExtPipe::WakeWaitingReader() {
  LockZelkMutex(&mutexPipe);
  const bool wake = TakeReaderWake();
  UnlockZelkMutex(&mutexPipe);
  if (wake) SignalZelkCondition(&condDataReady);
}

// By the reader after it stored its count and saw a writer's wait size (room, maybe pages).
void CExtPipe::ReleaseWaitingWriter() {
  LockZelkMutex(&mutexPipe);
  DbgPrintf(2, "Pipe=%x wait size=%lld wait page=%d  FreeSize=%lld PageCount=%d", Id(),
            static_cast<long long>(i64WriteWaitSize.load()), static_cast<int>(dwWaitPageCount),
            static_cast<long long>(FreeSize()), static_cast<int>(dwCurrentPageCount));
  const bool release = TakeWriterRelease();
  UnlockZelkMutex(&mutexPipe);
  if (release) SignalZelkCondition(&condFreeReady);
}

// By the writer, for want bytes of room (at most the whole pipe): watches the reader for a moment,
// then sleeps until it frees them. While the reader waits for more than is there, what fits is
// enough, so that a reader and a writer that each want more than the other left never wait for
// each other; and a reader left asleep (by WriteHead, or for the end of this write) is woken first,
// so that it never waits on a writer that waits on it. The free bytes.
int64_t CExtPipe::WaitForRoom(int64_t want) {
  const int64_t total = Total();  // only this thread grows the ring
  auto roomy = [&](int64_t free) { return free >= want || (free > 0 && i64ReadWaitSize.load() != 0); };
  auto free = [&] { return total - (i64Written.load(std::memory_order_relaxed) - i64Consumed.load()); };
  if (i64ReadWaitSize.load() != 0) WakeWaitingReader();
  if (SpinUntil([&] { return roomy(free()); })) return free();
  PipeLock lock(&mutexPipe);
  for (;;) {
    i64WriteWaitSize.store(want);
    const int64_t now = free();
    if (roomy(now)) {
      i64WriteWaitSize.store(0);
      return now;
    }
    WakeReaderIfSatisfied();
    DbgPrintf(2, "Pipe=%x Need to wait free for size=%lld", Id(), static_cast<long long>(want));
    WaitZelkCondition(&condFreeReady, &mutexPipe);
  }
}

// By the reader, for the bytes that ready accepts (want of remaining, recomputed as the ring grows):
// the same watch, then sleep until the writer's bytes are there. The bytes in the pipe.
template <class Ready>
int64_t CExtPipe::WaitForData(int64_t* want, int64_t remaining, Ready ready) {
  const int64_t consumed = i64Consumed.load(std::memory_order_relaxed);
  auto data = [&] { return i64Written.load() - consumed; };
  if (SpinUntil([&] {
        *want = std::min(remaining, Total());
        return ready(data(), *want);
      }))
    return data();
  PipeLock lock(&mutexPipe);
  for (;;) {
    *want = std::min(remaining, Total());
    i64ReadWaitSize.store(*want);
    const int64_t now = data();
    if (ready(now, *want)) {
      i64ReadWaitSize.store(0);
      return now;
    }
    WaitZelkCondition(&condDataReady, &mutexPipe);
  }
}

// A write of more than the pipe holds goes in pieces of at most the whole pipe (see WaitForRoom).
bool CExtPipe::Write(uint32_t n, const uint8_t* src) { return WriteBytes(n, src, true); }

bool CExtPipe::WriteHead(uint32_t n, const uint8_t* src) { return WriteBytes(n, src, false); }

// While there is room, no lock is taken and nobody is woken: the bytes are copied, the count is
// stored, and only a reader that sleeps for them is woken.
bool CExtPipe::WriteBytes(uint32_t n, const uint8_t* src, bool wake) {
  int64_t remaining = n;
  RewindIfEmpty(n);
  while (remaining > 0) {
    GrowForWrite(remaining);
    const int64_t want = std::min(remaining, Total());
    const int64_t written = i64Written.load(std::memory_order_relaxed);
    int64_t free = Total() - (written - i64Consumed.load(std::memory_order_acquire));
    if (free < want && !(free > 0 && i64ReadWaitSize.load(std::memory_order_relaxed) != 0))
      free = WaitForRoom(want);
    const int64_t piece = std::min(want, free);
    MoveBytes(&WriteCursor, piece, src, nullptr);
    if (src) src += piece;
    i64Written.store(written + piece);
    remaining -= piece;
    if ((wake || remaining > 0) && i64ReadWaitSize.load() != 0) WakeWaitingReader();
  }
  return true;
}

// A read of more than the pipe holds takes the bytes in pieces; while a writer waits for room, the
// reader also takes what is there (see WaitForRoom). As in WriteBytes, no lock while bytes are there.
bool CExtPipe::Read(uint32_t n, uint8_t* dst) {
  int64_t remaining = n;
  // A reader that must not block (the job driver's host read path, around a packet header) takes
  // nothing from a pipe that holds fewer bytes than it asks for. Only this reader takes bytes out,
  // so what it sees here can only grow until it reads.
  if (blNoWaitRead && DataSize() < remaining) {
    DbgPrintf(2, "Not enough data for read package header!!");
    DbgPrintf(2, "Pipe=%x Read<==", Id());
    return false;
  }
  while (remaining > 0) {
    int64_t want = std::min(remaining, Total());
    const int64_t consumed = i64Consumed.load(std::memory_order_relaxed);
    int64_t data = i64Written.load(std::memory_order_acquire) - consumed;
    auto ready = [&](int64_t d, int64_t w) { return d >= w || (d > 0 && i64WriteWaitSize.load() != 0); };
    if (!ready(data, want)) data = WaitForData(&want, remaining, ready);
    const int64_t piece = std::min(want, data);
    MoveBytes(&ReadCursor, piece, nullptr, dst);
    if (dst) dst += piece;
    PublishReader(ReadCursor, consumed + piece);
    remaining -= piece;
    if (i64WriteWaitSize.load() != 0) ReleaseWaitingWriter();
  }
  return true;
}

const uint8_t* CExtPipe::ReadInPlace(uint32_t n) {
  if (blMappingFile || n == 0 || n > Total()) return nullptr;
  // As Read waits; n fits the pipe, so a writer that waits for room fills it up to n.
  const int64_t data =
      i64Written.load(std::memory_order_acquire) - i64Consumed.load(std::memory_order_relaxed);
  if (data < n) {
    int64_t want = n;
    WaitForData(&want, n, [&](int64_t d, int64_t) { return d >= n; });
  }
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
  if (FreeSize() + i64MaximumAllocateSize - Total() < i64MinimizeAllocateSize) return true;
  return dwMaximumPageCount != 0 && dwCurrentPageCount >= dwMaximumPageCount;
}

void CExtPipe::WaitToLowUsage() {
  int64_t low;
  bool pageLimit;
  {
    PipeLock lock(&mutexPipe);
    low = std::max(i64MaximumAllocateSize - i64MinimizeAllocateSize, i64MinimizeAllocateSize);
    low = std::min(low, Total());
    pageLimit = dwMaximumPageCount != 0 && dwCurrentPageCount >= dwMaximumPageCount;
    DbgPrintf(2, "Pipe=%x Low size = %lld ", Id(), static_cast<long long>(low));
  }
  if (low == 0) return;
  if (pageLimit)
    WaitFreeAndPageCount(low, 1);
  else
    WaitFree(low);
}

// A size above the whole pipe waits for an empty pipe. The wait size is stored before the free
// bytes are looked at, so that a reader taking bytes meanwhile sees it (see the byte counts).
void CExtPipe::WaitFree(int64_t size) {
  PipeLock lock(&mutexPipe);
  size = std::min(size, Total());
  if (size <= 0) return;
  for (;;) {
    i64WriteWaitSize.store(size);
    if (FreeSize() >= size) break;
    WakeReaderIfSatisfied();
    DbgPrintf(2, "Pipe=%x need to wait ", Id());
    WaitZelkCondition(&condFreeReady, &mutexPipe);
  }
  i64WriteWaitSize.store(0);
}

void CExtPipe::WaitFreeAndPageCount(int64_t size, uint32_t pages) {
  PipeLock lock(&mutexPipe);
  size = std::min(size, Total());
  if (size <= 0 || FreeSize() >= size || dwCurrentPageCount <= pages) return;
  for (;;) {
    i64WriteWaitSize.store(size);
    dwWaitPageCount = pages;
    if (FreeSize() >= size && (pages == 0 || dwCurrentPageCount <= pages)) break;
    WakeReaderIfSatisfied();
    DbgPrintf(2, "Pipe=%x need to wait ", Id());
    WaitZelkCondition(&condFreeReady, &mutexPipe);
  }
  i64WriteWaitSize.store(0);
  dwWaitPageCount = 0;
}

bool CExtPipe::IsBufferFull(uint32_t n) { return FreeSize() < n; }

bool CExtPipe::EnlargeBuffer(uint32_t) {
  bool grown = false;
  if (!blMappingFile && !ReaderAheadInWriteBlock(SeeReader())) {
    PipeBlock* block = AllocateBlock();
    if (block) {
      PipeLock lock(&mutexPipe);
      LinkBlockAfterWriteBlock(block);
      grown = true;
    }
  }
  if (grown)
    DbgPrintf(2, "Pipe=%x Graw size Total=%lld Free=%lld Data=%lld", Id(), static_cast<long long>(Total()),
              static_cast<long long>(FreeSize()), static_cast<long long>(DataSize()));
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
  const int64_t data = DataSize();
  return {Total(),      Total() - data,     data,          i64MaximumAllocateSize, i64MinimizeAllocateSize,
          i64BlockSize, i64MemoryThreshold, blMappingFile, dwCurrentPageCount,     dwMaximumPageCount,
          blocks};
}
