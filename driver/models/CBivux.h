// The CBivux model (base CScanner): the Betix D2 operations with duplex in the simplex flow (duplex mode 4).
#pragma once

#include "CScanner.h"

extern const Device_Features BivuxFeatures[];

class CBivux : public CScanner {
 public:
  CBivux();
  explicit CBivux(const Device_Features* features);
  static CScanner* Create();

  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  uint8_t GetFlashRAMCCDType() override;
  void InitializeNewScanParameter() override;

 private:
  void InitializeVariables();
};
