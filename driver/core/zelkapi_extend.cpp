// The scanner's own calibration and lamp, its power-saving and power-off times, its clock, the
// learning status and the scan-to-test data; and GetLastStatusCode with its two probes.
#include "zelkapi_extend.h"

#include <cstring>
#include <ctime>

#include "ZelkClock.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi.h"

namespace {

enum : uint8_t {
  kDataTypeCalibrationStart = 0x60,
  kDataTypeCalibrationState = 0x6D,
  kDataTypeLamp = 0xA0,
  kDataTypePowerSave = 0xA2,
  kDataTypeDateTime = 0xA8,  // also the scan-to-test command
  kDataTypePowerOff = 0xA9,  // also the scan-to-test data
  kDataTypeLearning = 0xAA,
  kDataTypeCalibrationFile = 0xAD,
  kLampOff = 0,
  kLampOn = 1,
  kLampDim = 5,
  kEndorserTakesTimeBit = 0x20,
};

enum : uint32_t {
  kFeatureDateTime = 59,
  kFeatureScanToTest = 60,
  kCalibrationFileReply = 64,
  kCalibrationFileByte = 25,
  kScanToTestSize = 36,
};

// Carries the same data type as the plain SEND in SendPowerOffBody, for scanners that take the
// time over the endorser channel.
const uint8_t kEndorserSendPowerOff[kCommandBlockSize] = {0x2A, 0, kDataTypePowerOff, 0, 0, 0, 0, 0, 2, 0};

int BadParameter() {
  SetErrorStatusLong(kLongBadParameter);
  return 0;
}

// Either pointer may be null. Both probes call this before IoLockEnd, so the status is copied out
// while a lock they took is still held.
void StoreBusStatus(uint32_t* shortStatus, uint32_t* longStatus) {
  if (shortStatus) *shortStatus = pIo->GetStatus();
  if (longStatus) *longStatus = pIo->dwLongStatus;
}

// One READ or SEND under the bus lock, the result as an export's.
int LockedRead(uint8_t* buffer, uint32_t size, uint8_t dataType, uint16_t qualifier) {
  // A null buffer is accepted only together with size 0; otherwise the call fails before the bus
  // lock is requested.
  if (!buffer && size) return BadParameter();
  return RunLocked([&] { return pIo->Read(buffer, size, dataType, qualifier, 0); }) ? 1 : 0;
}

int LockedSend(uint8_t* data, uint32_t size, uint8_t dataType) {
  if (!data && size) return BadParameter();
  return RunLocked([&] { return pIo->Send(data, size, dataType, 0); }) ? 1 : 0;
}

// The start command (with the lock, only then) and the state READ of the calibration probe.
int CalibrationProbeBody(uint8_t* state, uint8_t start, uint32_t* shortStatus, uint32_t* longStatus) {
  if (!state) return BadParameter();
  bool locked = false;
  bool ok = true;
  if (start) {
    // A failed lock clears both flags, which skips the SEND, the READ and the final IoLockEnd; a
    // SEND that fails later clears only ok, so the lock is still released.
    ok = locked = pIo->IoLockStart();
    uint8_t zero[4] = {};
    if (ok) ok = pIo->Send(zero, sizeof zero, kDataTypeCalibrationStart, 0);
  }
  if (ok) {
    uint8_t reply[4] = {};
    ok = pIo->Read(reply, sizeof reply, kDataTypeCalibrationState, kDefaultQualifier, 0);
    // The caller's byte is written only after a successful READ and keeps its old value on
    // failure.
    if (ok) *state = reply[0];
  }
  if (!ok) StoreBusStatus(shortStatus, longStatus);
  if (locked) pIo->IoLockEnd();
  return ok ? 1 : 0;
}

// Unlike the calibration probe, this one takes the lock on each call and reads straight into the
// caller's byte.
int LightProbeBody(uint8_t* state, uint32_t* shortStatus, uint32_t* longStatus) {
  if (!state) return BadParameter();
  const bool locked = pIo->IoLockStart();  // a failed IoLockStart releases the bus object itself
  const bool ok = locked && pIo->Read(state, 1, kDataTypeLamp, kDefaultQualifier, 0);
  if (!ok) StoreBusStatus(shortStatus, longStatus);
  if (locked) pIo->IoLockEnd();
  return ok ? 1 : 0;
}

// The probes as GetLastStatusCode runs them; without a current device they fail with 2019.
bool LightProbe(void*, uint8_t* state, uint32_t* failedLong) {
  // The long status is preset because the call can fail before StoreBusStatus runs, as it does for
  // a null state; the probe then still has a code to report.
  uint32_t shortStatus = 0, longStatus = HasCurrentDevice() ? kLongSystemError : kLongNoScanner;
  if (HasCurrentDevice() && Internal_GetLightStatus(state, &shortStatus, &longStatus)) return true;
  *failedLong = longStatus;
  return false;
}

bool CalibrationProbe(void*, bool sendRequest, bool* busy, uint32_t* failedLong) {
  uint32_t shortStatus = 0, longStatus = HasCurrentDevice() ? kLongSystemError : kLongNoScanner;
  uint8_t state = 0;
  // The device test comes first, so the export is not entered without a device and the preset long
  // status is what gets reported. On success any nonzero state byte counts as busy; on failure
  // *busy is left alone.
  if (HasCurrentDevice() &&
      Internal_DoCalibrationData(&state, sendRequest ? 1 : 0, &shortStatus, &longStatus)) {
    *busy = state != 0;
    return true;
  }
  *failedLong = longStatus;
  return false;
}

int SetLamp(const char* name, uint8_t value) {
  return LoggedDeviceExport(name, [&] {
    LockedSend(&value, 1, kDataTypeLamp);
    return 1;  // a failure shows only in the status words
  });
}

// The minutes travel as two big-endian bytes, so 300 (0x012C) is sent as 01 2C. The endorser bit
// picks one of two routes for the same bytes: a plain SEND when it is clear, the endorser command
// when it is set.
int SendPowerOffBody(uint16_t minutes) {
  uint8_t data[2];
  PutBE16(data, minutes);
  return RunLocked([&] {
    if (!EndorserHasBit42(kEndorserTakesTimeBit)) return pIo->Send(data, sizeof data, kDataTypePowerOff, 0);
    uint8_t command[kCommandBlockSize];
    memcpy(command, kEndorserSendPowerOff, sizeof command);
    return pIo->EndoserDoIo(command, data, 0, sizeof data);
  })
             ? 1
             : 0;
}

bool ScanToTestSkipped() {
  if (CurrentModelFeature(kFeatureScanToTest)) return false;
  DbgPrintf(1, "Current scanner can not receieve ScanToTest. Skip this command.");
  return true;
}

// The caller gives no size, so the buffer must hold at least 36 bytes.
int ScanToTestBody(uint8_t* buffer) {
  // A model without the feature gets success with the buffer untouched, so a return of 1 does not
  // prove that data arrived.
  if (ScanToTestSkipped()) return 1;
  // LockedRead also rejects a null buffer here, since the size is not 0; the conversion below
  // relies on that.
  if (!LockedRead(buffer, kScanToTestSize, kDataTypeDateTime, 0)) return 0;
  // Turns the first word to host order in place: bytes 00 00 00 24 become the integer 36. The
  // memcpy avoids any alignment demand on the caller's buffer.
  const uint32_t first = GetBE32(buffer);
  memcpy(buffer, &first, sizeof first);
  return 1;
}

}  // namespace

// struct tm counts years from 1900 and months from 0, hence the two offsets: tm_year 100 and
// tm_mon 0 give the year 2000, stored as 00 00 07 D0, and month 1.
void BuildDateTimeBlock(const struct tm& now, uint8_t block[kDateTimeBlockSize]) {
  PutBE32(block, static_cast<uint32_t>(now.tm_year + 1900));
  block[4] = static_cast<uint8_t>(now.tm_mon + 1);
  block[5] = static_cast<uint8_t>(now.tm_mday);
  block[6] = static_cast<uint8_t>(now.tm_hour);
  block[7] = static_cast<uint8_t>(now.tm_min);
  block[8] = static_cast<uint8_t>(now.tm_sec);
}

// The two status words are filled only when the lock or an exchange fails; after success they keep
// what the caller put there.
ZELK_EXPORT int Internal_DoCalibrationData(uint8_t* state, uint8_t start, uint32_t* shortStatus,
                                           uint32_t* longStatus) {
  return LoggedDeviceExport("Internal_DoCalibrationData",
                            [&] { return CalibrationProbeBody(state, start, shortStatus, longStatus); });
}

ZELK_EXPORT int Internal_GetLightStatus(uint8_t* state, uint32_t* shortStatus, uint32_t* longStatus) {
  return LoggedDeviceExport("Internal_GetLightStatus",
                            [&] { return LightProbeBody(state, shortStatus, longStatus); });
}

// Returns 1 whatever happens inside; the answer comes only through longCode, and the first
// parameter is not used.
ZELK_EXPORT int GetLastStatusCode(uint8_t*, int32_t* longCode) {
  DbgPrintf(1, "=> GetLastStatusCode ");
  RunExport("GetLastStatusCode", kShortOutOfMemory, [&] {
    static const ZelkStatusProbes kProbes = {LightProbe, CalibrationProbe, nullptr};
    int32_t unused = 0;
    // A null longCode is replaced by a local, so the probes can still run when the caller does not
    // want the code.
    LastStatusCodeWithProbes(kProbes, longCode ? longCode : &unused);
    return 1;
  });
  return 1;
}

ZELK_EXPORT int GetLightStatus(uint8_t* state) {
  return LoggedDeviceExport("GetLightStatus", [&] {
    if (!state) return BadParameter();
    // The result is dropped, in contrast to Internal_GetLightStatus, which returns 0 on failure
    // and hands the status words to its caller.
    LockedRead(state, 1, kDataTypeLamp, kDefaultQualifier);
    return 1;  // a failure shows only in the status words
  });
}

ZELK_EXPORT int LampOn() { return SetLamp("LampOn", kLampOn); }
ZELK_EXPORT int LampOff() { return SetLamp("LampOff", kLampOff); }
ZELK_EXPORT int LampDim() { return SetLamp("LampDim", kLampDim); }

// The scanners of this family have no transparency light to switch.
ZELK_EXPORT int FlatbedTransLightSwitch() {
  DbgPrintf(1, "=> FlatbedTransLightSwitch");
  DbgPrintf(1, "<= FlatbedTransLightSwitch ret=%d", 1);
  return 1;
}

// Starts a new calibration cycle: the next GetLastStatusCode on 3011 sends the start command.
ZELK_EXPORT int ResetCalibrationData(uint16_t* value) {
  if (value) *value = 1;
  gblCalibration_AlreadySendCmdToFW = false;
  // From here on DoCalibrationData fails until this flag is set again. Nothing is sent to the
  // scanner by the reset itself.
  gblCalibration_Success = false;
  return 1;
}

// Sends no command: it only turns the success flag into a result. The start command goes out
// through CalibrationProbe, so a host that gets 0 here has to keep calling GetLastStatusCode for
// the cycle to move on.
ZELK_EXPORT int DoCalibrationData() {
  DbgPrintf(1, "=> DoCalibrationData");
  int ret = 1;
  if (!gblCalibration_Success) {
    SetErrorStatus(kShortCalibrating, kLongCalibrating);
    ret = 0;
  }
  DbgPrintf(1, "<= DoCalibrationData ret=%d", ret);
  return ret;
}

ZELK_EXPORT int IsCalibrationDataFileExist(uint8_t* exists) {
  return LoggedDeviceExport("IsCalibrationDataFileExist", [&] {
    if (!exists) return BadParameter();
    uint8_t reply[kCalibrationFileReply] = {};
    // On failure *exists is not written, so the caller must look at the return value first.
    if (!LockedRead(reply, sizeof reply, kDataTypeCalibrationFile, kDefaultQualifier)) return 0;
    *exists = reply[kCalibrationFileByte];
    return 1;
  });
}

ZELK_EXPORT int SendLearningStatus(uint32_t size, uint8_t* data) {
  return LoggedDeviceExport("SendLearningStatus", [&] { return LockedSend(data, size, kDataTypeLearning); });
}

ZELK_EXPORT int ReadLearningStatus(uint32_t size, uint8_t* buffer) {
  return LoggedDeviceExport("ReadLearningStatus",
                            [&] { return LockedRead(buffer, size, kDataTypeLearning, 0); });
}

// The value goes out big-endian, so 15 is sent as 00 0F. No model feature is consulted, unlike in
// SendDateTime.
ZELK_EXPORT int SetPowerSaveTime(uint16_t time) {
  return LoggedDeviceExport("SetPowerSaveTime", [&] {
    uint8_t data[2];
    PutBE16(data, time);
    return LockedSend(data, sizeof data, kDataTypePowerSave);
  });
}

// The time must fit in 16 bits: the cast keeps the low half, so 65537 would be sent as 1.
ZELK_EXPORT int SetPowerSavingTime(uint32_t time) { return SetPowerSaveTime(static_cast<uint16_t>(time)); }

ZELK_EXPORT int SendPowerOffTime(uint16_t minutes) {
  return LoggedDeviceExport("SendPowerOffTime", [&] { return SendPowerOffBody(minutes); });
}

ZELK_EXPORT int SendDateTime() {
  return LoggedDeviceExport("SendDateTime", [&] {
    struct tm now;
    GetZelkLocalTime(&now);
    uint8_t block[kDateTimeBlockSize];
    BuildDateTimeBlock(now, block);
    // A model without the feature is treated as success, so a host can call this for any scanner
    // without handling an error.
    if (!CurrentModelFeature(kFeatureDateTime)) {
      DbgPrintf(1, "Current scanner can not receieve SendDateTime. Skip this command.");
      return 1;
    }
    return LockedSend(block, sizeof block, kDataTypeDateTime);
  });
}

ZELK_EXPORT int ScanToTestCommand(uint8_t* buffer) {
  return LoggedDeviceExport("ScanToTestCommand", [&] { return ScanToTestBody(buffer); });
}

// Unlike ScanToTestCommand, this takes the size from the caller and returns the bytes as read,
// with no word turned to host order.
ZELK_EXPORT int ReadScanToTestData(uint32_t size, uint8_t* buffer) {
  return LoggedDeviceExport("ReadScanToTestData", [&] {
    if (ScanToTestSkipped()) return 1;
    return LockedRead(buffer, size, kDataTypePowerOff, 0);
  });
}
