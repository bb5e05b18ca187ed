// The single-model driver's exports: the reduced classic API (each returns 1 for success and 0 for
// failure, the reason in gErrCode), its three C++ entry points, and the internal device services
// behind them.
#pragma once

#include <cstdint>

#include "ClassicRecords.h"  // NVMDATA, NVMINITDATA, READBUTTONINDEX, BUTTONINFO
#include "DdsDataType.h"
#include "ZelkExport.h"
#include "debug.h"
#include "scanner.h"

// Runs an export's body between its entry and exit lines ("In   0 : <name> :" and
// "Out  <result> : <name> :"); no exception leaves it.
template <typename Body>
int RunExport(const char* name, Body body) {
  LogIn(name);
  int result = 0;
  try {
    result = body();
  } catch (...) {
    gErrCode = kErrOutOfMemory;
    result = 0;
  }
  LogOut(name, result);
  return result;
}

// A record pointer the host must pass: null gives 2005.
bool RecordGiven(const void* record);

// Lifecycle and status (main.cpp).
ZELK_EXPORT int InitializeDriver();
ZELK_EXPORT int InitializeScanner();
ZELK_EXPORT int TerminateDriver();
ZELK_EXPORT int GetScannerStatus(uint8_t* first, uint8_t* second, uint8_t* third, uint8_t* code);
ZELK_EXPORT int GetScannerStatusEx(uint8_t* first, uint8_t* second, uint8_t* third, int32_t* code);
ZELK_EXPORT int GetLastStatusCode(void* unused, int32_t* status);
ZELK_EXPORT int DestroyDeviceList(void* list);
// TerminateDriver, InitializeDriver and InitializeScanner, each only after the one before
// succeeded; the record is not read.
ZELK_EXPORT_CXX int ResetScanner(tagScanParameter* unused);

// Device services (apiprocess.cpp).
ZELK_EXPORT int SetGammaTable(const uint8_t* table, uint32_t channel);
ZELK_EXPORT int TuneScanLength(uint16_t direction, uint16_t line, uint8_t portion);
ZELK_EXPORT int SetPowerSaveTime(uint16_t value);
ZELK_EXPORT int SendPowerOffTime(uint16_t value);
ZELK_EXPORT int ReadNVMData(NVMDATA* record);
ZELK_EXPORT int WriteNVMData(const NVMDATA* record);
ZELK_EXPORT int CheckNVMData(const NVMINITDATA* record);
ZELK_EXPORT int SetNVRAMValue(const void* source, uint32_t length, uint16_t tag);
ZELK_EXPORT int TestNVM();
ZELK_EXPORT int InitializeNVM(const NVMINITDATA* record);
ZELK_EXPORT int GeneralOperation(uint8_t operation, uint16_t tag, DDS_DATA_TYPE type, uint16_t count,
                                 void* out);
ZELK_EXPORT_CXX int ReadPushButton(READBUTTONINDEX* index);
ZELK_EXPORT_CXX int InitialButton(BUTTONINFO* info);

// The NVM transfers: the READ converts the numbers to host order, the SENDs convert a copy to
// the wire. Only WriteNVMDataWithQualifier takes the busy check.
int ReadNVMDataInternal(NVMDATA* record);
int WriteNVMDataInternal(const NVMDATA* record);
int WriteNVMDataWithQualifier(const NVMDATA* record, uint16_t qualifier);
// The general operation's read (count elements of `type`, then the over-scan value of tags 1, 3,
// 5 and 7) and send (nothing to send on this scanner).
int GeneralRead(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, uint8_t* out);
int GeneralSend(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, uint8_t* data);
// The 512-byte table SetGammaTable sends: entry i at byte 2i + 1, every even byte 0.
void BuildGammaWire(const uint8_t* table, uint8_t* wire);
