// The CBetixD2MPlus model: its feature list, constructor values, operations and factory.
#include "CBetixD2MPlus.h"

#include "BetixD2Rules.h"

// Repeats the construction values and BetixD2Rules calls of CBetixD2 but derives directly from
// CScanner, so a change made in CBetixD2 does not reach it. It differs in listing feature 47, in
// deriving with kBetixMinimumRule and in leaving GetEndorserErrorCancelLevel to the base.
const Device_Features BetixD2MPlusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 47, 50, 51, 53, 0};

CBetixD2MPlus::CBetixD2MPlus() : CBetixD2MPlus(BetixD2MPlusFeatures) {}

CBetixD2MPlus::CBetixD2MPlus(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CBetixD2MPlus::Create() { return new CBetixD2MPlus(); }

// These values must be kept in step with CBetixD2 by hand.
void CBetixD2MPlus::InitializeVariables() {
  dwTransferSize = 0x40000;
  bQualityMode = 0;
  blR2EOPStyle = 0;
  dwDuplexMode = 3;
}

uint32_t CBetixD2MPlus::GetLineBoundary() { return BetixD2Rules::LineBoundary(this); }

void CBetixD2MPlus::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  BetixD2Rules::DeMuxDuplexInformation(this, unitIsLines, size);
}

uint32_t CBetixD2MPlus::GetDuplexMode(tagScanParameter* parameter) {
  return BetixD2Rules::DuplexMode(this, parameter);
}

uint8_t CBetixD2MPlus::GetFlashRAMCCDType() { return 3; }

void CBetixD2MPlus::InitializeNewScanParameter() { BetixD2Rules::Derive(this, kBetixMinimumRule); }
