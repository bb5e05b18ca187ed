// The driver's log object: one line per call, prefixed with ids, time and the thread's column,
// written directly or through a ring that a writer thread drains.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "ZelkDrvThreadType.h"

// Option bits of the constructor.
enum : uint32_t {
  kDbgOptionTime = 0x1,
  kDbgOptionIds = 0x2,
  kDbgOptionBuffered = 0x4,
  kDbgOptionReserved = 0x8,
};

// Flags of CDbgPrint::DebugSaveFileBin.
enum : uint32_t {
  kDbgSaveTruncate = 0x01,         // low byte 1: truncate (and delete when the length is 0)
  kDbgSaveRelativeToPath = 0x100,  // the name is relative to szSavePath
};

class CDbgPrint {
 public:
  static const uint32_t kRingSize = 0x80000;
  static const uint32_t kLineSize = 256;  // a whole line, prefixes and CR LF included, fits here
  static const uint32_t kColumns = 8;

  // The part of the object that the writer thread shares.
  struct Ring {
    char* start = nullptr;
    char* readPtr = nullptr;
    char* writePtr = nullptr;
    uint32_t readOffset = 0;
    uint32_t writeOffset = 0;
    uint32_t size = 0;
    uint32_t tailGap = 0;  // unused bytes at the end when the writer last wrapped
    ZELK_CRITICAL_SECTION* lock = nullptr;
  };

  struct WriterControl {
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> stopped{0};
    const char* logPath = nullptr;
    Ring* ring = nullptr;
  };

  CDbgPrint(const char* logPath, uint32_t options, uint32_t level);
  ~CDbgPrint();
  CDbgPrint(const CDbgPrint&) = delete;
  CDbgPrint& operator=(const CDbgPrint&) = delete;

  // False when a buffered object could not get its ring or its writer thread.
  bool IsUsable() const { return usable_; }

  int ThreadPrintf(unsigned long threadId, uint32_t level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  int ThreadvPrintf(unsigned long threadId, uint32_t level, const char* format, va_list args);
  int Print(uint32_t level, const char* text);
  int Printf(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  int NewThreadColumn(unsigned long threadId);
  int DeleteThreadColumn(unsigned long threadId);

  // Writes, appends or deletes a file of raw bytes; 0 when it cannot be opened.
  static int DebugSaveFileBin(const char* path, const void* data, uint32_t length, uint32_t flags);

 private:
  void Close();
  int FindColumn(unsigned long threadId) const;
  void WaitFreeSpace();
  void CheckUpdate(uint32_t length);
  static void* DebugPrintThread(void* control);
  static void DrainRing(WriterControl* control);

  uint32_t level_;
  uint8_t optTime_, optIds_, optBuffered_, optReserved_;
  char logPath_[256];
  char* buffer_ = nullptr;
  uint32_t bufferSize_ = 0;
  Ring ring_;
  unsigned long writerThreadId_ = 0;
  ZELK_THREAD writerThread_ = 0;
  ZELK_CRITICAL_SECTION ringLock_;
  ZELK_CRITICAL_SECTION lineLock_;
  std::atomic<unsigned long> columns_[kColumns];
  WriterControl control_;
  bool usable_ = true;
};

// Processor time of the process in milliseconds, the time stamp of each line.
double MyGetTickCount();
