// The CDunus model: its feature list, constructor values, derivation, stage list and factory.
#include "CDunus.h"

// Replaces the construction values, derivation and image lists of CBetixD2 with those of
// ContactSensorRules; kSensorDunus and Sensor must be the same in all three calls.
const Device_Features DunusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 61, 0};

CDunus::CDunus() : CDunus(DunusFeatures) {}

// CBetixD2 has already set its own values here, so the sensor rules have the last word.
CDunus::CDunus(const Device_Features* features) : CBetixD2(features) { InitializeVariables(); }

CScanner* CDunus::Create() { return new CDunus(); }

void CDunus::InitializeVariables() { ContactSensorRules::InitializeVariables(this, &Sensor, kSensorDunus); }

void CDunus::InitializeNewScanParameter() { ContactSensorRules::Derive(this, &Sensor, kSensorDunus); }

void CDunus::InitializeImageVariables() {
  ContactSensorRules::BuildImageLists(this, &Sensor, kSensorDunus, nullptr);
}
