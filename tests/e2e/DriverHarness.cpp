// Loads a model-family driver by file name and binds its exports for the end-to-end tests.
#include "DriverHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "TestProfile.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

const char kDarul[] = "Darul-0.9.2015.707";

DriverApi LoadDriver(const std::string& path) {
  std::string error;
  DriverApi api = OpenDriver(path, &error);
  EXPECT_TRUE(error.empty()) << path << ": " << error;
  return api;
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
