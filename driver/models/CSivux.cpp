// The CSivux model: its feature list, constructor values, operations and factory.
#include "CSivux.h"

#include "SpecialGamma.h"

// Builds a CVenun with its own feature list and sends the outgoing gamma table through the row
// kGammaRowLosus.
const Device_Features SivuxFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 39, 40, 50, 51, 53, 61, 0};

CSivux::CSivux() : CSivux(SivuxFeatures) {}

// CVenun's constructor has already run its own InitializeVariables, so this sets the same two
// fields again.
CSivux::CSivux(const Device_Features* features) : CVenun(features) { InitializeVariables(); }

CSivux::~CSivux() = default;

CScanner* CSivux::Create() { return new CSivux(); }

void CSivux::InitializeVariables() {
  bQualityMode = 1;
  dwDuplexMultiFeedStyle = GetFeature(62) ? 2 : 0;
}

void CSivux::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowLosus, table, hostParameter);
}
