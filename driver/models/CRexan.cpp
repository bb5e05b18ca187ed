// The CRexan model: its feature list, special gamma and factory.
#include "CRexan.h"

#include "SpecialGamma.h"

// Behaves as CRinix with its own feature list, and adjusts the outgoing gamma table by its own
// row.
const Device_Features RexanFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 0};

// Goes straight to CRinix's list constructor, which also initialises Sensor.
CRexan::CRexan() : CRinix(RexanFeatures) {}

CScanner* CRexan::Create() { return new CRexan(); }

void CRexan::InitializeVariables() { ContactSensorRules::InitializeVariables(this, &Sensor, kSensorRinix); }

void CRexan::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowRexan, table, hostParameter);
}
