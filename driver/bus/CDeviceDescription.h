// One row of a driver's device table (model class, bus address, serial filter, factory), the
// match of a found device against it, and the building of a table from the build profile. Shared
// by the drivers, each of which keeps its own device record and naming.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/ZelkBusAddress.h"
#include "core/BuildProfile.h"

class CScanner;
// A device-table factory: creates the driver's model object.
typedef CScanner* (*ModelFactory)();
// Resolves a model class name to its factory (null: the build lacks the class).
typedef ModelFactory (*ModelFactoryResolver)(const char* className);

// Each driver's own device record, as its buses list a device.
struct ZelkDrvDeviceInformation;

enum : uint32_t {
  kDescriptionNameSize = 64,
  kDescriptionTextASize = 8,     // 7 characters and a terminating zero
  kDescriptionTextBSize = 120,   // 119 characters
  kDescriptionFilterSize = 128,  // 127 characters
  kDeviceNameSize = 256,         // device names: 255 characters
  kDeviceNameMaxFields = 16,     // fields of a device name that the parser looks at
  kDeviceAddressSize = 128,
};

// How a row's serial filter and a found device's serial number must agree when both are set.
enum class SerialFilterRule {
  kSerialWithinFilter,  // the serial number occurs within the filter (model-family driver)
  kSerialEqualsFilter,  // the two are equal, case counting (job driver)
};

// The parts of a device record that a row is matched against: the bus kind, the 128-byte
// address, the vendor text (a network row compares it) and the serial number. The texts are
// fields that need not hold a terminating zero; only their first `...Size` bytes count.
struct DeviceMatchKey {
  uint32_t busKind;
  const uint8_t* address;  // kDeviceAddressSize bytes
  const char* vendor;
  size_t vendorSize;
  const char* serial;
  size_t serialSize;
};

// The key of a record's fields.
template <size_t VendorSize, size_t SerialSize>
DeviceMatchKey MakeDeviceMatchKey(uint32_t busKind, const ZelkBusAddress& address,
                                  const char (&vendor)[VendorSize], const char (&serial)[SerialSize]) {
  return DeviceMatchKey{busKind, address.bRaw, vendor, VendorSize, serial, SerialSize};
}

#pragma pack(push, 1)

class CDeviceDescription {
 public:
  CDeviceDescription();
  // USB: the two ids.
  CDeviceDescription(uint32_t busKind, const char* className, ModelFactory factory, uint16_t vendorId,
                     uint16_t productId);
  // Dual USB: four ids.
  CDeviceDescription(uint32_t busKind, const char* className, ModelFactory factory, const uint16_t ids[4]);
  // SCSI, FireWire, TCP/IP and virtual: texts A and B, each cut to its field.
  CDeviceDescription(uint32_t busKind, const char* className, ModelFactory factory, const char* textA,
                     const char* textB);
  // Parses a device name ("usb:0x%04X:0x%04X[:serial]" and the other forms); an unknown bus word
  // gives kind 0.
  explicit CDeviceDescription(const char* deviceName);

  // Whether a found device matches: the serial filter by `rule`, then the address by the
  // device's bus kind.
  bool CheckMatch(const DeviceMatchKey& key, SerialFilterRule rule) const;
  // Whether the device that `other` describes (its kind and address, no serial) matches.
  bool CheckMatch(const CDeviceDescription& other) const;
  // A readable form such as "USB F5A0:0101", cut to `size`.
  void GetDescriptionString(char* out, size_t size) const;

  // Each driver defines these over its own device record: the model-family driver the first two in
  // driver/core/CDeviceDescription.cpp, the job driver the match and its own naming in
  // jobdriver/JobDeviceTable.cpp.
  bool CheckMatch(const ZelkDrvDeviceInformation* record) const;
  // Writes the record's device name ("usb:0x%04X:0x%04X" and the other forms, then ":" and the
  // serial number when it has one) into `name`, a field of kDeviceNameSize bytes.
  static void FillDeviceName(const ZelkDrvDeviceInformation* record, char* name);
  // The job driver's naming, written into the record's own name field: the plain form as above
  // (its network addresses low octet first), or the busy form, which appends ":" and the record's
  // second text in place of the serial number.
  static void FillDeviceName(uint8_t busyForm, ZelkDrvDeviceInformation* record);

  char szClassName[kDescriptionNameSize];  // "?" when none is given
  ZelkBusAddress Address;
  char szFilter[kDescriptionFilterSize];  // the serial filter
  uint32_t dwBusType;                     // a ZelkBusKind
  ModelFactory pfnCreate;                 // creates the row's model object; null for parsed names

 private:
  void Clear(uint32_t busKind, const char* className, ModelFactory factory);
  void ParseFields(char fields[][kDeviceNameSize]);
};

#pragma pack(pop)

static_assert(offsetof(CDeviceDescription, Address) == 64, "");
static_assert(sizeof(static_cast<ZelkBusAddress*>(nullptr)->Text.szTextA) == kDescriptionTextASize, "");
static_assert(offsetof(CDeviceDescription, szFilter) == 192, "");
static_assert(offsetof(CDeviceDescription, dwBusType) == 320, "");
static_assert(offsetof(CDeviceDescription, pfnCreate) == 324, "");
static_assert(sizeof(CDeviceDescription) == 324 + sizeof(ModelFactory), "");

// The bus-kind part of a device name into `name` (kDeviceNameSize bytes): "usb:0x%04X:0x%04X",
// "scsi:%s:%s", "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", "tcpip:%u.%u.%u.%u:%u:%s:%s" (with `vendor`
// and `model`; the four numbers from the address's low byte first when `lowOctetFirst`, else from
// its high byte) or "virtual::%s:%s". Its length, or -1 after writing "???" for any other kind.
int FormatDeviceNameHead(char* name, uint32_t busKind, const ZelkBusAddress& address, const char* vendor,
                         const char* model, bool lowOctetFirst);

// The serial rule of the model-family driver: with both a filter and a serial number set, the
// serial number must occur within the filter.
bool SerialPassesFilter(const char* filter, const char* serialNumber);

// A driver's device table as the running profile gives it: the profile's rows (at most
// `rowCount` - 1, each factory from `resolve`), then rows of kind 0. The table is rebuilt only
// when the running profile differs from `*builtFor` (only tests switch profiles).
const CDeviceDescription* RefreshDeviceConfigurationArray(CDeviceDescription* rows, uint32_t rowCount,
                                                          const ZelkBuildProfile** builtFor,
                                                          ModelFactoryResolver resolve);
// The first row of the table (up to the first row of kind 0) that the key matches, or null.
const CDeviceDescription* MatchDeviceTable(const CDeviceDescription* rows, const DeviceMatchKey& key,
                                           SerialFilterRule rule);

// Builds a driver's device table when its library is loaded, through the driver's getter.
struct DeviceTableAtLoad {
  explicit DeviceTableAtLoad(const CDeviceDescription* (*build)()) { build(); }
};
