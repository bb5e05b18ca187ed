// The job start and the job end: the host-thread checks, the model's derived parameter, the job's
// pipelines, buffers and pipes from the job plan, the worker threads in their order, and the end
// that joins the workers and frees everything the start created.
#include <cstring>
#include <new>

#include "BuildProfile.h"
#include "CExtPipe.h"
#include "CImageProcess.h"
#include "CScanner.h"
#include "EngineMemory.h"
#include "IOThread.h"
#include "IoObject.h"
#include "PipePacketHeader.h"
#include "ScanInitial.h"
#include "ScanJob.h"
#include "ScanJobEngine.h"
#include "ScanJobPlan.h"
#include "ScanJobState.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_background.h"
#include "zelkapi_readscan.h"
#include "zelkapi_scan.h"
#include "zelkobj.h"

namespace {

// Brings a scan job up and takes it down on the calling thread. StartJob runs StartJobSteps, which
// locks the bus, checks the scanner, plans the job, publishes the plan in the shared globals,
// builds pipelines, buffers and pipes, and starts the workers last. A failing step sets the status
// words and throws, or throws bad_alloc, and StartJob turns either into false. What was created by
// then stays in the globals, where EndJob finds it: it lets the workers finish, joins them, frees
// the resources and then gives the bus back.
enum : uint32_t {
  kShortNoPaper = 105,
  kLongNoPaper = 2015,
  kShortNoMemory = 127,
  kShortDiskFull = 186,
  kLongDiskFull = 186,
  kShortThreadFailed = 250,
};

// A job-start step that failed with the status words already set.
struct JobStartFailure {
  // Carries the long status to the log line in StartJob. The host gets its error from dwStatus and
  // dwStatusLong, so these must be set before the throw.
  uint32_t code;
};

[[noreturn]] void FailWith(uint32_t shortStatus, uint32_t longStatus) {
  dwStatus = shortStatus;
  dwStatusLong = static_cast<int32_t>(longStatus);
  throw JobStartFailure{longStatus};
}

// Takes over the bus object's own status pair. It needs a non-null pIo, which the first check of
// StartJobSteps guarantees.
[[noreturn]] void FailWithBusStatus() { FailWith(pIo->GetStatus(), pIo->dwLongStatus); }

uint8_t InquiryByte(uint32_t at) { return reinterpret_cast<const uint8_t*>(&InquiryData)[at]; }

// The lock is tried only after the preparation succeeded. EndJob undoes the two in reverse order,
// IoLockEnd before FinishReadImage.
void LockBus() {
  if (!pIo->PrepareReadImage() || !pIo->IoLockStart()) FailWithBusStatus();
}

// The scanner's NVM for the models that derive from it (feature 30).
void HandNvmToModel() {
  if (!pScanner->GetFeature(30)) return;
  NVMDATA nvm;
  memset(&nvm, 0, sizeof nvm);
  if (!ReadNVMDataInternal(&nvm)) {
    // A failed READ leaves its status in the bus object only; the job reports it.
    if (dwStatus == 0) FailWithBusStatus();
    // The status words are already set at this point, so they are kept and not overwritten with
    // the bus status.
    throw JobStartFailure{static_cast<uint32_t>(dwStatusLong)};
  }
  pScanner->SetNvmData(&nvm);
}

void CheckPaper() {
  // Reads the host's parameter, because the derived one does not exist yet. Only methods 1, 4 and
  // 5 are checked; the others pass without a bus command.
  const uint8_t method = gSaveScanParameter.ScanMethod;
  if (method != 1 && method != 4 && method != 5) return;
  if (!pIo->MediaCheck(0, 1, &bLastADFStatus)) FailWithBusStatus();
  // A failed command and an empty feeder are reported differently: the first with the bus status,
  // the second, when bit 0 is clear, as no paper.
  if (!(bLastADFStatus & 1)) FailWith(kShortNoPaper, kLongNoPaper);
}

void LogDerivedParameter(const tagScanParameter& p) {
  DbgPrintf(1, "IO.ScanParameter.Left = %i", p.Left);
  DbgPrintf(1, "IO.ScanParameter.Top = %i", p.Top);
  DbgPrintf(1, "IO.ScanParameter.Width = %i", p.Width);
  DbgPrintf(1, "IO.ScanParameter.Length = %i", p.Length);
  DbgPrintf(1, "IO.ScanParameter.PixelNum = %i", p.PixelNum);
  DbgPrintf(1, "IO.ScanParameter.LineNum = %i", p.LineNum);
  DbgPrintf(1, "IO.ScanParameter.ScanMode = %i", p.ScanMode);
  DbgPrintf(1, "IO.ScanParameter.ScanMethod = %i", p.ScanMethod);
  DbgPrintf(1, "IO.ScanParameter.BitPerPixel = %i", p.BitPerPixel);
  DbgPrintf(1, "IO.ScanParameter.ScanSpeed = %i", p.ScanSpeed);
  DbgPrintf(1, "IO.ScanParameter.Contrast = %i", p.Contrast);
  DbgPrintf(1, "IO.ScanParameter.Brightness = %i", p.Brightness);
  DbgPrintf(1, "IO.ScanParameter.HTPatternNo = %i", p.HTPatternNo);
  DbgPrintf(1, "IO.ScanParameter.Highlight = %i", p.Highlight);
  DbgPrintf(1, "IO.ScanParameter.Shadow = %i", p.Shadow);
  DbgPrintf(1, "IO.ScanParameter.ColorFilter = %i", p.ColorFilter);
  DbgPrintf(1, "IO.ScanParameter.Invert = %i", p.Invert);
  DbgPrintf(1, "IO.ScanParameter.IntelligentMultiFeedStyle = %i", p.IntelligentMultiFeedStyle);
  DbgPrintf(1, "IO.ScanParameter.ExtScanParam = 0x%X", p.ExtScanParam);
  DbgPrintf(1, "IO.ScanParameter.RExposure = %i", p.RExposure);
  DbgPrintf(1, "IO.ScanParameter.GExposure = %i", p.GExposure);
  DbgPrintf(1, "IO.ScanParameter.BExposure = %i", p.BExposure);
  DbgPrintf(1, "IO.ScanParameter.XRes = %i", p.XRes);
  DbgPrintf(1, "IO.ScanParameter.YRes = %i", p.YRes);
  DbgPrintf(1, "IO.ScanParameter.RGain = %i", p.RGain);
  DbgPrintf(1, "IO.ScanParameter.GGain = %i", p.GGain);
  DbgPrintf(1, "IO.ScanParameter.BGain = %i", p.BGain);
  DbgPrintf(1, "IO.ScanParameter.lensPosition = %i", p.lensPosition);
  DbgPrintf(1, "IO.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
  DbgPrintf(1, "IO.ScanParameter.byPagesThisJob = %i", p.byPagesThisJob);
  DbgPrintf(1, "IO.ScanParameter.CompressionArgument = %i", p.CompressionArgument);
  DbgPrintf(1, "IO.ScanParameter.HiWordLength = %i", p.HiWordLength);
  DbgPrintf(1, "IO.ScanParameter.HiWordLineNum = %i", p.HiWordLineNum);
  DbgPrintf(1, "IO.ScanParameter.UltraSonicIntension = %i", p.UltraSonicIntension);
  DbgPrintf(1, "IO.ScanParameter.ExtScanParam2 = 0x%X", p.ExtScanParam2);
  DbgPrintf(1, "IO.ScanParameter.EnableBatchScan = %i", p.EnableBatchScan);
  DbgPrintf(1, "IO.ScanParameter.wPaperLength = %i", p.wPaperLength);
}

void DeriveParameter() {
  // The host's parameter must be handed over first, since the model works out the derived one from
  // it. GatherPlanInput reads the result, so this has to run before it.
  pScanner->SetScanParameter(&gSaveScanParameter);
  pScanner->GetNewScanParameter(&gNewScanParameter);
  LogDerivedParameter(gNewScanParameter);
}

// What the plan needs from the model, asked once.
JobPlanInput GatherPlanInput() {
  JobPlanInput in;
  in.host = gSaveScanParameter;
  in.derived = gNewScanParameter;
  JobModelAnswers& m = in.model;
  m.feature45 = pScanner->GetFeature(45);
  m.feature50 = pScanner->GetFeature(50);
  m.feature66 = pScanner->GetFeature(66);
  m.r2EopStyle = pScanner->IsR2EOPStyle();
  const uint8_t method = gNewScanParameter.ScanMethod;
  // For other methods the mode and the interleave unit keep their zero defaults, which PlanDuplex
  // does not look at.
  if (method == 4 || method == 13) m.duplexMode = pScanner->GetDuplexMode(&gNewScanParameter);
  if (method == 4 || method == 13) pScanner->GetDeMuxDuplexInformation(&m.deMuxUnitIsLines, &m.deMuxUnit);
  CImageProcess_InitializeParameter* list = nullptr;
  // Only the count matters here, as it decides the image bit of the mask. The list is fetched
  // again when the pipeline is built.
  pScanner->GetImageProcessVariable(0, &m.frontStageCount, &list);
  m.transferSize = pScanner->GetTransferSize();
  m.lineBoundary = pScanner->GetLineBoundary();
  in.inquiryLineUnit = InquiryByte(150);
  in.referencePageCount = gBatchScanParameter.dwReferencePageCount;
  in.maximumCacheSize = gBatchScanParameter.dwMaximumCacheSize;
  in.olderBuild = BuildProfile().olderBuild;
  in.hasJpegDecodeStage = BuildProfile().bindsImageLibrary;
  // quantTables is left null, so a real job uses the library's own table function.
  return in;
}

// The job's flags, line sizes and memory policy from the plan.
void ApplyPlanFlags(const JobPlan& plan) {
  // When no tables were computed the global ones keep their contents, instead of being overwritten
  // with zeros.
  if (plan.quantComputed) {
    memcpy(bDQT_Y, plan.quantY, sizeof bDQT_Y);
    memcpy(bDQT_C, plan.quantC, sizeof bDQT_C);
  }
  blContinuousScan = plan.continuousScan;
  blContinueScanInMultiFeed = plan.continueInMultiFeed;
  blContinueScanInSkewError = plan.continueInSkewError;
  blUnlimitScanLength = plan.unlimitedLength;
  blScanJpegModes = plan.jpegMode;
  blR2EOPStyleEnabled = plan.r2EopStyle;
  DuplexModeThisJob = plan.duplexModeThisJob;
  // Has to be set before CreateImageProcesses, which reads it to decide on a rear pipeline.
  blDuplex = plan.duplex;
  blDeMuxDuplex = plan.deMuxDuplex;
  blTransferDuplexTwoSide = plan.twoSideTransfer;
  blScanRearByDuplex = plan.rearByDuplex;
  dwNewBytesPerLine = plan.newBytesPerLine;
  dwBytesPerLine = plan.bytesPerLine;
  dwDeDuplexInterlaceSize = plan.deDuplexInterlaceSize;
  dwPipeMemoryUsageDivider = plan.pipeMemoryUsageDivider;
  i64PipeDiskModeHardLimit = plan.hardLimit;
  dwBatchScanCachePageLow = plan.cachePageLow;
  dwBatchScanCachePageHigh = plan.cachePageHigh;
  i64BatchScanDisableThreshold = plan.batchDisableThreshold;
  DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", dwPipeMemoryUsageDivider);
  // The narrowing for the log loses nothing, as the plan keeps the limit at 512 MiB or less.
  DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", static_cast<int>(i64PipeDiskModeHardLimit));
  DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", dwBatchScanCachePageLow,
            dwBatchScanCachePageHigh);
  DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d", static_cast<int>(i64BatchScanDisableThreshold));
}

// One side's line pipeline, when the model gives it stages.
CImageProcess* CreateImageProcess(uint32_t index, const char* label) {
  // Returns null for a side without stages. The object comes back uninitialised, so that the
  // caller can store it in its global first; if Initialize then fails, the release still finds it.
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  pScanner->GetImageProcessVariable(index, &count, &list);
  if (count == 0) return nullptr;
  DbgPrintf(1, label, count);
  CImageProcess::DumpImageProcessVariables(1, count, list);
  return new CImageProcess();
}

void InitializeImageProcess(CImageProcess* object, uint32_t index) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  pScanner->GetImageProcessVariable(index, &count, &list);
  // The pipeline keeps its own status pair, which becomes the status of the job.
  if (!object->Initialize(count, list)) FailWith(object->dwStatus, object->dwStatusLong);
}

void CreateImageProcesses() {
  pImageProcessObj = CreateImageProcess(0, "Front Page Image Process Count = %i");
  if (pImageProcessObj) InitializeImageProcess(pImageProcessObj, 0);
  // Index 0 is the front side and index 1 the rear. Without the duplex flag the rear pointer is
  // left untouched.
  if (!blDuplex) return;
  pImageProcessRearObj = CreateImageProcess(1, "Rear Page Image Process Count = %i");
  if (pImageProcessRearObj) InitializeImageProcess(pImageProcessRearObj, 1);
}

void* AllocOrThrow(size_t size) {
  void* block = AllocEngineMemory(size);
  // Turns a null result into the exception that operator new throws, so that every failed
  // allocation reaches ReportAllocationFailure by one path.
  if (!block) throw std::bad_alloc();
  return block;
}

// The transfer sizes and the one block of I/O and image buffers.
void ApplySizesAndBuffer(const JobPlan& plan) {
  i64FullImageSize = plan.fullImageSize;
  dwScanBufferSize = plan.scanBufferSize;
  dwMinTransferSize = plan.minTransferSize;
  dwDefaultIOSize = plan.defaultIOSize;
  DbgPrintf(1, "Allocate buffer size=%d", static_cast<int>(plan.allocBufferSize));
  // Matters where size_t has 32 bits: S = 0x10000000 asks for 4 GiB, which the cast below would
  // cut to 0.
  if (plan.allocBufferSize > SIZE_MAX) throw std::bad_alloc();
  pAllocBuffer = static_cast<uint8_t*>(AllocOrThrow(static_cast<size_t>(plan.allocBufferSize)));
  // Widened so that the offsets below are computed in pointer width. S = 65536 puts the rear I/O
  // area at 262144 and the image area at 524288.
  const size_t s = dwScanBufferSize;
  pIOBuffer[0] = pAllocBuffer;
  pIOBuffer[1] = pAllocBuffer + 4 * s;
  pImageBuffer[0] = pAllocBuffer + 8 * s;
  DbgPrintf(1, "pIOBuffer[0]=%p pIOBuffer[1]=%p pImageBuffer[0]=%p", static_cast<void*>(pIOBuffer[0]),
            static_cast<void*>(pIOBuffer[1]), static_cast<void*>(pImageBuffer[0]));
}

// Each text takes exactly two long long values, the minimum and the maximum; CreatePipes passes
// them in that order.
const char* PipeLogLine(JobPipeRole role) {
  switch (role) {
    case kPipeFrontIO:
      return "  Allocate Front IO pipe (size: %lld-%lld) ";
    case kPipeRearIO:
      return "  Allocate Rear IO pipe (size: %lld-%lld) ";
    case kPipeDeDuplexFront:
      return "  Allocate Front DeDuplex output pipe (size: %lld-%lld) ";
    case kPipeDeDuplexRear:
      return "  Allocate Rear DeDuplex output pipe (size: %lld-%lld) ";
    case kPipeJpegDecode:
      return "  Allocate Front JPEG decode pipe (size: %lld-%lld) ";
    case kPipeFrontRead:
      return "  Allocate Front Read pipe (size: %lld-%lld) ";
    default:
      return "  Allocate Rear Read pipe (size: %lld-%lld) ";
  }
}

// Maps -1, a name this chain does not use, to null. This also clears a pointer left from a former
// job.
CExtPipe* PipeOf(int8_t index) { return index < 0 ? nullptr : PipeCreated[index]; }

// The pipes of the plan: each goes into PipeCreated as soon as it exists, so that a failure on a later
// one leaves the earlier ones to the release.
void CreatePipes(const JobPlan& plan) {
  const PipeMemoryPolicy policy = FamilyPipeMemoryPolicy();
  for (uint32_t i = 0; i < plan.pipeCount; ++i) {
    const JobPipeEntry& e = plan.pipes[i];
    DbgPrintf(1, PipeLogLine(e.role), static_cast<long long>(e.minimum), static_cast<long long>(e.maximum));
    // The slot in PipeCreated is the one entry per pipe that the release can go by. The names
    // assigned below may share a pipe, for example pIOPipe and pReadPipe when the mask is 0, so
    // deleting through them could free it twice.
    PipeCreated[i] = new CExtPipe(e.minimum, e.maximum, policy);
  }
  const JobPipeNames& n = plan.names;
  pIOPipe = PipeOf(n.io);
  pIOPipeRear = PipeOf(n.ioRear);
  pDeDuplexOutputPipe = PipeOf(n.deDuplexOut);
  pDeDuplexOutputPipeRear = PipeOf(n.deDuplexOutRear);
  pJPEGDecodeInputPipe = PipeOf(n.jpegIn);
  pJPEGDecodeOutputPipe = PipeOf(n.jpegOut);
  pImageInputPipe = PipeOf(n.imageIn);
  pImageInputPipeRear = PipeOf(n.imageInRear);
  pImageOutputPipe = PipeOf(n.imageOut);
  pImageOutputPipeRear = PipeOf(n.imageOutRear);
  pReadPipe = PipeOf(n.read);
  pReadPipeRear = PipeOf(n.readRear);
}

// Before the workers start: the decode buffer, the page hold, the cancel flag and the background reset.
void PrepareRun(const JobPlan& plan) {
  // The size is non-zero only when the mask has the JPEG decode bit, so other jobs allocate
  // nothing here.
  if (plan.jpegDecodeBufferSize != 0) {
    pJPEGDecodeBuffer = static_cast<uint8_t*>(AllocOrThrow(plan.jpegDecodeBufferSize));
    dwJpegDecodeBufferSize = plan.jpegDecodeBufferSize;
  }
  // Each admitted chain names an IO pipe, so pIOPipe is not null here. A page count of 0 leaves
  // the pipe without this setting.
  if (gBatchScanParameter.dwMaximumCachePage != 0)
    pIOPipe->SetMaximumPageCount(gBatchScanParameter.dwMaximumCachePage);
  if (blContinuousScan) {
    // The read path reads the whole job as one stream from the job's last pipes.
    PrepareContinuousReadState();
    // The lock is taken only if the driver's synchronisation objects exist. Other jobs do not
    // touch the cancel flag here; it is cleared at the end of a job.
    if (blDriverSyncCreated) EnterZelkCriticalSection(&csScanningStatus);
    blCancelFlag = 0;
    if (blDriverSyncCreated) LeaveZelkCriticalSection(&csScanningStatus);
  }
  DbgPrintf(1, "Reset background event");
  // Both flags change under one lock, so that another thread holding it cannot see one reset and
  // the other not. Doing this before the workers start keeps the reset from wiping out something
  // they report.
  if (blDriverSyncCreated) LockZelkMutex(&mutexBackgroundVars);
  blIsBackgroundComplete = false;
  blAPWaitingBackground = false;
  if (blDriverSyncCreated) UnlockZelkMutex(&mutexBackgroundVars);
}

void StartWorker(JobThread which, ZELK_THREAD* handle, unsigned long* id, const char* log) {
  if (log) DbgPrintf(1, "%s", log);
  ZELK_THREAD_ROUTINE entry = gJobThreadEntries[which];
  // A missing entry counts as a failed start. The handle is cleared, so that EndJob does not wait
  // for a thread that never ran.
  if (!entry || !CreateZelkThread(handle, entry, nullptr, id)) {
    *handle = 0;
    FailWith(kShortThreadFailed, kLongSystemError);
  }
}

// Starts from the end of the chain, so that each consumer is running before the IO thread, which
// is last, brings in data. If one start fails, the threads before it keep running until EndJob
// ends them.
void StartWorkers(const JobPlan& plan) {
  if (plan.startImageThread)
    StartWorker(kJobThreadImage, &threadImageProcess, &threadIdImageProcess, "Create ImageProcess thread");
  if (plan.startJpegThread) StartWorker(kJobThreadJpegDecode, &threadJPEGDec, &threadIdJPEGDec, nullptr);
  if (plan.startDeMuxThread)
    StartWorker(kJobThreadDeMux, &threadDeMux, &threadIdDeMux, "Create DeMux thread");
  StartWorker(kJobThreadIO, &threadIO, &threadIdIO, "Create IO thread");
}

// Must run after the plan is made but before a refusal is reported, since clearing the status
// words later would wipe out the reason.
void ResetJobState() {
  dwScanningPage = 0;
  ClearStatusWords();
  dwAPEndingPage = 0;
  bDuplexNextADFStatus = 0;
}

void StartJobSteps() {
  if (!pIo || !pScanner) FailWith(129, kLongNoScanner);
  LockBus();
  HandNvmToModel();
  CheckPaper();
  // The light check leaves its error in dwStatusLong, so the code is passed on without setting a
  // new status.
  if (!DoLightCheck()) throw JobStartFailure{static_cast<uint32_t>(dwStatusLong)};
  DeriveParameter();
  // No pipeline, buffer or pipe exists yet, so a refused plan leaves only the bus lock to undo.
  const JobPlan plan = PlanJob(GatherPlanInput());
  // Logged before the refusal below ends the start, as a result other than 1 is the cause of that
  // refusal.
  if (plan.quantComputed && plan.quantResult != 1)
    DbgPrintf(1, "ZELKJFIF Get Quantization Table return = %i", plan.quantResult);
  ResetJobState();
  if (plan.statusShort != 0) FailWith(plan.statusShort, plan.statusLong);
  // From here the order is binding: the pipelines read the published flags, PrepareRun needs the
  // IO pipe, and the workers read all of it without further checks, so they come last.
  ApplyPlanFlags(plan);
  CreateImageProcesses();
  ApplySizesAndBuffer(plan);
  CreatePipes(plan);
  PrepareRun(plan);
  StartWorkers(plan);
}

void ReportAllocationFailure(const std::exception& e) {
  DbgPrintf(1, "memory allocation failed : %s", e.what());
  // An allocation exception whose text begins with DISK_FULL means that storage ran out rather
  // than memory. Only the first 9 characters are compared, so more text may follow.
  if (strncmp(e.what(), "DISK_FULL", 9) == 0) {
    DbgPrintf(1, "Maybe Disk full for allocation");
    dwStatus = kShortDiskFull;
    dwStatusLong = kLongDiskFull;
  } else {
    dwStatus = kShortNoMemory;
    dwStatusLong = kLongOutOfMemory;
  }
}

}  // namespace

bool StartJob() {
  DbgPrintf(1, "=>StartJob()");
  // A second call during a running job succeeds without changing anything.
  if (blThreadScanning) return true;
  bool ok = false;
  try {
    StartJobSteps();
    ok = true;
  } catch (const JobStartFailure& f) {
    DbgPrintf(1, "Get error code=%d", static_cast<int>(f.code));
  } catch (const std::bad_alloc& e) {
    ReportAllocationFailure(e);
  }
  // A failed start leaves both flags at 0 but frees nothing itself. Pipelines, buffers, pipes,
  // started threads and the bus lock wait for EndJob.
  blThreadScanning = ok ? 1 : 0;
  blAPJobWorking = blThreadScanning;
  DbgPrintf(1, "<=StartJob() ret=%d", ok ? 1 : 0);
  return ok;
}

namespace {

// Writes a bare header without page data: a page status packet with the end-of-job mark and all
// other fields zero. A null pipe is skipped, since not every chain has each input.
void WriteEndPacket(CExtPipe* pipe) {
  if (!pipe) return;
  PipePacketHeader end;
  memset(&end, 0, sizeof end);
  end.dwType = kPacketPageStatus;
  end.blEndOfJob = 1;
  pipe->Write(sizeof end, reinterpret_cast<const uint8_t*>(&end));
}

// Passes over a handle that is not valid, which covers workers that this job did not use or did
// not get to start.
void JoinWorker(ZELK_THREAD* handle) {
  if (!IsValidZelkThread(handle)) return;
  WaitZelkThread(handle);
  DestroyZelkThread(handle);
  *handle = 0;
}

}  // namespace

bool EndJob() {
  DbgPrintf(1, "=>EndJob() ");
  bool result = true;
  // Without an IO thread nothing feeds the other workers, for instance when its creation failed
  // after the image thread was started. Each running worker then gets an end packet on its own
  // input pipe; otherwise the joins below could wait forever.
  if (!IsValidZelkThread(&threadIO)) {
    if (IsValidZelkThread(&threadImageProcess)) WriteEndPacket(pImageInputPipe);
    if (IsValidZelkThread(&threadJPEGDec)) WriteEndPacket(pJPEGDecodeInputPipe);
    if (IsValidZelkThread(&threadDeMux)) WriteEndPacket(pIOPipe);
  }
  // A failed drain changes only the result. The joins and the release still run, so that no thread
  // or buffer outlives the job.
  if (!DrainContinuousJob()) result = false;
  // Joined from the source down the chain, the reverse of the start order, so each stage is waited
  // for after the one that feeds it.
  JoinWorker(&threadIO);
  JoinWorker(&threadDeMux);
  JoinWorker(&threadJPEGDec);
  JoinWorker(&threadImageProcess);
  // Must follow the joins, because a running worker would still use the pipes and buffers freed
  // here.
  ReleaseScanJobResources();
  blScanFromMemory = 0;
  dwScanningPage = 0;
  blCancelFlag = 0;
  blThreadScanning = 0;
  blAPJobWorking = 0;
  // pIo may be null when the start failed at its first check. The bus is handed back after the IO
  // thread has ended, so no transfer of this job is still under way.
  if (pIo) {
    pIo->IoLockEnd();
    if (!pIo->FinishReadImage()) {
      // A failure here replaces the status words, so the host sees the bus error even if the scan
      // itself had set another one.
      dwStatus = pIo->GetStatus();
      dwStatusLong = static_cast<int32_t>(pIo->dwLongStatus);
      result = false;
    }
  }
  DbgPrintf(1, "<=EndJob() ret=%d", result ? 1 : 0);
  return result;
}
