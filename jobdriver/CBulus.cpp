// The job driver's CBulus model, and CLimul and CVarar, which are CBulus with other feature lists.
#include "jobdriver/CBulus.h"

// Defines three models that share one set of overrides and defaults and differ in their feature
// lists. Each constructor passes its list, which must end in 0, down to CScanner, which turns it
// into a bit set.
const Device_Features BulusFeatures[kBulusFeatureCount + 1] = {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 0};
const Device_Features LimulFeatures[kLimulFeatureCount + 1] = {8, 9, 10, 12, 19, 36, 37, 48, 60, 61, 0};
const Device_Features VararFeatures[kVararFeatureCount + 1] = {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61, 0};

// The defaults are set after the base constructor, which writes its own values to the same fields.
CBulus::CBulus(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CBulus::CBulus() : CBulus(BulusFeatures) {}

void CBulus::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit) {
  *unitIsLines = 1;
  *unit = wDeMuxDuplex;
}

uint8_t CBulus::GetFlashRAMCCDType() { return 3; }

uint8_t CBulus::GetEndorserErrorCancelLevel() { return 1; }

void CBulus::InitializeNewScanParameter() { ModelDerivation(false); }

void CBulus::InitializeVariables() {
  dwTransferSize = 262144;
  bQualityMode = 1;
  blR2EOPStyle = 0;
  DuplexMode = 0;
}

// The caller owns the new model.
CScanner* CBulus::Create() { return new CBulus(); }

// Without 59 in this list, GetFeature(59) is false here and true for the other two.
CLimul::CLimul() : CBulus(LimulFeatures) {}

CScanner* CLimul::Create() { return new CLimul(); }

CVarar::CVarar() : CBulus(VararFeatures) {}

CScanner* CVarar::Create() { return new CVarar(); }
