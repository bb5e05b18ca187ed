// One row of the device table or a parsed device name: the model class, the bus address and the
// serial filter; the match of a found device against it, and the names the host sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BuildProfile.h"
#include "ZelkRecords.h"

class CScanner;
// A device-table factory (as the model catalogue declares it): creates a model object.
typedef CScanner* (*ModelFactory)();

enum : uint32_t {
  kDescriptionNameSize = 64,
  kDescriptionTextASize = 8,     // 7 characters and a terminating zero
  kDescriptionTextBSize = 120,   // 119 characters
  kDescriptionFilterSize = 128,  // 127 characters
  kDeviceNameSize = 256,         // device names and szTargetDeviceName: 255 characters
  kDeviceNameMaxFields = 16,     // fields of a device name that the parser looks at
};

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
  // Parses a device name as FillDeviceName writes it; an unknown bus word gives kind 0.
  explicit CDeviceDescription(const char* deviceName);

  // Whether a found device matches: the serial filter, then the address by the record's bus kind.
  bool CheckMatch(const ZelkDrvDeviceInformation* record) const;
  // Whether the device that `other` describes (its kind and address, no serial) matches.
  bool CheckMatch(const CDeviceDescription& other) const;
  // A readable form such as "USB F5A0:0101", cut to `size`.
  void GetDescriptionString(char* out, size_t size) const;

  // Writes the record's device name ("usb:0x%04X:0x%04X" and the other forms, then ":" and the
  // serial number when it has one) into `name`, a field of kDeviceNameSize bytes.
  static void FillDeviceName(const ZelkDrvDeviceInformation* record, char* name);

  char szClassName[kDescriptionNameSize];  // "?" when none is given
  union {
    struct {
      uint16_t wVendorId;
      uint16_t wProductId;
    } Usb;
    uint16_t wDualUsbIds[4];
    struct {
      char szTextA[kDescriptionTextASize];
      char szTextB[kDescriptionTextBSize];
    } Text;
    uint8_t bRaw[128];
  } Address;
  char szFilter[kDescriptionFilterSize];  // a device matches only when its serial occurs within it
  uint32_t dwBusType;                     // a ZelkBusKind
  ModelFactory pfnCreate;                 // creates the row's model object; null for parsed names

 private:
  void Clear(uint32_t busKind, const char* className, ModelFactory factory);
  void ParseFields(char fields[][kDeviceNameSize]);
};

#pragma pack(pop)

static_assert(offsetof(CDeviceDescription, Address) == 64, "");
static_assert(offsetof(CDeviceDescription, szFilter) == 192, "");
static_assert(offsetof(CDeviceDescription, dwBusType) == 320, "");
static_assert(offsetof(CDeviceDescription, pfnCreate) == 324, "");
static_assert(sizeof(CDeviceDescription) == 324 + sizeof(ModelFactory), "");

// The device table of the running build: its rows, then a row of kind 0. Built from the build
// profile when the library is loaded (and again whenever the running profile changes, which only
// tests do); a row's factory is the model catalogue's for its class, null when the build lacks it.
enum : uint32_t { kDeviceConfigurationRows = 3 };
extern CDeviceDescription DeviceConfigurationArray[kDeviceConfigurationRows];
const CDeviceDescription* GetDeviceConfigurationArray();

// True when the record matches a row of the device table.
bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* record);
// The serial filter rule: with both a filter and a serial number set, the serial number must
// occur within the filter.
bool SerialPassesFilter(const char* filter, const char* serialNumber);
