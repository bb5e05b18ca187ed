// The running job's shared state and the release of what a job start created.
#include "ScanJob.h"

#include <initializer_list>

#include "CExtPipe.h"
#include "CImageProcess.h"
#include "EngineMemory.h"
#include "IOThread.h"

// Holds the state of the one running job as plain globals and tears down the memory, pipes and
// image objects behind them. Ownership is split: some pointers own what they name, others only
// point into it, and the release frees the owners and clears the rest. Apart from the decode
// buffer's size, the release leaves flags, sizes and thread handles as they are, so they carry
// over until written again.
uint8_t blThreadScanning = 0;
uint32_t dwAPEndingPage = 0;
uint8_t bDuplexNextADFStatus = 0;

uint8_t blContinueScanInMultiFeed = 0;
uint8_t blContinueScanInSkewError = 0;
uint8_t blUnlimitScanLength = 0;
uint8_t blScanJpegModes = 0;
uint8_t blR2EOPStyleEnabled = 0;
uint32_t DuplexModeThisJob = 0;
uint8_t blDuplex = 0;
uint8_t blDeMuxDuplex = 0;
uint8_t blTransferDuplexTwoSide = 0;
uint8_t blScanRearByDuplex = 0;

uint32_t dwNewBytesPerLine = 0;
uint32_t dwBytesPerLine = 0;
uint32_t dwDeDuplexInterlaceSize = 0;
uint32_t dwScanBufferSize = 0;
uint32_t dwMinTransferSize = 0;
uint32_t dwDefaultIOSize = 0;
int64_t i64FullImageSize = 0;

// Owns the block. The release frees this pointer alone and merely clears pIOBuffer and
// pImageBuffer, so a separately allocated buffer put there would leak.
uint8_t* pAllocBuffer = nullptr;
uint8_t* pIOBuffer[2] = {};
uint8_t* pImageBuffer[4] = {};
uint8_t* pJPEGDecodeBuffer = nullptr;
uint32_t dwJpegDecodeBufferSize = 0;

CImageProcess* pImageProcessObj = nullptr;
CImageProcess* pImageProcessRearObj = nullptr;

uint32_t dwBatchScanCachePageLow = 2;
uint32_t dwBatchScanCachePageHigh = 4;
int64_t i64BatchScanDisableThreshold = 0;

CExtPipe* pDeDuplexOutputPipe = nullptr;
CExtPipe* pDeDuplexOutputPipeRear = nullptr;
CExtPipe* pJPEGDecodeInputPipe = nullptr;
CExtPipe* pJPEGDecodeOutputPipe = nullptr;
CExtPipe* pImageInputPipe = nullptr;
CExtPipe* pImageInputPipeRear = nullptr;
CExtPipe* pImageOutputPipe = nullptr;
CExtPipe* pImageOutputPipeRear = nullptr;
CExtPipe* pReadPipe = nullptr;
CExtPipe* pReadPipeRear = nullptr;
// The owning list: a pipe is deleted through its slot here, while the named pointers above are
// only cleared. A pipe missing from this list would never be deleted by the release.
CExtPipe* PipeCreated[kPipeCreatedSlots] = {};

ZELK_THREAD threadImageProcess = 0, threadJPEGDec = 0, threadDeMux = 0, threadIO = 0;
unsigned long threadIdImageProcess = 0, threadIdJPEGDec = 0, threadIdDeMux = 0, threadIdIO = 0;
// The IO thread is the default of its slot; each other worker's source puts its entry in when the
// program starts. A job that needs a worker without an entry is refused.
ZELK_THREAD_ROUTINE gJobThreadEntries[kJobThreadCount] = {nullptr, nullptr, nullptr, IOThread};

// Takes no lock and waits for no thread, so workers using these pipes or buffers must have ended
// before the call.
void ReleaseScanJobResources() {
  FreeEngineMemory(pJPEGDecodeBuffer);
  pJPEGDecodeBuffer = nullptr;
  dwJpegDecodeBufferSize = 0;
  // Runs from the last slot to the first; empty slots are null, which delete ignores.
  for (int i = kPipeCreatedSlots - 1; i >= 0; --i) {
    delete PipeCreated[i];
    PipeCreated[i] = nullptr;
  }
  for (CExtPipe** name : {&pIOPipe, &pIOPipeRear, &pDeDuplexOutputPipe, &pDeDuplexOutputPipeRear,
                          &pJPEGDecodeInputPipe, &pJPEGDecodeOutputPipe, &pImageInputPipe, &pImageInputPipeRear,
                          &pImageOutputPipe, &pImageOutputPipeRear, &pReadPipe, &pReadPipeRear})
    *name = nullptr;
  FreeEngineMemory(pAllocBuffer);
  pAllocBuffer = nullptr;
  pIOBuffer[0] = pIOBuffer[1] = nullptr;
  for (uint8_t*& slot : pImageBuffer) slot = nullptr;
  // By now the pipe and buffer names are null, so the destructors cannot reach them through these
  // globals.
  delete pImageProcessRearObj;
  pImageProcessRearObj = nullptr;
  delete pImageProcessObj;
  pImageProcessObj = nullptr;
}
