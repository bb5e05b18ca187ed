// The CVexur model: its feature list, constructor values, operations and factory.
#include "CVexur.h"

#include "BetixD2Rules.h"
#include "SpecialGamma.h"

// Applies the Betix D2 operations to a model built directly on CScanner: line boundary, duplex
// handling and derivation forward to BetixD2Rules. The construction values and the choice of gamma
// row are settled here.
const Device_Features VexurFeatures[] = {9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 50, 51, 53, 0};

CVexur::CVexur() : CVexur(VexurFeatures) {}

// The values go into inherited fields, so they can be set only once CScanner's constructor has
// run.
CVexur::CVexur(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CVexur::Create() { return new CVexur(); }

void CVexur::InitializeVariables() {
  dwTransferSize = 0x40000;
  bQualityMode = 0;
  blR2EOPStyle = 0;
  dwDuplexMode = 3;
}

uint32_t CVexur::GetLineBoundary() { return BetixD2Rules::LineBoundary(this); }

void CVexur::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  BetixD2Rules::DeMuxDuplexInformation(this, unitIsLines, size);
}

uint32_t CVexur::GetDuplexMode(tagScanParameter* parameter) {
  return BetixD2Rules::DuplexMode(this, parameter);
}

uint8_t CVexur::GetFlashRAMCCDType() { return 3; }

void CVexur::InitializeNewScanParameter() { BetixD2Rules::Derive(this, kBivuxRule); }

// The table index is left unnamed and ignored, so each table is adjusted with the same row.
void CVexur::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowKutin, table, hostParameter);
}
