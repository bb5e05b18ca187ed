// The CBetixSC model: its feature list, constructor values, operations and factory.
#include "CBetixSC.h"

#include "DirectModelRules.h"

const Device_Features BetixSCFeatures[] = {7, 9, 10, 11, 13, 14, 16, 17, 18, 0};

CBetixSC::CBetixSC() : CBetixSC(BetixSCFeatures) {}

CBetixSC::CBetixSC(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CBetixSC::Create() { return new CBetixSC(); }

// The base derivation with the background lines set whenever feature 9 is listed, 201 to 300 dpi
// scanned at 200 dpi, a recomputed width equal to the host's scaled rather than cut, and no Kator
// length cap.
void CBetixSC::InitializeNewScanParameter() {
  BeginDerivation();
  tagScanParameter& d = NewScanParameter;
  if (GetFeature(9)) ResetBackgroundLinesTo(d.ScanMode == 6 ? 2 : 1);
  SimulateRearByDuplex();
  bool recompute = ScanMidResolutionsAt200(this);
  recompute = ApplyMinimumResolution() || recompute;
  recompute = ApplySoftwareBinarisation() || recompute;
  uint32_t granule = GetPixelBoundaryFWSide(&ScanParameter);
  if (recompute) RecomputeWidth(granule, kRoundUp, true);
  FinishDerivation(granule, false);
}
