// The CRexan model (base CRinix): CRinix with the special gamma of its row.
#pragma once

#include "CRinix.h"

extern const Device_Features RexanFeatures[];

class CRexan : public CRinix {
 public:
  CRexan();
  static CScanner* Create();

  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
  // The sensor's initial values, as the constructor leaves them.
  void InitializeVariables();
};
