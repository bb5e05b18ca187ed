// The CVumus model: its feature list, special gamma, constructors and factory.
#include "CVumus.h"

#include "BuildProfile.h"
#include "SpecialGamma.h"

// Builds a CFisas with its own feature list and construction values, and sends the gamma table
// through the row kGammaRowLosus.
const Device_Features VumusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40, 0};

CVumus::CVumus() : CVumus(VumusFeatures) {}

// CFisas's constructor has finished by now, so these values replace what it left in the inherited
// fields.
CVumus::CVumus(const Device_Features* features) : CFisas(features) { InitializeVariables(); }

CVumus::~CVumus() = default;

CScanner* CVumus::Create() { return new CVumus(); }

void CVumus::InitializeVariables() {
  dwTransferSize = kLargeBufferTransferSize;
  bQualityMode = 0;
  blR2EOPStyle = 0;
  dwDuplexMode = 3;
  // The value read does not alter dwTransferSize, which keeps kLargeBufferTransferSize.
  dwConfiguredTransferSize = ReadLargeBufferTransferSize(BuildProfile().configPath);
}

void CVumus::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowLosus, table, hostParameter);
}
