// The CBivux model: its feature list, constructor values, operations and factory.
#include "CBivux.h"

#include "BetixD2Rules.h"

// Delegates its line, duplex and derivation work to BetixD2Rules as CBetixD2 does, but starts with
// dwDuplexMode 4 instead of 3, lists feature 52 instead of 53 and derives with kBivuxRule.
const Device_Features BivuxFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 52, 0};

CBivux::CBivux() : CBivux(BivuxFeatures) {}

CBivux::CBivux(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CBivux::Create() { return new CBivux(); }

void CBivux::InitializeVariables() {
  dwTransferSize = 0x40000;
  bQualityMode = 0;
  blR2EOPStyle = 0;
  dwDuplexMode = 4;
}

uint32_t CBivux::GetLineBoundary() { return BetixD2Rules::LineBoundary(this); }

void CBivux::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  BetixD2Rules::DeMuxDuplexInformation(this, unitIsLines, size);
}

// The answer is worked out by the shared rule from this object and the parameter, not returned
// straight from dwDuplexMode.
uint32_t CBivux::GetDuplexMode(tagScanParameter* parameter) {
  return BetixD2Rules::DuplexMode(this, parameter);
}

uint8_t CBivux::GetFlashRAMCCDType() { return 3; }

void CBivux::InitializeNewScanParameter() { BetixD2Rules::Derive(this, kBivuxRule); }
