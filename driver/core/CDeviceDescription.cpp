// The device table and device names: rows built from the build profile, the match of a found
// device against a row or a parsed name, and the names written for the host.
#include "CDeviceDescription.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ModelCatalogue.h"

CDeviceDescription DeviceConfigurationArray[kDeviceConfigurationRows];

namespace {

// Copies at most size - 1 characters and always terminates.
void CopyCut(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// A text field of a record that may fill its field without a terminating zero.
template <size_t N>
void Terminated(char (&out)[N + 1], const char (&field)[N]) {
  memcpy(out, field, N);
  out[N] = '\0';
}

bool SameTextIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

uint16_t ParseId(const char* field) { return static_cast<uint16_t>(strtoul(field, nullptr, 0)); }

// Splits at every ':' into at most kDeviceNameMaxFields fields; the text beyond the last field the
// parser keeps is ignored, as is every character past the first 255 of the name.
void SplitName(const char* name, char fields[][kDeviceNameSize]) {
  char text[kDeviceNameSize];
  CopyCut(text, sizeof text, name);
  uint32_t count = 0;
  const char* start = text;
  while (count < kDeviceNameMaxFields) {
    const char* colon = strchr(start, ':');
    size_t length = colon ? static_cast<size_t>(colon - start) : strlen(start);
    memcpy(fields[count], start, length);
    fields[count][length] = '\0';
    ++count;
    if (!colon) break;
    start = colon + 1;
  }
}

const ZelkBuildProfile* gTableProfile = nullptr;

// Fills the table from the running profile's device rows.
void BuildDeviceConfigurationArray() {
  const ZelkBuildProfile& profile = BuildProfile();
  for (CDeviceDescription& row : DeviceConfigurationArray) row = CDeviceDescription();
  const uint32_t rows =
      profile.deviceCount < kDeviceConfigurationRows - 1 ? profile.deviceCount : kDeviceConfigurationRows - 1;
  uint32_t out = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    const ZelkDeviceRow& row = profile.devices[i];
    ModelFactory factory = FindModelFactory(row.modelClass);
    if (row.busKind == kZelkBusUsb)
      DeviceConfigurationArray[out++] =
          CDeviceDescription(kZelkBusUsb, row.modelClass, factory, row.vendorId, row.productId);
    else if (row.busKind == kZelkBusTcpIp)
      DeviceConfigurationArray[out++] = CDeviceDescription(kZelkBusTcpIp, row.modelClass, factory, "", "");
  }
  gTableProfile = &profile;
}

// Builds the table when the library is loaded.
struct DeviceTableAtLoad {
  DeviceTableAtLoad() { BuildDeviceConfigurationArray(); }
} gDeviceTableAtLoad;

}  // namespace

const CDeviceDescription* GetDeviceConfigurationArray() {
  if (gTableProfile != &BuildProfile()) BuildDeviceConfigurationArray();
  return DeviceConfigurationArray;
}

bool SerialPassesFilter(const char* filter, const char* serialNumber) {
  if (!filter || !*filter || !serialNumber || !*serialNumber) return true;
  return strstr(filter, serialNumber) != nullptr;
}

bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* record) {
  if (!record) return false;
  for (const CDeviceDescription* row = GetDeviceConfigurationArray(); row->dwBusType != kZelkBusNone; ++row)
    if (row->CheckMatch(record)) return true;
  return false;
}

CDeviceDescription::CDeviceDescription() { Clear(kZelkBusNone, nullptr, nullptr); }

CDeviceDescription::CDeviceDescription(uint32_t busKind, const char* className, ModelFactory factory,
                                       uint16_t vendorId, uint16_t productId) {
  Clear(busKind, className, factory);
  Address.Usb.wVendorId = vendorId;
  Address.Usb.wProductId = productId;
}

CDeviceDescription::CDeviceDescription(uint32_t busKind, const char* className, ModelFactory factory,
                                       const uint16_t ids[4]) {
  Clear(busKind, className, factory);
  memcpy(Address.wDualUsbIds, ids, sizeof Address.wDualUsbIds);
}

CDeviceDescription::CDeviceDescription(uint32_t busKind, const char* className, ModelFactory factory,
                                       const char* textA, const char* textB) {
  Clear(busKind, className, factory);
  CopyCut(Address.Text.szTextA, sizeof Address.Text.szTextA, textA);
  CopyCut(Address.Text.szTextB, sizeof Address.Text.szTextB, textB);
}

CDeviceDescription::CDeviceDescription(const char* deviceName) {
  Clear(kZelkBusNone, nullptr, nullptr);
  char fields[kDeviceNameMaxFields][kDeviceNameSize] = {};
  SplitName(deviceName, fields);
  ParseFields(fields);
}

void CDeviceDescription::Clear(uint32_t busKind, const char* className, ModelFactory factory) {
  memset(this, 0, sizeof *this);
  CopyCut(szClassName, sizeof szClassName, className && *className ? className : "?");
  dwBusType = busKind;
  pfnCreate = factory;
}

// The fields a name lacks are empty, so a missing field leaves its target empty.
void CDeviceDescription::ParseFields(char f[][kDeviceNameSize]) {
  char* textA = Address.Text.szTextA;
  char* textB = Address.Text.szTextB;
  const size_t sizeA = sizeof Address.Text.szTextA, sizeB = sizeof Address.Text.szTextB;
  const char* filter = "";
  if (SameTextIgnoringCase(f[0], "usb")) {
    dwBusType = kZelkBusUsb;
    Address.Usb.wVendorId = ParseId(f[1]);
    Address.Usb.wProductId = ParseId(f[2]);
    filter = f[3];
  } else if (SameTextIgnoringCase(f[0], "scsi")) {
    dwBusType = kZelkBusScsi;
    CopyCut(textA, sizeA, f[1]);
    CopyCut(textB, sizeB, f[2]);
    filter = f[3];
  } else if (SameTextIgnoringCase(f[0], "tcpip")) {  // address and port are skipped
    dwBusType = kZelkBusTcpIp;
    CopyCut(textA, sizeA, f[3]);
    CopyCut(textB, sizeB, f[4]);
    filter = f[5];
  } else if (SameTextIgnoringCase(f[0], "dualusb")) {
    dwBusType = kZelkBusDualUsb;
    for (int i = 0; i < 4; ++i) Address.wDualUsbIds[i] = ParseId(f[1 + i]);
    filter = f[5];
  } else if (SameTextIgnoringCase(f[0], "virtual")) {
    dwBusType = kZelkBusVirtual;
    CopyCut(textA, sizeA, f[2]);
    CopyCut(textB, sizeB, f[3]);
    filter = f[4];
  }
  CopyCut(szFilter, sizeof szFilter, filter);
}

bool CDeviceDescription::CheckMatch(const ZelkDrvDeviceInformation* r) const {
  if (!r) return false;
  char filter[sizeof szFilter + 1], serial[sizeof r->szSerialNumber + 1];
  Terminated(filter, szFilter);
  Terminated(serial, r->szSerialNumber);
  if (!SerialPassesFilter(filter, serial)) return false;
  char myA[sizeof Address.Text.szTextA + 1], myB[sizeof Address.Text.szTextB + 1];
  char theirA[sizeof r->Address.Text.szTextA + 1], theirB[sizeof r->Address.Text.szTextB + 1];
  char vendor[sizeof r->szVendor + 1];
  Terminated(myA, Address.Text.szTextA);
  Terminated(myB, Address.Text.szTextB);
  Terminated(theirA, r->Address.Text.szTextA);
  Terminated(theirB, r->Address.Text.szTextB);
  Terminated(vendor, r->szVendor);
  switch (r->dwBusType) {
    case kZelkBusUsb:
      return dwBusType == kZelkBusUsb && Address.Usb.wVendorId == r->Address.Usb.wVendorId &&
             Address.Usb.wProductId == r->Address.Usb.wProductId;
    case kZelkBusScsi:
    case kZelkBusFirewire:
      return (dwBusType == kZelkBusScsi || dwBusType == kZelkBusFirewire) &&
             (SameTextIgnoringCase(myA, theirA) || SameTextIgnoringCase(myB, theirB));
    case kZelkBusDualUsb:
      return dwBusType == kZelkBusDualUsb &&
             memcmp(Address.wDualUsbIds, r->Address.wDualUsbIds, sizeof Address.wDualUsbIds) == 0;
    case kZelkBusTcpIp:
      return (dwBusType == kZelkBusTcpIp || dwBusType == kZelkBusVirtual) &&
             (myA[0] == '\0' || SameTextIgnoringCase(myA, vendor));
    case kZelkBusVirtual:
      return dwBusType == kZelkBusVirtual && SameTextIgnoringCase(myA, theirA);
    default:
      return false;
  }
}

bool CDeviceDescription::CheckMatch(const CDeviceDescription& other) const {
  ZelkDrvDeviceInformation record;
  memset(&record, 0, sizeof record);
  record.dwBusType = other.dwBusType;
  memcpy(record.Address.bRaw, other.Address.bRaw, sizeof record.Address.bRaw);
  return CheckMatch(&record);
}

void CDeviceDescription::GetDescriptionString(char* out, size_t size) const {
  if (!out || size == 0) return;
  char a[sizeof Address.Text.szTextA + 1], b[sizeof Address.Text.szTextB + 1];
  Terminated(a, Address.Text.szTextA);
  Terminated(b, Address.Text.szTextB);
  uint16_t ids[4];
  memcpy(ids, Address.wDualUsbIds, sizeof ids);
  switch (dwBusType) {
    case kZelkBusNone:
      snprintf(out, size, "None");
      break;
    case kZelkBusUsb:
      snprintf(out, size, "USB %04X:%04X", Address.Usb.wVendorId, Address.Usb.wProductId);
      break;
    case kZelkBusScsi:
      snprintf(out, size, "SCSI %s %s", a, b);
      break;
    case kZelkBusFirewire:
      snprintf(out, size, "Firewire %s %s", a, b);
      break;
    case kZelkBusDualUsb:
      snprintf(out, size, "Dual USB %04X:%04X+%04X:%04X", ids[0], ids[1], ids[2], ids[3]);
      break;
    case kZelkBusTcpIp:
      snprintf(out, size, "TCPIP %s %s", a, b);
      break;
    case kZelkBusVirtual:
      snprintf(out, size, "Virtual %s", a);
      break;
    default:
      snprintf(out, size, "???");
      break;
  }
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
