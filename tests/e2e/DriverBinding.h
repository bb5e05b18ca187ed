// A model-family driver loaded by file name as a host loads it, with its exports bound; the
// process links the scanner simulator, which the driver then binds. No test framework is needed,
// so the end-to-end tests, the fuzz targets and the soak load a driver the same way.
#pragma once

#include <cstdint>
#include <string>

#include "BuildProfile.h"
#include "CScannerManager.h"
#include "LibraryBinding.h"
#include "ScanJobEngine.h"
#include "ZelkRecords.h"
#include "zelkapi_ability.h"
#include "zelkapi_scan.h"

struct DriverApi {
  void* handle = nullptr;
  int (*InitializeDriver)() = nullptr;
  int (*InitializeScanner)() = nullptr;
  int (*TerminateDriver)() = nullptr;
  int (*ResetScanner)() = nullptr;
  int (*GetDeviceList)(DeviceInformation**, uint32_t*, uint32_t) = nullptr;
  int (*DestroyDeviceList)(DeviceInformation*) = nullptr;
  int (*SelectDevice)(const char*) = nullptr;
  int (*GetOperatingDeviceName)(char*, uint32_t) = nullptr;
  int (*GetScannerAbility)(tagScannerAbility*) = nullptr;
  int (*GetLogicalScannerAbility)(tagScannerAbility*, uint32_t) = nullptr;
  int (*GetScannerAbilityEx)(SCANNERABILITYEX*) = nullptr;
  int (*GetLogicalScannerAbilityEx)(SCANNERABILITYEX*, uint32_t) = nullptr;
  int (*SetScanParameter)(tagScanParameter*) = nullptr;
  int (*SetGammaTable)(const uint8_t*, uint32_t, uint32_t) = nullptr;
  int (*SetGamma16BitTable)(const uint16_t*, uint32_t) = nullptr;
  int (*SetBatchScanParameter)(const BatchScanParameter*) = nullptr;
  int (*StartScanJob)() = nullptr;
  int (*StartScan)() = nullptr;
  int (*ReadScan)(void*, uint8_t*, uint32_t) = nullptr;
  int (*ReadScanEx)(ReadScanExRecord*) = nullptr;
  int (*ReadScanEx2)(IOStatus2*) = nullptr;
  int (*StopScan)() = nullptr;
  int (*EndScanJob)() = nullptr;
  void (*DoCancel)() = nullptr;
  int (*GetScannerStatus)(uint8_t*, uint8_t*, uint8_t*, uint8_t*) = nullptr;
  int (*GetScannerStatusEx)(uint8_t*, uint8_t*, uint8_t*, int32_t*) = nullptr;

  // The error or message long code, as GetScannerStatusEx reports it.
  int32_t LongStatus() const {
    int32_t code = -1;
    GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
    return code;
  }
  // The short code, as GetScannerStatus reports it.
  uint8_t ShortStatus() const {
    uint8_t code = 0xFF;
    GetScannerStatus(nullptr, nullptr, nullptr, &code);
    return code;
  }
};

// Loads the file with dlopen and binds every export. On a failure `error` names it (dlopen's
// reason, or the first missing export) and the handle stays open when the file loaded.
inline DriverApi OpenDriver(const std::string& path, std::string* error) {
  DriverApi api;
  api.handle = LoadLibraryFile(path, error);
  if (!api.handle) return api;
  auto bind = [&](const char* name, auto* fn) { BindLibraryExport(api.handle, name, fn, error); };
#define ZELK_BIND(name) bind(#name, &api.name)
  ZELK_BIND(InitializeDriver);
  ZELK_BIND(InitializeScanner);
  ZELK_BIND(TerminateDriver);
  ZELK_BIND(ResetScanner);
  ZELK_BIND(GetDeviceList);
  ZELK_BIND(DestroyDeviceList);
  ZELK_BIND(SelectDevice);
  ZELK_BIND(GetOperatingDeviceName);
  ZELK_BIND(GetScannerAbility);
  ZELK_BIND(GetLogicalScannerAbility);
  ZELK_BIND(GetScannerAbilityEx);
  ZELK_BIND(GetLogicalScannerAbilityEx);
  ZELK_BIND(SetScanParameter);
  ZELK_BIND(SetGammaTable);
  ZELK_BIND(SetGamma16BitTable);
  ZELK_BIND(SetBatchScanParameter);
  ZELK_BIND(StartScanJob);
  ZELK_BIND(StartScan);
  ZELK_BIND(ReadScan);
  ZELK_BIND(ReadScanEx);
  ZELK_BIND(ReadScanEx2);
  ZELK_BIND(StopScan);
  ZELK_BIND(EndScanJob);
  ZELK_BIND(DoCancel);
  ZELK_BIND(GetScannerStatus);
  ZELK_BIND(GetScannerStatusEx);
#undef ZELK_BIND
  return api;
}

inline void UnloadDriver(DriverApi* api) {
  if (api->handle) dlclose(api->handle);
  *api = DriverApi();
}
