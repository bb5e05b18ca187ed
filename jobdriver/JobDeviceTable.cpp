// The job driver's device table and the match of its device record.
#include "jobdriver/JobDeviceTable.h"

CDeviceDescription DeviceConfigurationArray[kJobDeviceConfigurationRows];

namespace {

const ZelkBuildProfile* gTableProfile = nullptr;

DeviceMatchKey KeyOf(const ZelkDrvDeviceInformation& r) {
  return DeviceMatchKey{r.dwBusType,          r.Address.bRaw,   r.VendorName,
                        sizeof r.VendorName, r.SerialNumber, sizeof r.SerialNumber};
}

// Builds the table when the library is loaded.
struct DeviceTableAtLoad {
  DeviceTableAtLoad() { GetDeviceConfigurationArray(); }
} gDeviceTableAtLoad;

}  // namespace

const CDeviceDescription* GetDeviceConfigurationArray() {
  return RefreshDeviceConfigurationArray(DeviceConfigurationArray, kJobDeviceConfigurationRows,
                                         &gTableProfile, nullptr);
}

bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* info) {
  return info &&
         MatchDeviceTable(GetDeviceConfigurationArray(), KeyOf(*info), SerialFilterRule::kSerialEqualsFilter);
}

bool CDeviceDescription::CheckMatch(const ZelkDrvDeviceInformation* info) const {
  return info && CheckMatch(KeyOf(*info), SerialFilterRule::kSerialEqualsFilter);
}
