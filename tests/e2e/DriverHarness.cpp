// Loads a model-family driver by file name and binds its exports for the end-to-end tests.
#include "DriverHarness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "TestProfile.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

const char kDarul[] = "Darul-0.9.2015.707";

namespace {

template <typename Fn>
void Bind(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle, name));
  EXPECT_NE(nullptr, reinterpret_cast<void*>(*fn)) << "missing export " << name;
}

}  // namespace

#define ZELK_BIND(name) Bind(api.handle, #name, &api.name)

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

std::string DeliverablePath(const char* buildName) {
  return std::string(ZELK_LIB_DIR) + "/lib" + buildName + ".so";
}

std::string UsbDeviceName(const char* buildName, const char* serial) {
  const ZelkBuildProfile& p = ProfileOf(buildName);
  char name[128];
  snprintf(name, sizeof name, "usb:0x%04X:0x%04X", p.devices[0].vendorId, p.devices[0].productId);
  std::string s = name;
  if (serial && *serial) s += std::string(":") + serial;
  return s;
}

const ZelkBuildProfile& ProfileOf(const char* buildName) {
  const ZelkBuildProfile* p = FindBuildProfile(buildName);
  EXPECT_NE(nullptr, p) << buildName;
  return p ? *p : BuildProfile();
}

void ExpectNoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}
