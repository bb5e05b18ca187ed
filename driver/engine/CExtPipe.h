// The thread pipe of a scan job: a blocking byte FIFO between one writing and one reading thread,
// held in a ring of 2 MiB memory blocks that grows up to a maximum, or in one anonymous temporary
// file when the machine has too little free memory. It also counts whole pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "PipeMemoryPolicy.h"
#include "core/ZelkDrvThreadType.h"

// The allocation failure of a pipe that needs a temporary file and cannot create one. Its text
// begins "DISK_FULL", which the job start reports as the disk-full status.
class PipeDiskFull : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "DISK_FULL: no temporary file for the pipe"; }
};

enum : uint32_t { kPipeBlockSize = 0x200000 };

// One memory block of the ring: its node follows the block's data in the same allocation, so that
// the data begin where the allocation does (aligned to whole memory pages, see AllocEngineBlock).
struct PipeBlock {
  std::atomic<PipeBlock*> next;
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) - kPipeBlockSize; }
};

// Copies n bytes between two buffers that do not overlap, as memcpy does, also where memcpy is
// slow: a destination that lies 1 to 63 bytes past the source in the low 12 address bits (as two
// heap blocks often do) makes each load of a forward copy wait for the store just before it, which
// costs twenty times the plain copy; such a copy runs backwards. Used for every pipe transfer.
void CopyPipeBytes(uint8_t* dst, const uint8_t* src, size_t n);

// A position in the pipe: a block and an offset in it (the block is null in file mode, where the
// offset is the file offset). An offset equal to the block size means the end of that block.
struct PipeCursor {
  PipeBlock* pBlock;
  int64_t i64Offset;
};

// The pipe's counters at one moment, read under its lock.
struct PipeFigures {
  int64_t i64TotalBufferSize;
  int64_t i64FreeSize;
  int64_t i64DataSize;
  int64_t i64MaximumAllocateSize;
  int64_t i64MinimizeAllocateSize;
  int64_t i64BlockSize;
  uint64_t i64MemoryThreshold;
  bool blMappingFile;
  uint32_t dwCurrentPageCount;
  uint32_t dwMaximumPageCount;
  uint32_t dwBlockCount;
};

class CExtPipe {
 public:
  // Computes the memory threshold from `policy`, then sets the pipe up with the two bounds.
  // Throws std::bad_alloc when the first blocks cannot be allocated (PipeDiskFull when the
  // temporary file cannot be created).
  CExtPipe(int64_t minimum, int64_t maximum, const PipeMemoryPolicy& policy);
  ~CExtPipe();
  CExtPipe(const CExtPipe&) = delete;
  CExtPipe& operator=(const CExtPipe&) = delete;

  // Rounds the bounds to whole blocks plus one and sets the pipe up empty. Throws as the
  // constructor. Only while neither the writer nor the reader uses the pipe.
  bool Reset(int64_t minimum, int64_t maximum);
  bool Reset();

  // Appends n bytes, blocking while the pipe lacks room; a null src moves the write position
  // without copying. A write larger than the pipe can hold goes in pieces.
  bool Write(uint32_t n, const uint8_t* src);
  // Write for the head of a packet (its header) whose rest the same thread writes next: a reader
  // waiting for the bytes is left asleep until that next write (or any wait of this writer) wakes
  // it, so that a reader wakes once per packet instead of once for the header and once for the
  // payload. Only for a writer that writes to this pipe again without blocking anywhere else.
  bool WriteHead(uint32_t n, const uint8_t* src);
  // Removes n bytes, blocking until they are there; a null dst discards them. With blNoWaitRead
  // set, a pipe holding fewer than n bytes gives false at once and keeps what it holds.
  bool Read(uint32_t n, uint8_t* dst);
  // Waits until the next n bytes are in the pipe and gives their address when they lie together
  // in one memory block, without removing them: they stay in place, untouched by the writer, until
  // the reader removes them with Read(n, nullptr). Null (nothing waited for) in file mode and when
  // n is more than the pipe holds, and null after the wait when the bytes straddle two blocks: the
  // reader then reads them as usual. Saves a stage the copy of a payload it only passes on.
  const uint8_t* ReadInPlace(uint32_t n);

  void IncreasePageCount();
  void DecreasePageCount();
  void SetMaximumPageCount(uint32_t n);

  bool IsHighUsage();
  void WaitToLowUsage();
  void WaitFree(int64_t size);
  void WaitFreeAndPageCount(int64_t size, uint32_t pages);
  bool IsBufferFull(uint32_t n);
  // Adds one block after the write block, beyond the maximum if need be. False, with the pipe
  // unchanged, when the block cannot be allocated, in file mode, and while the reader stands in
  // the write block ahead of the writer (a block there would split unread data).
  bool EnlargeBuffer(uint32_t size);

  PipeFigures GetFigures();

  // Set and cleared by the reading thread around its own read of one packet header (the job
  // driver's host read path); cleared by the constructor, never set by the model-family driver.
  uint8_t blNoWaitRead = 0;

 private:
  // The reader's position with the bytes it has taken, as it last published them.
  struct ReaderView {
    PipeCursor at;
    int64_t consumed;
  };

  void InitialThresholdValues(const PipeMemoryPolicy& policy);
  void DeleteBuffer();
  bool CreateMappingFile(int64_t size);
  void CloseMappingFile();
  void WriteMappingFile(const uint8_t* data, int64_t length, int64_t offset);
  void ReadMappingFile(uint8_t* data, int64_t length, int64_t offset);

  PipeBlock* AllocateBlock();
  bool InsertBlockAfterWriteBlock();
  void LinkBlockAfterWriteBlock(PipeBlock* block);
  bool ReaderAheadInWriteBlock(const ReaderView& reader) const;
  void GrowForWrite(int64_t n);
  bool TakeWriterRelease();
  void ReleaseWriterIfSatisfied();
  bool TakeReaderWake();
  void WakeReaderIfSatisfied();
  void WakeWaitingReader();
  void ReleaseWaitingWriter();
  int64_t WaitForRoom(int64_t want);
  template <class Ready>
  int64_t WaitForData(int64_t* want, int64_t remaining, Ready ready);
  void MoveBytes(PipeCursor* cursor, int64_t n, const uint8_t* src, uint8_t* dst);
  void RewindIfEmpty(int64_t n);
  bool WriteBytes(uint32_t n, const uint8_t* src, bool wake);
  ReaderView SeeReader() const;
  void PublishReader(const PipeCursor& at, int64_t consumed);
  int64_t Total() const { return i64TotalBufferSize.load(std::memory_order_acquire); }
  // The reader's count first: read the other way round, a third thread could see more taken out
  // than put in.
  int64_t DataSize() const {
    const int64_t consumed = i64Consumed.load(std::memory_order_seq_cst);
    return i64Written.load(std::memory_order_seq_cst) - consumed;
  }
  int64_t FreeSize() const { return Total() - DataSize(); }
  unsigned Id() const { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)); }

  // The byte counts. i64Written (bytes the writer ever put in) is stored by the writer only,
  // i64Consumed (bytes the reader ever took out) by the reader only, so a side that has room moves
  // its bytes without the lock; the bytes in the pipe (i64DataSize) are their difference and the
  // free bytes (i64FreeSize) the rest of i64TotalBufferSize, which only the writer's thread grows.
  // The lock serves sleeping and waking, linking blocks and the page counts: a side that is about
  // to sleep stores its wait size, then looks at the counts once more, while the other side stores
  // its count, then looks at the wait size (both in sequentially consistent order), so that one of
  // them always sees the other.
  alignas(64) std::atomic<int64_t> i64Written{0};
  PipeCursor WriteCursor{nullptr, 0};
  std::atomic<int64_t> i64TotalBufferSize{0};
  std::atomic<int64_t> i64WriteWaitSize{0};
  alignas(64) std::atomic<int64_t> i64Consumed{0};
  // The reader's cursor; the writer moves it only while the pipe is empty (RewindIfEmpty), when
  // the reader waits for the writer's next bytes.
  PipeCursor ReadCursor{nullptr, 0};
  std::atomic<int64_t> i64ReadWaitSize{0};
  // The reader's cursor as published for the writer's growth checks, under a sequence count that
  // is odd while it changes.
  std::atomic<uint32_t> dwReadSequence{0};
  std::atomic<PipeBlock*> pReadBlockSeen{nullptr};
  std::atomic<int64_t> i64ReadOffsetSeen{0};
  alignas(64) PipeBlock* pRingHead = nullptr;
  int64_t i64MaximumAllocateSize = 0;
  int64_t i64MinimizeAllocateSize = 0;
  int64_t i64BlockSize = kPipeBlockSize;
  ZELK_CONDITION condDataReady;
  ZELK_CONDITION condFreeReady;
  ZELK_MUTEX mutexPipe;
  FILE* pMappingFile = nullptr;
  bool blMappingFile = false;
  ZELK_CRITICAL_SECTION csMappingFile;
  uint64_t i64MemoryThreshold = 0;
  uint32_t dwMaximumPageCount = 0;
  uint32_t dwCurrentPageCount = 0;
  uint32_t dwWaitPageCount = 0;
};
