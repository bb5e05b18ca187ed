// The driver lifecycle: InitializeDriver, InitializeScanner, TerminateDriver and ResetScanner, the
// initialisation of the current device, and the process-wide state they own.
#include "zelkapi.h"

#include <cstring>
#include <ctime>

#include "BuildProfile.h"
#include "CPixtrel.h"
#include "CScanner.h"
#include "CScannerManager.h"
#include "ScanJobEngine.h"
#include "ZelkClock.h"
#include "ZelkExport.h"
#include "zelkapi_scan.h"

CScannerManager* pManager = nullptr;
CPixtrel* pPixtrel = nullptr;
char szTargetDeviceName[kTargetDeviceNameSize] = "";

uint8_t bAccessoriyState[kAccessoryStateSize];
uint8_t bImprinterStatus = 0;
uint8_t bEndorserStatus = 0;
uint8_t EndorserInquiryData[kEndorserInquirySize];
uint8_t NvmEndorser[kNvmRecordSize];
uint16_t wImprinterVersion = 0;
uint8_t bUltraSonicSensorCount = 0;
uint8_t** ppUltraSonicConcernAreaParameterArray = nullptr;

bool blHadSendScanParameter = false;
bool blHadSendGammaTable = false;
tagScanParameter gFirmwareScanParameter;

uint8_t bMicrDataBuffer[kMicrDataSize];
uint8_t bD2ASICSend2DConvolutionData[kConvolutionDataSize];
uint8_t DriverParameterImprinter_Enable[kImprinterEnableSize];
uint8_t* pDriverParameterImprinter_SendDigitFont = nullptr;
uint32_t dwImprinterSendDigitFontSize = 0;
uint8_t* pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
uint32_t dwImprinterSendDateTimeSymbolSize = 0;
uint8_t* pImprinterPrintOutDataBuffer = nullptr;
uint32_t dwImprinterPrintOutDataSize = 0;
uint8_t* pDriverParameterImprinter_PageSettingParameter = nullptr;
uint16_t wDriverParameterImprinter_PageSettingparameter_Num = 0;

ZELK_CONDITION condBackgroundComplete;
ZELK_MUTEX mutexBackgroundVars;
ZELK_CRITICAL_SECTION csScanningStatus;
bool blDriverSyncCreated = false;

namespace {

enum : uint8_t {
  kDataTypeAccessory = 0x64,
  kDataTypeNvm = 0x69,
  kFeatureInquiryRetry = 42,
  kFeatureNoNvm = 40,
  kFeatureAccessory = 46,
  kFeatureEndorserAbort = 47,
};

// The endorser channel's READ of its NVM block (data type 0x69, 128 bytes) and SEND of the date
// and time (data type 0x48, 7 bytes).
const uint8_t kEndorserReadNvm[kCommandBlockSize] = {0x28, 0, 0x69, 0, 0, 0, 0, 0, 0x80, 0};
const uint8_t kEndorserSendDate[kCommandBlockSize] = {0x2A, 0, 0x48, 0, 0, 0, 0, 0, 0x07, 0};

// One step of the device initialisation; a failure carries the bus object's status.
struct InitStepFailed {};

void Require(bool ok) {
  if (!ok) throw InitStepFailed();
}

bool Feature(Device_Features feature) { return pScanner && pScanner->GetFeature(feature); }

const uint8_t* InquiryBytes() { return reinterpret_cast<const uint8_t*>(&InquiryData); }

// INQUIRY of unit 0 into a cleared InquiryData, so that a shorter reply leaves no bytes of the
// previous device; with feature 42 a failed INQUIRY is sent once more.
void ReadInquiry() {
  memset(&InquiryData, 0, sizeof InquiryData);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&InquiryData);
  if (pIo->Inquiry(bytes, sizeof InquiryData)) return;
  Require(Feature(kFeatureInquiryRetry) && pIo->Inquiry(bytes, sizeof InquiryData));
}

// The accessory state (READ 0x64, 8 bytes) of a model with feature 46 whose INQUIRY byte 93 bit 7
// is set. A device that offers none of the sources 0x80, 0x20 and 0x08 counts as equipped.
void ReadAccessoryState() {
  memset(bAccessoriyState, 0, sizeof bAccessoriyState);
  if (!Feature(kFeatureAccessory) || !(InquiryBytes()[93] & 0x80)) return;
  Require(pIo->Read(bAccessoriyState, sizeof bAccessoriyState, kDataTypeAccessory, 0));
  if (!(bAccessoriyState[0] & 0x01) && !(InquiryBytes()[62] & (0x80 | 0x20 | 0x08)))
    bAccessoriyState[0] |= 0x01;
}

// "d.dd" in bytes 32 to 35 of the endorser's INQUIRY reply: the three digits as a number.
void TakeImprinterVersion() {
  const uint8_t* v = EndorserInquiryData + 32;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (digit(v[0]) && v[1] == '.' && digit(v[2]) && digit(v[3]))
    wImprinterVersion = static_cast<uint16_t>((v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0'));
}

// The local date and time as the endorser takes it: year (big-endian), month, day, hour, minute,
// second.
void SendEndorserDate() {
  struct tm local;
  GetZelkLocalTime(&local);
  const uint16_t year = static_cast<uint16_t>(local.tm_year + 1900);
  uint8_t data[7] = {static_cast<uint8_t>(year >> 8),        static_cast<uint8_t>(year),
                     static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
                     static_cast<uint8_t>(local.tm_hour),    static_cast<uint8_t>(local.tm_min),
                     static_cast<uint8_t>(local.tm_sec)};
  uint8_t block[kCommandBlockSize];
  memcpy(block, kEndorserSendDate, sizeof block);
  Require(pIo->EndoserDoIo(block, data, 0, sizeof data));
}

void ReadEndorser() {
  bImprinterStatus = pIo->GetImprinterStatus();
  bEndorserStatus = pIo->GetEndorserStatus();
  if (bEndorserStatus != 1) return;
  Require(pIo->EndorserInquiry(EndorserInquiryData, sizeof EndorserInquiryData));
  uint8_t block[kCommandBlockSize];
  memcpy(block, kEndorserReadNvm, sizeof block);
  Require(pIo->EndoserDoIo(block, NvmEndorser, sizeof NvmEndorser, 0));
  if (bImprinterStatus == 0) return;
  TakeImprinterVersion();
  SendEndorserDate();
}

// The sensor count from INQUIRY byte 128 bit 0 and byte 147 (0 counts as 1); the array of
// concern-area pointers only when byte 133 bit 2 says the scanner takes areas.
void SetUpUltraSonicSensors() {
  FreeUltraSonicConcernAreas();
  const uint8_t* inquiry = InquiryBytes();
  bUltraSonicSensorCount = 0;
  if (!(inquiry[128] & 0x01)) return;
  bUltraSonicSensorCount = inquiry[147] ? inquiry[147] : 1;
  if (inquiry[133] & 0x04) ppUltraSonicConcernAreaParameterArray = new uint8_t*[bUltraSonicSensorCount]();
}

void RunDeviceInitialization() {
  ReadInquiry();
  ReadAccessoryState();
  memset(&NvmScanner, 0, sizeof NvmScanner);
  if (!Feature(kFeatureNoNvm)) Require(ReadNVMDataInternal(&NvmScanner));
  memset(EndorserInquiryData, 0, sizeof EndorserInquiryData);
  memset(NvmEndorser, 0, sizeof NvmEndorser);
  ReadEndorser();
  SetUpUltraSonicSensors();
  blHadSendScanParameter = false;
  blHadSendGammaTable = false;
  memset(&gFirmwareScanParameter, 0, sizeof gFirmwareScanParameter);
}

void CreateSyncObjects() {
  if (blDriverSyncCreated) return;
  InitialInvalidZelkCondition(&condBackgroundComplete);
  InitialInvalidZelkMutex(&mutexBackgroundVars);
  InitialInvalidZelkCriticalSection(&csScanningStatus);
  CreateZelkCondition(&condBackgroundComplete);
  CreateZelkMutex(&mutexBackgroundVars);
  CreateZelkCriticalSection(&csScanningStatus);
  blDriverSyncCreated = true;
}

void DestroySyncObjects() {
  if (!blDriverSyncCreated) return;
  DestroyZelkCriticalSection(&csScanningStatus);
  DestroyZelkMutex(&mutexBackgroundVars);
  DestroyZelkCondition(&condBackgroundComplete);
  blDriverSyncCreated = false;
}

// Step 2 of InitializeDriver: the host's settings and the status words start afresh.
void ClearDriverSettings() {
  memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
  SetIdentityGammaTables();
  ClearStatusWords();
  memset(bMicrDataBuffer, 0, sizeof bMicrDataBuffer);
  memset(&gBatchScanParameter, 0, sizeof gBatchScanParameter);
  memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
  memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
  gblCalibration_AlreadySendCmdToFW = false;
  gblCalibration_Success = false;
  SetEndorserAbortQuery(EndorserPageAbortQuery);
}

// Binds the image library in the builds that use it. A binding that holds the library already is
// kept, so a second InitializeDriver makes no second one; its answer is the first one's.
bool BindImageLibrary() {
  static bool lastResult = false;
  if (!BuildProfile().bindsImageLibrary) return true;
  if (!pPixtrel) pPixtrel = new CPixtrel();
  if (!pPixtrel->hLibrary) lastResult = pPixtrel->Initialize();
  return lastResult;
}

void DeleteManager() {
  delete pManager;
  pManager = nullptr;
  pIo = nullptr;
  pScanner = nullptr;
}

}  // namespace

void SetErrorStatus(uint32_t shortCode, uint32_t longCode) {
  dwStatus = shortCode;
  dwStatusLong = static_cast<int32_t>(longCode);
}

void CopyBusStatus(const IoObject* io) { SetErrorStatus(io->GetStatus(), io->dwLongStatus); }

bool CurrentModelFeature(uint32_t feature) { return Feature(feature); }

bool HasCurrentDevice() { return pIo != nullptr && pScanner != nullptr; }

bool EndorserPageAbortQuery() { return bEndorserStatus == 1 && Feature(kFeatureEndorserAbort); }

void FreeUltraSonicConcernAreas() {
  if (ppUltraSonicConcernAreaParameterArray) {
    for (uint32_t i = 0; i < bUltraSonicSensorCount; ++i) delete[] ppUltraSonicConcernAreaParameterArray[i];
    delete[] ppUltraSonicConcernAreaParameterArray;
  }
  ppUltraSonicConcernAreaParameterArray = nullptr;
}

void FreeImprinterSettings() {
  delete[] pDriverParameterImprinter_SendDigitFont;
  delete[] pDriverParameterImprinter_SendDateTimeSymbolData;
  delete[] pImprinterPrintOutDataBuffer;
  delete[] pDriverParameterImprinter_PageSettingParameter;
  pDriverParameterImprinter_SendDigitFont = nullptr;
  pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
  pImprinterPrintOutDataBuffer = nullptr;
  pDriverParameterImprinter_PageSettingParameter = nullptr;
  dwImprinterSendDigitFontSize = 0;
  dwImprinterSendDateTimeSymbolSize = 0;
  dwImprinterPrintOutDataSize = 0;
  wDriverParameterImprinter_PageSettingparameter_Num = 0;
  memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
}

ZELK_EXPORT int ReadNVMDataInternal(NVMDATA* nvm) {
  return LoggedDeviceExport("ReadNVMDataInternal", [&]() -> int {
    if (!nvm) {
      SetErrorStatusLong(kLongBadParameter);
      return 0;
    }
    uint8_t wire[kNvmRecordSize];
    if (!pIo->Read(wire, sizeof wire, kDataTypeNvm, kDefaultQualifier, 0)) return 0;
    NvmFromWire(wire, nvm);
    LogNvmFields("NVMData", *nvm, true);
    return 1;
  });
}

// Every step but the last fails the whole function with the bus object's status; the bus object
// is released in every case.
bool InternalInitializeScanner() {
  DbgPrintf(1, "=> InternalInitializeScanner");
  bool ok = pIo->IoLockStart();
  bool busStatus = !ok;
  if (ok) {
    try {
      RunDeviceInitialization();
    } catch (const InitStepFailed&) {
      ok = false;
      busStatus = true;
    } catch (const std::bad_alloc&) {
      ok = false;
      SetErrorStatus(kShortInitOutOfMemory, kLongOutOfMemory);
    }
  }
  if (busStatus) CopyBusStatus(pIo);
  pIo->IoLockEnd();
  DbgPrintf(1, "<= InternalInitializeScanner ret=%d", ok);
  return ok;
}

ZELK_EXPORT int InitializeDriver() {
  InitializeDbg();
  DbgPrintf(1, "=> InitializeDriver ");
  int ret = RunExport("InitializeDriver", kShortInitOutOfMemory, []() -> int {
    ClearDriverSettings();
    CreateSyncObjects();
    return BindImageLibrary() ? 1 : 0;
  });
  DbgPrintf(1, "<= InitializeDriver ret=%d", ret);
  return ret;
}

// With no device found (or a device that fails to initialise) no device stays current.
ZELK_EXPORT int InitializeScanner() {
  DbgPrintf(1, "=> InitializeScanner");
  int ret = RunExport("InitializeScanner", kShortInitOutOfMemory, []() -> int {
    pIo = nullptr;
    pScanner = nullptr;
    if (pManager)
      pManager->RefreshData();
    else
      pManager = new CScannerManager();
    return FindScanner() && InternalInitializeScanner() ? 1 : 0;
  });
  if (ret != 1) {
    pIo = nullptr;
    pScanner = nullptr;
  }
  DbgPrintf(1, "<= InitializeScanner ret=%d", ret);
  return ret;
}

ZELK_EXPORT int TerminateDriver() {
  DbgPrintf(1, "=> TerminateDriver");
  RunExport("TerminateDriver", kShortInitOutOfMemory, []() -> int {
    if (dwScanningPage != 0) EndScanJob();
    FreeUltraSonicConcernAreas();
    bUltraSonicSensorCount = 0;
    DeleteManager();
    DoClearBackground();
    DestroySyncObjects();
    FreeImprinterSettings();
    if (pPixtrel) {
      pPixtrel->Terminate();
      delete pPixtrel;
      pPixtrel = nullptr;
    }
    return 1;
  });
  DbgPrintf(1, "<= TerminateDriver ret=%d", 1);
  TerminateDbg();
  return 1;
}

ZELK_EXPORT int ResetScanner() {
  DbgPrintf(1, "=> ResetScanner");
  int ret = TerminateDriver();
  if (ret == 1) ret = InitializeDriver();
  if (ret == 1) ret = InitializeScanner();
  DbgPrintf(1, "<= ResetScanner ret=%d", ret);
  return ret;
}
