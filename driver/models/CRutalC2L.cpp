// The CRutalC2L model: its feature list, constructor values, operations and factory.
#include "CRutalC2L.h"

#include <cstring>

#include "RutalRules.h"

// Narrows a scan to the resolutions and modes this model uses, then builds separate front and rear
// stage lists that bring the result to the requested form. Derivation sets the flags and sizes,
// such as blScaling, that InitializeImageVariables reads, so it has to run first.
// GetImageProcessVariable then hands out the finished lists by index.
const Device_Features CRutalC2LFeatures[] = {9, 10, 11, 13, 16, 17, 20, 26, 30, 31, 0};

CRutalC2L::CRutalC2L() : CRutalC2L(CRutalC2LFeatures) {}

CRutalC2L::CRutalC2L(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CRutalC2L::Create() { return new CRutalC2L(); }

void CRutalC2L::InitializeVariables() {
  dwTransferSize = 65536;
  bQualityMode = 1;
  blR2EOPStyle = 0;
  dwDuplexMode = 0;
  memset(&FrontCutImage, 0, sizeof FrontCutImage);
  memset(&RearCutImage, 0, sizeof RearCutImage);
  FrontStages.Clear();
  RearStages.Clear();
}

void CRutalC2L::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                        CImageProcess_InitializeParameter** list) {
  // Indexes 2 and 3 share the one background list; 4 and above give a count of 0 and a null list.
  CScannerStageList* chosen = index == 0   ? &FrontStages
                              : index == 1 ? &RearStages
                              : index <= 3 ? &BackgroundStages
                                           : nullptr;
  *count = chosen ? chosen->dwCount : 0;
  *list = chosen ? chosen->Stages : nullptr;
}

uint32_t CRutalC2L::GetLineBoundary() { return CScanner::GetLineBoundary(); }

void CRutalC2L::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  RutalRules::DeMuxDuplexInformation(unitIsLines, size);
}

uint32_t CRutalC2L::GetDuplexMode(tagScanParameter* parameter) {
  return parameter->ScanMode >= 7 && parameter->ScanMode <= 11 ? 5 : 0;
}

bool CRutalC2L::SnapResolutionAndMode() {
  tagScanParameter& d = NewScanParameter;
  // Modes 5 and above (YCC and the device-JPEG modes) keep their resolution.
  if (d.ScanMode > 4) return false;
  bool changed = false;
  uint16_t x = d.XRes;
  // Only XRes is tested, and YRes is set to match when it changes: 150 becomes 200, 250 becomes
  // 300, and both 400 and 1200 become 600.
  if (x != 200 && x != 300 && x != 600) {
    d.XRes = d.YRes = x <= 199 ? 200 : x < 300 ? 300 : 600;
    blScaling = 1;
    changed = true;
  }
  // Both modes are scanned as 8-bit mode 2; blLineartAsGray records that the mode was replaced.
  if (d.ScanMode == 0 || d.ScanMode == 1) {
    d.ScanMode = 2;
    d.BitPerPixel = 8;
    blLineartAsGray = 1;
    changed = true;
  }
  return changed;
}

// The base derivation with this model's opening rule in place of the 75-dpi minimum and the
// halftone rule.
void CRutalC2L::InitializeNewScanParameter() {
  // Cleared for each scan, because SnapResolutionAndMode only ever sets it.
  blLineartAsGray = 0;
  BeginDerivation();
  ResetBackgroundLines();
  SimulateRearByDuplex();
  bool recompute = SnapResolutionAndMode();
  // The call stands left of the || so that it runs even when recompute is already true.
  recompute = ApplySoftwareBinarisation() || recompute;
  uint32_t granule = GetPixelBoundaryFWSide(&ScanParameter);
  if (recompute) RecomputeWidth(granule);
  FinishDerivation(granule, true);
}

void CRutalC2L::InitializeImageVariables() {
  const uint32_t cut[3] = {dwCutLeft, dwCutRight, dwCutTop};
  // Emptied first, or the stages of the previous scan would remain ahead of the new ones.
  FrontStages.Clear();
  RearStages.Clear();
  RutalRules::AppendCut(this, &FrontStages, &FrontCutImage, cut, dwCutTop != 0);
  RutalRules::AppendCut(this, &RearStages, &RearCutImage, cut, false);
  // Scaling works on what the cuts leave, so they are subtracted here: 1700 pixels with 20 cut on
  // each side leave 1660.
  if (blScaling)
    RutalRules::AppendScale(this, &FrontStages, &RearStages,
                            NewScanParameter.PixelNum - dwCutLeft - dwCutRight,
                            dwNewLineNum - dwCutTop - dwAddedLines, kColourNone);
  RutalRules::AppendConversions(this, &FrontStages, &RearStages);
}
