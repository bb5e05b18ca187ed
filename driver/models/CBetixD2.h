// The CBetixD2 model (base CScanner): the root of the Betix D2 family: duplex interleaved in lines,
// low-resolution lineart as grey 100.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixD2Features[];

class CBetixD2 : public CScanner {
 public:
  CBetixD2();
  explicit CBetixD2(const Device_Features* features);
  static CScanner* Create();

  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  uint8_t GetFlashRAMCCDType() override;
  uint8_t GetEndorserErrorCancelLevel() override;
  void InitializeNewScanParameter() override;

 private:
  void InitializeVariables();
};
