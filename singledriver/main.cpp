// The single-model driver's lifecycle and status exports, and the exported names of the classic
// API that this driver carries without a function.
#include <cstring>
#include <initializer_list>

#include "apiprocess.h"
#include "debug.h"
#include "usbio.h"
#include "usbio_linux.h"

namespace {

enum : int32_t { kFindLogLevel = 5 };

// The debug set-up of InitializeDriver. While a scan runs it is left alone: the read thread
// writes its dump into the folder that it names.
void SetUpDebug() {
  if (lScanFlag != 0) return;
  DebugInitialize();
  DeleteOldLogFiles();
}

int InitializeDriverBody() {
  if (!StartLock()) return 0;
  const int found = FindScanner();
  if (found) LogPrintf(kFunctionLog, kFindLogLevel, "Find New Device!");
  memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
  memset(&gCopyParameter, 0, sizeof gCopyParameter);
  EndLock();
  return found;
}

int InitializeScannerBody() {
  if (!StartLock()) return 0;
  const int result = Inquiry(InquiryData, sizeof InquiryData, 0);
  if (!result) SetErrorUnlessFromSense(kErrBusy);
  EndLock();
  return result;
}

}  // namespace

ZELK_EXPORT int InitializeDriver() {
  SetUpDebug();
  return RunExport("InitializeDriver", [] { return InitializeDriverBody(); });
}

ZELK_EXPORT int InitializeScanner() {
  return RunExport("InitializeScanner", [] { return InitializeScannerBody(); });
}

// The host's use of the driver ends; the device stays open and claimed until the library goes.
ZELK_EXPORT int TerminateDriver() {
  return RunExport("TerminateDriver", [] {
    if (!StartLock()) return 0;
    bitUserCancel = 0;
    EndLock();
    return 1;
  });
}

ZELK_EXPORT int GetScannerStatus(uint8_t* first, uint8_t* second, uint8_t* third, uint8_t* code) {
  LogIn("GetScannerStatus");
  for (uint8_t* zero : {first, second, third})
    if (zero) *zero = 0;
  if (code) *code = static_cast<uint8_t>(gErrCode);
  LogOut("GetScannerStatus", 1);
  return 1;
}

ZELK_EXPORT int GetScannerStatusEx(uint8_t* first, uint8_t* second, uint8_t* third, int32_t* code) {
  LogIn("GetScannerStatusEx");
  for (uint8_t* zero : {first, second, third})
    if (zero) *zero = 0;
  const int32_t error = gErrCode;
  if (code) *code = error;
  LogPrintf(kFunctionLog, 2, "Out  %d : GetScannerStatusEx : %d", 1, error);
  return 1;
}

// 2009 (warming up) and 3011 (calibrating) leave the caller's value as it was.
ZELK_EXPORT int GetLastStatusCode(void*, int32_t* status) {
  LogIn("GetLastStatusCode");
  const int32_t error = gErrCode;
  if (status && error != 2009 && error != 3011) *status = error;
  LogPrintf(kFunctionLog, 2, "Out  %d : GetLastStatusCode : status = %d", 1, status ? *status : error);
  return 1;
}

// This driver hands out no device list, so there is nothing to free.
ZELK_EXPORT int DestroyDeviceList(void*) {
  return RunExport("DestroyDeviceList", [] { return 1; });
}

ZELK_EXPORT_CXX int ResetScanner(tagScanParameter*) {
  return RunExport("ResetScanner", [] {
    int result = TerminateDriver();
    if (result) result = InitializeDriver();
    if (result) result = InitializeScanner();
    return result;
  });
}

// The exported names without a function: each logs its entry and exit lines and succeeds,
// whatever the host passes.
#define ZELK_STUB(name)                        \
  ZELK_EXPORT int name() {                     \
    return RunExport(#name, [] { return 1; }); \
  }
ZELK_STUB(GetOperatingDeviceName)
ZELK_STUB(SelectDevice)
ZELK_STUB(GetDeviceList)
ZELK_STUB(ReadLEDNumber)
ZELK_STUB(SetLEDNumber)
ZELK_STUB(SearchPushButton)
ZELK_STUB(ResetPushButton)
ZELK_STUB(CheckPushButton)
ZELK_STUB(SaveIntelligentMultiFeedState)
ZELK_STUB(ManageIntelligentMultiFeedData)
ZELK_STUB(ResetIntelligentMultiFeedData)
ZELK_STUB(GetLightStatus)
ZELK_STUB(LampDim)
ZELK_STUB(LampOff)
ZELK_STUB(LampOn)
ZELK_STUB(FlatbedTransLightSwitch)
ZELK_STUB(SendUltraSonicIgnoreLength)
ZELK_STUB(DoEjectPaperAfterScan)
ZELK_STUB(SetImprinterParameter)
ZELK_STUB(Send2DConvolutionFilter)
ZELK_STUB(SetBatchScanParameter)
ZELK_STUB(SendUltraSonicConcernArea)
ZELK_STUB(GetMicrData)
ZELK_STUB(PrepareScan)
ZELK_STUB(DoCalibrationData)
ZELK_STUB(DoCalibration)
ZELK_STUB(ResetCalibrationData)
ZELK_STUB(GetEOPStatus)
ZELK_STUB(DoPaperFeed)
ZELK_STUB(ReadScanEx2)
ZELK_STUB(ReadScanEx)
ZELK_STUB(GetBackgroundRaster)
ZELK_STUB(TruncateScanLength)
ZELK_STUB(SwitchStrip)
ZELK_STUB(SetSpeedMode)
ZELK_STUB(GetADFStatus)
ZELK_STUB(EndScanJob)
ZELK_STUB(StartScanJob)
ZELK_STUB(IsCalibrationDataFileExist)
#undef ZELK_STUB
