// Device open and release: ZELKInitializeDevice under the list lock with the device's
// initialisation, ZELKTerminateDevice, ZELKResetDevice, and ZELKDeviceStatus.
#include <strings.h>

#include <cstring>

#include "core/ZelkDrvByteOrder.h"
#include "jobdriver/zelkapi.h"
#include "jobdriver/zelkapi_NVM.h"

namespace {

enum : uint32_t {
  kInquiryReadLength = 256,
  kInquiryNvmByte = 89,
  kNvmWholeReadBit = 0x10,
  kGammaSizeByte = 120,
  kGammaTablesPerSet = 4,
  kGammaSets = 2,
};

// The device's own image processing: any of INQUIRY bytes 98 to 100 set, or byte 101 of 4 or more.
bool OffersHardwareImageProcessing(const ZELK_InquiryData_UNION& inquiry) {
  const uint8_t* b = inquiry.bData;
  return b[98] || b[99] || b[100] || b[101] >= 4;
}

// Two sets of four identity tables: 256 entries each, or 512 when the high nibble of INQUIRY byte
// 120 is 1. Entry k holds the low 8 bits of k.
void ReplaceGammaBuffer(CScannerManagerScannerItem* item, const ZELK_InquiryData_UNION& inquiry) {
  const uint32_t entries = (inquiry.bData[kGammaSizeByte] >> 4) == 1 ? 512 : 256;
  const uint32_t setSize = entries * kGammaTablesPerSet;
  uint8_t* tables = new uint8_t[setSize * kGammaSets];
  for (uint32_t i = 0; i < setSize * kGammaSets; ++i) tables[i] = static_cast<uint8_t>(i % entries);
  delete[] item->pGammaTable;
  item->pGammaTable = tables;
  item->wGammaSetSize = static_cast<uint16_t>(setSize);
}

// The failure of one initialisation step, the item's status already set.
struct InitStepFailed {};

void FailInit(CScannerManagerScannerItem* item, int32_t status) {
  item->lStatusLong = status;
  throw InitStepFailed();
}

void InitializeSteps(CScannerManagerScannerItem* item) {
  IoObject* io = item->pIo;
  CScanner* scanner = item->pScanner;
  // 265 bytes, though at most 256 are read: the model keeps up to 265 of the reply.
  uint8_t reply[kJobInquiryDataSize] = {};
  if (!io->IoLockStart()) FailInit(item, io->GetLongStatus());
  if (!io->Inquiry(reply, kInquiryReadLength) &&
      !(scanner->GetFeature(kJobFeatureInquiryRetry) && io->Inquiry(reply, kInquiryReadLength)))
    FailInit(item, io->GetLongStatus());
  if (!scanner->SetInquiryData(reply)) FailInit(item, kJobParameterError);
  ZELK_InquiryData_UNION kept;
  scanner->GetInquiryData(&kept);
  if (OffersHardwareImageProcessing(kept)) {
    DbgPrintf(1, "Support ASIC do image processing.");
    item->blASICImageProcess = 1;
  }
  if ((reply[kInquiryNvmByte] & kNvmWholeReadBit) && !ReadNVMDataInternal(item, nullptr, nullptr, 0))
    throw InitStepFailed();  // the read set the item's status
  item->blHadSendScanParameter = 0;
  item->blHadSendGammaTable = 0;
  memset(&item->gFirmwareScanParameter, 0, sizeof item->gFirmwareScanParameter);
  ReplaceGammaBuffer(item, kept);
}

}  // namespace

bool InternalInitializeScanner(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>InternalInitializeScanner()");
  bool ok = false;
  try {
    InitializeSteps(item);
    ok = true;
  } catch (const InitStepFailed&) {
  } catch (const std::bad_alloc& e) {
    DbgPrintf(1, "memory allocation failed : %s", e.what());
    item->lStatusLong = kJobOutOfMemory;
  }
  item->pIo->IoLockEnd();
  DbgPrintf(1, "<=InternalInitializeScanner() ret=%d", ok);
  return ok;
}

bool InternalTerminateScanner(CScannerManagerScannerItem*) { return true; }

namespace {

// Steps 3 to 5 of the open: the handle of the device that answers to `target`, adding the device
// when it is not listed (or no longer answers). Throws the code of a device that cannot be had.
uint32_t FindOrAddDevice(const char* target) {
  uint32_t handle = 0;
  uint32_t found = pManager->FindDeviceHandle(target, &handle);
  if (found == kHandleFound && !pManager->GetTargetScannerItem(handle)->pIo->CheckDevice()) {
    pManager->RemoveFromDeviceHandleMap(handle);
    found = kHandleNotFound;
  } else if (found == kHandleBusy) {
    pManager->RemoveFromDeviceHandleMap(handle);
    found = kHandleNotFound;
  }
  if (found == kHandleNotFound) {
    pManager->UpdateTargetItem(target);
    found = pManager->FindDeviceHandle(target, &handle);
    if (found == kHandleNotFound) FailWithCode(kJobNoScanner);
    if (found == kHandleBusy) FailWithCode(kJobScannerBusy);
  }
  return handle;
}

int32_t InitializeDeviceUnderLock(uint32_t context, const char* target, uint32_t* handle) {
  if (!handle) FailWithCode(kJobParameterError);
  if (target && strncasecmp(target, "tcpip:", 6) == 0) pManager->AddInIPAddressList(target);
  const uint32_t found = FindOrAddDevice(target);
  CScannerManagerScannerItem* item = pManager->GetTargetScannerItem(found);
  DbgPrintf(1, " *******> Get Device Handle = %d", found);
  *handle = found;
  if (item->blDeviceOpened) {
    ZELKResetDevice(context, handle);
  } else if (!InternalInitializeScanner(item)) {
    ZELKTerminateDevice(context, handle);
    int32_t code = 0;
    GetLastStatusCode(item, nullptr, &code);
    return code;
  }
  item->blDeviceOpened = 1;
  return kJobOK;
}

}  // namespace

// The device named by `target` (the first device that is not busy for null) gets its handle and
// is initialised; a device opened before is reset instead. Runs under the list lock.
ZELK_JOB_EXPORT int32_t ZELKInitializeDevice(uint32_t context, char* target, uint32_t* handle) {
  DbgPrintf(1, "=> ZELKInitializeDevice *******> Target ID = %s", target ? target : "(null)");
  int32_t code = kJobNoScanner;
  if (pManager) {
    ListLock lock(pManager);
    code = CodeOfSteps(nullptr, [&] { return InitializeDeviceUnderLock(context, target, handle); });
  }
  DbgPrintf(1, "<= ZELKInitializeDevice ret=%d", code);
  return code;
}

// The device stays open with its handle until the manager closes it.
ZELK_JOB_EXPORT int32_t ZELKTerminateDevice(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=> ZELKTerminateDevice -------> HDevice = %d", "<= ZELKTerminateDevice ret=%d"},
                         handle, [](CScannerManagerScannerItem* item) {
                           InternalTerminateScanner(item);
                           return kJobOK;
                         });
}

// Stops the device's job, initialises it again and sends the reset command (its result does not
// count). A failing step ends the call with its code.
ZELK_JOB_EXPORT int32_t ZELKResetDevice(uint32_t context, uint32_t* handle) {
  return RunHandleExport({"=> ZELKResetDevice", "<= ZELKResetDevice ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           const int32_t stopped = ZELKStopJob(context, handle);
                           if (stopped != kJobOK) FailWithCode(stopped);
                           InternalTerminateScanner(item);
                           if (!InternalInitializeScanner(item)) FailStep();
                           item->pIo->ResetScanner();
                           return kJobOK;
                         });
}

// REQUEST SENSE with 1 in its last byte: 0 when the sense reports no condition, else the code it
// maps to (kept as the item's error status). Refused with -2001 while a job runs.
ZELK_JOB_EXPORT int32_t ZELKDeviceStatus(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=> ZELKDeviceStatus -------> HDevice = %d", "<= ZELKDeviceStatus ret=%d"}, handle,
                         [](CScannerManagerScannerItem* item) {
                           if (item->blAPJobWorking) return static_cast<int32_t>(kJobScannerBusy);
                           DeviceCheck check(item);
                           if (!item->pIo->RequestSense(1)) FailCommand(item);
                           return static_cast<int32_t>(kJobOK);
                         });
}
