// The single-model driver's global state and its busy check.
#include "scanner.h"

#include "debug.h"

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
uint16_t wTuneScanLength[kTuningPortions];
uint16_t wTuneScanDirection[kTuningPortions];

namespace {
enum : int32_t { kLockLogLevel = 3 };
}

int StartLock() {
  LogIn("StartLock", kLockLogLevel);
  int result = 1;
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
