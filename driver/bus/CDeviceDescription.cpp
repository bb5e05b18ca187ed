// Device-table rows: construction, parsing a device name, the match of a found device, the
// readable form, and the table built from the running build profile.
#include "bus/CDeviceDescription.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies at most size - 1 characters and always terminates.
void CopyCut(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// A text field that may fill its field without a terminating zero.
std::string FieldText(const char* field, size_t size) {
  // strnlen stops at the field's size, so a field filled to its last byte is not read past its
  // end. A null field gives an empty string, which the callers treat as "not set".
  return field ? std::string(field, strnlen(field, size)) : std::string();
}

// Used for bus words and address texts. Serial numbers do not go through here: SerialAgrees and
// SerialPassesFilter count case.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Base 0 lets the prefix choose the number system: "0x10" gives 16, "10" gives 10 and "010" gives
// 8. Empty or non-numeric text gives 0, and the cast keeps the low 16 bits, so "0x12345" becomes
// 0x2345.
uint16_t ParseId(const char* field) { return static_cast<uint16_t>(strtoul(field, nullptr, 0)); }

// Splits at every ':' into at most kDeviceNameMaxFields fields; the text beyond the last field the
// parser keeps is ignored, as is every character past the first 255 of the name.
void SplitName(const char* name, char fields[][kDeviceNameSize]) {
  // Cutting the name to this buffer first bounds every piece to 255 characters, so each one fits
  // its row of `fields` together with its terminating zero.
  char text[kDeviceNameSize];
  CopyCut(text, sizeof text, name);
  uint32_t count = 0;
  const char* start = text;
  while (count < kDeviceNameMaxFields) {
    const char* colon = strchr(start, ':');
    // An empty piece still takes up a field: "virtual::A:B" gives "virtual", "", "A", "B", so the
    // texts stand at indices 2 and 3.
    size_t length = colon ? static_cast<size_t>(colon - start) : strlen(start);
    memcpy(fields[count], start, length);
    fields[count][length] = '\0';
    ++count;
    // The last piece has no colon after it. Rows beyond it are not written, so the caller must
    // pass them in already zeroed.
    if (!colon) break;
    start = colon + 1;
  }
}

// Under either rule an empty side agrees: a row without a filter takes any serial number, and a
// device without a serial number is not turned away by a filter.
bool SerialAgrees(const std::string& filter, const std::string& serial, SerialFilterRule rule) {
  if (rule == SerialFilterRule::kSerialWithinFilter)
    return SerialPassesFilter(filter.c_str(), serial.c_str());
  return filter.empty() || serial.empty() || filter == serial;
}

}  // namespace

// All views of the address union are read up front, and the bus kind then picks the ones that
// reach the name. The result is snprintf's, which counts the full text even where the name was
// cut, so a long vendor or model can give a value of kDeviceNameSize or more.
int FormatDeviceNameHead(char* name, uint32_t busKind, const ZelkBusAddress& address, const char* vendor,
                         const char* model, bool lowOctetFirst) {
  const std::string a = FieldText(address.Text.szTextA, sizeof address.Text.szTextA);
  const std::string b = FieldText(address.Text.szTextB, sizeof address.Text.szTextB);
  uint16_t ids[4];
  memcpy(ids, address.wDualUsbIds, sizeof ids);
  const uint32_t ip = address.TcpIp.dwAddress;
  uint32_t octets[4];
  // For 0xC0A80001 the high-first order shifts by 24, 16, 8, 0 and gives 192, 168, 0, 1; the
  // low-first order gives 1, 0, 168, 192.
  for (int i = 0; i < 4; ++i) octets[i] = (ip >> (lowOctetFirst ? 8 * i : 24 - 8 * i)) & 0xFF;
  switch (busKind) {
    case kZelkBusUsb:
      return snprintf(name, kDeviceNameSize, "usb:0x%04X:0x%04X", ids[0], ids[1]);
    case kZelkBusScsi:
    // FireWire shares the "scsi" word, so such a name parses back as kind SCSI. CheckMatch accepts
    // either kind for the other, which keeps the round trip working.
    case kZelkBusFirewire:
      return snprintf(name, kDeviceNameSize, "scsi:%s:%s", a.c_str(), b.c_str());
    case kZelkBusDualUsb:
      return snprintf(name, kDeviceNameSize, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", ids[0], ids[1], ids[2],
                      ids[3]);
    case kZelkBusTcpIp:
      return snprintf(name, kDeviceNameSize, "tcpip:%u.%u.%u.%u:%u:%s:%s", octets[0], octets[1], octets[2],
                      octets[3], address.TcpIp.wPort, vendor, model);
    case kZelkBusVirtual:
      return snprintf(name, kDeviceNameSize, "virtual::%s:%s", a.c_str(), b.c_str());
    default:
      snprintf(name, kDeviceNameSize, "???");
      return -1;
  }
}

bool SerialPassesFilter(const char* filter, const char* serialNumber) {
  if (!filter || !*filter || !serialNumber || !*serialNumber) return true;
  // The serial number is searched for in the filter, not the reverse, so one filter can list
  // several devices: "A100,A200" passes "A200". A mere part such as "A2" passes too.
  return strstr(filter, serialNumber) != nullptr;
}

const CDeviceDescription* RefreshDeviceConfigurationArray(CDeviceDescription* rows, uint32_t rowCount,
                                                          const ZelkBuildProfile** builtFor,
                                                          ModelFactoryResolver resolve) {
  const ZelkBuildProfile& profile = BuildProfile();
  // The profiles are compared by address, not by content.
  if (*builtFor == &profile) return rows;
  // Resetting all rows first removes what a longer earlier table left behind and puts a kind-0 row
  // after the last one filled.
  for (uint32_t i = 0; i < rowCount; ++i) rows[i] = CDeviceDescription();
  // The last row is held back as the end mark that MatchDeviceTable stops at: 4 rows leave room
  // for 3 devices. The test for 0 keeps the subtraction from wrapping.
  const uint32_t limit = rowCount > 0 ? rowCount - 1 : 0;
  uint32_t out = 0;
  for (uint32_t i = 0; i < profile.deviceCount && out < limit; ++i) {
    const ZelkDeviceRow& row = profile.devices[i];
    ModelFactory factory = resolve ? resolve(row.modelClass) : nullptr;
    // Rows of other bus kinds are passed over without using up a place. A network row gets empty
    // texts, and CheckMatch reads an empty text A as any vendor.
    if (row.busKind == kZelkBusUsb)
      rows[out++] = CDeviceDescription(kZelkBusUsb, row.modelClass, factory, row.vendorId, row.productId);
    else if (row.busKind == kZelkBusTcpIp)
      rows[out++] = CDeviceDescription(kZelkBusTcpIp, row.modelClass, factory, "", "");
  }
  *builtFor = &profile;
  return rows;
}

const CDeviceDescription* MatchDeviceTable(const CDeviceDescription* rows, const DeviceMatchKey& key,
                                           SerialFilterRule rule) {
  // There is no row count here, so the table must end with a kind-0 row. Where several rows would
  // match, their order decides.
  for (const CDeviceDescription* row = rows; row->dwBusType != kZelkBusNone; ++row)
    if (row->CheckMatch(key, rule)) return row;
  return nullptr;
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
  // Fills the first eight bytes of the address, the same eight that CheckMatch compares for this
  // kind.
  memcpy(Address.wDualUsbIds, ids, sizeof Address.wDualUsbIds);
}

CDeviceDescription::CDeviceDescription(uint32_t busKind, const char* className, ModelFactory factory,
                                       const char* textA, const char* textB) {
  Clear(busKind, className, factory);
  // Longer texts are cut without notice: "ABCDEFGHIJ" is kept as "ABCDEFG" in text A.
  CopyCut(Address.Text.szTextA, sizeof Address.Text.szTextA, textA);
  CopyCut(Address.Text.szTextB, sizeof Address.Text.szTextB, textB);
}

CDeviceDescription::CDeviceDescription(const char* deviceName) {
  Clear(kZelkBusNone, nullptr, nullptr);
  // Zeroed because SplitName writes just the fields it finds, while ParseFields reads fixed
  // indices whether or not the name had them.
  char fields[kDeviceNameMaxFields][kDeviceNameSize] = {};
  SplitName(deviceName, fields);
  ParseFields(fields);
}

void CDeviceDescription::Clear(uint32_t busKind, const char* className, ModelFactory factory) {
  // Clears the whole row, address union included, so it must come before any field is set. It
  // relies on the class holding plain data without virtual functions.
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
    // Field 1 is the empty one between the two colons that FormatDeviceNameHead writes after
    // "virtual".
    CopyCut(textA, sizeA, f[2]);
    CopyCut(textB, sizeB, f[3]);
    filter = f[4];
  }
  // With an unknown bus word no branch has run, so the kind stays 0 from Clear and the filter is
  // empty.
  CopyCut(szFilter, sizeof szFilter, filter);
}

bool CDeviceDescription::CheckMatch(const DeviceMatchKey& key, SerialFilterRule rule) const {
  if (!SerialAgrees(FieldText(szFilter, sizeof szFilter), FieldText(key.serial, key.serialSize), rule))
    return false;
  // The address is copied into a zeroed buffer, so a null address compares as 128 zero bytes.
  uint8_t theirs[kDeviceAddressSize] = {};
  if (key.address) memcpy(theirs, key.address, sizeof theirs);
  const auto text = [](const uint8_t* address, size_t at, size_t size) {
    return FieldText(reinterpret_cast<const char*>(address) + at, size);
  };
  const std::string myA = text(Address.bRaw, 0, kDescriptionTextASize);
  const std::string myB = text(Address.bRaw, kDescriptionTextASize, kDescriptionTextBSize);
  const std::string theirA = text(theirs, 0, kDescriptionTextASize);
  const std::string theirB = text(theirs, kDescriptionTextASize, kDescriptionTextBSize);
  switch (key.busKind) {
    case kZelkBusUsb:
      // Four bytes are the vendor and product ids; the rest of the address plays no part.
      return dwBusType == kZelkBusUsb && memcmp(Address.bRaw, theirs, 4) == 0;
    case kZelkBusScsi:
    case kZelkBusFirewire:
      // One agreeing text is enough: a row "ABC", "X1" matches a device "abc", "X2".
      return (dwBusType == kZelkBusScsi || dwBusType == kZelkBusFirewire) &&
             (SameTextIgnoringCase(myA, theirA) || SameTextIgnoringCase(myB, theirB));
    case kZelkBusDualUsb:
      return dwBusType == kZelkBusDualUsb && memcmp(Address.bRaw, theirs, 8) == 0;
    case kZelkBusTcpIp:
      // The device's network address is not compared, just its vendor text, and a virtual row can
      // also answer for a network device.
      return (dwBusType == kZelkBusTcpIp || dwBusType == kZelkBusVirtual) &&
             (myA.empty() || SameTextIgnoringCase(myA, FieldText(key.vendor, key.vendorSize)));
    case kZelkBusVirtual:
      return dwBusType == kZelkBusVirtual && SameTextIgnoringCase(myA, theirA);
    default:
      return false;
  }
}

bool CDeviceDescription::CheckMatch(const CDeviceDescription& other) const {
  // The null vendor and serial read as empty texts. The serial filter therefore passes whatever it
  // holds, and a network device matches just those rows whose text A is empty.
  const DeviceMatchKey key{other.dwBusType, other.Address.bRaw, nullptr, 0, nullptr, 0};
  return CheckMatch(key, SerialFilterRule::kSerialWithinFilter);
}

void CDeviceDescription::GetDescriptionString(char* out, size_t size) const {
  if (!out || size == 0) return;
  const std::string a = FieldText(Address.Text.szTextA, sizeof Address.Text.szTextA);
  const std::string b = FieldText(Address.Text.szTextB, sizeof Address.Text.szTextB);
  uint16_t ids[4];
  // Both USB forms read the same bytes: plain USB shows the first two ids, dual USB all four.
  memcpy(ids, Address.wDualUsbIds, sizeof ids);
  switch (dwBusType) {
    case kZelkBusNone:
      snprintf(out, size, "None");
      break;
    case kZelkBusUsb:
      snprintf(out, size, "USB %04X:%04X", ids[0], ids[1]);
      break;
    case kZelkBusScsi:
      snprintf(out, size, "SCSI %s %s", a.c_str(), b.c_str());
      break;
    case kZelkBusFirewire:
      snprintf(out, size, "Firewire %s %s", a.c_str(), b.c_str());
      break;
    case kZelkBusDualUsb:
      snprintf(out, size, "Dual USB %04X:%04X+%04X:%04X", ids[0], ids[1], ids[2], ids[3]);
      break;
    case kZelkBusTcpIp:
      snprintf(out, size, "TCPIP %s %s", a.c_str(), b.c_str());
      break;
    case kZelkBusVirtual:
      snprintf(out, size, "Virtual %s", a.c_str());
      break;
    default:
      snprintf(out, size, "???");
      break;
  }
}
