// The CRutalC2L model (base CScanner): the base derivation restricted to 200, 300 and 600 dpi with
// lineart and halftone scanned as grey 8, separate front and rear lists, duplex in block halves and
// the device-JPEG modes as simplex flows.
#pragma once

#include "CScanner.h"

extern const Device_Features CRutalC2LFeatures[];

class CRutalC2L : public CScanner {
 public:
  CRutalC2L();
  explicit CRutalC2L(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  CImageProcess_Parameter_CutImage FrontCutImage;
  CImageProcess_Parameter_CutImage RearCutImage;
  CScannerStageList FrontStages;
  CScannerStageList RearStages;

 private:
  void InitializeVariables();
  // The opening rule on resolution and mode; true when the width must be recomputed.
  bool SnapResolutionAndMode();
};
