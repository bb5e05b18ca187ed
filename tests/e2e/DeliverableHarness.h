// What the end-to-end tests of every kind of driver share: the path of a deliverable in the build
// tree, its build profile and device name, the binding of an export by name, and the leak check.
// Header only, free of any driver's headers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestProfile.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The path of a build's deliverable in the build tree.
inline std::string DeliverablePath(const char* buildName) {
  return std::string(ZELK_LIB_DIR) + "/lib" + buildName + ".so";
}

inline const ZelkBuildProfile& ProfileOf(const char* buildName) {
  const ZelkBuildProfile* p = FindBuildProfile(buildName);
  EXPECT_NE(nullptr, p) << buildName;
  return p ? *p : BuildProfile();
}

// The device name "usb:0x%04X:0x%04X[:serial]" of a build's first device row.
inline std::string UsbDeviceName(const char* buildName, const char* serial) {
  const ZelkBuildProfile& p = ProfileOf(buildName);
  char name[128];
  snprintf(name, sizeof name, "usb:0x%04X:0x%04X", p.devices[0].vendorId, p.devices[0].productId);
  std::string s = name;
  if (serial && *serial) s += std::string(":") + serial;
  return s;
}

// Binds the export `symbol` of a loaded library; a missing export fails the current test.
template <typename Pointer>
void BindExport(void* handle, const char* symbol, Pointer* out) {
  *out = reinterpret_cast<Pointer>(dlsym(handle, symbol));
  EXPECT_NE(nullptr, reinterpret_cast<const void*>(*out)) << "missing export " << symbol;
}

// In a sanitized build: no memory of the process is unreachable now.
inline void ExpectNoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}
