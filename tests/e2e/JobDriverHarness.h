// The job driver loaded by file name as a host loads it, with its exports and exported tables
// bound, for the end-to-end tests; the test program links the scanner simulator, which the driver
// then binds; the scanners and the host parameter of the scan tests. Header only, beside
// DriverHarness.h's binding of the model-family drivers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DeliverableHarness.h"
#include "JobRecordBuilders.h"
#include "jobdriver/ZelkJobApi.h"
#include "jobdriver/zelkobj.h"
#include "usbsim.h"

// The two job-driver deliverables.
constexpr char kBulus[] = "Bulus-0.9.2015.707";
constexpr char kMetos[] = "Metos_x64-0.9.2015.707";

struct JobDriverApi {
  void* handle = nullptr;
  decltype(&::ZELKInitializeDriver) InitializeDriver = nullptr;
  decltype(&::ZELKTerminateDriver) TerminateDriver = nullptr;
  decltype(&::ZELKGetDeviceList) GetDeviceList = nullptr;
  decltype(&::ZELKInitializeDevice) InitializeDevice = nullptr;
  decltype(&::ZELKTerminateDevice) TerminateDevice = nullptr;
  decltype(&::ZELKResetDevice) ResetDevice = nullptr;
  decltype(&::ZELKGetDeviceAbility) GetDeviceAbility = nullptr;
  decltype(&::ZELKDeviceStatus) DeviceStatus = nullptr;
  decltype(&::ZELKStartJob) StartJob = nullptr;
  decltype(&::ZELKStartScan) StartScan = nullptr;
  decltype(&::ZELKStopScan) StopScan = nullptr;
  decltype(&::ZELKStopJob) StopJob = nullptr;
  decltype(&::ZELKReleasePaper) ReleasePaper = nullptr;
  decltype(&::ZELKSensorStatus) SensorStatus = nullptr;
  decltype(&::ZELKRequestImageInfo) RequestImageInfo = nullptr;
  decltype(&::ZELKSetParameter) SetParameter = nullptr;
  decltype(&::ZELKSetHWProcess) SetHWProcess = nullptr;
  decltype(&::ZELKSetGamma) SetGamma = nullptr;
  decltype(&::ZELKReadNVMData) ReadNVMData = nullptr;
  decltype(&::ZELKWriteNVMData) WriteNVMData = nullptr;
  decltype(&::ZELKInitializeNVM) InitializeNVM = nullptr;
  decltype(&::ZELKTestNVM) TestNVM = nullptr;
  const ZelkErrorRow* ErrorTable = nullptr;  // ZELKObj::ErrorTable
  const ZelkMultipleErrorRow* MultipleErrorTable = nullptr;
  const uint32_t* BulusFeatures = nullptr;

  // Opens the device named by `target` (null: the first); its handle, or 0 after a failure.
  uint32_t Open(const char* target = nullptr) const {
    uint32_t h = 0;
    return InitializeDevice(0, const_cast<char*>(target), &h) == 0 ? h : 0;
  }
};

// Loads the file with dlopen and binds every export; a missing export fails the current test.
inline JobDriverApi LoadJobDriver(const std::string& path) {
  JobDriverApi api;
  api.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, api.handle) << dlerror();
  if (!api.handle) return api;
  BindExport(api.handle, "ZELKInitializeDriver", &api.InitializeDriver);
  BindExport(api.handle, "ZELKTerminateDriver", &api.TerminateDriver);
  BindExport(api.handle, "ZELKGetDeviceList", &api.GetDeviceList);
  BindExport(api.handle, "ZELKInitializeDevice", &api.InitializeDevice);
  BindExport(api.handle, "ZELKTerminateDevice", &api.TerminateDevice);
  BindExport(api.handle, "ZELKResetDevice", &api.ResetDevice);
  BindExport(api.handle, "ZELKGetDeviceAbility", &api.GetDeviceAbility);
  BindExport(api.handle, "ZELKDeviceStatus", &api.DeviceStatus);
  BindExport(api.handle, "ZELKStartJob", &api.StartJob);
  BindExport(api.handle, "ZELKStartScan", &api.StartScan);
  BindExport(api.handle, "ZELKStopScan", &api.StopScan);
  BindExport(api.handle, "ZELKStopJob", &api.StopJob);
  BindExport(api.handle, "ZELKReleasePaper", &api.ReleasePaper);
  BindExport(api.handle, "ZELKSensorStatus", &api.SensorStatus);
  BindExport(api.handle, "ZELKRequestImageInfo", &api.RequestImageInfo);
  BindExport(api.handle, "ZELKSetParameter", &api.SetParameter);
  BindExport(api.handle, "ZELKSetHWProcess", &api.SetHWProcess);
  BindExport(api.handle, "ZELKSetGamma", &api.SetGamma);
  BindExport(api.handle, "ZELKReadNVMData", &api.ReadNVMData);
  BindExport(api.handle, "ZELKWriteNVMData", &api.WriteNVMData);
  BindExport(api.handle, "ZELKInitializeNVM", &api.InitializeNVM);
  BindExport(api.handle, "ZELKTestNVM", &api.TestNVM);
  BindExport(api.handle, "_ZN7ZELKObj10ErrorTableE", &api.ErrorTable);
  BindExport(api.handle, "MultipleErrorTable", &api.MultipleErrorTable);
  BindExport(api.handle, "BulusFeatures", &api.BulusFeatures);
  return api;
}

inline void UnloadJobDriver(JobDriverApi* api) {
  if (api->handle) dlclose(api->handle);
  *api = JobDriverApi();
}

// A version-200 host parameter: a fixed-page (CtrlMode bit 1) gray 8 feeder page of `pixels` by
// `lines` at `dpi`, one byte a pixel.
inline SCANPARAMETER_UNION FixedGrayFeederPage(uint16_t dpi, uint32_t pixels, uint32_t lines) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  p.ScanMode = 2;
  p.ScanMethod = 1;
  p.BitsPerPixel = 8;
  p.XRes = p.YRes = dpi;
  p.Width = pixels * 300 / dpi;  // 1/300 inch
  p.Length = lines * 300 / dpi;
  p.PixelNum = p.BytesPerLine = pixels;
  p.LineNum = lines;
  p.CtrlMode = 2;
  return p;
}

// A cdb12 scanner with the ids of a build's device row, the INQUIRY reply given with its serial
// number, and an NVM block when one is given.
inline int AddJobScannerOf(const char* buildName, const char* serial,
                           JobInquiryBuilder inquiry = JobInquiryBuilder(),
                           const std::vector<uint8_t>& nvm = {}) {
  const ZelkDeviceRow& row = ProfileOf(buildName).devices[0];
  const int h = usbsim_add(row.vendorId, row.productId, "cdb12");
  inquiry.texts("MAKER", "JOBSCANNER", "1.00", serial);
  usbsim_set_bytes(h, "inquiry", inquiry.data(), inquiry.size());
  if (!nvm.empty()) usbsim_set_bytes(h, "read.0x69", nvm.data(), static_cast<int>(nvm.size()));
  return h;
}

// A cdb12 scanner of a build's device row with a feeder of paper, resolutions 50 to 1200 dpi and
// every scan method, that needs no calibration run.
inline int AddJobFeederScannerOf(const char* buildName, const char* serial) {
  JobInquiryBuilder inquiry;
  inquiry.scanMethods(0xFF).maxResolution(1200).maxVertical(1200, 1200).minResolution(50);
  const int h = AddJobScannerOf(buildName, serial, inquiry);
  usbsim_set_value(h, "paper", 1);
  std::vector<uint8_t> calibration(36, 0);
  calibration[5] = 4, calibration[6] = 2, calibration[7] = 3, calibration[8] = 3;
  usbsim_set_bytes(h, "calibration.format", calibration.data(), 36);
  return h;
}
