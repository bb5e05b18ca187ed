// The arithmetic of a job start: from the host's and the derived parameter, the model's answers,
// the INQUIRY data, the batch record and the build, the job's flags, sizes, pipeline and pipes.
#pragma once

#include <cstdint>

#include "ZelkRecords.h"

// Largest page the driver accepts, in bytes (150,000,000,000).
constexpr int64_t kJobPageSizeLimit = 150000000000LL;
// The 36-byte header of each pipe packet plus the page's slack, as the IO pipe bound counts them.
constexpr int64_t kIoPipeSlack = 664;
constexpr uint32_t kMaxPipesPerJob = 5;

// What the job start asks the model, gathered once so that the plan is a pure function.
struct JobModelAnswers {
  bool feature45 = false;  // no two-sided transfer
  bool feature50 = false;  // mode 3 transfers twice the interleave unit
  bool feature66 = false;  // JPEG data is decoded in the driver
  bool r2EopStyle = false;
  uint32_t duplexMode = 0;       // GetDuplexMode of the derived parameter
  uint8_t deMuxUnitIsLines = 0;  // GetDeMuxDuplexInformation
  uint32_t deMuxUnit = 0;
  uint32_t frontStageCount = 0;     // GetImageProcessVariable(0)
  uint32_t transferSize = 0x10000;  // GetTransferSize
  uint32_t lineBoundary = 1;        // GetLineBoundary
};

struct JobPlanInput {
  tagScanParameter host{};     // gSaveScanParameter
  tagScanParameter derived{};  // the model's derived parameter
  JobModelAnswers model;
  uint8_t inquiryLineUnit = 0;  // INQUIRY byte 150; 0 counts as 1
  uint32_t referencePageCount = 0;
  uint32_t maximumCacheSize = 0;
  bool olderBuild = false;         // the older build's quantisation class rule
  bool hasJpegDecodeStage = true;  // the build binds the image library
  // The quantisation-table source; null: ZELKJFIFGetQuantTb. Tests install a refusing one.
  int (*quantTables)(int32_t quality, int32_t components, int32_t sampling, int32_t width, int32_t height,
                     uint8_t* tableY, uint8_t* tableC) = nullptr;
};

// The pipes a job may create, by their role in the chain.
enum JobPipeRole : uint8_t {
  kPipeFrontIO,
  kPipeRearIO,
  kPipeDeDuplexFront,
  kPipeDeDuplexRear,
  kPipeJpegDecode,
  kPipeFrontRead,
  kPipeRearRead,
};

struct JobPipeEntry {
  JobPipeRole role;
  int64_t minimum;
  int64_t maximum;
};

// Which created pipe (index into JobPlan::pipes, or -1 for none) each pipe name denotes.
struct JobPipeNames {
  int8_t io = -1, ioRear = -1, deDuplexOut = -1, deDuplexOutRear = -1, jpegIn = -1, jpegOut = -1,
         imageIn = -1, imageInRear = -1, imageOut = -1, imageOutRear = -1, read = -1, readRear = -1;
};

// Pipeline mask bits.
enum : uint32_t {
  kMaskImage = 1,
  kMaskDeMux = 2,
  kMaskDuplex = 4,
  kMaskTwoSide = 8,
  kMaskJpegDecode = 16,
};

struct JobPlan {
  uint32_t statusShort = 0;  // 0: the plan is admitted
  uint32_t statusLong = 0;
  uint8_t quantY[64] = {};
  uint8_t quantC[64] = {};
  bool quantComputed = false;
  int quantResult = 0;  // ZELKJFIFGetQuantTb's result when computed
  int32_t quantClass = 0;
  // Job flags.
  bool continuousScan = false, continueInMultiFeed = false, continueInSkewError = false;
  bool unlimitedLength = false, jpegMode = false, r2EopStyle = false;
  uint32_t duplexModeThisJob = 0;
  bool duplex = false, deMuxDuplex = false, twoSideTransfer = false, rearByDuplex = false;
  uint32_t newBytesPerLine = 0, bytesPerLine = 0, deDuplexInterlaceSize = 0;
  // Memory policy.
  uint32_t pipeMemoryUsageDivider = 2;
  int64_t hardLimit = 0;
  uint32_t cachePageLow = 2, cachePageHigh = 4;
  int64_t batchDisableThreshold = 0;
  // Sizes.
  int64_t fullImageSize = 0;    // F
  int64_t hostImageSize = 0;    // R
  uint32_t scanBufferSize = 0;  // S
  uint32_t minTransferSize = 0;
  uint32_t defaultIOSize = 0;
  uint64_t allocBufferSize = 0;                         // 16 x S
  int64_t ioMinimum = 0, pageBound = 0, ioMaximum = 0;  // A, B, M
  uint32_t mask = 0;
  uint32_t pipeCount = 0;
  JobPipeEntry pipes[kMaxPipesPerJob] = {};
  JobPipeNames names;
  uint32_t jpegDecodeBufferSize = 0;
  // Threads, in their start order.
  bool startImageThread = false, startJpegThread = false, startDeMuxThread = false;
};

// The quantisation class of a derived parameter's resolution (the older build's rule when asked).
int32_t JobQuantisationClass(const tagScanParameter& p, bool olderBuild);
// The pipes, their bounds and names of an admitted mask; false for any other mask.
bool PlanJobPipes(uint32_t mask, int64_t a, int64_t b, int64_t m, int64_t f, uint32_t s, JobPlan& plan);
// The whole plan. A refused job has statusShort/statusLong set and the fields computed up to the
// refusing step.
JobPlan PlanJob(const JobPlanInput& in);
