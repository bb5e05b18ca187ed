// The CBulir model (base CBetixD2): CBetixD2 at quality 1 with special gamma.
#pragma once

#include "CBetixD2.h"

extern const Device_Features BulirFeatures[];

class CBulir : public CBetixD2 {
 public:
  CBulir();
  explicit CBulir(const Device_Features* features);
  static CScanner* Create();

  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
};
