// The CZilir model (base CVerun): CVerun with the special gamma of its row.
#pragma once

#include "CVerun.h"

extern const Device_Features ZilirFeatures[];

class CZilir : public CVerun {
 public:
  CZilir();
  static CScanner* Create();

  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
  // The sensor's initial values, as the constructor leaves them.
  void InitializeVariables();
};
