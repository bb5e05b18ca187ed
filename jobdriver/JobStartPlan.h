// The arithmetic of the job driver's job start as pure functions: the quantisation request, the job
// flags, the duplex flags of the device's mode, the cache limits of the pipes, and the buffers,
// pipeline and pipes of the job, from the host's and the derived parameter and the model's answers.
#pragma once

#include <cstdint>

#include "jobdriver/ZelkJobApi.h"

// The largest page that is buffered as such (150,000,000,000 bytes).
constexpr int64_t kJobLargestPage = 150000000000LL;
// Page size of a job of unknown length.
constexpr int64_t kJobUnlimitedPageSize = 0x400000;
// Slack of the I/O pipe minimum besides one packet header per transfer block.
constexpr int64_t kJobIoPipeSlack = 578;
enum : uint32_t { kJobPlanPipes = 5 };

// The quantisation tables a JPEG job asks ZELKJFIFGetQuantTb for.
struct JobQuantRequest {
  bool needed = false;  // the derived mode is a JPEG transfer (format 3 to 6)
  int32_t quality = 0;
  int32_t components = 0;
  int32_t sampling = 0;
};
JobQuantRequest PlanQuantTables(const SCANPARAMETER_UNION& derived);

// The job flags of the item, before and after the device reported its duplex mode.
struct JobFlags {
  bool continuousScan = false;
  bool continueInMultiFeed = false;
  bool continueInSkewError = false;
  bool unlimitedLength = false;
  bool jpegModes = false;
  bool r2EopStyle = false;
  uint32_t duplexModeThisJob = 0;
  bool duplex = false, deMuxDuplex = false, eofDuplexMode = false, duplexMode7 = false;
  bool transferTwoSide = false, rearByDuplex = false;
};
JobFlags PlanJobFlags(const SCANPARAMETER_UNION& derived, bool r2EopStyle);
// The duplex flags of a job whose derived method is 4 for the mode the model reports; 0, or
// kJobParameterError when a continuous job cannot run in that mode (or in JPEG). A job of another
// method clears them. `feature44`: the model transfers no two sides at once.
int32_t PlanDuplexFlags(JobFlags* flags, const SCANPARAMETER_UNION& host, const SCANPARAMETER_UNION& derived,
                        uint32_t duplexMode, bool feature44);

// The cache limits of the job's pipes.
struct JobCacheLimits {
  uint32_t pipeMemoryUsageDivider = 2;
  int64_t pipeDiskModeHardLimit = 0;
  uint32_t cachePageLow = 2, cachePageHigh = 4;
  int64_t batchScanDisableThreshold = 0;
};
JobCacheLimits PlanCacheLimits(const SCANPARAMETER_UNION& host, bool duplex);

// Bytes per line of a parameter: BitsPerPixel x PixelNum / 8, rounded down, in 32 bits.
uint32_t JobBytesPerLine(const SCANPARAMETER_UNION& p);

// The pipes a job may create.
enum JobPipeKind : uint8_t {
  kJobPipeFrontIO,
  kJobPipeRearIO,
  kJobPipeDeDuplexFront,
  kJobPipeDeDuplexRear,
  kJobPipeFrontRead,
  kJobPipeRearRead,
};

struct JobPlannedPipe {
  JobPipeKind kind;
  int64_t minimum;
  int64_t maximum;
  const char* logLine;  // the line logged before it is made, with its two sizes
  uint8_t createdSlot;  // its entry in PipeCreated
};

// Which planned pipe (index into JobBufferPlan::pipes, -1 none) each pipe name of the item is.
struct JobPipeWiring {
  int8_t io = -1, ioRear = -1, deDuplexOut = -1, deDuplexOutRear = -1, imageIn = -1, imageInRear = -1,
         imageOut = -1, imageOutRear = -1, read = -1, readRear = -1;
};

struct JobBufferInput {
  SCANPARAMETER_UNION host{};
  SCANPARAMETER_UNION derived{};
  JobFlags flags;
  JobCacheLimits limits;
  uint32_t deDuplexInterlaceSize = 0;  // bytes
  uint32_t duplexMode = 0;             // CScanner::GetDuplexMode
  bool feature48 = false;              // mode 3 reads twice the interleave unit
  bool frontStages = false;            // the front stage object exists
  uint32_t transferSize = 0x10000;     // GetTransferSize
  uint32_t lineBoundary = 1;           // GetLineBoundary
  uint32_t jpegSizeBoundary = 1;       // GetJPEGSizeBoundary
};

struct JobBufferPlan {
  int32_t status = 0;  // 0, or kJobOutOfMemory for a page beyond the size limit
  uint32_t bytesPerLine = 0;
  int64_t fullImageSize = 0;    // F
  int64_t hostImageSize = 0;    // A
  uint32_t scanBufferSize = 0;  // S
  uint32_t minTransferSize = 0;
  uint32_t defaultIOSize = 0;
  uint64_t allocBufferSize = 0;                        // 16 x S
  int64_t ioMinimum = 0, ioMaximum = 0, rearSize = 0;  // IOmin, IOmax, R
  int64_t smallSize = 0, mediumSize = 0;
  bool batchPages = false;  // IOmax counts pages of the batch (logged)
  uint32_t mask = 0;
  uint32_t pipeCount = 0;
  JobPlannedPipe pipes[kJobPlanPipes] = {};
  JobPipeWiring wiring;
  // Threads, in their start order; the I/O thread always starts.
  bool startImageThread = false, startDeDuplexThread = false;
};

enum : uint32_t { kJobMaskImage = 1, kJobMaskDeMux = 2, kJobMaskDuplex = 4, kJobMaskTwoSide = 8 };

// The page sizes, transfer units, buffers, pipe sizes, pipeline mask and pipes of a job.
JobBufferPlan PlanJobBuffers(const JobBufferInput& in);
// The pipes of `mask` with their bounds, names and PipeCreated slots into `plan`; false for a mask
// without a pipeline.
bool PlanJobPipes(uint32_t mask, JobBufferPlan& plan);
