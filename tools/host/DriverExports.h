// A driver build loaded by file name with dlopen, and the exports the host calls: those of a
// model-family driver, and those of the single-model driver's road.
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

// The status exports both kinds of driver have.
using ShortStatusExport = int (*)(uint8_t*, uint8_t*, uint8_t*, uint8_t* shortCode);
using LongStatusExport = int (*)(uint8_t*, uint8_t*, uint8_t*, int32_t* longCode);

// An opened driver file; the kinds of driver bind their exports from it.
class DriverLibrary {
 public:
  DriverLibrary() = default;
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;
  const std::string& error() const { return error_; }

 protected:
  // Opens the file (a name without a slash as one in the current folder); false with the reason.
  bool Open(const std::string& path);
  template <typename Fn>
  bool Bind(const char* name, Fn* fn);
  // The two status words through the driver's two status exports.
  static DriverStatus StatusOf(ShortStatusExport shortStatus, LongStatusExport longStatus);

 private:
  void* handle_ = nullptr;
  std::string error_;
};

class DriverExports : public DriverLibrary {
 public:
  // Opens the file and binds every export; false with the reason in error().
  bool Load(const std::string& path);
  // The driver's status words: the error pair when one is set, else the message pair.
  DriverStatus Status() const { return StatusOf(GetScannerStatus, GetScannerStatusEx); }

  int (*InitializeDriver)() = nullptr;
  int (*InitializeScanner)() = nullptr;
  int (*TerminateDriver)() = nullptr;
  int (*GetDeviceList)(DeviceInformation** list, uint32_t* count, uint32_t mode) = nullptr;
  int (*DestroyDeviceList)(DeviceInformation* list) = nullptr;
  int (*SelectDevice)(const char* name) = nullptr;
  int (*GetScannerAbilityEx)(ScannerAbilityEx* ability) = nullptr;
  int (*SetScanParameter)(ScanParameter* parameter) = nullptr;
  int (*StartScan)() = nullptr;
  int (*ReadScanEx2)(ReadRequest* request) = nullptr;
  int (*StopScan)() = nullptr;
  int (*EndScanJob)() = nullptr;
  ShortStatusExport GetScannerStatus = nullptr;
  LongStatusExport GetScannerStatusEx = nullptr;
};

// The single-model driver: one scanner, no device list; a page is what ReadScan delivers until it
// has no more data.
class SingleDriverExports : public DriverLibrary {
 public:
  bool Load(const std::string& path);
  // The status code: its low byte and the whole code.
  DriverStatus Status() const { return StatusOf(GetScannerStatus, GetScannerStatusEx); }

  int (*InitializeDriver)() = nullptr;
  int (*InitializeScanner)() = nullptr;
  int (*TerminateDriver)() = nullptr;
  int (*GetScannerAbilityEx)(ScannerAbilityEx* ability) = nullptr;
  int (*SetScanParameter)(SingleScanParameter* parameter) = nullptr;
  int (*SetGammaTable)(const uint8_t* table, uint32_t channel) = nullptr;
  int (*StartScan)() = nullptr;
  int (*ReadScan)(void* unused, uint8_t* buffer, uint32_t length) = nullptr;
  int (*StopScan)() = nullptr;
  ShortStatusExport GetScannerStatus = nullptr;
  LongStatusExport GetScannerStatusEx = nullptr;
};

// The multi-device job driver: devices by handle, a job per device, each page delivered to a
// callback on the driver's read thread. Every call answers 0 or a negative code.
class JobDriverExports : public DriverLibrary {
 public:
  bool Load(const std::string& path);

  int32_t (*InitializeDriver)(uint32_t controllerId) = nullptr;
  int32_t (*TerminateDriver)() = nullptr;
  int32_t (*GetDeviceList)(uint32_t context, JobDeviceList** list, uint32_t* count) = nullptr;
  int32_t (*InitializeDevice)(uint32_t context, char* name, uint32_t* handle) = nullptr;
  int32_t (*TerminateDevice)(uint32_t context, uint32_t* handle) = nullptr;
  int32_t (*StartJob)(uint32_t context, uint32_t* handle) = nullptr;
  int32_t (*SetParameter)(uint32_t context, uint32_t* handle, void* parameter) = nullptr;
  int32_t (*StartScan)(uint32_t context, uint32_t* handle, JobReadCallback callback,
                       uint32_t blockSize) = nullptr;
  int32_t (*StopScan)(uint32_t context, uint32_t* handle, int32_t control) = nullptr;
  int32_t (*StopJob)(uint32_t context, uint32_t* handle) = nullptr;
  int32_t (*SensorStatus)(uint32_t context, uint32_t* handle, int32_t* sensor, uint8_t* status) = nullptr;
  int32_t (*RequestImageInfo)(uint32_t context, uint32_t* handle, void** information) = nullptr;
};

}  // namespace host
