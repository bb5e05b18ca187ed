// What the scan-control API calls of the scan job engine: job and page control, the host read
// request, and the background raster's release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelkExport.h"

#pragma pack(push, 1)
// The host's read request and result record. The wrappers pass sizeof(IOStatus2) as its size:
// 75 bytes in the i386 build, 87 in the x86-64 build, where its pointers are 8 bytes wide.
struct IOStatus2 {
  uint32_t dwSize;
  uint32_t dwFlags;  // bit 28 report the effective size and offset, 29 and 30 continuous scan,
                     // bit 31 call status_func
  uint8_t* pBuffer;
  uint8_t* pBufferRear;  // null: pBuffer
  uint32_t dwBufferSize;
  uint32_t dwReturnsize;
  uint32_t dwEffectiveSize;
  uint32_t dwEffectiveOffset;
  void (*status_func)(uint32_t delivered);
  uint8_t bStatus[4];
  uint32_t dwJPEGResultLength;
  uint8_t bReserved[31];
};
#pragma pack(pop)

enum : uint32_t {
  kReadFlagPageScan = 0x10000000,  // report dwEffectiveSize and dwEffectiveOffset
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(IOStatus2) == 87, "read request is 87 bytes with 8-byte pointers");
static_assert(offsetof(IOStatus2, pBuffer) == 8, "");
static_assert(offsetof(IOStatus2, pBufferRear) == 16, "");
static_assert(offsetof(IOStatus2, dwBufferSize) == 24, "");
static_assert(offsetof(IOStatus2, dwReturnsize) == 28, "");
static_assert(offsetof(IOStatus2, dwEffectiveSize) == 32, "");
static_assert(offsetof(IOStatus2, dwEffectiveOffset) == 36, "");
static_assert(offsetof(IOStatus2, status_func) == 40, "");
static_assert(offsetof(IOStatus2, bStatus) == 48, "");
static_assert(offsetof(IOStatus2, dwJPEGResultLength) == 52, "");
#else
static_assert(sizeof(IOStatus2) == 75, "read request is 75 bytes with 4-byte pointers");
static_assert(offsetof(IOStatus2, pBuffer) == 8, "");
static_assert(offsetof(IOStatus2, pBufferRear) == 12, "");
static_assert(offsetof(IOStatus2, dwBufferSize) == 16, "");
static_assert(offsetof(IOStatus2, dwReturnsize) == 20, "");
static_assert(offsetof(IOStatus2, dwEffectiveSize) == 24, "");
static_assert(offsetof(IOStatus2, dwEffectiveOffset) == 28, "");
static_assert(offsetof(IOStatus2, status_func) == 32, "");
static_assert(offsetof(IOStatus2, bStatus) == 36, "");
static_assert(offsetof(IOStatus2, dwJPEGResultLength) == 40, "");
#endif
static_assert(offsetof(IOStatus2, dwSize) == 0, "");
static_assert(offsetof(IOStatus2, dwFlags) == 4, "");

// Starts a job for the current device from gSaveScanParameter; false with the status words set.
bool StartJob();
// Starts the next page of the running job; the result is not used.
int StartPage();
// Ends the current page; clears blAPJobWorking when the job is over.
bool EndPage();
// Ends the job: stops the workers and frees what the job holds; dwScanningPage 0, no cancel.
bool EndJob();
// The job end's drain of a continuous job whose IO thread runs: drops what is left up to the
// job's page-status packet and takes its status; false when that status is an error.
bool DrainContinuousJob();
// Frees the background raster and marks the background settings unknown.
void DoClearBackground();
// Fills the host's buffers from the job's read pipes.
ZELK_EXPORT int ReadScanEx2(IOStatus2* request);
