// The Kulos model (base CScanner): rewrites the gamma tables it sends by its special-gamma row.
#pragma once

#include "CScanner.h"

extern const Device_Features KulosFeatures[];

class Kulos : public CScanner {
 public:
  Kulos();
  explicit Kulos(const Device_Features* features);
  static CScanner* Create();

  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
};
