// The single-model driver's scan: StartScan starts the scanner and the read thread, which fills a
// ring of 64 blocks with the raw image; the host's thread takes the blocks in order
// (GetOriginalData, for ReadScan); StopScan ends the scan and DoCancel marks it cancelled.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZelkDrvThreadType.h"
#include "ZelkExport.h"

enum : uint32_t {
  kRingBlocks = 64,
  kStallMilliseconds = 30000,  // a thread that waits this long for the other ends its wait
};

// The blocks, Buffersize bytes each, and the lines waiting in each (0: free). A block belongs to
// the writer while its count is 0 and to the reader while it is not; the counts are the only state
// both threads change.
extern uint8_t* pBlock[kRingBlocks];
extern std::atomic<int32_t> bLineLeftOfBlock[kRingBlocks];
// The bytes of the image each block holds: Buffersize, but less in the block that ends the image.
// Written before the block's count grows, read after it was seen.
extern uint32_t dwBlockBytes[kRingBlocks];
// The writer's and the reader's block index (each changed by its own thread only).
extern std::atomic<int32_t> bRFSThreadControlFlag;
extern std::atomic<int32_t> bBlockReadFlag;
extern uint32_t Bufferline;     // lines per block
extern int32_t dwBytesperline;  // bytes per raw line
extern int32_t Buffersize;      // bytes per block
extern uint32_t Imagesize;      // bytes of the whole raw image
// The reader's work block (ReadScan): a block's Buffersize bytes and room for the most its road
// makes of them (WorkBlockBytes).
extern uint8_t* pBlockbuffer;
extern ZELK_THREAD threadScanImage;
extern unsigned long threadIdScanImage;
extern std::atomic<uint8_t> blThread;  // 1 while the read thread exists
// Set by StopScan: the read thread ends instead of waiting for a free block.
extern std::atomic<bool> bStopScanThread;
// Set by the read thread as it ends, for whatever reason, after its last block.
extern std::atomic<bool> bScanThreadEnded;
// The read thread's READ failed on the device's sense: its code stays in gErrCode.
extern std::atomic<bool> bScanFailedBySense;

ZELK_EXPORT int StartScan();
ZELK_EXPORT int StopScan();
ZELK_EXPORT void DoCancel();

// Lines per block by the host's resolution: 48 up to 300 dpi, 16 up to 601 dpi, else 4.
uint32_t LinesPerBlock(uint16_t hostXRes);
// The read thread's routine (its argument is not used).
void* ScanImageThread(void* unused);
// Copies the next block that holds lines into `destination` (its bytes into *bytes), frees it
// and moves on. Returns 0 when none comes: the scan ended or failed, or nothing came for the
// stall limit.
int GetOriginalData(uint8_t* destination, uint32_t* bytes);

// What tests see of the ring while a scan runs.
struct RingView {
  int32_t lines[kRingBlocks];
  int32_t writer, reader;
  bool threadEnded;
};
RingView ViewRing();
