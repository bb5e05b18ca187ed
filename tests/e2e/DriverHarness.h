// A model-family driver loaded by file name as a host loads it, with its exports bound, for the
// end-to-end tests; the test process links the scanner simulator, which the driver then binds.
#pragma once

#include <cstdint>
#include <string>

#include "BuildProfile.h"
#include "CScannerManager.h"
#include "DeliverableHarness.h"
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
  int32_t LongStatus() const;
  // The short code, as GetScannerStatus reports it.
  uint8_t ShortStatus() const;
};

// Loads the file with dlopen and binds every export; a missing export fails the current test.
DriverApi LoadDriver(const std::string& path);
void UnloadDriver(DriverApi* api);

// The reference build, which binds the image library.
extern const char kDarul[];
