// The CBonox model: its feature list, constructor values, operations and factory.
#include "CBonox.h"

#include "BetixD2Rules.h"
#include "SpecialGamma.h"

// Reuses the construction and duplex handling of CBetixD2, replacing the derivation rule and
// routing gamma tables through the special gamma row kGammaRowBonox.
const Device_Features BonoxFeatures[] = {9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 39, 50, 51, 53, 61, 0};

CBonox::CBonox() : CBonox(BonoxFeatures) {}

// The CBetixD2 constructor has already set bQualityMode to 0, so this assignment must follow it.
CBonox::CBonox(const Device_Features* features) : CBetixD2(features) { bQualityMode = 1; }

CScanner* CBonox::Create() { return new CBonox(); }

void CBonox::InitializeNewScanParameter() { BetixD2Rules::Derive(this, kInquiryLimitsRule); }

void CBonox::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowBonox, table, hostParameter);
}
