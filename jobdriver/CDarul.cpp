// The job driver's CDarul model.
#include "jobdriver/CDarul.h"

// Defines a model through its zero-terminated feature list, whose order is irrelevant because
// CScanner keeps it as bits, and through defaults set once the base constructor has run.
const Device_Features DarulLFeatures[kDarulFeatureCount + 1] = {9, 8, 19, 30, 12, 60, 10, 25, 29, 15, 61, 0};

CDarul::CDarul(const Device_Features* features) : CScanner(features) { CDarul::InitializeVariables(); }

CDarul::CDarul() : CDarul(DarulLFeatures) {}

CDarul::~CDarul() = default;

uint32_t CDarul::GetJPEGSizeBoundary() { return 32; }

void CDarul::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit) {
  *unitIsLines = 1;
  *unit = wDeMuxDuplex;
}

// Differs from CBulus in starting with duplex mode 7.
void CDarul::InitializeVariables() {
  dwTransferSize = 262144;
  bQualityMode = 1;
  blR2EOPStyle = 0;
  DuplexMode = 7;
}

void CDarul::InitializeNewScanParameter() { ModelDerivation(true); }

CScanner* CDarul::Create() { return new CDarul(); }
