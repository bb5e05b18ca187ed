// The single-model driver's scan: the ring of 64 blocks, StartScan, the read thread that fills
// the ring, GetOriginalData that empties it, StopScan and DoCancel.
#include "scanring.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "ZelkClock.h"
#include "apiprocess.h"
#include "debug.h"
#include "readscan.h"
#include "scanner.h"
#include "usbio.h"
#include "usbio_linux.h"

uint8_t* pBlock[kRingBlocks];
std::atomic<int32_t> bLineLeftOfBlock[kRingBlocks];
uint32_t dwBlockBytes[kRingBlocks];
std::atomic<int32_t> bRFSThreadControlFlag{0};
std::atomic<int32_t> bBlockReadFlag{0};
uint32_t Bufferline = 0;
int32_t dwBytesperline = 0;
int32_t Buffersize = 0;
uint32_t Imagesize = 0;
uint8_t* pBlockbuffer = nullptr;
ZELK_THREAD threadScanImage = 0;
unsigned long threadIdScanImage = 0;
std::atomic<uint8_t> blThread{0};
std::atomic<bool> bStopScanThread{false};
std::atomic<bool> bScanThreadEnded{false};
std::atomic<bool> bScanFailedBySense{false};

namespace {

enum : uint8_t { kTypeImage = 0x00, kReleaseNormal = 0, kReleaseCancelled = 3 };
enum : uint32_t { kWriterPollMicroseconds = 25, kReaderPollMicroseconds = 10 };

int32_t NextBlock(int32_t index) { return index == kRingBlocks - 1 ? 0 : index + 1; }

// The read thread runs at the highest priority its scheduling policy allows.
void RaiseToHighestPriority() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
  param.sched_priority = sched_get_priority_max(policy);
  pthread_setschedparam(pthread_self(), policy, &param);
}

void ClearRingCounts() {
  for (uint32_t i = 0; i < kRingBlocks; ++i) {
    bLineLeftOfBlock[i] = 0;
    dwBlockBytes[i] = 0;
  }
}

void FreeRing() {
  for (uint8_t*& block : pBlock) {
    ScanBufferFree(block);
    block = nullptr;
  }
  ScanBufferFree(pBlockbuffer);
  pBlockbuffer = nullptr;
  ClearRingCounts();
}

bool AllocateRing() {
  const size_t size = static_cast<size_t>(Buffersize);
  pBlockbuffer = static_cast<uint8_t*>(ScanBufferAlloc(WorkBlockBytes()));
  if (!pBlockbuffer) return false;
  for (uint8_t*& block : pBlock)
    if (!(block = static_cast<uint8_t*>(ScanBufferAlloc(size)))) return false;
  return true;
}

// Stops and joins the read thread when one exists.
void JoinScanThread() {
  if (!IsValidZelkThread(&threadScanImage)) return;
  bStopScanThread = true;
  WaitZelkThread(&threadScanImage);
  DestroyZelkThread(&threadScanImage);
}

// The bytes of the whole raw image: pixels x bytes per pixel x lines of the device copy, at most
// 4 GiB - 1.
uint32_t RawImageSize() {
  const tagScanParameter& copy = gSaveScanParameter;
  const uint64_t lines = (uint64_t{copy.HiWordLineNum} << 16) + copy.LineNum;
  const uint64_t size = uint64_t{copy.PixelNum} * (copy.BitPerPixel / 8) * lines;
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// The ring for the device copy; 152 when memory runs out.
int PrepareRing() {
  const tagScanParameter& copy = gSaveScanParameter;
  Bufferline = LinesPerBlock(sacdimension.XRes);
  dwBytesperline = static_cast<int32_t>(uint32_t{copy.BitPerPixel} * copy.PixelNum / 8);
  Buffersize = dwBytesperline * static_cast<int32_t>(Bufferline);
  if (!AllocateRing()) {
    FreeRing();
    gErrCode = kErrOutOfMemory;
    return 0;
  }
  ClearRingCounts();
  return 1;
}

// The thread and the scan flag: the flag is set first, so that a READ failure of the new thread
// is never overwritten. 2999 when the thread cannot be created.
int StartReadThread() {
  bRFSThreadControlFlag = 0;
  bBlockReadFlag = 0;
  bStopScanThread = false;
  bScanThreadEnded = false;
  bScanFailedBySense = false;
  lScanFlag.exchange(1);
  if (!CreateZelkThread(&threadScanImage, ScanImageThread, nullptr, &threadIdScanImage)) threadScanImage = 0;
  if (IsValidZelkThread(&threadScanImage)) {
    blThread = 1;
    return 1;
  }
  lScanFlag = 0;
  gErrCode = kErrMismatch;
  return 0;
}

int StartScanBody() {
  if (!StartLock()) return 0;
  // Whatever an earlier scan left that StopScan did not free: its thread has ended, or its READ
  // failed and it is ending (while it reads, the busy check refuses a new scan).
  JoinScanThread();
  FreeRing();
  ResetReadPathState();
  Imagestore = finalsize = 0;
  if (!PrepareRing()) return 0;
  if (!ReserveUnit() || !Scan(1, 0)) {
    SetErrorUnlessFromSense(kErrScanStart);  // the buffers stay until StopScan
    return 0;
  }
  Imagesize = RawImageSize();
  const int result = StartReadThread();
  const tagScanParameter& copy = gSaveScanParameter;
  LogPrintf(kVariableLog, 2, "Resolution = %3d, Pixelnum = %4d, Linenum = %4d, Imagesize = %d",
            sacdimension.XRes, copy.PixelNum,
            static_cast<int>((uint32_t{copy.HiWordLineNum} << 16) + copy.LineNum),
            static_cast<int>(Imagesize));
  return result;
}

// Waits until the writer's block is free; false when the scan is stopped or the block stayed full
// for the stall limit.
bool WaitForFreeBlock(int32_t index) {
  const uint64_t start = GetZelkMonotonicMilliseconds();
  for (;;) {
    if (bStopScanThread) return false;
    if (bLineLeftOfBlock[index] == 0) return true;
    if (GetZelkMonotonicMilliseconds() - start > kStallMilliseconds) return false;
    usleep(kWriterPollMicroseconds);
  }
}

// Fills one block with READs of at most MaxSizeRead bytes; false when a READ failed.
bool FillBlock(uint8_t* block, uint32_t chunk) {
  const uint32_t most = MaxSizeRead ? MaxSizeRead : uint32_t{kDefaultMaxSizeRead};
  for (uint32_t filled = 0; filled < chunk;) {
    const uint32_t n = chunk - filled < most ? chunk - filled : most;
    if (!Read(block + filled, n, kTypeImage, kQualifierDefault)) return false;
    filled += n;
  }
  return true;
}

int StopScanBody() {
  lScanFlag.exchange(0);  // a full barrier
  blThread = 0;
  JoinScanThread();
  int result = 0;
  if (bitUserCancel) {
    ReleaseUnit(kReleaseCancelled);
    gErrCode = kErrCancelled;
  } else {
    result = ReleaseUnit(kReleaseNormal);
  }
  bitUserCancel = 0;
  bitTrueGray = bitBW = bitCrop = bitHafltone = 0;
  FreeRing();
  Imagestore = finalsize = 0;  // what the work block held went with it
  ReleaseReadPathState();
  lScanFlag = 0;
  EndLock();
  return result;
}

}  // namespace

uint32_t LinesPerBlock(uint16_t hostXRes) {
  if (hostXRes > 601) return 4;
  if (hostXRes > 300) return 16;
  return 48;
}

void* ScanImageThread(void*) {
  RaiseToHighestPriority();
  const uint32_t total = Imagesize, blockSize = static_cast<uint32_t>(Buffersize);
  uint32_t done = 0;
  while (done < total && blockSize > 0) {
    const uint32_t chunk = total - done < blockSize ? total - done : blockSize;
    const int32_t index = bRFSThreadControlFlag;
    if (!WaitForFreeBlock(index)) break;
    uint8_t* block = pBlock[index];
    if (!FillBlock(block, chunk)) {
      bScanFailedBySense = LastFailureFromSense();
      lScanFlag = 0;
      break;
    }
    done += chunk;
    ImageOutput(kRawImageFile, block, chunk);
    dwBlockBytes[index] = chunk;
    // The last block of the image counts as many lines as any other.
    bLineLeftOfBlock[index].fetch_add(static_cast<int32_t>(Bufferline));
    bRFSThreadControlFlag = NextBlock(index);
  }
  bScanThreadEnded = true;
  return nullptr;
}

int GetOriginalData(uint8_t* destination, uint32_t* bytes) {
  const uint64_t start = GetZelkMonotonicMilliseconds();
  const int32_t index = bBlockReadFlag;
  while (bLineLeftOfBlock[index] == 0) {
    // The scan failed or stopped, the read thread ended, or nothing came for the stall limit: a
    // block that came meanwhile is still taken.
    const bool over =
        lScanFlag == 0 || bScanThreadEnded || GetZelkMonotonicMilliseconds() - start > kStallMilliseconds;
    if (over && bLineLeftOfBlock[index] == 0) return 0;
    if (!over) usleep(kReaderPollMicroseconds);
  }
  const int32_t held = bLineLeftOfBlock[index];
  const uint32_t n = dwBlockBytes[index];
  memcpy(destination, pBlock[index], n);
  *bytes = n;
  bLineLeftOfBlock[index].fetch_sub(held);
  bBlockReadFlag = NextBlock(index);
  return 1;
}

RingView ViewRing() {
  RingView view{};
  for (uint32_t i = 0; i < kRingBlocks; ++i) view.lines[i] = bLineLeftOfBlock[i];
  view.writer = bRFSThreadControlFlag;
  view.reader = bBlockReadFlag;
  view.threadEnded = bScanThreadEnded;
  return view;
}

ZELK_EXPORT int StartScan() {
  return RunExport("StartScan", [] { return StartScanBody(); });
}

ZELK_EXPORT int StopScan() {
  return RunExport("StopScan", [] { return StopScanBody(); });
}

ZELK_EXPORT void DoCancel() {
  LogIn("DoCancel");
  bitUserCancel = 1;
  LogOut("DoCancel", 1);
}
