// A driver deliverable loaded with dlopen, as a host loads it, binds the simulator's libusb.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "TestProfile.h"
#include "usbsim.h"

namespace {

TEST(UsbSimBinding, DlopenedDriverBindsTheSimulator) {
  usbsim_reset();  // the simulator is loaded by this process already
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    if (kAllBuildProfiles[i].kind != kZelkKind_family) continue;
    SCOPED_TRACE(kAllBuildProfiles[i].name);
    std::string path = std::string(ZELK_LIB_DIR) + "/" + kAllDeliverableFiles[i];
    void* driver = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, driver) << dlerror();
    void* symbol = dlsym(driver, "usb_init");
    ASSERT_NE(nullptr, symbol);
    Dl_info info{};
    ASSERT_NE(0, dladdr(symbol, &info));
    EXPECT_EQ(std::string(USBSIM_DIR) + "/libusb-0.1.so.4", info.dli_fname);
    EXPECT_EQ(reinterpret_cast<void*>(&usbsim_reset), dlsym(driver, "usbsim_reset"));
    dlclose(driver);
  }
}

}  // namespace
