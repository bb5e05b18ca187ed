// The job driver's process-wide state and the frame that every handle call runs in: the entry and
// exit lines, the handle lookup, the busy check, the failed step turned into the code, and running
// out of memory as -2006. Also the device operations the exports share.
#pragma once

#include <cstdint>
#include <new>

#include "core/dbg.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManager.h"
#include "jobdriver/IoObject.h"
#include "jobdriver/ZelkJobApi.h"
#include "jobdriver/zelkobj.h"

// The device manager while the driver is open, else null.
extern CScannerManager* pManager;

// The item's error status when it is nonzero (false into `isMessage`), else its message status
// (true into `isMessage`, which may be null). Returns true.
bool GetLastStatusCode(CScannerManagerScannerItem* item, bool* isMessage, int32_t* code);

// A failed step of an export: the code is then the item's status (GetLastStatusCode).
struct JobStepFailed {};
// A step that ends the export with a code of its own.
struct JobStepCode {
  int32_t code;
};
[[noreturn]] inline void FailStep() { throw JobStepFailed(); }
[[noreturn]] inline void FailWithCode(int32_t code) { throw JobStepCode{code}; }
// A failed command: the bus object's long status (the calling thread's) becomes the item's error
// status, and the step fails.
[[noreturn]] void FailCommand(CScannerManagerScannerItem* item);

// The device check around an export's command exchanges: IoLockStart when made (a false result is
// a failed command, after IoLockEnd), IoLockEnd when left.
class DeviceCheck {
 public:
  explicit DeviceCheck(CScannerManagerScannerItem* item);
  ~DeviceCheck();
  DeviceCheck(const DeviceCheck&) = delete;
  DeviceCheck& operator=(const DeviceCheck&) = delete;

 private:
  IoObject* io_;
};

// The manager's list lock, held while the object lives.
class ListLock {
 public:
  explicit ListLock(CScannerManager* manager) : manager_(manager) { manager_->LockListOperate(); }
  ~ListLock() { manager_->UnlockListOperate(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  CScannerManager* manager_;
};

// The two log lines of an export: the entry line takes the handle's value (when it has a %d), the
// exit line the code.
struct ExportLines {
  const char* entry;
  const char* exit;
};

// Runs the steps of an export and turns how they ended into its code: what `body` returns; for a
// failed step the item's status (-2023 without an item); JobStepCode's code; -2006 when memory ran
// out (logged with "memory allocation failed : %s"); -2023 for anything else. No exception leaves it.
template <typename Body>
int32_t CodeOfSteps(CScannerManagerScannerItem* item, Body body) {
  int32_t code = kJobOK;
  try {
    code = body();
  } catch (const JobStepFailed&) {
    if (item)
      GetLastStatusCode(item, nullptr, &code);
    else
      code = kJobSystemError;
  } catch (const JobStepCode& step) {
    code = step.code;
  } catch (const std::bad_alloc& e) {
    DbgPrintf(1, "memory allocation failed : %s", e.what());
    code = kJobOutOfMemory;
  } catch (...) {
    code = kJobSystemError;
  }
  return code;
}

// Runs `body(item)` for the device of `*handle` between the export's entry and exit lines and
// returns its code (CodeOfSteps): -2019 for a null handle pointer, an unknown handle or a closed
// driver, -2001 for a device listed busy.
template <typename Body>
int32_t RunHandleExport(const ExportLines& lines, uint32_t* handle, Body body) {
  DbgPrintf(1, lines.entry, handle ? static_cast<int>(*handle) : 0);
  int32_t code = kJobNoScanner;
  CScannerManagerScannerItem* item = pManager && handle ? pManager->GetTargetScannerItem(*handle) : nullptr;
  if (item && item->DeviceInformation.blDeviceBusy)
    code = kJobScannerBusy;
  else if (item)
    code = CodeOfSteps(item, [&] { return static_cast<int32_t>(body(item)); });
  DbgPrintf(1, lines.exit, code);
  return code;
}

// Device open: INQUIRY, the model's inquiry data, the NVM block when the device offers it, the
// record of what the last job sent, and a new gamma buffer of identity tables. False with the
// item's error status set (the bus object's, or -2006, or -2005 for an inquiry version other than 2).
bool InternalInitializeScanner(CScannerManagerScannerItem* item);
// Leaves the device open and its handle issued; returns true.
bool InternalTerminateScanner(CScannerManagerScannerItem* item);
// Builds the item's ability record (pDeviceAbility) from an INQUIRY reply; false without memory.
bool Inquiry2ToScannerDeviceAbility200(CScannerManagerScannerItem* item,
                                       const ZELK_InquiryData_UNION* inquiry);
// Frees an ability record and, for version 200, its five texts; null is ignored.
void DeleteDeviceAbilityDataBuffer(void* record);

// The lamp state (READ 0xA0, 1 byte) under the device check: 1, or 0 with the bus object's long
// status in `status`. Nothing in the driver calls it.
int32_t Internal_GetLightStatus(IoObject* io, uint8_t* state, int32_t* status);
// Under the device check: SEND 0x60 of 4 zero bytes when `send` is nonzero, then READ 0x6D of
// 4 bytes into `result`: 1, or 0 with the bus object's long status in `status`. Nothing in the
// driver calls it.
int32_t Internal_DoCalibrationData(IoObject* io, uint8_t* result, uint8_t send, uint32_t* status);

// 1 when the device of the item can scan with the host's stored parameter; else 0, with the
// reason logged as "Check Scan Parameter error = %s". Reads the parameter, the INQUIRY data and the
// model's features only.
int32_t CheckScanParameter(CScannerManagerScannerItem* item);
// The lamp state (READ 0xA0, 5 bytes): true when ready. A lamp that is off is switched on when
// the device can (INQUIRY byte 88 bit 5); off or not ready gives -2009 in the item's status, a
// failed READ the bus object's status. The caller holds the device check.
bool DoLightCheck(CScannerManagerScannerItem* item);

// Copies the host's record when its version is 200 (116 and 132 bytes); false, with "Not support
// version = %d" logged, for another version.
bool TransToUnionScanParameter(SCANPARAMETER_UNION* out, const void* in);
bool TransToUnionHWImageProcParm(HWIMAGEPROCPARAMETER_UNION* out, const void* in);
// The same for the host's image description (36 bytes).
bool TransToUnionSendImageInfo(SENDIMAGEINFORMATION_UNION* out, const void* in);
// Stores a gamma table of T bytes (the item's set size / 4) for `filter` (0 to 3) of `head` (1 or
// 2; 0 both, and with filter 0 filters 1 to 3): during a job only compared. 0, or -2005 for a
// head or filter out of range.
int32_t IntenalSetGamma(CScannerManagerScannerItem* item, const void* table, int size, int bits, int filter,
                        int head);
