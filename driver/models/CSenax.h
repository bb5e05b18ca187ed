// The CSenax model (base CFisas): its feature list, special gamma,
// constructors and factory.
#pragma once

#include "CFisas.h"

extern const Device_Features SenaxFeatures[];

class CSenax : public CFisas {
 public:
  CSenax();
  explicit CSenax(const Device_Features* features);
  static CScanner* Create();
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
};
