// The CZilir model: its feature list, special gamma and factory.
#include "CZilir.h"

#include "SpecialGamma.h"

// Reuses CVerun's sensor handling and rear list under another feature list, with its own gamma
// row.
const Device_Features ZilirFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 39, 49, 50, 61, 0};

CZilir::CZilir() : CVerun(ZilirFeatures) {}

CScanner* CZilir::Create() { return new CZilir(); }

// Clears the whole Sensor state, so offsets, widths and flags from an earlier derivation are lost.
void CZilir::InitializeVariables() { ContactSensorRules::InitializeVariables(this, &Sensor, kSensorVerun); }

void CZilir::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowZilir, table, hostParameter);
}
