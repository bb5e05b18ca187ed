// The CLosus model (base CRutalC2L): CRutalC2L with the special gamma of its row.
#pragma once

#include "CRutalC2L.h"

extern const Device_Features CLosusFeatures[];

class CLosus : public CRutalC2L {
 public:
  CLosus();
  explicit CLosus(const Device_Features* features);
  ~CLosus() override;
  static CScanner* Create();

  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
};
