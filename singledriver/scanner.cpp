// The single-model driver's global state, its busy check and its buffer allocation.
#include "scanner.h"

#include <cstdlib>

#include "debug.h"

// Holds the state that scan setup and reading share, and hands out the scan's buffers. StartLock
// turns a nonzero lScanFlag into kErrBusy; nothing here sets that flag. Allocation goes through a
// replaceable function pointer, freeing does not.
std::atomic<int32_t> gErrCode{0};
tagScanParameter gCopyParameter;
tagScanParameter gSaveScanParameter;
uint8_t InquiryData[kInquiryLength];
uint8_t MyInquiryData[kInquiryLength];
uint32_t MaxSizeRead = kDefaultMaxSizeRead;
int32_t OverScanFlag = 0;
int32_t wiaflag = 0;
std::atomic<int32_t> lScanFlag{0};
std::atomic<uint8_t> bitUserCancel{0};
SCANNERABILITYEX testInquiryData;
uint16_t scannermaxwidth = 0;
tagScannerAbility gSaveScannerAbility;
int32_t gModelType = 0;
tagScanDimension sacdimension;
uint8_t bitBW = 0, bitHafltone = 0, bitTrueGray = 0, bitOneChanelGray = 0, bitCrop = 0;
uint16_t wTuneScanLength[kTuningPortions];
uint16_t wTuneScanDirection[kTuningPortions];

namespace {
enum : int32_t { kLockLogLevel = 3 };

// malloc(0) may return null, which would read as out of memory, so 0 bytes becomes 1.
void* SystemAlloc(size_t bytes) { return malloc(bytes ? bytes : 1); }

std::atomic<ScanAllocator> gScanAllocator{SystemAlloc};
}  // namespace

void* ScanBufferAlloc(size_t bytes) { return gScanAllocator.load()(bytes); }

// Calls free whichever allocator is installed, so a replacement must return malloc's memory or
// null.
void ScanBufferFree(void* buffer) { free(buffer); }

void SetScanAllocator(ScanAllocator allocator) { gScanAllocator.store(allocator ? allocator : SystemAlloc); }

int StartLock() {
  LogIn("StartLock", kLockLogLevel);
  int result = 1;
  // Reads the flag without claiming it: a second StartLock before EndLock also succeeds.
  if (lScanFlag != 0) {
    gErrCode = kErrBusy;
    result = 0;
  }
  LogOut("StartLock", result, kLockLogLevel);
  return result;
}

int EndLock() {
  LogIn("EndLock", kLockLogLevel);
  LogOut("EndLock", 1, kLockLogLevel);
  return 1;
}
