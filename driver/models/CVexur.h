// The CVexur model (base CScanner): the Betix D2 operations with de-interleaved duplex and special gamma.
#pragma once

#include "CScanner.h"

extern const Device_Features VexurFeatures[];

class CVexur : public CScanner {
 public:
  CVexur();
  explicit CVexur(const Device_Features* features);
  static CScanner* Create();

  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  uint8_t GetFlashRAMCCDType() override;
  void InitializeNewScanParameter() override;
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;

 private:
  void InitializeVariables();
};
