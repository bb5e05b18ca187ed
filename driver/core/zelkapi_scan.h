// The scan-control state of the model-family driver: the host's settings for the next job and the
// flags of a running job, which the scan control exports and the job engine share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IoObject.h"
#include "ZelkExport.h"

// The batch-scan limits (32 bytes); the job start applies them.
struct BatchScanParameter {
  uint32_t dwReferencePageCount;
  uint32_t dwMaximumCachePage;
  uint32_t dwMaximumCacheSize;
  uint32_t dwMaximumCacheSizeHighDWORD;
  uint32_t dwReserved[4];  // copied, not interpreted
};
static_assert(sizeof(BatchScanParameter) == 32, "batch limits are 32 bytes");

// The record of ReadScanEx: a natural pointer, then three 32-bit counts.
struct ReadScanExRecord {
  uint8_t* pBuffer;
  uint32_t dwCount;  // bytes asked for
  uint32_t dwLines;  // lines delivered
  uint32_t dwBytes;  // bytes delivered
};
static_assert(offsetof(ReadScanExRecord, dwCount) == sizeof(void*), "");
static_assert(offsetof(ReadScanExRecord, dwLines) == sizeof(void*) + 4, "");
static_assert(offsetof(ReadScanExRecord, dwBytes) == sizeof(void*) + 8, "");

enum : uint32_t {
  kSkewAngleBytes = 200,           // 100 angles of 2 bytes, 0xFFFF = free
  kMaximumCacheSize = 0x20000000,  // 512 MiB
  kMaximumReferencePageCount = 32,
};

extern uint8_t blGammaTableChanged;  // 1 when the library is loaded
extern BatchScanParameter gBatchScanParameter;
extern uint8_t bSkewAngle[kSkewAngleBytes];
extern uint8_t blAPJobWorking;        // a job is running
extern uint32_t dwScanningPage;       // pages started in the current job; 0 without a job
extern uint8_t blCancelFlag;          // guarded by csScanningStatus
extern uint8_t blStopScanHasMessage;  // the page end just set the message status
extern uint8_t blContinuousScan;      // the job runs as one continuous scan

// The MICR record of the current page (its characters are in bMicrDataBuffer); the read path and
// the page end fill it from the page's MICR packet.
extern T_MICR_DATA PageMicrData;

// Ends the current page and, when the job is over, the job; 1 without a job.
ZELK_EXPORT int StopScan();
// Ends a running job (cancelling it when no error is recorded); 1 without a job.
ZELK_EXPORT int EndScanJob();
// Asks a scan in progress to stop; callable from any thread.
ZELK_EXPORT void DoCancel();
// Hands out the MICR record of the current page: the record number, the font type, and the 80
// characters into the host's data buffer when its record points to one; 1.
ZELK_EXPORT int GetMicrData(T_MICR_DATA* record);
