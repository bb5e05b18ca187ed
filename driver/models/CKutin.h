// The CKutin model (base CPurar): its feature list, special gamma,
// constructors and factory.
#pragma once

#include "CPurar.h"

extern const Device_Features KutinFeatures[];

class CKutin : public CPurar {
 public:
  CKutin();
  explicit CKutin(const Device_Features* features);
  static CScanner* Create();
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
};
