// Loads a model-family driver by file name and binds its exports for the end-to-end tests.
#include "DriverHarness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

const char kDarul[] = "Darul-0.9.2015.707";

#define ZELK_BIND(name) BindExport(api.handle, #name, &api.name)

DriverApi LoadDriver(const std::string& path) {
  DriverApi api;
  api.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, api.handle) << dlerror();
  if (!api.handle) return api;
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
  return api;
}

#undef ZELK_BIND

void UnloadDriver(DriverApi* api) {
  if (api->handle) dlclose(api->handle);
  *api = DriverApi();
}

int32_t DriverApi::LongStatus() const {
  int32_t code = -1;
  GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
  return code;
}

uint8_t DriverApi::ShortStatus() const {
  uint8_t code = 0xFF;
  GetScannerStatus(nullptr, nullptr, nullptr, &code);
  return code;
}
