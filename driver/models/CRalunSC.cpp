// The CRalunSC model: its feature list, constructor values, operations and factory.
#include "CRalunSC.h"

#include "DirectModelRules.h"

const Device_Features RalunSCFeatures[] = {1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 0};

CRalunSC::CRalunSC() : CRalunSC(RalunSCFeatures) {}

CRalunSC::CRalunSC(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CRalunSC::Create() { return new CRalunSC(); }

// The base derivation; the background-line rule needs only a feeder method, and 201 to 300 dpi is
// scanned at 200 dpi before the minimum-resolution step.
void CRalunSC::InitializeNewScanParameter() {
  BeginDerivation();
  tagScanParameter& d = NewScanParameter;
  bool feeder = d.ScanMethod == 1 || d.ScanMethod == 4 || d.ScanMethod == 5;
  if (GetFeature(9) && feeder) ResetBackgroundLinesTo(d.ScanMode == 6 ? 2 : d.ScanMode <= 5 ? 1 : 0);
  SimulateRearByDuplex();
  bool recompute = ScanMidResolutionsAt200(this);
  recompute = ApplyMinimumResolution() || recompute;
  recompute = ApplySoftwareBinarisation() || recompute;
  uint32_t granule = GetPixelBoundaryFWSide(&ScanParameter);
  if (recompute) RecomputeWidth(granule);
  FinishDerivation(granule, true);
}
