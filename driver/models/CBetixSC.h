// The CBetixSC model (base CScanner): 201 to 300 dpi is scanned at 200 dpi, without the Kator length cap.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixSCFeatures[];

class CBetixSC : public CScanner {
 public:
  CBetixSC();
  explicit CBetixSC(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
};
