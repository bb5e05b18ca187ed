// The CVimin model (base CScanner): a Rutal-line model with the Biros resolutions (150, 200 and
// 600 dpi), built directly on CScanner with the line's shared operations.
#pragma once

#include "CScanner.h"
#include "RutalRules.h"

extern const Device_Features ViminFeatures[];

class CVimin : public CScanner {
 public:
  CVimin();
  explicit CVimin(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  static constexpr double fCutTopDefault = -0.5;
  RutalState Line;

 private:
  static constexpr RutalVariant kViminVariant = {kBirosResolutions, kColourNone, fCutTopDefault};
  void InitializeVariables();
};
