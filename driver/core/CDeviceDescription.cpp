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
  char a[sizeof r->Address.Text.szTextA + 1], b[sizeof r->Address.Text.szTextB + 1];
  char vendor[sizeof r->szVendor + 1], product[sizeof r->szProduct + 1], serial[sizeof r->szSerialNumber + 1];
  Terminated(a, r->Address.Text.szTextA);
  Terminated(b, r->Address.Text.szTextB);
  Terminated(vendor, r->szVendor);
  Terminated(product, r->szProduct);
  Terminated(serial, r->szSerialNumber);
  uint16_t ids[4];
  memcpy(ids, r->Address.wDualUsbIds, sizeof ids);
  const uint32_t ip = r->Address.TcpIp.dwAddress;
  int n = 0;
  switch (r->dwBusType) {
    case kZelkBusUsb:
      n = snprintf(name, kDeviceNameSize, "usb:0x%04X:0x%04X", r->Address.Usb.wVendorId,
                   r->Address.Usb.wProductId);
      break;
    case kZelkBusScsi:
    case kZelkBusFirewire:
      n = snprintf(name, kDeviceNameSize, "scsi:%s:%s", a, b);
      break;
    case kZelkBusDualUsb:
      n = snprintf(name, kDeviceNameSize, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", ids[0], ids[1], ids[2],
                   ids[3]);
      break;
    case kZelkBusTcpIp:
      n = snprintf(name, kDeviceNameSize, "tcpip:%u.%u.%u.%u:%u:%s:%s", ip >> 24, (ip >> 16) & 0xFF,
                   (ip >> 8) & 0xFF, ip & 0xFF, r->Address.TcpIp.wPort, vendor, product);
      break;
    case kZelkBusVirtual:
      n = snprintf(name, kDeviceNameSize, "virtual::%s:%s", a, b);
      break;
    default:
      snprintf(name, kDeviceNameSize, "???");
      return;
  }
  if (serial[0] && n >= 0 && static_cast<size_t>(n) < kDeviceNameSize)
    snprintf(name + n, kDeviceNameSize - n, ":%s", serial);
}
