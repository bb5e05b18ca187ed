// The CRutal model (base CScanner): the root of the Rutal line: a few resolutions, lineart and
// halftone as grey 8, sides interleaved by line and aligned by cuts from the NVM edge offsets.
#pragma once

#include "CScanner.h"
#include "RutalRules.h"

extern const Device_Features RutalFeatures[];

class CRutal : public CScanner {
 public:
  CRutal();
  explicit CRutal(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  // The default top cut in inches; the line's subclasses use it too.
  static constexpr double fCutTopDefault = -0.5;
  RutalState Line;

 protected:
  static constexpr RutalVariant kRutalVariant = {kRutalResolutions, kColourNone, fCutTopDefault};

 private:
  void InitializeVariables();
};
