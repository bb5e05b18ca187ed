// The job control exports of the job driver: the job's start and end, the feeder sensor, the page
// image information and the paper release.
#include <cstring>

#include "jobdriver/APReadThread.h"
#include "jobdriver/IOThread.h"
#include "jobdriver/JobControl.h"
#include "jobdriver/JobPage.h"
#include "jobdriver/JobStart.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : uint16_t { kHWImageProcOffType = 0x98 };
enum : uint32_t {
  kHWImageProcOffSize = 68,
  kHWImageProcOffVersion = 100,
  kSensorMediaLength = 5,
  kSensorMediaStatusByte = 4,
};

// The all-off image processing of the device's hardware: version and length, every other byte 0.
void SendHWImageProcessingOff(CScannerManagerScannerItem* item) {
  HWIMAGEPROCPARAMETER_UNION off;
  memset(&off, 0, sizeof off);
  item->pScanner->SetAPHWImageProcParm(&off, 0);
  item->pScanner->blHWImageProcSet = 0;
  uint8_t block[kHWImageProcOffSize] = {};
  block[2] = kHWImageProcOffVersion;
  block[3] = kHWImageProcOffSize;
  DeviceCheck check(item);
  if (!item->pIo->Send(block, sizeof block, kHWImageProcOffType)) FailCommand(item);
}

int32_t StartJobSteps(CScannerManagerScannerItem* item) {
  IoObject* io = item->pIo;
  if (!io->WaitSemaphoreInScanJob()) io->ReleaseSemaphoreInScanJob();
  const int32_t code = CodeOfSteps(item, [&] {
    memset(&item->gFirmwareScanParameter, 0, sizeof item->gFirmwareScanParameter);
    memset(item->bJobStateReset, 0xFF, sizeof item->bJobStateReset);
    item->blHadSendScanParameter = item->blHadSendGammaTable = 0;
    item->blReadSentImage = item->blReadWithoutCallback = item->blIOWaitStartScan = 0;
    if (item->blASICImageProcess) SendHWImageProcessingOff(item);
    return static_cast<int32_t>(kJobOK);
  });
  if (code != kJobOK) io->WaitSemaphoreInScanJob();
  return code;
}

int32_t SensorStatusSteps(CScannerManagerScannerItem* item, const int32_t* sensor, uint8_t* status) {
  if (!sensor) FailWithCode(kJobParameterError);
  DbgPrintf(1, " Sensor=%ld", static_cast<long>(*sensor));
  switch (*sensor) {
    case 0: {
      if (!status) FailWithCode(kJobParameterError);
      if (item->blAPJobWorking) {
        *status = item->bLastADFStatus;
        DbgPrintf(1, " Job is working, return last status= %x", *status);
        return static_cast<int32_t>(kJobOK);
      }
      item->bLastADFStatus = 0;
      uint8_t reply[kSensorMediaLength] = {};
      DeviceCheck check(item);
      if (!item->pIo->MediaCheck(reply, sizeof reply, 0)) FailCommand(item);
      item->bLastADFStatus = *status = reply[kSensorMediaStatusByte];
      DbgPrintf(1, " ADF media check return status= %x", *status);
      return static_cast<int32_t>(kJobOK);
    }
    case 1: {
      DeviceCheck check(item);
      if (!item->pIo->RequestSense(0)) FailCommand(item);
      return static_cast<int32_t>(kJobOK);
    }
    default:
      DbgPrintf(1, " Sensor ID (%ld) is not support.", static_cast<long>(*sensor));
      return static_cast<int32_t>(kJobParameterError);
  }
}

}  // namespace

uint32_t HostModeOfImageModeBit(uint32_t bit, bool* known) {
  *known = true;
  switch (bit) {
    case 0x1:
      return 0;
    case 0x2:
      return 1;
    case 0x4:
      return 5;
    case 0x8:
    case 0x10:
    case 0x20:
      return 2;
    case 0x40:
    case 0x80:
    case 0x100:
    case 0x200:
      return 4;
    default:
      *known = false;
      return 0;
  }
}

void FillAPImageInformation(CScannerManagerScannerItem* item) {
  IMAGEINFORMATION_UNION& out = item->APImageInformation;
  const IoImageInformation& in = item->ImageInformation;
  memset(&out, 0, sizeof out);
  out.Version = kJobRecordVersion;
  out.Size = sizeof out;
  out.Width = in.Width;
  out.Height = in.Height;
  out.ImageSize = in.ImageSize;
  out.BytesPerLine = in.BytesPerLine;
  bool known = true;
  out.ScanMode = HostModeOfImageModeBit(in.ScanMode, &known);
  if (!known) DbgPrintf(1, " FW return unknow mode =%08X", in.ScanMode);
  out.JPEGDRI = in.JPEGDRI;
}

namespace {

enum : uint16_t { kCtrlWaitEachStart = 0x1, kCtrlFixedPageDelivery = 0x2 };
enum : Device_Features { kFeatureWaitEachStart = 60 };

// How the read thread delivers the page: image files, or fixed pages (CtrlMode bit 1) for a raw
// transfer; the device's own image processing always gives image files.
uint8_t ReadsImageFiles(const SCANPARAMETER_UNION& host, const CScanner* model) {
  if (model->blHWImageProcSet) return 1;
  if (host.CtrlMode & kCtrlFixedPageDelivery) return (host.ScanMode >> 24) != 0 ? 1 : 0;
  return 1;
}

// The host's start of a page after the first, for an I/O thread that waits for each one; not for
// the rear side of a duplex sheet, which comes without a start.
void SignalNextPage(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& host) {
  if (!(host.CtrlMode & kCtrlWaitEachStart) || !item->pScanner->GetFeature(kFeatureWaitEachStart)) return;
  LockZelkMutex(&item->mutexWaitStartScan);
  const bool waiting = item->blIOWaitStartScan != 0;
  UnlockZelkMutex(&item->mutexWaitStartScan);
  if (!waiting || (host.ScanMethod == 4 && (item->dwScanningPage & 1))) return;
  SignalIOThreadStartScan(item);
}

int32_t StartScanSteps(CScannerManagerScannerItem* item, uint32_t context, uint32_t* handle,
                       ZELKAPReadCallback callback, uint32_t blockSize) {
  DbgPrintf(1, " block size = %d", static_cast<int>(blockSize));
  if (IsValidZelkThread(&item->threadAPRead)) {
    // One read thread per page: the page before has not been ended with ZELKStopScan(..., 0).
    DbgPrintf(1, " the page before is not ended");
    return kJobScannerBusy;
  }
  if (!item->blAPReadSizeFixed) item->dwAPReadSize = blockSize;
  item->pAPHandle = handle;
  item->pAPCallback = reinterpret_cast<void*>(callback);
  item->pAPContext = context;
  SCANPARAMETER_UNION host;
  item->pScanner->GetAPScanParameter(&host);
  item->blAPReadImageFile = ReadsImageFiles(host, item->pScanner);
  SignalNextPage(item, host);
  if (!item->blAPJobWorking && !StartJob(item)) {
    EndJob(item);
    item->dwScanningPage = item->dwEndedPages = 0;
    FailStep();
  }
  StartPage(item);
  EnterZelkCriticalSection(&item->csScanningStatus);
  const uint32_t page = ++item->dwScanningPage;
  LeaveZelkCriticalSection(&item->csScanningStatus);
  DbgPrintf(1, " Start scan pge %d", static_cast<int>(page));
  DbgPrintf(1, "Create AP read thread");
  __atomic_store_n(&item->blStopAPRead, 0, __ATOMIC_RELEASE);
  if (!CreateZelkThread(&item->threadAPRead, APReadThread, item, &item->threadIdAPRead))
    return kJobSystemError;
  return kJobOK;
}

}  // namespace

// Starts a page (and with the job's first page the job): its read thread hands the page to
// `callback` in blocks of `blockSize` bytes (0: the whole page). -2001 while the page before still
// has its read thread.
ZELK_JOB_EXPORT int32_t ZELKStartScan(uint32_t context, uint32_t* handle, ZELKAPReadCallback callback,
                                      uint32_t blockSize) {
  return RunHandleExport({"=> ZELKStartScan -------> HDevice = %d", "<= ZELKStartScan ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           return StartScanSteps(item, context, handle, callback, blockSize);
                         });
}

// Resets the job state of the item and switches the device's own image processing off.
ZELK_JOB_EXPORT int32_t ZELKStartJob(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=>ZELKStartJob -------> HDevice = %d", "<=ZELKStartJob out = %i"}, handle,
                         StartJobSteps);
}

// Ends the device's job: a job that runs without an error is cancelled first, then its page and the
// job end as ZELKStopScan(..., 0) ends them. With no job running the result is 0.
ZELK_JOB_EXPORT int32_t ZELKStopJob(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=>ZELKStopJob -------> HDevice = %d", "<=ZELKStopJob out = %i"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           int32_t code = kJobOK;
                           if (item->blAPJobWorking) {
                             DbgPrintf(1, "ZELKStopJob have job stop");
                             if (item->lStatusLong == 0) CancelScan(item);
                             code = StopScanEndOfPage(item);
                           }
                           item->pIo->WaitSemaphoreInScanJob();
                           return code;
                         });
}

// Control 0 ends the page (and the job when it was the last page), 1 cancels the scan from any
// thread; any other control changes nothing.
ZELK_JOB_EXPORT int32_t ZELKStopScan(uint32_t, uint32_t* handle, int32_t control) {
  return RunHandleExport({"=> ZELKStopScan -------> HDevice = %d", "<= ZELKStopScan ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           DbgPrintf(1, " Ctrl = %ld", static_cast<long>(control));
                           if (control == 0) return StopScanEndOfPage(item);
                           if (control == 1) CancelScan(item);
                           return static_cast<int32_t>(kJobOK);
                         });
}

// Nothing to send: the scanner lets the paper go by itself.
ZELK_JOB_EXPORT int32_t ZELKReleasePaper(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=> ZELKReleasePaper -------> HDevice = %d", "<= ZELKReleasePaper ret=%d"}, handle,
                         [](CScannerManagerScannerItem*) { return static_cast<int32_t>(kJobOK); });
}

// Sensor 0: the feeder's paper (the last status during a job, else MEDIA CHECK); sensor 1: REQUEST
// SENSE. A null pointer where a value is read or written gives -2005.
ZELK_JOB_EXPORT int32_t ZELKSensorStatus(uint32_t, uint32_t* handle, int32_t* sensor, uint8_t* status) {
  return RunHandleExport(
      {"=> ZELKSensorStatus -------> HDevice = %d", "<= ZELKSensorStatus ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) { return SensorStatusSteps(item, sensor, status); });
}

// The image information of the last page, in the item's record (valid until the next call).
ZELK_JOB_EXPORT int32_t ZELKRequestImageInfo(uint32_t, uint32_t* handle, void** information) {
  return RunHandleExport({"=> ZELKRequestImageInfo -------> HDevice = %d", "<= ZELKRequestImageInfo ret=%d"},
                         handle, [&](CScannerManagerScannerItem* item) {
                           if (!information) FailWithCode(kJobParameterError);
                           FillAPImageInformation(item);
                           const IMAGEINFORMATION_UNION& i = item->APImageInformation;
                           DbgPrintf(1, "======= version = %i =======", i.Version);
                           DbgPrintf(1, "ImageInformation.Size        = %i", i.Size);
                           DbgPrintf(1, "ImageInformation.Width       = %i", static_cast<int>(i.Width));
                           DbgPrintf(1, "ImageInformation.Height      = %i", static_cast<int>(i.Height));
                           DbgPrintf(1, "ImageInformation.ImageSize   = %i", static_cast<int>(i.ImageSize));
                           DbgPrintf(1, "ImageInformation.BytesPerLine= %i",
                                     static_cast<int>(i.BytesPerLine));
                           DbgPrintf(1, "ImageInformation.ScanMode    = %i", static_cast<int>(i.ScanMode));
                           DbgPrintf(1, "ImageInformation.JPEGDRI     = %i", i.JPEGDRI);
                           *information = &item->APImageInformation;
                           return static_cast<int32_t>(kJobOK);
                         });
}
