// A model-family driver loaded by file name with dlopen, and the exports the host calls.
#pragma once

#include <cstdint>
#include <string>

#include "HostRecords.h"

namespace host {

struct DriverStatus {
  uint8_t shortCode = 0;
  int32_t longCode = 0;
};

// The driver's own text of a long status, from its status table: "Paper Jam" for the numbered
// jams 3301 to 3399, "Unknown" for a code the table lacks.
const char* StatusDescription(int32_t longCode);
// "S/L (text)", as the host prints a status.
std::string StatusWithText(const DriverStatus& status);
// The status of a scanner that is not there (or not the one asked for): 129/2019.
bool IsNoScanner(const DriverStatus& status);

class DriverExports {
 public:
  DriverExports() = default;
  ~DriverExports();
  DriverExports(const DriverExports&) = delete;
  DriverExports& operator=(const DriverExports&) = delete;

  // Opens the file and binds every export; false with the reason in error().
  bool Load(const std::string& path);
  const std::string& error() const { return error_; }
  // The driver's status words: the error pair when one is set, else the message pair.
  DriverStatus Status() const;

  int (*InitializeDriver)() = nullptr;
  int (*InitializeScanner)() = nullptr;
  int (*TerminateDriver)() = nullptr;
  int (*GetDeviceList)(DeviceInformation** list, uint32_t* count, uint32_t mode) = nullptr;
  int (*DestroyDeviceList)(DeviceInformation* list) = nullptr;
  int (*SelectDevice)(const char* name) = nullptr;
  int (*SetScanParameter)(ScanParameter* parameter) = nullptr;
  int (*StartScan)() = nullptr;
  int (*ReadScanEx2)(ReadRequest* request) = nullptr;
  int (*StopScan)() = nullptr;
  int (*EndScanJob)() = nullptr;
  int (*GetScannerStatus)(uint8_t*, uint8_t*, uint8_t*, uint8_t* shortCode) = nullptr;
  int (*GetScannerStatusEx)(uint8_t*, uint8_t*, uint8_t*, int32_t* longCode) = nullptr;

 private:
  template <typename Fn>
  bool Bind(const char* name, Fn* fn);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace host
