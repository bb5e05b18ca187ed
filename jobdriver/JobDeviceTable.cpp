// The job driver's device table and the match of its device record.
#include "jobdriver/JobDeviceTable.h"

CDeviceDescription DeviceConfigurationArray[kJobDeviceConfigurationRows];

namespace {

const ZelkBuildProfile* gTableProfile = nullptr;

DeviceMatchKey KeyOf(const ZelkDrvDeviceInformation& r) {
  return MakeDeviceMatchKey(r.dwBusType, r.Address, r.VendorName, r.SerialNumber);
}

const DeviceTableAtLoad gDeviceTableAtLoad(GetDeviceConfigurationArray);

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
