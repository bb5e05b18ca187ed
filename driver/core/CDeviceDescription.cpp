// The model-family driver's device table and names: rows built from the build profile, the match
// of its device record against a row (the serial within the row's filter), and the names written
// for the host.
#include "CDeviceDescription.h"

#include <cstdio>
#include <cstring>

#include "ModelCatalogue.h"

CDeviceDescription DeviceConfigurationArray[kDeviceConfigurationRows];

namespace {

// A text field of a record that may fill its field without a terminating zero.
template <size_t N>
void Terminated(char (&out)[N + 1], const char (&field)[N]) {
  memcpy(out, field, N);
  out[N] = '\0';
}

const ZelkBuildProfile* gTableProfile = nullptr;

DeviceMatchKey KeyOf(const ZelkDrvDeviceInformation& r) {
  return MakeDeviceMatchKey(r.dwBusType, r.Address, r.szVendor, r.szSerialNumber);
}

const DeviceTableAtLoad gDeviceTableAtLoad(GetDeviceConfigurationArray);

}  // namespace

const CDeviceDescription* GetDeviceConfigurationArray() {
  return RefreshDeviceConfigurationArray(DeviceConfigurationArray, kDeviceConfigurationRows, &gTableProfile,
                                         FindModelFactory);
}

bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* record) {
  return record && MatchDeviceTable(GetDeviceConfigurationArray(), KeyOf(*record),
                                    SerialFilterRule::kSerialWithinFilter);
}

bool CDeviceDescription::CheckMatch(const ZelkDrvDeviceInformation* r) const {
  return r && CheckMatch(KeyOf(*r), SerialFilterRule::kSerialWithinFilter);
}

void CDeviceDescription::FillDeviceName(const ZelkDrvDeviceInformation* r, char* name) {
  char vendor[sizeof r->szVendor + 1], product[sizeof r->szProduct + 1], serial[sizeof r->szSerialNumber + 1];
  Terminated(vendor, r->szVendor);
  Terminated(product, r->szProduct);
  Terminated(serial, r->szSerialNumber);
  const int n = FormatDeviceNameHead(name, r->dwBusType, r->Address, vendor, product, false);
  if (serial[0] && n >= 0 && static_cast<size_t>(n) < kDeviceNameSize)
    snprintf(name + n, kDeviceNameSize - n, ":%s", serial);
}
