// The CBetixD2 model: its feature list, constructor values, operations and factory.
#include "CBetixD2.h"

#include "BetixD2Rules.h"

// Fixes the transfer, quality and duplex values at construction, then hands line boundary,
// demultiplexing, duplex mode and derivation to the shared BetixD2Rules, which receive this
// object; kBetixD2Rule selects the derivation.
const Device_Features BetixD2Features[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 0};

CBetixD2::CBetixD2() : CBetixD2(BetixD2Features) {}

CBetixD2::CBetixD2(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CBetixD2::Create() { return new CBetixD2(); }

// Runs from the constructor, so a derived constructor's body comes later and its values win, as
// with bQualityMode = 1 in CBonox.
void CBetixD2::InitializeVariables() {
  dwTransferSize = 0x40000;
  bQualityMode = 0;
  blR2EOPStyle = 0;
  dwDuplexMode = 3;
}

uint32_t CBetixD2::GetLineBoundary() { return BetixD2Rules::LineBoundary(this); }

void CBetixD2::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  BetixD2Rules::DeMuxDuplexInformation(this, unitIsLines, size);
}

uint32_t CBetixD2::GetDuplexMode(tagScanParameter* parameter) {
  return BetixD2Rules::DuplexMode(this, parameter);
}

uint8_t CBetixD2::GetFlashRAMCCDType() { return 3; }

uint8_t CBetixD2::GetEndorserErrorCancelLevel() { return 1; }

void CBetixD2::InitializeNewScanParameter() { BetixD2Rules::Derive(this, kBetixD2Rule); }
