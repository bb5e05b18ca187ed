// The CBonox model (base CBetixD2): takes its highest resolutions from the INQUIRY reply and has special
// gamma.
#pragma once

#include "CBetixD2.h"

extern const Device_Features BonoxFeatures[];

class CBonox : public CBetixD2 {
 public:
  CBonox();
  explicit CBonox(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
};
