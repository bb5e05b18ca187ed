// The job start (device preparation, derived parameter, JPEG tables, job flags, SET WINDOW, the
// device's image-processing blocks, duplex mode, stage objects, cache limits; then the plan of
// buffers and pipes carried out and the workers started) and the job end.
#include "jobdriver/JobStart.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"
#include "engine/EngineMemory.h"
#include "engine/ZELKJFIFWriter.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/IOThread.h"
#include "jobdriver/JobImageProcess.h"
#include "jobdriver/JobPackets.h"
#include "jobdriver/JobStageThreads.h"
#include "jobdriver/JobStartPlan.h"
#include "jobdriver/zelkapi.h"
#include "jobdriver/zelkapi_NVM.h"

// StartWorker indexes this table with a JobDriverThread value, so the order of the entries must
// match that enum. A null entry makes the job start fail with kJobSystemError.
ZELK_THREAD_ROUTINE gJobDriverThreadEntries[kJobDriverThreadCount] = {ImageProcesingThread, DeDuplexThread,
                                                                      IOThread};
// Read function and context travel together into the memory policy of every pipe of a job.
JobMeminfoSource gJobMeminfoSource = {ReadSystemMeminfo, nullptr};
// ComputeQuantTables calls the table computation through this pointer and takes only a return of 1
// as success.
JobQuantTableSource gJobQuantTableSource = static_cast<JobQuantTableSource>(&ZELKJFIFGetQuantTb);

// Both limits come from the item, so ApplyCacheLimits has to run before CreatePipes asks for the
// policy.
PipeMemoryPolicy JobPipeMemoryPolicy(const CScannerManagerScannerItem* item) {
  return {item->dwPipeMemoryUsageDivider, item->i64PipeDiskModeHardLimit, gJobMeminfoSource.read,
          gJobMeminfoSource.context};
}

namespace {

enum : uint16_t {
  kHostImageInfoType = 0x9A,
  kHostImageDataType = 0x00,
  kHWImageProcType = 0x98,
  kDuplexModeType = 0xB2
};
// kHWBlockSize is the length sent and also the value of byte 3 of the block, so it must fit in one
// byte. kMediaCheckStatusByte is an index into a reply of kMediaCheckLength bytes.
enum : uint32_t {
  kReservedUnit = 2,
  kMediaCheckLength = 5,
  kMediaCheckStatusByte = 4,
  kNvmFeature = 29,
  kTwoSideFeature = 44,
  kDoubleUnitFeature = 48,
  kDuplexReplyLength = 7,
  kHWBlockSize = 68,
  kHWBlockVersion = 100,
  kWindowSize = sizeof(ZELK_WindowDataSet_VER2),
};

// A failed command: the bus object's status is the item's.
struct DeviceFailure {};
// A failure with its code already in the item's status.
struct CodedFailure {
  // The same value as the item's lStatusLong; the handler in StartJob only logs it.
  int32_t code;
};
// A page beyond the size limit: reported as running out of memory.
class PageSizeLimit : public std::bad_alloc {
 public:
  // ReportAllocationFailure logs this text. The status it stores is kJobOutOfMemory, as for any
  // std::bad_alloc.
  const char* what() const noexcept override { return "page size beyond the limit"; }
};

// The bus object's status after a failed command; a command that failed without one is a system
// error, so that a failed job is never reported with status 0.
int32_t BusStatus(CScannerManagerScannerItem* item) {
  const int32_t code = item->pIo->GetLongStatus();
  return code != 0 ? code : kJobSystemError;
}

// The status is stored before the throw because the DeviceFailure handler in StartJob only logs.
[[noreturn]] void FailDevice(CScannerManagerScannerItem* item) {
  item->lStatusLong = BusStatus(item);
  throw DeviceFailure();
}

// A code of 0 is replaced here as well, so that a step that returned false without setting a
// status, reported through FailWithItemStatus, still leaves a nonzero one.
[[noreturn]] void FailCoded(CScannerManagerScannerItem* item, int32_t code) {
  item->lStatusLong = code != 0 ? code : kJobSystemError;
  throw CodedFailure{item->lStatusLong};
}

// A failed step that set the item's status itself.
[[noreturn]] void FailWithItemStatus(CScannerManagerScannerItem* item) { FailCoded(item, item->lStatusLong); }

// The three steps are undone by EndJob in reverse order: ReleaseUnit, IoLockEnd, FinishReadImage.
// A failed start undoes none of them itself, so a new step here needs its counterpart there.
void PrepareDevice(CScannerManagerScannerItem* item) {
  IoObject* io = item->pIo;
  if (!io->PrepareReadImage()) FailCoded(item, BusStatus(item));
  if (!io->IoLockStart()) FailCoded(item, BusStatus(item));
  if (!io->ReserveUnit(kReservedUnit)) FailDevice(item);
}

// The host image held for the device's own image processing: its 36-byte information block (its
// length from its own byte 3, at most the block), then its bytes; the buffer is freed once sent.
void SendHeldHostImage(CScannerManagerScannerItem* item) {
  if (!item->blReadSentImage || item->dwSendImageSize == 0 || !item->pSendImageBuffer) return;
  // The length is bounded because it comes out of the block itself: a byte 3 of 20 sends 20 bytes,
  // while 200 is cut to the 36 bytes that the block holds.
  uint32_t infoLength = item->bSendImageInfo[3];
  if (infoLength > kSendImageInfoSize) infoLength = kSendImageInfoSize;
  if (!item->pIo->Send(item->bSendImageInfo, infoLength, kHostImageInfoType)) FailDevice(item);
  if (!item->pIo->Send(item->pSendImageBuffer, item->dwSendImageSize, kHostImageDataType)) FailDevice(item);
  // Reached only after both sends succeeded; a failed one throws first and leaves the image in the
  // item. The buffer must come from new[], unlike the job's engine memory. With pointer and size
  // cleared, the next job start returns at the top of this function.
  delete[] item->pSendImageBuffer;
  item->pSendImageBuffer = nullptr;
  item->dwSendImageSize = 0;
}

// Decides whether there is something to scan and leaves the answer in bLastADFStatus, which a
// continuous job later copies into its read state. It looks at the host's parameter, since it runs
// before TransformScanParameter.
void CheckPaper(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& host) {
  if (item->blReadSentImage) {
    // A held image needs no paper, so the status is set as if paper were present, with bit 0 on.
    item->bLastADFStatus = 1;
    return;
  }
  const uint16_t method = host.ScanMethod;
  // Other scan methods are not checked, and bLastADFStatus then keeps its earlier value.
  if (method != 1 && method != 4 && method != 5) return;
  uint8_t reply[kMediaCheckLength] = {};
  if (!item->pIo->MediaCheck(reply, sizeof reply, 0)) FailCoded(item, BusStatus(item));
  item->bLastADFStatus = reply[kMediaCheckStatusByte];
  // Only bit 0 counts: a status of 0x03 goes on, 0x02 ends the start with kJobNoPaper.
  if (!(item->bLastADFStatus & 1)) FailCoded(item, kJobNoPaper);
}

void LogDerivedParameter(const SCANPARAMETER_UNION& p) {
  DbgPrintf(1, "IO.ScanParameter.Size    = %i", p.Size);
  DbgPrintf(1, "IO.ScanParameter.BaseRes = %i", p.BaseRes);
  DbgPrintf(1, "IO.ScanParameter.Left    = %i", p.Left);
  DbgPrintf(1, "IO.ScanParameter.Top     = %i", p.Top);
  DbgPrintf(1, "IO.ScanParameter.Width   = %i", p.Width);
  DbgPrintf(1, "IO.ScanParameter.Length  = %i", p.Length);
  DbgPrintf(1, "IO.ScanParameter.XRes    = %i", p.XRes);
  DbgPrintf(1, "IO.ScanParameter.YRes    = %i", p.YRes);
  DbgPrintf(1, "IO.ScanParameter.PixelNum = %i", p.PixelNum);
  DbgPrintf(1, "IO.ScanParameter.LineNum  = %i", p.LineNum);
  DbgPrintf(1, "IO.ScanParameter.BytesPerLine = %i", p.BytesPerLine);
  DbgPrintf(1, "IO.ScanParameter.ScanMode     = 0x%08X", p.ScanMode);
  DbgPrintf(1, "IO.ScanParameter.ScanMethod   = %i", p.ScanMethod);
  DbgPrintf(1, "IO.ScanParameter.Compression  = 0x%04X", p.Compression);
  DbgPrintf(1, "IO.ScanParameter.BitsPerPixel = %i", p.BitsPerPixel);
  DbgPrintf(1, "IO.ScanParameter.SpeedMode    = %i", p.SpeedMode);
  DbgPrintf(1, "IO.ScanParameter.Contrast     = %i", p.Contrast);
  DbgPrintf(1, "IO.ScanParameter.Brightness   = %i", p.Brightness);
  DbgPrintf(1, "IO.ScanParameter.DitherIndex  = %i", p.DitherIndex);
  DbgPrintf(1, "IO.ScanParameter.Highlight    = %i", p.Highlight);
  DbgPrintf(1, "IO.ScanParameter.Shadow       = %i", p.Shadow);
  DbgPrintf(1, "IO.ScanParameter.ColorFilter  = %i", p.ColorFilter);
  DbgPrintf(1, "IO.ScanParameter.Invert       = %i", p.Invert);
  DbgPrintf(1, "IO.ScanParameter.CtrlMode     = %i", p.CtrlMode);
  DbgPrintf(1, "IO.ScanParameter.CacheMode    = %i", p.CacheMode);
  DbgPrintf(1, "IO.ScanParameter.CacheSize    = %i", p.CacheSize);
  DbgPrintf(1, "IO.ScanParameter.JobPages     = %i", p.JobPages);
  DbgPrintf(1, "IO.ScanParameter.DetectFeedLength = %i", p.DetectFeedLength);
  DbgPrintf(1, "IO.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
  DbgPrintf(1, "IO.ScanParameter.TuneScanLengthBottom = %i", p.TuneScanLengthBottom);
  DbgPrintf(1, "IO.ScanParameter.TuneScanLengthTop = %i", p.TuneScanLengthTop);
  DbgPrintf(1, "IO.ScanParameter.TuneScanLengthLeft = %i", p.TuneScanLengthLeft);
  DbgPrintf(1, "IO.ScanParameter.TuneScanLengthRight = %i", p.TuneScanLengthRight);
  DbgPrintf(1, "IO.ScanParameter.ExtParam0 = 0x%08X", p.ExtParam0);
  DbgPrintf(1, "IO.ScanParameter.ExtParam1 = 0x%08X", p.ExtParam1);
  DbgPrintf(1, "IO.ScanParameter.ExtParam2 = 0x%08X", p.ExtParam2);
  DbgPrintf(1, "IO.ScanParameter.ExtParam3 = 0x%08X", p.ExtParam3);
  DbgPrintf(1, "IO.ScanParameter.ExtParam4 = 0x%08X", p.ExtParam4);
}

// Fills bDQT_Y and bDQT_C for the parameter the device will really use, so it needs the derived
// parameter and not the host's. Where PlanQuantTables finds no need, both tables keep their old
// contents.
void ComputeQuantTables(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& derived) {
  const JobQuantRequest q = PlanQuantTables(derived);
  if (!q.needed) return;
  const int result =
      gJobQuantTableSource(q.quality, q.components, q.sampling, static_cast<int32_t>(derived.PixelNum),
                           static_cast<int32_t>(derived.LineNum), item->bDQT_Y, item->bDQT_C);
  if (result != 1) {
    DbgPrintf(1, "ZELKJFIF Get Quantization Table return = %i", result);
    FailCoded(item, kJobParameterError);
  }
}

// First of two passes over the flags, with those known before the device has told its duplex mode.
// blR2EOPStyleEnabled is set here and again in ApplyDuplexFlags, because PlanDuplexFlags works on
// the same flags in between.
void ApplyJobFlags(CScannerManagerScannerItem* item, const JobFlags& f) {
  item->blContinuousScan = f.continuousScan;
  item->blContinueScanInMultiFeed = f.continueInMultiFeed;
  item->blContinueScanInSkewError = f.continueInSkewError;
  item->blUnlimitScanLength = f.unlimitedLength;
  item->blScanJpegModes = f.jpegModes;
  item->blR2EOPStyleEnabled = f.r2EopStyle;
}

// Second pass, run only when PlanDuplexFlags did not refuse the job. After a refusal these fields
// keep their old values, except DuplexModeThisJob, which ReadDuplexMode stores beforehand.
void ApplyDuplexFlags(CScannerManagerScannerItem* item, const JobFlags& f) {
  item->DuplexModeThisJob = f.duplexModeThisJob;
  item->blDuplex = f.duplex;
  item->blDeMuxDuplex = f.deMuxDuplex;
  item->blEOFDuplexMode = f.eofDuplexMode;
  item->blDuplexMode7 = f.duplexMode7;
  item->blR2EOPStyleEnabled = f.r2EopStyle;
  item->blTransferDuplexTwoSide = f.transferTwoSide;
  item->blScanRearByDuplex = f.rearByDuplex;
}

// Clears what an earlier job left, statuses included. bLastADFStatus is deliberately not among the
// fields: CheckPaper has just set it for this job. The call must also stay ahead of StartWorkers,
// or it would wipe counts and statuses of running threads.
void ResetJobState(CScannerManagerScannerItem* item) {
  item->bDuplexNextADFStatus = 0;
  item->blPageInParts = item->blPageInPartsEnded = 0;
  item->dwPartLinesBefore = item->dwLastPartLines = 0;
  item->dwScanningPage = item->dwEndedPages = item->dwAPEndingPage = 0;
  item->lStatusLong = item->lMessageStatusLong = 0;
}

void SendWindow(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& derived) {
  ZELK_WindowDataSet_VER2 window;
  // Zeroed first, so that a byte GetWindowDescriptor does not write goes to the device as 0 rather
  // than as leftover stack content.
  memset(&window, 0, sizeof window);
  item->pScanner->GetWindowDescriptor(item, &window);
  DbgPrintf(1, "Dump Window Descriptor");
  DbgDump(1, &window, kWindowSize);
  DbgPrintf(1, "IOThread:Set Window");
  if (!item->pIo->SetWindow(reinterpret_cast<uint8_t*>(&window), kWindowSize)) FailDevice(item);
  // Recorded only after the command succeeded: gFirmwareScanParameter then holds the parameter
  // that belongs to the window in the device. The gamma table counts as not sent from here on.
  item->blHadSendScanParameter = 1;
  item->gFirmwareScanParameter = derived;
  item->blHadSendGammaTable = 0;
}

// The 68-byte block of the device's image processing for one side.
void BuildHWImageProcBlock(const HWIMAGEPROCPARAMETER_UNION& p, uint8_t side, uint8_t* block) {
  // Bytes 0, 1, 5 and 37 to 67 are written nowhere below and stay 0. Fields of two and four bytes
  // go out high byte first: a bottom margin of 300 (0x012C) becomes 01 at byte 17 and 2C at byte
  // 18.
  memset(block, 0, kHWBlockSize);
  block[2] = kHWBlockVersion;
  block[3] = kHWBlockSize;
  block[4] = side;
  // Relies on the 11 bytes from AutoColor on lying in the parameter exactly as in the block. They
  // fill bytes 6 to 16, right up to the first margin at 17, so a field added in that range of the
  // structure would shift the block's contents.
  memcpy(block + 6, &p.AutoColor, 11);  // AutoColor to CropDeskew, as they are
  PutBE16(block + 17, p.CropDeskewMarginBottom);
  PutBE16(block + 19, p.CropDeskewMarginRight);
  PutBE16(block + 21, p.CropDeskewMarginTop);
  PutBE16(block + 23, p.CropDeskewMarginLeft);
  block[25] = p.Rotate;
  PutBE32(block + 26, p.ImageWidthResize);
  PutBE32(block + 30, p.ImageHeightResize);
  block[34] = p.CropBgPaddingR;
  block[35] = p.CropBgPaddingG;
  block[36] = p.CropBgPaddingB;
}

void SendHWImageProcessing(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& derived) {
  CScanner* model = item->pScanner;
  if (!model->blHWImageProcSet) return;
  HWIMAGEPROCPARAMETER_UNION sides[2];
  model->GetAPHWImageProcParm(&sides[0], 0);
  model->GetAPHWImageProcParm(&sides[1], 1);
  // Two blocks go out only when ScanMethod is 4 and the sides differ. Equal sides are sent once,
  // marked as side 0.
  const int blocks = derived.ScanMethod == 4 && memcmp(&sides[0], &sides[1], sizeof sides[0]) != 0 ? 2 : 1;
  for (int i = 0; i < blocks; ++i) {
    uint8_t side = static_cast<uint8_t>(i);
    // With ScanMethod 5 the single block carries the settings of side 1 and is marked so. The
    // cases are therefore: method 4 with different sides sends 0 then 1, method 5 sends 1, and the
    // rest send 0.
    if (blocks == 1 && derived.ScanMethod == 5) side = 1;
    uint8_t block[kHWBlockSize];
    BuildHWImageProcBlock(sides[side], side, block);
    if (!item->pIo->Send(block, kHWBlockSize, kHWImageProcType)) FailDevice(item);
  }
}

// Completes the flags with the duplex mode the device reports, which is asked for after the window
// has been sent. For a ScanMethod other than 4 the device is not asked and the plan is made with
// mode 0.
void ReadDuplexMode(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& host,
                    const SCANPARAMETER_UNION& derived, JobFlags* flags) {
  uint32_t mode = 0;
  if (derived.ScanMethod == 4) {
    uint8_t reply[kDuplexReplyLength] = {};
    if (!item->pIo->Read(reply, sizeof reply, kDuplexModeType)) FailDevice(item);
    // Byte 4 of the reply is the mode, bytes 5 and 6 a big-endian value for the de-interleave. The
    // mode is then read back from the model, because StartWorkers and the buffer plan take it from
    // there too.
    item->pScanner->SetDuplexMode(reply[4]);
    item->pScanner->SetDeMuxDuplex(GetBE16(reply + 5));
    mode = item->pScanner->GetDuplexMode();
  }
  const int32_t refusal =
      PlanDuplexFlags(flags, host, derived, mode, item->pScanner->GetFeature(kTwoSideFeature));
  // Stored before the refusal is looked at, so the item shows the mode even for a job that is
  // turned down.
  item->DuplexModeThisJob = flags->duplexModeThisJob;
  if (refusal != kJobOK) FailCoded(item, refusal);
  ApplyDuplexFlags(item, *flags);
}

// Returns null when the model lists no stages for the side; the image thread passes such a side's
// bytes on unchanged. Otherwise the caller must put the object into the item, where FreeJob
// deletes it.
CImageProcess* CreateStages(CScannerManagerScannerItem* item, uint32_t side, const char* countLine) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  item->pScanner->GetImageProcessVariable(side, &count, &list);
  if (count == 0) return nullptr;
  DbgPrintf(1, countLine, count);
  DumpImageProcessVariables(1, count, list);
  CImageProcess* stages = new CImageProcess(JobStageTable(), CImageProcess_JobCodes);
  if (!stages->Initialize(count, list)) {
    // The code is taken while the object still exists. The object is deleted before the throw
    // because the item does not know it yet, so EndJob could not free it.
    const int32_t code = JobImageProcessStatus(*stages);
    delete stages;
    FailCoded(item, code);
  }
  return stages;
}

void ApplyCacheLimits(CScannerManagerScannerItem* item, const JobCacheLimits& l) {
  item->dwPipeMemoryUsageDivider = l.pipeMemoryUsageDivider;
  item->i64PipeDiskModeHardLimit = l.pipeDiskModeHardLimit;
  item->dwBatchScanCachePageLow = l.cachePageLow;
  item->dwBatchScanCachePageHigh = l.cachePageHigh;
  item->i64BatchScanDisableThreshold = l.batchScanDisableThreshold;
  DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", item->dwPipeMemoryUsageDivider);
  DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", static_cast<int>(item->i64PipeDiskModeHardLimit));
  DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", item->dwBatchScanCachePageLow,
            item->dwBatchScanCachePageHigh);
  DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d",
            static_cast<int>(item->i64BatchScanDisableThreshold));
}

// Turns both kinds of failure into std::bad_alloc, which StartJob reports as kJobOutOfMemory. The
// range test matters where size_t has 32 bits: a size of 0x100000010 would otherwise be cut to 16
// and succeed with a far too small block.
uint8_t* AllocOrThrow(uint64_t size) {
  if (size > SIZE_MAX) throw std::bad_alloc();
  void* block = AllocEngineMemory(static_cast<size_t>(size));
  if (!block) throw std::bad_alloc();
  return static_cast<uint8_t*>(block);
}

void AllocateBuffers(CScannerManagerScannerItem* item, const JobBufferPlan& plan) {
  const uint32_t s = plan.scanBufferSize;
  DbgPrintf(1, "Allocate buffer size=%d", static_cast<int>(plan.allocBufferSize));
  item->pAllocBuffer = AllocOrThrow(plan.allocBufferSize);
  // One block is shared by three users, and only pAllocBuffer is ever freed. With s = 65536 the
  // rear buffer starts at 262144 and the image buffer at 524288. The de-interleave thread uses 4 *
  // s bytes from pIOBufferRear and the image thread 8 * s bytes from pImageBuffer, so offsets,
  // thread capacities and allocBufferSize have to change together.
  item->pIOBuffer = item->pAllocBuffer;
  item->pIOBufferRear = item->pAllocBuffer + 4 * static_cast<size_t>(s);
  item->pImageBuffer = item->pAllocBuffer + 8 * static_cast<size_t>(s);
  DbgPrintf(1, "AP buffer size=%lld", static_cast<long long>(plan.hostImageSize));
  const uint64_t a = static_cast<uint64_t>(plan.hostImageSize);
  item->pAPBuffer =
      a <= SIZE_MAX ? static_cast<uint8_t*>(AllocEngineMemory(static_cast<size_t>(a))) : nullptr;
  item->i64APBufferSize = plan.hostImageSize;
  // Without memory for the whole host image the job goes on with a buffer of one scan buffer, and
  // blAPReadSizeFixed marks that dwAPReadSize now has this size. Only when this smaller block
  // fails too does the start fail.
  if (!item->pAPBuffer) {
    item->dwAPReadSize = s;
    DbgPrintf(1, "Allocate AP buffer fail!! , adjust AP read size = %d", s);
    DbgPrintf(1, "AP buffer size=%d", s);
    item->pAPBuffer = AllocOrThrow(s);
    item->i64APBufferSize = s;
    item->blAPReadSizeFixed = 1;
  }
  DbgPrintf(1, "pAllocBuffer=%p", static_cast<void*>(item->pAllocBuffer));
  DbgPrintf(1, "pIOBuffer=%p", static_cast<void*>(item->pIOBuffer));
  DbgPrintf(1, "pImageBuffer=%p", static_cast<void*>(item->pImageBuffer));
  DbgPrintf(1, "pAPBuffer=%p", static_cast<void*>(item->pAPBuffer));
}

// Goes from a wiring index through the plan to the slot: index 1 whose pipe has createdSlot 3
// gives PipeCreated[3]. A negative index stands for a name the pipeline does not use.
CExtPipe* PlannedPipe(CScannerManagerScannerItem* item, const JobBufferPlan& plan, int8_t index) {
  return index < 0 ? nullptr : item->PipeCreated[plan.pipes[index].createdSlot];
}

// Each pipe goes into PipeCreated as soon as it exists, so that EndJob frees it after a later
// failure. Every pipe name is set, those the pipeline does not use to null: a name must not keep
// the address of an earlier job's pipe, which EndJob deleted.
void CreatePipes(CScannerManagerScannerItem* item, const JobBufferPlan& plan) {
  // Taken once, so that all pipes of the job are created under the same limits.
  const PipeMemoryPolicy policy = JobPipeMemoryPolicy(item);
  for (uint32_t i = 0; i < plan.pipeCount; ++i) {
    const JobPlannedPipe& p = plan.pipes[i];
    DbgPrintf(1, p.logLine, static_cast<long long>(p.minimum), static_cast<long long>(p.maximum));
    item->PipeCreated[p.createdSlot] = new CExtPipe(p.minimum, p.maximum, policy);
  }
  // Several names may hold the same pipe, as the read pipe is the image stage's output when that
  // thread runs. The names therefore own nothing; deletion goes through PipeCreated alone.
  const JobPipeWiring& w = plan.wiring;
  item->pIOPipe = PlannedPipe(item, plan, w.io);
  item->pIOPipeRear = PlannedPipe(item, plan, w.ioRear);
  item->pDeDuplexOutputPipe = PlannedPipe(item, plan, w.deDuplexOut);
  item->pDeDuplexOutputPipeRear = PlannedPipe(item, plan, w.deDuplexOutRear);
  item->pImageInputPipe = PlannedPipe(item, plan, w.imageIn);
  item->pImageInputPipeRear = PlannedPipe(item, plan, w.imageInRear);
  item->pImageOutputPipe = PlannedPipe(item, plan, w.imageOut);
  item->pImageOutputPipeRear = PlannedPipe(item, plan, w.imageOutRear);
  item->pReadPipe = PlannedPipe(item, plan, w.read);
  item->pReadPipeRear = PlannedPipe(item, plan, w.readRear);
}

// The read state of a continuous job: the whole job is read as one stream.
void ResetContinuousReadState(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "Continuous scan reset variables");
  item->dwReadStage = 3;
  item->dwLastPacketType = 2;
  item->dwReadRemainSize = item->dwReadBlockSize = item->dwRearPendingSize = 0;
  item->dwReadMessageCode = 0;
  item->bReadADFStatus = item->bLastADFStatus;
  item->pReadScanPipe = item->pReadPipe;
  item->pReadScanPipeRear = item->pReadPipeRear;
  item->blReadMessagePending = item->blReadPipeFailed = item->blReadPageEnded = 0;
  item->blReadBlocking = item->blReadForward = item->blReadForwardMessage = 0;
  item->dwReadForwardSize = item->dwReadForwardCount = 0;
  item->lReadForwardCode = 0;
  // Cleared before any worker exists: the stage threads ask for it through IsJobCancelled and
  // would otherwise drop image data because of an earlier job's cancel.
  item->blCancelFlag = 0;
}

void StartWorker(CScannerManagerScannerItem* item, JobDriverThread which, ZELK_THREAD* handle,
                 unsigned long* id) {
  ZELK_THREAD_ROUTINE entry = gJobDriverThreadEntries[which];
  // EndJob tells from the handles which threads to join, so the handle of a thread that was not
  // created must read as invalid.
  if (!entry || !CreateZelkThread(handle, entry, item, id)) {
    *handle = 0;
    FailCoded(item, kJobSystemError);
  }
}

// The I/O thread comes last for the sake of a failed start: EndJob sends end packets to the stage
// threads only when there is no valid I/O thread. Were it started first and a stage thread then
// failed, EndJob would take its other branch.
void StartWorkers(CScannerManagerScannerItem* item) {
  // The front object alone decides whether the image thread runs; a rear object by itself starts
  // none.
  if (item->pImageProcessObj)
    StartWorker(item, kJobDriverThreadImage, &item->threadImageProcess, &item->threadIdImageProcess);
  if (item->blDeMuxDuplex) {
    DbgPrintf(1, "Create DeMux thread");
    const uint32_t mode = item->pScanner->GetDuplexMode();
    // The de-interleave thread serves modes 1 to 3 only. For another mode none is started, even
    // with blDeMuxDuplex set.
    if (mode >= 1 && mode <= 3)
      StartWorker(item, kJobDriverThreadDeDuplex, &item->threadDeMux, &item->threadIdDeMux);
  }
  DbgPrintf(1, "Create IO thread");
  StartWorker(item, kJobDriverThreadIO, &item->threadIO, &item->threadIdIO);
}

// Part two of the job start: buffers, pipes, read state, background and threads.
void StartPipeline(CScannerManagerScannerItem* item, const JobBufferInput& in) {
  const JobBufferPlan plan = PlanJobBuffers(in);
  item->i64FullImageSize = plan.fullImageSize;
  item->dwScanBufferSize = plan.scanBufferSize;
  item->dwMinTransferSize = plan.minTransferSize;
  item->dwDefaultIOSize = plan.defaultIOSize;
  AllocateBuffers(item, plan);
  // Checked only after the buffers are in the item, where FreeJob finds them. The throw ends in
  // the std::bad_alloc handler of StartJob.
  if (plan.status != kJobOK) throw PageSizeLimit();
  if (plan.batchPages) DbgPrintf(1, " BatchScan - BatchScanCachePage = %d", in.limits.cachePageHigh);
  CreatePipes(item, plan);
  // The page limit goes on the first pipe of the pipeline and must be in place before the I/O
  // thread starts.
  if (in.host.CacheMode == 1) item->pIOPipe->SetMaximumPageCount(in.host.CacheSize);
  if (item->blContinuousScan) ResetContinuousReadState(item);
  DbgPrintf(1, "Reset background event");
  LockZelkMutex(&item->mutexBackgroundVars);
  item->blIsBackgroundComplete = 0;
  item->blAPWaitingBackground = 0;
  UnlockZelkMutex(&item->mutexBackgroundVars);
  // Last step on purpose: the stage threads copy pipes, buffers and sizes from the item when they
  // begin, so a field set later would be missed.
  StartWorkers(item);
}

// Runs the whole start in an order where each step uses results of earlier ones: paper before the
// derived parameter, window before the duplex reply, duplex flags before the stages, and stages
// before the buffer plan. Any failure leaves by exception with the work so far still in the item.
void StartJobSteps(CScannerManagerScannerItem* item) {
  if (!item->pIo || !item->pScanner) FailCoded(item, kJobNoScanner);
  CScanner* model = item->pScanner;
  PrepareDevice(item);
  SendHeldHostImage(item);
  if (model->GetFeature(kNvmFeature) && !ReadNVMDataInternal(item, nullptr, nullptr, 0))
    FailWithItemStatus(item);
  SCANPARAMETER_UNION host, derived;
  model->GetAPScanParameter(&host);
  CheckPaper(item, host);
  if (!DoLightCheck(item)) FailWithItemStatus(item);
  model->TransformScanParameter(item);
  model->GetNewScanParameter(&derived);
  LogDerivedParameter(derived);
  ComputeQuantTables(item, derived);
  ResetJobState(item);
  JobFlags flags = PlanJobFlags(derived, model->IsR2EOPStyle() != 0);
  ApplyJobFlags(item, flags);
  SendWindow(item, derived);
  SendHWImageProcessing(item, derived);
  ReadDuplexMode(item, host, derived, &flags);
  const uint32_t bpl = JobBytesPerLine(derived);
  if (item->blDeMuxDuplex) {
    uint8_t unitIsLines = 0;
    model->GetDeMuxDuplexInformation(&unitIsLines, &item->dwDeDuplexInterlaceSize);
    // The splitting thread counts in bytes, so an interlace given in lines is converted: 16 lines
    // of 2400 bytes become 38400. With any other unit value the size is used as it came.
    if (unitIsLines == 1) item->dwDeDuplexInterlaceSize *= bpl;
  }
  item->pImageProcessObj = CreateStages(item, 0, "Front Page Image Process Count = %i");
  // A rear object is made only under blDuplex, the same flag by which the image thread chooses its
  // duplex loop.
  if (item->blDuplex)
    item->pImageProcessRearObj = CreateStages(item, 1, "Rear Page Image Process Count = %i");
  JobBufferInput in;
  in.host = host;
  in.derived = derived;
  in.flags = flags;
  in.limits = PlanCacheLimits(host, item->blDuplex);
  ApplyCacheLimits(item, in.limits);
  // Zero when nothing is split, as dwDeDuplexInterlaceSize may still hold an earlier job's value.
  in.deDuplexInterlaceSize = item->blDeMuxDuplex ? item->dwDeDuplexInterlaceSize : 0;
  in.duplexMode = model->GetDuplexMode();
  in.feature48 = model->GetFeature(kDoubleUnitFeature);
  in.frontStages = item->pImageProcessObj != nullptr;
  in.transferSize = model->GetTransferSize();
  in.lineBoundary = model->GetLineBoundary();
  in.jpegSizeBoundary = model->GetJPEGSizeBoundary();
  StartPipeline(item, in);
}

void ReportAllocationFailure(CScannerManagerScannerItem* item, const std::exception& e) {
  DbgPrintf(1, "memory allocation failed : %s", e.what());
  // Compares just the first nine characters, so longer texts with that beginning match too. It
  // adds a log line and does not change the status.
  if (strncmp(e.what(), "DISK_FULL", 9) == 0) DbgPrintf(1, "Maybe Disk full for allocation");
  item->lStatusLong = kJobOutOfMemory;
}

}  // namespace

// Returns 1 when the job runs and 0 when it failed, with the reason in lStatusLong. After a
// failure, memory, pipes, threads and the device reservation may remain, and EndJob is what
// releases them.
int32_t StartJob(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>StartJob()");
  // A job already running is not started again; the call only marks it as working for the host and
  // reports success.
  if (item->blThreadScanning) {
    item->blAPJobWorking = item->blThreadScanning;
    DbgPrintf(1, "<=StartJob() ret=%d", 1);
    return 1;
  }
  bool ok = false;
  // The first two handlers just log, because the status was stored before the throw. Running out
  // of memory has no status yet and gets it in ReportAllocationFailure.
  try {
    StartJobSteps(item);
    ok = true;
  } catch (const DeviceFailure&) {
    DbgPrintf(1, "IO error!");
  } catch (const CodedFailure& f) {
    DbgPrintf(1, "Get error code=%d", static_cast<int>(f.code));
  } catch (const std::bad_alloc& e) {
    ReportAllocationFailure(item, e);
  }
  item->blThreadScanning = ok ? 1 : 0;
  item->blAPJobWorking = item->blThreadScanning;
  DbgPrintf(1, "<=StartJob() ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

// Reads the flag under csScanningStatus and returns a momentary answer. The stage threads ask at a
// page result, so a cancel set within a page takes effect on them only from that packet on.
bool IsJobCancelled(CScannerManagerScannerItem* item) {
  EnterZelkCriticalSection(&item->csScanningStatus);
  const bool cancelled = item->blCancelFlag != 0;
  LeaveZelkCriticalSection(&item->csScanningStatus);
  return cancelled;
}

void ReadScanWithdrawBuffer(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>ReadScanWithdrawBuffer");
  if (item->dwReadRemainSize != 0) {
    // Without two-sided transfer only the front pipe is emptied. With it both are, except under
    // blScanRearByDuplex, where only the rear is.
    bool front = true, rear = false;
    if (item->blTransferDuplexTwoSide) {
      rear = true;
      front = !item->blScanRearByDuplex;
    }
    DbgPrintf(1, "Skip pipe : Front=%d Rear=%d Size=%d", front ? 1 : 0, rear ? 1 : 0,
              static_cast<int>(item->dwReadRemainSize));
    SkipJobPayload(item->pReadScanPipe, item->dwReadRemainSize);
    if (rear) SkipJobPayload(item->pReadScanPipeRear, item->dwReadRemainSize);
    // The next bytes in the front pipe are now a packet header again, and a second call finds
    // nothing to skip.
    item->dwReadRemainSize = 0;
  }
  DbgPrintf(1, "<=ReadScanWithdrawBuffer");
}

namespace {

// The rest of a continuous job read out of the read pipe up to its final packet; that packet's
// status is the job's. Payloads of the rear pipe go with the front's in two-sided transfer.
bool WithdrawContinuousJob(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "  EndJob continuous scan withdraw image data in pipe.");
  // Must come first: with part of a payload still in the pipe, the header read below would take
  // image bytes for a header.
  ReadScanWithdrawBuffer(item);
  JobPacketHeader h;
  do {
    ReadJobPacketHeader(item->pReadPipe, &h);
    SkipJobPayload(item->pReadPipe, h.dwSize);
    // The rear pipe carries no headers, so the size in the front header counts for both. Leaving
    // rear bytes behind could keep the thread that writes them waiting, and the join in EndJob
    // with it.
    if (item->blTransferDuplexTwoSide) SkipJobPayload(item->pReadPipeRear, h.dwSize);
  } while (h.type != kJobPacketPageResult);
  item->blThreadScanning = 0;
  item->lStatusLong = h.lStatusLong;
  return h.lStatusLong == 0;
}

void JoinWorker(ZELK_THREAD* handle) {
  // An invalid handle is skipped, so EndJob can go through all threads even when the start got
  // only part of the way.
  if (!IsValidZelkThread(handle)) return;
  WaitZelkThread(handle);
  DestroyZelkThread(handle);
}

// Returns the item to its state without a job. It may run only after the joins, since the workers
// use these buffers, pipes and stage objects until they end.
void FreeJob(CScannerManagerScannerItem* item) {
  FreeEngineMemory(item->pAllocBuffer);
  FreeEngineMemory(item->pAPBuffer);
  item->pAllocBuffer = item->pAPBuffer = nullptr;
  item->i64APBufferSize = 0;
  item->blScanFromMemory = 0;
  item->dwScanningPage = item->dwEndedPages = 0;
  item->blCancelFlag = item->blAPReadSizeFixed = item->blIOWaitStartScan = 0;
  LockZelkMutex(&item->mutexWaitStartScan);
  item->dwPendingStartScan = 0;
  UnlockZelkMutex(&item->mutexWaitStartScan);
  // These point into pAllocBuffer, already freed above, so they are cleared and not freed.
  item->pIOBuffer = item->pIOBufferRear = item->pImageBuffer = nullptr;
  // Every entry is looked at: a job start that failed between two pipes may have filled a later
  // entry before an earlier one.
  for (CExtPipe*& pipe : item->PipeCreated) {
    delete pipe;
    pipe = nullptr;
  }
  delete item->pImageProcessObj;
  delete item->pImageProcessRearObj;
  item->pImageProcessObj = item->pImageProcessRearObj = nullptr;
}

}  // namespace

// Ends a running job as well as one whose start failed at any step. The result is 0 only when a
// continuous job's last packet carried an error status.
int32_t EndJob(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>EndJob()");
  int32_t result = 1;
  // No I/O thread means that nobody feeds the stage threads already started. They wait for a
  // header on their input pipe, and without the packet written here the joins below would not
  // return.
  if (!IsValidZelkThread(&item->threadIO)) {
    if (IsValidZelkThread(&item->threadImageProcess) && item->pImageInputPipe)
      WriteJobPacket(item->pImageInputPipe, JobEndPacket());
    if (IsValidZelkThread(&item->threadDeMux) && item->pIOPipe) WriteJobPacket(item->pIOPipe, JobEndPacket());
  } else if (item->blContinuousScan && item->pReadPipe) {
    if (!WithdrawContinuousJob(item)) result = 0;
  }
  JoinWorker(&item->threadIO);
  JoinWorker(&item->threadDeMux);
  JoinWorker(&item->threadImageProcess);
  JoinWorker(&item->threadAPRead);
  // No thread of the job runs any more: a later StartJob must start a new job, not report this one.
  item->blThreadScanning = 0;
  item->blAPJobWorking = 0;
  FreeJob(item);
  // A start without a bus object fails before the device is touched, so there is nothing to
  // release then. The calls undo PrepareDevice in reverse order, and their outcome does not affect
  // the result.
  if (IoObject* io = item->pIo) {
    io->ReleaseUnit(kReservedUnit);
    io->IoLockEnd();
    io->FinishReadImage();
  }
  DbgPrintf(1, "<=EndJob() ret=%d", result);
  return result;
}
