// The CRinix model: its feature list, constructor values, derivation, stage list and factory.
#include "CRinix.h"

const Device_Features RinixFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 0};

CRinix::CRinix() : CRinix(RinixFeatures) {}

CRinix::CRinix(const Device_Features* features) : CBetixD2(features) { InitializeVariables(); }

CScanner* CRinix::Create() { return new CRinix(); }

void CRinix::InitializeVariables() { ContactSensorRules::InitializeVariables(this, &Sensor, kSensorRinix); }

void CRinix::InitializeNewScanParameter() { ContactSensorRules::Derive(this, &Sensor, kSensorRinix); }

void CRinix::InitializeImageVariables() {
  ContactSensorRules::BuildImageLists(this, &Sensor, kSensorRinix, nullptr);
}
