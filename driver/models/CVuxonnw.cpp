// The CVuxonnw model: its feature list, special gamma, transfer size, constructors and factory.
#include "CVuxonnw.h"

#include "SpecialGamma.h"

// Builds a CFisas whose transfer size depends on the derived scan mode: a fixed size for scanner
// JPEG, the shared large-buffer rule otherwise. The gamma table goes through the row
// kGammaRowLosus.
const Device_Features VuxonnwFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40, 0};

namespace {
const uint32_t kVuxonnwJpegTransferSize = 131072;
}

CVuxonnw::CVuxonnw() : CVuxonnw(VuxonnwFeatures) {}

CVuxonnw::CVuxonnw(const Device_Features* features) : CFisas(features) { InitializeVariables(); }

CVuxonnw::~CVuxonnw() = default;

CScanner* CVuxonnw::Create() { return new CVuxonnw(); }

void CVuxonnw::InitializeVariables() {
  dwTransferSize = kLargeBufferTransferSize;
  bQualityMode = 0;
  blR2EOPStyle = 0;
  dwDuplexMode = 3;
  dwConfiguredTransferSize = 0;
  dwJpegTransferSize = kVuxonnwJpegTransferSize;
}

uint32_t CVuxonnw::GetTransferSize() {
  uint8_t mode = NewScanParameter.ScanMode;
  // The test uses the derived mode, not the host's, so the answer holds only once the derivation
  // has run. Mode 7 gives 131072; mode 6 goes on to the shared rule.
  if (mode >= 7 && mode <= 11) return dwJpegTransferSize;
  return LargeBufferRules::GetTransferSize(*this, dwConfiguredTransferSize);
}

void CVuxonnw::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowLosus, table, hostParameter);
}
