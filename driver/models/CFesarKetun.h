// The CFesarKetun model (base CScanner), a root of the large-buffer line: design A decoding YCC 4:2:2 to
// colour, 600 x 400 rule.
#pragma once

#include "CScanner.h"
#include "LargeBufferRules.h"

extern const Device_Features FesarKetunFeatures[];

class CFesarKetun : public CScanner {
 public:
  CFesarKetun();
  explicit CFesarKetun(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  uint32_t GetTransferSize() override;
  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  uint8_t GetFlashRAMCCDType() override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;
  // The construction values and the configured transfer size.
  void InitializeVariables();

  LargeBufferState Line;
  // The colour input types, shared by every object of the class and its children.
  static LargeBufferColourTypes ColourTypes;
};
