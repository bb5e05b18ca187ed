// The Biros model (base CRutal): CRutal with the resolutions 150, 200 and 600 dpi.
#pragma once

#include "CRutal.h"

extern const Device_Features BirosFeatures[];

class Biros : public CRutal {
 public:
  Biros();
  explicit Biros(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
};
