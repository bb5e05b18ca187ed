// The CBetixD2MPlus model (base CScanner): a twin of CBetixD2 whose 75-dpi minimum covers every mode from
// grey up.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixD2MPlusFeatures[];

class CBetixD2MPlus : public CScanner {
 public:
  CBetixD2MPlus();
  explicit CBetixD2MPlus(const Device_Features* features);
  static CScanner* Create();

  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  uint8_t GetFlashRAMCCDType() override;
  void InitializeNewScanParameter() override;

 private:
  void InitializeVariables();
};
