// The CMotan model (base CScanner), a root of the large-buffer line: design A, background width from the
// host, special gamma.
#pragma once

#include "CScanner.h"
#include "LargeBufferRules.h"

extern const Device_Features MotanFeatures[];

class CMotan : public CScanner {
 public:
  CMotan();
  explicit CMotan(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  uint32_t GetTransferSize() override;
  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  uint8_t GetFlashRAMCCDType() override;
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;
  // The construction values and the configured transfer size.
  void InitializeVariables();

  LargeBufferState Line;
  // The colour input types, shared by every object of the class and its children.
  static LargeBufferColourTypes ColourTypes;
};
