// The driver's log object: line formatting, the 512 KiB ring and its writer thread.
#include "DbgPrint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "dbg.h"

namespace {

// A line never exceeds kLineSize bytes with its terminating zero; the ring keeps that much
// contiguous space after the write position, and waits for twice that much free space so
// that a wrap can never land the write offset on an unread read offset.
const uint32_t kRingReserve = CDbgPrint::kLineSize;
const uint32_t kRingMinFree = 2 * CDbgPrint::kLineSize;

// A single write() may take only part of the data, so the loop resumes behind the bytes already
// written. A signal before any byte went out (EINTR) just repeats the call; any other error gives
// up and leaves a partial write in place.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Appends a formatted piece at dst[*used], never past `limit` bytes.
void AppendBounded(char* dst, uint32_t limit, uint32_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Pieces that no longer fit are cut, not refused: once *used reaches limit - 1, later calls add
// nothing.
void AppendBounded(char* dst, uint32_t limit, uint32_t* used, const char* format, ...) {
  if (*used >= limit) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(dst + *used, limit - *used, format, args);
  va_end(args);
  if (n < 0) return;
  *used += static_cast<uint32_t>(n);
  // vsnprintf returns the length the whole piece would have had, so a cut piece must be clamped.
  // With limit 254, *used 250 and a piece of 10, the sum of 260 becomes 253, the position of the
  // terminating zero.
  if (*used > limit - 1) *used = limit - 1;
}

}  // namespace

// Divides by the fixed POSIX clock() rate of 1000000 ticks a second: 2500000 ticks give 2500.0.
// Processor time stands still while the process sleeps, so the difference of two stamps is not
// elapsed time.
double MyGetTickCount() { return static_cast<double>(clock()) * 1000.0 / 1000000.0; }

CDbgPrint::CDbgPrint(const char* logPath, uint32_t options, uint32_t level) : level_(level) {
  snprintf(logPath_, sizeof logPath_, "%s", logPath ? logPath : "");
  optTime_ = (options & kDbgOptionTime) ? 1 : 0;
  optIds_ = (options & kDbgOptionIds) ? 1 : 0;
  optBuffered_ = (options & kDbgOptionBuffered) ? 1 : 0;
  optReserved_ = (options & kDbgOptionReserved) ? 1 : 0;
  for (auto& c : columns_) c.store(0, std::memory_order_relaxed);
  control_.logPath = logPath_;
  control_.ring = &ring_;
  if (level_ == 0) return;  // nothing can reach a silent log: create nothing

  // The creating thread takes slot 0, so its lines carry no indent.
  columns_[0].store(GetCurrentZelkThreadId(), std::memory_order_relaxed);
  InitialInvalidZelkCriticalSection(&ringLock_);
  InitialInvalidZelkCriticalSection(&lineLock_);
  CreateZelkCriticalSection(&ringLock_);
  CreateZelkCriticalSection(&lineLock_);
  ring_.lock = &ringLock_;

  if (optBuffered_) {
    buffer_ = new (std::nothrow) char[kRingSize];
    if (!buffer_) {
      usable_ = false;
      return;
    }
    bufferSize_ = kRingSize;
    // The ring must be complete before the thread starts, since DebugPrintThread reads it through
    // control_ at once.
    ring_.start = ring_.readPtr = ring_.writePtr = buffer_;
    ring_.size = kRingSize;
    if (!CreateZelkThread(&writerThread_, &CDbgPrint::DebugPrintThread, &control_, &writerThreadId_)) {
      InitialInvalidZelkThread(&writerThread_);
      usable_ = false;
      return;
    }
    writerThreadId_ = writerThread_;
  } else {
    buffer_ = new (std::nothrow) char[kLineSize];
    if (!buffer_) {
      usable_ = false;
      return;
    }
    bufferSize_ = kLineSize;
  }
}

CDbgPrint::~CDbgPrint() { Close(); }

// The writer thread is joined before the locks and the buffer go, because its last drain still
// uses them. Setting level_ to 0 makes a second call do nothing and lets later prints return 0.
void CDbgPrint::Close() {
  if (level_ == 0) return;
  if (optBuffered_ && IsValidZelkThread(&writerThread_)) {
    control_.stop.store(1);
    WaitZelkThread(&writerThread_);
    InitialInvalidZelkThread(&writerThread_);
  }
  DestroyZelkCriticalSection(&ringLock_);
  DestroyZelkCriticalSection(&lineLock_);
  delete[] buffer_;
  buffer_ = nullptr;
  level_ = 0;
}

// The slot index is the indent depth. An unregistered thread also gets 0 and so shares the
// leftmost column.
int CDbgPrint::FindColumn(unsigned long threadId) const {
  for (uint32_t i = 0; i < kColumns; ++i)
    if (columns_[i].load(std::memory_order_relaxed) == threadId) return static_cast<int>(i);
  return 0;
}

// Claims the first slot holding 0 by compare-and-swap, so two threads registering at once cannot
// get the same one. Returns 0 when all slots are taken; that thread's lines are still printed,
// without indent.
int CDbgPrint::NewThreadColumn(unsigned long threadId) {
  for (auto& slot : columns_) {
    unsigned long expected = 0;
    if (slot.compare_exchange_strong(expected, threadId)) return 1;
  }
  return 0;
}

int CDbgPrint::DeleteThreadColumn(unsigned long threadId) {
  for (auto& slot : columns_) {
    unsigned long expected = threadId;
    if (slot.compare_exchange_strong(expected, 0)) return 1;
  }
  return 0;
}

int CDbgPrint::ThreadPrintf(unsigned long threadId, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ThreadvPrintf(threadId, level, format, args);
  va_end(args);
  return n;
}

int CDbgPrint::Print(uint32_t level, const char* text) {
  return ThreadPrintf(GetCurrentZelkThreadId(), level, "%s", text);
}

int CDbgPrint::Printf(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ThreadvPrintf(GetCurrentZelkThreadId(), level, format, args);
  va_end(args);
  return n;
}

// Returns the bytes of the line with CR LF, or 0 when it is filtered out. The line is built
// directly in the ring when buffered, and CheckUpdate then publishes it; otherwise it is built in
// buffer_ and appended to the file at once.
int CDbgPrint::ThreadvPrintf(unsigned long threadId, uint32_t level, const char* format, va_list args) {
  if (level > level_ || level_ == 0 || !usable_ || !buffer_) return 0;
  int column = FindColumn(threadId);

  // Held over the whole line, so there is one producer at a time and writePtr stays put between
  // WaitFreeSpace and CheckUpdate. The writer thread takes only ringLock_, so it can go on freeing
  // space while a producer waits here.
  EnterZelkCriticalSection(&lineLock_);
  char* line;
  if (optBuffered_) {
    WaitFreeSpace();
    line = ring_.writePtr;
  } else {
    line = buffer_;
  }
  // Room for the text; CR LF and the terminating zero always fit behind it.
  const uint32_t textLimit = kLineSize - 2;
  uint32_t used = 0;
  line[0] = '\0';
  if (optIds_)
    AppendBounded(line, textLimit, &used, "%x-%x:", static_cast<unsigned>(GetCurrentZelkProcessId()),
                  static_cast<unsigned>(threadId));
  if (optTime_) AppendBounded(line, textLimit, &used, "%.3f : ", MyGetTickCount());
  // Four spaces per column: a thread in slot 2 starts 8 characters further right.
  for (int i = 0; i < column; ++i) AppendBounded(line, textLimit, &used, "    ");
  if (used < textLimit - 1) {
    int n = vsnprintf(line + used, textLimit - used, format, args);
    if (n > 0) used += static_cast<uint32_t>(n);
    // With textLimit 254 the text ends at 253 at most, so CR, LF and zero land on 253, 254 and
    // 255, the last byte of the line.
    if (used > textLimit - 1) used = textLimit - 1;
  }
  line[used++] = '\r';
  line[used++] = '\n';
  line[used] = '\0';

  if (optBuffered_)
    CheckUpdate(used);
  else
    DebugSaveFileBin(logPath_, line, used, 0);
  LeaveZelkCriticalSection(&lineLock_);
  return static_cast<int>(used);
}

// Free space found here can only grow until CheckUpdate, as the caller is the sole producer. With
// the read offset at 0, write offset 523776 leaves 512 bytes and waits; 523775 leaves 513, and a
// full line then still ends short of the wrap.
void CDbgPrint::WaitFreeSpace() {
  for (;;) {
    EnterZelkCriticalSection(&ringLock_);
    uint32_t w = ring_.writeOffset, r = ring_.readOffset;
    uint32_t freeBytes = (w < r) ? r - w : r + ring_.size - w;
    LeaveZelkCriticalSection(&ringLock_);
    if (freeBytes > kRingMinFree) return;
    usleep(10);
  }
}

void CDbgPrint::CheckUpdate(uint32_t length) {
  EnterZelkCriticalSection(&ringLock_);
  ring_.writeOffset += length;
  ring_.writePtr += length;
  // Wraps early so that the next line is contiguous. The offset moves and wraps under one lock, so
  // the writer thread sees either the old state or the finished wrap with its gap.
  if (ring_.size - ring_.writeOffset < kRingReserve) {
    ring_.tailGap = ring_.size - ring_.writeOffset;
    ring_.writeOffset = 0;
    ring_.writePtr = ring_.start;
  }
  LeaveZelkCriticalSection(&ringLock_);
}

// The file is written outside the lock, so producers are not held up by it. The unread bytes stay
// untouched meanwhile, because readOffset moves only afterwards.
void CDbgPrint::DrainRing(WriterControl* control) {
  Ring* ring = control->ring;
  EnterZelkCriticalSection(ring->lock);
  uint32_t gap = ring->tailGap, w = ring->writeOffset, r = ring->readOffset;
  LeaveZelkCriticalSection(ring->lock);
  if (w == r) return;
  if (w > r) {
    DebugSaveFileBin(control->logPath, ring->start + r, w - r, 0);
  } else {
    // After a wrap the data lie in two runs. With size 524288, gap 200, r 524000 and w 100, the 88
    // bytes up to 524088 go out first, then the 100 at the start.
    uint32_t end = ring->size - gap;
    if (end > r) DebugSaveFileBin(control->logPath, ring->start + r, end - r, 0);
    if (w > 0) DebugSaveFileBin(control->logPath, ring->start, w, 0);
  }
  EnterZelkCriticalSection(ring->lock);
  ring->readOffset = w;
  ring->readPtr = ring->start + w;
  // The gap belongs to the wrap just consumed; a wrap the producer made meanwhile keeps its own.
  if (w < r) ring->tailGap = 0;
  LeaveZelkCriticalSection(ring->lock);
}

void* CDbgPrint::DebugPrintThread(void* arg) {
  WriterControl* control = static_cast<WriterControl*>(arg);
  for (;;) {
    // The flag is read before the drain; read after it, a line added in between could be left
    // behind.
    bool stop = control->stop.load() != 0;
    // Drain after seeing the stop flag too, so that no line written before the close is lost.
    DrainRing(control);
    if (stop) break;
    usleep(10);
  }
  control->stopped.store(1);
  return nullptr;
}

int CDbgPrint::DebugSaveFileBin(const char* path, const void* data, uint32_t length, uint32_t flags) {
  char full[512];
  if (flags & kDbgSaveRelativeToPath) {
    // A result equal to the buffer size already means a cut path, so it is refused rather than
    // opening another file.
    if (snprintf(full, sizeof full, "%s%s", szSavePath, path) >= static_cast<int>(sizeof full)) return 0;
    path = full;
  }
  const bool truncate = (flags & 0xFF) == kDbgSaveTruncate;
  if (truncate && length == 0) {
    unlink(path);
    return 1;
  }
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; a new file is
  // readable and writable by its owner only.
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0600);
  if (fd < 0) return 0;
  bool ok = WriteAll(fd, static_cast<const char*>(data), length);
  close(fd);
  return ok ? 1 : 0;
}
