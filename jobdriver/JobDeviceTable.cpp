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

// Stands after the table and gTableProfile because objects of one source file are constructed in
// the order of their definitions. Placed before them, it could fill a table whose own construction
// was still to come.
const DeviceTableAtLoad gDeviceTableAtLoad(GetDeviceConfigurationArray);

// A text field of the record, terminated within its field.
template <size_t N>
struct FieldText {
  // Copies the whole field and adds a terminator behind it, because a field filled to its last
  // byte has none of its own. An 8-byte field holding 8 characters becomes a 9-byte string; a
  // shorter text still ends at its own terminator.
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

// A null record gives null without touching the table. Otherwise the table is fetched through
// GetDeviceConfigurationArray, so the match runs against refreshed rows and not against the bare
// array.
const CDeviceDescription* FindDeviceTableRow(const ZelkDrvDeviceInformation* info) {
  return info ? MatchDeviceTable(GetDeviceConfigurationArray(), KeyOf(*info),
                                 SerialFilterRule::kSerialEqualsFilter)
              : nullptr;
}

bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* info) {
  return FindDeviceTableRow(info) != nullptr;
}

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
  // The comparison is exact and case counts: "CDarul" finds its factory, while "cdarul" or a null
  // name falls through to the null return.
  for (const auto& m : kModels)
    if (className && strcmp(className, m.name) == 0) return m.factory;
  return nullptr;
}

// The network form names the address's low byte first.
void CDeviceDescription::FillDeviceName(uint8_t busyForm, ZelkDrvDeviceInformation* r) {
  const FieldText<sizeof r->VendorName> vendor(r->VendorName);
  const FieldText<sizeof r->ModelName> model(r->ModelName);
  const FieldText<sizeof r->SerialNumber> serial(r->SerialNumber);
  const FieldText<sizeof r->SecondText> second(r->SecondText);
  const size_t size = sizeof r->DeviceName;
  const int n = FormatDeviceNameHead(r->DeviceName, r->dwBusType, r->Address, vendor.text, model.text, true);
  // Stops when the head failed or already fills the field. Without this test the unsigned size - n
  // below would wrap: a head of 40 characters in a 32-byte field would give snprintf a huge limit
  // instead of -8.
  if (n < 0 || static_cast<size_t>(n) >= size) return;
  // The busy form adds its colon even when the second text is empty, whereas an empty serial
  // number adds nothing. snprintf cuts either suffix to the room left and terminates it.
  if (busyForm)
    snprintf(r->DeviceName + n, size - n, ":%s", second.text);
  else if (serial.text[0])
    snprintf(r->DeviceName + n, size - n, ":%s", serial.text);
}
