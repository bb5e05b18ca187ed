// Loads a driver build with dlopen and binds the exports the host uses, for either road.
#include "DriverExports.h"

#include <dlfcn.h>

#include <cstdio>

namespace host {

namespace {

// Turns a driver file into callable function pointers. Each Load opens the file through the shared
// base class and then fills its own fields by symbol name. The library stays open until the object
// is destroyed, so the pointers must not outlive it. Once Load has returned true, Status can join
// the two status exports into one DriverStatus, which the helpers here turn into text.
struct StatusRow {
  int32_t longCode;
  const char* text;
};

// The driver's status table, made from the rows the driver's own table is made from; no export
// gives the text, so the host keeps it.
const StatusRow kStatusRows[] = {
#define ZELK_STATUS_ROW(shortCode, longCode, text) {longCode, text},
#include "ZelkStatusRows.inc"
#undef ZELK_STATUS_ROW
};

}  // namespace

// The jam range is tested before the table, so 3350 gives "Paper Jam" whatever the rows hold;
// otherwise the first row with the code wins.
const char* StatusDescription(int32_t longCode) {
  if (longCode >= 3301 && longCode <= 3399) return "Paper Jam";
  for (const StatusRow& row : kStatusRows)
    if (row.longCode == longCode) return row.text;
  return "Unknown";
}

std::string StatusWithText(const DriverStatus& s) {
  char pair[32];
  // The longest pair, "255/-2147483648", takes 15 characters and the terminator, well within the
  // buffer.
  snprintf(pair, sizeof pair, "%u/%d", s.shortCode, s.longCode);
  return std::string(pair) + " (" + StatusDescription(s.longCode) + ")";
}

bool IsNoScanner(const DriverStatus& s) { return s.shortCode == 129 && s.longCode == 2019; }

DriverLibrary::~DriverLibrary() {
  if (handle_) dlclose(handle_);
}

bool DriverLibrary::Open(const std::string& path) {
  // A name without a slash would be looked up on the library path instead of taken as a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves the driver's undefined functions here, so an unmet dependency fails the load
  // instead of a later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
  // afterwards.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  // dlerror may return null, and a std::string must not be built from that.
  const char* why = dlerror();
  error_ = why ? why : "dlopen failed";
  return false;
}

// Fn is deduced from the field, and the cast checks nothing: the signature declared in the header
// must match the driver's.
template <typename Fn>
bool DriverLibrary::Bind(const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle_, name));
  if (*fn) return true;
  error_ = std::string("the driver has no export ") + name;
  return false;
}

// Both words start at 0, so an export that writes nothing leaves 0; the exports' return values are
// not looked at.
DriverStatus DriverLibrary::StatusOf(ShortStatusExport shortStatus, LongStatusExport longStatus) {
  DriverStatus s;
  shortStatus(nullptr, nullptr, nullptr, &s.shortCode);
  longStatus(nullptr, nullptr, nullptr, &s.longCode);
  return s;
}

bool DriverExports::Load(const std::string& path) {
  // The && chain stops at the first failure, so error() names the first missing export and the
  // fields after it stay null.
  return Open(path) && Bind("InitializeDriver", &InitializeDriver) &&
         Bind("InitializeScanner", &InitializeScanner) && Bind("TerminateDriver", &TerminateDriver) &&
         Bind("GetDeviceList", &GetDeviceList) && Bind("DestroyDeviceList", &DestroyDeviceList) &&
         Bind("SelectDevice", &SelectDevice) && Bind("GetScannerAbilityEx", &GetScannerAbilityEx) &&
         Bind("SetScanParameter", &SetScanParameter) && Bind("StartScan", &StartScan) &&
         Bind("ReadScanEx2", &ReadScanEx2) && Bind("StopScan", &StopScan) &&
         Bind("EndScanJob", &EndScanJob) && Bind("GetScannerStatus", &GetScannerStatus) &&
         Bind("GetScannerStatusEx", &GetScannerStatusEx);
}

bool SingleDriverExports::Load(const std::string& path) {
  return Open(path) && Bind("InitializeDriver", &InitializeDriver) &&
         Bind("InitializeScanner", &InitializeScanner) && Bind("TerminateDriver", &TerminateDriver) &&
         Bind("GetScannerAbilityEx", &GetScannerAbilityEx) && Bind("SetScanParameter", &SetScanParameter) &&
         Bind("SetGammaTable", &SetGammaTable) && Bind("StartScan", &StartScan) &&
         Bind("ReadScan", &ReadScan) && Bind("StopScan", &StopScan) &&
         Bind("GetScannerStatus", &GetScannerStatus) && Bind("GetScannerStatusEx", &GetScannerStatusEx);
}

bool JobDriverExports::Load(const std::string& path) {
  return Open(path) && Bind("ZELKInitializeDriver", &InitializeDriver) &&
         Bind("ZELKTerminateDriver", &TerminateDriver) && Bind("ZELKGetDeviceList", &GetDeviceList) &&
         Bind("ZELKInitializeDevice", &InitializeDevice) && Bind("ZELKTerminateDevice", &TerminateDevice) &&
         Bind("ZELKStartJob", &StartJob) && Bind("ZELKSetParameter", &SetParameter) &&
         Bind("ZELKStartScan", &StartScan) && Bind("ZELKStopScan", &StopScan) &&
         Bind("ZELKStopJob", &StopJob) && Bind("ZELKSensorStatus", &SensorStatus) &&
         Bind("ZELKRequestImageInfo", &RequestImageInfo);
}

}  // namespace host
