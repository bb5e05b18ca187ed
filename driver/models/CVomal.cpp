// The CVomal model: its feature list, constructor values, operations and factory.
#include "CVomal.h"

#include "DirectModelRules.h"

const Device_Features VomalFeatures[] = {8, 10, 13, 40, 42, 43, 44, 45, 46, 54, 59, 60, 0};

CVomal::CVomal() : CVomal(VomalFeatures) {}

CVomal::CVomal(const Device_Features* features) : CScanner(features) { InitializeSoftwareImagingModel(this); }

CScanner* CVomal::Create() { return new CVomal(); }

// The configured size as it stands, in every mode and method.
uint32_t CVomal::GetTransferSize() { return dwTransferSize; }

// The base derivation with the background lines set whenever feature 9 is listed, the optical
// resolutions 300, 600, 1200, lineart and halftone scanned as grey 8, and no Kator
// length cap.
void CVomal::InitializeNewScanParameter() {
  static const uint16_t kOptical[] = {300, 600, 1200};
  BeginDerivation();
  tagScanParameter& d = NewScanParameter;
  if (GetFeature(9)) ResetBackgroundLinesTo(d.ScanMode == 6 ? 2 : d.ScanMode <= 5 ? 1 : 0);
  SimulateRearByDuplex();
  bool recompute = SnapToOpticalResolution(this, kOptical, sizeof kOptical / sizeof kOptical[0]);
  recompute = ScanBinaryAsGreyOrColour(this, false) || recompute;
  recompute = ApplyMinimumResolution() || recompute;
  recompute = ApplySoftwareBinarisation() || recompute;
  uint32_t granule = GetPixelBoundaryFWSide(&ScanParameter);
  if (recompute) RecomputeWidth(granule);
  FinishDerivation(granule, false);
}
