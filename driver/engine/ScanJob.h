// The running job's state that the job start, the page and job end, the worker threads and the
// host's read path share: flags, sizes, buffers, pipes, pipelines and thread handles. The job start
// writes all of it before it starts any worker; the workers only read it.
#pragma once

#include <cstdint>

#include "ZelkDrvThreadType.h"

class CExtPipe;
class CImageProcess;

extern uint8_t blThreadScanning;  // the job's threads run; set last by a successful job start
extern uint32_t dwAPEndingPage;   // the page the host is ending (read by the IO thread)
extern uint8_t bDuplexNextADFStatus;

extern uint8_t blContinueScanInMultiFeed;
extern uint8_t blContinueScanInSkewError;
extern uint8_t blUnlimitScanLength;
extern uint8_t blScanJpegModes;
extern uint8_t blR2EOPStyleEnabled;
extern uint32_t DuplexModeThisJob;
extern uint8_t blDuplex;
extern uint8_t blDeMuxDuplex;
extern uint8_t blTransferDuplexTwoSide;
extern uint8_t blScanRearByDuplex;

extern uint32_t dwNewBytesPerLine;  // of the derived parameter
extern uint32_t dwBytesPerLine;     // of the host's parameter
extern uint32_t dwDeDuplexInterlaceSize;
extern uint32_t dwScanBufferSize;  // S
extern uint32_t dwMinTransferSize;
extern uint32_t dwDefaultIOSize;
extern int64_t i64FullImageSize;  // F

// One block of 16 x S bytes: [0, 4S) front I/O, [4S, 8S) rear I/O, [8S, 16S) image stage.
extern uint8_t* pAllocBuffer;  // from AllocEngineMemory, as is pJPEGDecodeBuffer
extern uint8_t* pIOBuffer[2];
extern uint8_t* pImageBuffer[4];
extern uint8_t* pJPEGDecodeBuffer;
extern uint32_t dwJpegDecodeBufferSize;

extern CImageProcess* pImageProcessObj;
extern CImageProcess* pImageProcessRearObj;

extern uint32_t dwBatchScanCachePageLow;
extern uint32_t dwBatchScanCachePageHigh;
extern int64_t i64BatchScanDisableThreshold;

// The pipes by their place in the chain; several names may denote one pipe. pIOPipe and
// pIOPipeRear are declared with the IO thread.
extern CExtPipe* pDeDuplexOutputPipe;
extern CExtPipe* pDeDuplexOutputPipeRear;
extern CExtPipe* pJPEGDecodeInputPipe;
extern CExtPipe* pJPEGDecodeOutputPipe;
extern CExtPipe* pImageInputPipe;
extern CExtPipe* pImageInputPipeRear;
extern CExtPipe* pImageOutputPipe;
extern CExtPipe* pImageOutputPipeRear;
extern CExtPipe* pReadPipe;
extern CExtPipe* pReadPipeRear;
enum : uint32_t { kPipeCreatedSlots = 5 };
extern CExtPipe* PipeCreated[kPipeCreatedSlots];  // each distinct pipe once, packed from slot 0

// The job's worker threads, in the order the job start creates them.
enum JobThread : uint32_t {
  kJobThreadImage,
  kJobThreadJpegDecode,
  kJobThreadDeMux,
  kJobThreadIO,
  kJobThreadCount,
};
extern ZELK_THREAD threadImageProcess, threadJPEGDec, threadDeMux, threadIO;
extern unsigned long threadIdImageProcess, threadIdJPEGDec, threadIdDeMux, threadIdIO;
// The entry of each worker. Tests put recorders in place of the stages they do not test.
extern ZELK_THREAD_ROUTINE gJobThreadEntries[kJobThreadCount];

// Frees what a job start created (decode buffer, pipes, transfer buffer, pipelines), in the reverse
// order of creation, and clears the globals that referred to it. Safe after a partial job start
// and when called twice. The caller has joined the workers first.
void ReleaseScanJobResources();
