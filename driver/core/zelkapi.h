// The process-wide state of the model-family driver's current device and its lifecycle, and the
// guard through which every exported function runs.
#pragma once

#include <cstdint>
#include <new>

#include "IoObject.h"
#include "ZelkDrvThreadType.h"
#include "ZelkExport.h"
#include "ZelkRecords.h"
#include "dbg.h"
#include "zelkobj.h"

class CScannerManager;
class CScanner;
class CPixtrel;

enum : uint32_t {
  kLongBadParameter = 2005,
  kLongOutOfMemory = 2006,
  kLongNoScanner = 2019,
  kLongSystemError = 2023,
  kLongUnknown = 2999,  // "unknow error": a mismatch the driver finds itself
  kShortBadParameter = 151,
  kShortOutOfMemory = 127,      // the status table's short code for 2006
  kShortInitOutOfMemory = 152,  // what the scanner initialisation sets with 2006
  kAccessoryStateSize = 8,
  kEndorserInquirySize = 96,
  kNvmRecordSize = 128,
  kMicrDataSize = 80,
  kConvolutionDataSize = 13,
  kImprinterEnableSize = 32,
  kTargetDeviceNameSize = 256,
};

// The current device and the objects of the driver's lifecycle (the current bus object pIo is
// declared with IoObject; it is one of the manager's items, like pScanner).
extern CScannerManager* pManager;  // the device list, or null before the first InitializeScanner
extern CPixtrel* pPixtrel;         // the image-library binding of the builds that use it
extern char szTargetDeviceName[kTargetDeviceNameSize];  // the name SelectDevice gave; empty: the first

// What the device initialisation reads.
extern uint8_t bAccessoriyState[kAccessoryStateSize];
extern uint8_t bImprinterStatus;
extern uint8_t bEndorserStatus;
extern uint8_t EndorserInquiryData[kEndorserInquirySize];
extern uint8_t NvmEndorser[kNvmRecordSize];
extern uint16_t wImprinterVersion;
// Ultrasonic sensors: their number and, when the scanner takes concern areas, one record pointer
// per sensor (each record allocated with array new, kept in wire order).
extern uint8_t bUltraSonicSensorCount;
extern uint8_t** ppUltraSonicConcernAreaParameterArray;

// What the engine sent in this job: the window and the gamma tables, and the parameter last sent.
extern bool blHadSendScanParameter;
extern bool blHadSendGammaTable;
extern tagScanParameter gFirmwareScanParameter;

// Settings of the device services that InitializeDriver clears.
extern uint8_t bMicrDataBuffer[kMicrDataSize];
extern uint8_t bD2ASICSend2DConvolutionData[kConvolutionDataSize];
extern uint8_t DriverParameterImprinter_Enable[kImprinterEnableSize];
// The imprinter blocks (array new) and their sizes, freed by TerminateDriver.
extern uint8_t* pDriverParameterImprinter_SendDigitFont;
extern uint32_t dwImprinterSendDigitFontSize;
extern uint8_t* pDriverParameterImprinter_SendDateTimeSymbolData;
extern uint32_t dwImprinterSendDateTimeSymbolSize;
extern uint8_t* pImprinterPrintOutDataBuffer;
extern uint32_t dwImprinterPrintOutDataSize;
extern uint8_t* pDriverParameterImprinter_PageSettingParameter;
extern uint16_t wDriverParameterImprinter_PageSettingparameter_Num;

// The synchronisation objects of InitializeDriver, valid while blDriverSyncCreated is set.
extern ZELK_CONDITION condBackgroundComplete;
extern ZELK_MUTEX mutexBackgroundVars;
extern ZELK_CRITICAL_SECTION csScanningStatus;
extern bool blDriverSyncCreated;

// Binds pIo and pScanner to the device named by szTargetDeviceName (the first device when it is
// empty); false with 129/2019 when no device matches.
bool FindScanner();
// Initialises the current device: INQUIRY, accessory state, NVM, endorser, ultrasonic sensors.
bool InternalInitializeScanner();
// READ 0x69 (qualifier 0x0A0D) of the 128-byte NVM record into `nvm`, turned to host order and
// logged; the caller holds the bus object. Exported, under the device guard.
ZELK_EXPORT int ReadNVMDataInternal(NVMDATA* nvm);
// Frees the ultrasonic concern-area records and their array; the count stays.
void FreeUltraSonicConcernAreas();
// Frees the imprinter blocks and clears their sizes and the imprinter switches.
void FreeImprinterSettings();
// Whether a read that the scanner aborted is the endorser's page abort: an endorser is attached
// and the current model lists feature 47. Installed as the bus objects' query.
bool EndorserPageAbortQuery();

// Whether an endorser is attached and its INQUIRY byte 42 has `bit` set (0x10: the endorser keeps
// a power-off time; 0x20: the power-off time is set on the endorser).
inline bool EndorserHasBit42(uint8_t bit) { return bEndorserStatus == 1 && (EndorserInquiryData[42] & bit); }

// Whether the current model lists `feature` (false with no current model).
bool CurrentModelFeature(uint32_t feature);

// Copies the bus object's status into the error status words.
void CopyBusStatus(const IoObject* io);
// Sets the error status words to a short and a long code.
void SetErrorStatus(uint32_t shortCode, uint32_t longCode);

// Runs the body of an exported function so that no exception leaves it: running out of memory
// gives `outOfMemoryShort` with 2006, anything else the system error 2023; both return 0.
template <typename Body>
int RunExport(const char* name, uint32_t outOfMemoryShort, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetErrorStatus(outOfMemoryShort, kLongOutOfMemory);
    DbgPrintf(1, "<= %s out of memory", name);
  } catch (...) {
    SetErrorStatusLong(kLongSystemError);
    DbgPrintf(1, "<= %s failed", name);
  }
  return 0;
}

// True when a device is current: a successful InitializeScanner or SelectDevice bound one.
bool HasCurrentDevice();

// The guard of every export that uses the current device: with none it returns 0 with the status
// 129/2019 ("not find scanner"); otherwise it runs the body as RunExport does.
// `outOfMemoryShort` is the short status that running out of memory reports.
template <typename Body>
int RunDeviceExport(const char* name, Body body, uint8_t outOfMemoryShort = kShortOutOfMemory) {
  return RunExport(name, outOfMemoryShort, [&]() -> int {
    if (!HasCurrentDevice()) {
      SetErrorStatusLong(kLongNoScanner);
      DbgPrintf(1, "<= %s ret=0 (no current device)", name);
      return 0;
    }
    return body();
  });
}

// The guard of a device export that also logs its entry line "=> name" and its exit line
// "<= exitName ret=%d" (the exit name is the function's own unless given).
template <typename Body>
int LoggedDeviceExport(const char* name, Body body, const char* exitName = nullptr,
                       uint8_t outOfMemoryShort = kShortOutOfMemory) {
  DbgPrintf(1, "=> %s", name);
  int ret = RunDeviceExport(name, body, outOfMemoryShort);
  DbgPrintf(1, "<= %s ret=%d", exitName ? exitName : name, ret);
  return ret;
}

// Runs `exchange` on the current bus object between IoLockStart and IoLockEnd; a failed lock or
// exchange copies the bus object's status into the error status words.
template <typename Exchange>
bool RunLocked(Exchange exchange) {
  if (!pIo->IoLockStart()) {
    CopyBusStatus(pIo);
    return false;
  }
  bool ok = exchange();
  if (!ok) CopyBusStatus(pIo);
  pIo->IoLockEnd();
  return ok;
}
