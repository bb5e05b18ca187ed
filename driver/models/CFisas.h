// The CFisas model (base CScanner), a root of the large-buffer line: design B, no colour input type,
// grey 8 for binary requests.
#pragma once

#include "CScanner.h"
#include "LargeBufferRules.h"

extern const Device_Features FisasFeatures[];
// The list in the builds where CFisas lists feature 16.
extern const Device_Features FisasFeaturesWith16[];

class CFisas : public CScanner {
 public:
  CFisas();
  explicit CFisas(const Device_Features* features);
  static CScanner* Create();
  // The class's own list in the running build.
  static const Device_Features* OwnFeatures();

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
