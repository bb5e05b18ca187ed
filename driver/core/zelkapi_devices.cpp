// The device list and selection exports: GetDeviceList, DestroyDeviceList, SelectDevice and
// GetOperatingDeviceName, and the binding of the current device by name.
#include <cstdio>
#include <cstring>
#include <new>

#include "CDeviceDescription.h"
#include "CScanner.h"
#include "CScannerManager.h"
#include "ZelkExport.h"
#include "zelkapi.h"

namespace {

// The device table's rows as host records: ids and bus kind, no names, serials or sources.
bool TableDeviceList(DeviceInformation** list, uint32_t* count) {
  const CDeviceDescription* table = GetDeviceConfigurationArray();
  uint32_t rows = 0;
  while (table[rows].dwBusType != kZelkBusNone) ++rows;
  DeviceInformation* out = new (std::nothrow) DeviceInformation[rows]();
  if (!out) return false;
  for (uint32_t i = 0; i < rows; ++i) {
    ZelkDrvDeviceInformation record;
    memset(&record, 0, sizeof record);
    memcpy(record.Address.bRaw, table[i].Address.bRaw, sizeof record.Address.bRaw);
    record.dwBusType = table[i].dwBusType;
    memcpy(out[i].bAddress, record.Address.bRaw, sizeof out[i].bAddress);
    out[i].dwBusType = record.dwBusType;
    CDeviceDescription::FillDeviceName(&record, out[i].szDeviceName);
  }
  *list = out;
  *count = rows;
  return true;
}

// The connected devices: those of the driver's list, or of a list made for this call only.
bool ConnectedDeviceList(DeviceInformation** list, uint32_t* count) {
  if (pManager) return pManager->GetDeviceInformationArray(list, count);
  CScannerManager* temporary = new (std::nothrow) CScannerManager();
  if (!temporary) return false;
  bool ok = temporary->GetDeviceInformationArray(list, count);
  delete temporary;
  return ok;
}

void StoreTargetName(const char* name) {
  snprintf(szTargetDeviceName, sizeof szTargetDeviceName, "%s", name);
}

}  // namespace

bool FindScanner() {
  pIo = nullptr;
  pScanner = nullptr;
  if (pManager) pManager->GetScannerData(&pIo, &pScanner, szTargetDeviceName);
  if (pIo && pScanner) return true;
  pIo = nullptr;
  pScanner = nullptr;
  SetErrorStatusLong(kLongNoScanner);
  return false;
}

// Mode 0: the connected devices; mode 1: the device table; any other mode: no list. The log is
// opened for the call when the driver's log is closed.
ZELK_EXPORT int GetDeviceList(DeviceInformation** list, uint32_t* count, uint32_t mode) {
  const bool ownLog = !blDebugInitialized;
  if (ownLog) InitializeDbg();
  DbgPrintf(1, "=> GetDeviceList ");
  int ret = RunExport("GetDeviceList", kShortOutOfMemory, [&]() -> int {
    if (!list || !count) {
      SetErrorStatusLong(kLongBadParameter);
      return 0;
    }
    *list = nullptr;
    *count = 0;
    bool ok = mode == 0 ? ConnectedDeviceList(list, count) : mode == 1 ? TableDeviceList(list, count) : true;
    if (!ok) {
      delete[] * list;
      *list = nullptr;
      *count = 0;
    }
    return 1;
  });
  DbgPrintf(1, "<= GetDeviceList ret=%d", ret);
  if (ownLog) TerminateDbg();
  return ret;
}

ZELK_EXPORT int DestroyDeviceList(DeviceInformation* list) {
  delete[] list;
  return 1;
}

ZELK_EXPORT int SelectDevice(const char* name) {
  if (!name) name = "";
  DbgPrintf(1, "=> SelectDevice  Name=%.255s", name);
  int ret = RunExport("SelectDevice", kShortInitOutOfMemory, [&]() -> int {
    if (!pManager) {  // InitializeScanner binds it
      StoreTargetName(name);
      return 1;
    }
    IoObject* io = nullptr;
    CScanner* scanner = nullptr;
    pManager->GetScannerData(&io, &scanner, name);
    if (!io || !scanner) {
      SetErrorStatusLong(kLongNoScanner);
      return 0;
    }
    if (io == pIo && scanner == pScanner) return 1;
    pIo = io;
    pScanner = scanner;
    StoreTargetName(name);
    return InternalInitializeScanner() ? 1 : 0;
  });
  DbgPrintf(1, "<= SelectDevice ret=%d", ret);
  return ret;
}

// A length of 0 writes nothing.
ZELK_EXPORT int GetOperatingDeviceName(char* buffer, uint32_t length) {
  return RunExport("GetOperatingDeviceName", kShortOutOfMemory, [&]() -> int {
    if (length == 0) return 1;
    if (!buffer) {
      SetErrorStatusLong(kLongBadParameter);
      return 0;
    }
    memset(buffer, 0, length);
    char name[kDeviceNameSize] = "";
    if (pManager) pManager->FillDeviceName(pIo, pScanner, name);
    const size_t copy = length < sizeof name ? length : sizeof name;
    memcpy(buffer, name, copy);
    buffer[length - 1] = '\0';
    DbgPrintf(1, "OperatingDeviceName ret=%s", buffer);
    return 1;
  });
}
