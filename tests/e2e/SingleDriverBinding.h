// The single-model driver loaded by file name as a host loads it, with its working exports bound;
// the process links the scanner simulator, which the driver then binds. No test framework is
// needed, so the end-to-end test and the fuzz target of its scanner's replies load it alike.
#pragma once

#include <cstdint>
#include <string>

#include "ClassicRecords.h"
#include "LibraryBinding.h"
#include "scanner.h"  // the driver's own tagScanParameter

struct SingleDriverApi {
  void* handle = nullptr;
  int (*InitializeDriver)() = nullptr;
  int (*InitializeScanner)() = nullptr;
  int (*TerminateDriver)() = nullptr;
  int (*GetScannerStatusEx)(uint8_t*, uint8_t*, uint8_t*, int32_t*) = nullptr;
  int (*GetLastStatusCode)(void*, int32_t*) = nullptr;
  int (*GetScannerAbility)(tagScannerAbility*) = nullptr;
  int (*GetScannerAbilityEx)(SCANNERABILITYEX*) = nullptr;
  int (*SetScanParameter)(const tagScanParameter*) = nullptr;
  int (*SetGammaTable)(const uint8_t*, uint32_t) = nullptr;
  int (*StartScan)() = nullptr;
  int (*ReadScan)(void*, uint8_t*, uint32_t) = nullptr;
  int (*StopScan)() = nullptr;
  void (*DoCancel)() = nullptr;
  int (*ReadNVMData)(NVMDATA*) = nullptr;

  // The code GetScannerStatusEx reports.
  int32_t LongStatus() const {
    int32_t code = -1;
    GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
    return code;
  }
};

// Loads the file with dlopen and binds the exports above. On a failure `error` names it (dlopen's
// reason, or the first missing export) and the handle stays open when the file loaded.
inline SingleDriverApi OpenSingleDriver(const std::string& path, std::string* error) {
  SingleDriverApi api;
  api.handle = LoadLibraryFile(path, error);
  if (!api.handle) return api;
  auto bind = [&](const char* name, auto* fn) { BindLibraryExport(api.handle, name, fn, error); };
#define ZELK_BIND(name) bind(#name, &api.name)
  ZELK_BIND(InitializeDriver);
  ZELK_BIND(InitializeScanner);
  ZELK_BIND(TerminateDriver);
  ZELK_BIND(GetScannerStatusEx);
  ZELK_BIND(GetLastStatusCode);
  ZELK_BIND(GetScannerAbility);
  ZELK_BIND(GetScannerAbilityEx);
  ZELK_BIND(SetScanParameter);
  ZELK_BIND(SetGammaTable);
  ZELK_BIND(StartScan);
  ZELK_BIND(ReadScan);
  ZELK_BIND(StopScan);
  ZELK_BIND(DoCancel);
  ZELK_BIND(ReadNVMData);
#undef ZELK_BIND
  return api;
}
