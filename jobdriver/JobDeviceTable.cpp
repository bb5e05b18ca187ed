// The job driver's device table, the match of its device record, its device names and the
// factories of its model classes.
#include "jobdriver/JobDeviceTable.h"

#include <cstdio>
#include <cstring>

#include "jobdriver/CBulus.h"
#include "jobdriver/CDarul.h"

CDeviceDescription DeviceConfigurationArray[kJobDeviceConfigurationRows];

namespace {

const ZelkBuildProfile* gTableProfile = nullptr;

DeviceMatchKey KeyOf(const ZelkDrvDeviceInformation& r) {
  return MakeDeviceMatchKey(r.dwBusType, r.Address, r.VendorName, r.SerialNumber);
}

const DeviceTableAtLoad gDeviceTableAtLoad(GetDeviceConfigurationArray);

// A text field of the record, terminated within its field.
template <size_t N>
struct FieldText {
  explicit FieldText(const char (&field)[N]) {
    memcpy(text, field, N);
    text[N] = '\0';
  }
  char text[N + 1];
};

}  // namespace

const CDeviceDescription* GetDeviceConfigurationArray() {
  return RefreshDeviceConfigurationArray(DeviceConfigurationArray, kJobDeviceConfigurationRows,
                                         &gTableProfile, FindJobModelFactory);
}

const CDeviceDescription* FindDeviceTableRow(const ZelkDrvDeviceInformation* info) {
  return info ? MatchDeviceTable(GetDeviceConfigurationArray(), KeyOf(*info), SerialFilterRule::kSerialEqualsFilter)
              : nullptr;
}

bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* info) { return FindDeviceTableRow(info) != nullptr; }

bool CDeviceDescription::CheckMatch(const ZelkDrvDeviceInformation* info) const {
  return info && CheckMatch(KeyOf(*info), SerialFilterRule::kSerialEqualsFilter);
}

ModelFactory FindJobModelFactory(const char* className) {
  static const struct {
    const char* name;
    ModelFactory factory;
  } kModels[] = {
      {"CDarul", CDarul::Create},
      {"CBulus", CBulus::Create},
      {"CLimul", CLimul::Create},
      {"CVarar", CVarar::Create},
  };
  for (const auto& m : kModels)
    if (className && strcmp(className, m.name) == 0) return m.factory;
  return nullptr;
}

void CDeviceDescription::FillDeviceName(uint8_t busyForm, ZelkDrvDeviceInformation* r) {
  const FieldText<sizeof r->Address.Text.szTextA> a(r->Address.Text.szTextA);
  const FieldText<sizeof r->Address.Text.szTextB> b(r->Address.Text.szTextB);
  const FieldText<sizeof r->VendorName> vendor(r->VendorName);
  const FieldText<sizeof r->ModelName> model(r->ModelName);
  const FieldText<sizeof r->SerialNumber> serial(r->SerialNumber);
  const FieldText<sizeof r->SecondText> second(r->SecondText);
  char* name = r->DeviceName;
  const size_t size = sizeof r->DeviceName;
  uint16_t ids[4];
  memcpy(ids, r->Address.wDualUsbIds, sizeof ids);
  const uint32_t ip = r->Address.TcpIp.dwAddress;
  int n = 0;
  switch (r->dwBusType) {
    case kZelkBusUsb:
      n = snprintf(name, size, "usb:0x%04X:0x%04X", ids[0], ids[1]);
      break;
    case kZelkBusScsi:
    case kZelkBusFirewire:
      n = snprintf(name, size, "scsi:%s:%s", a.text, b.text);
      break;
    case kZelkBusDualUsb:
      n = snprintf(name, size, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", ids[0], ids[1], ids[2], ids[3]);
      break;
    case kZelkBusTcpIp:  // the first number in the low byte
      n = snprintf(name, size, "tcpip:%u.%u.%u.%u:%u:%s:%s", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF,
                   ip >> 24, r->Address.TcpIp.wPort, vendor.text, model.text);
      break;
    case kZelkBusVirtual:
      n = snprintf(name, size, "virtual::%s:%s", a.text, b.text);
      break;
    default:
      snprintf(name, size, "???");
      return;
  }
  if (n < 0 || static_cast<size_t>(n) >= size) return;
  if (busyForm)
    snprintf(name + n, size - n, ":%s", second.text);
  else if (serial.text[0])
    snprintf(name + n, size - n, ":%s", serial.text);
}
