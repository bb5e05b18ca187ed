// The CVuxonnw model (base CFisas): its feature list, special gamma, fixed JPEG transfer size,
// constructors and factory.
#pragma once

#include "CFisas.h"

extern const Device_Features VuxonnwFeatures[];

class CVuxonnw : public CFisas {
 public:
  CVuxonnw();
  explicit CVuxonnw(const Device_Features* features);
  ~CVuxonnw() override;
  static CScanner* Create();
  uint32_t GetTransferSize() override;
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
  // Its own construction values: no configured transfer size, 131072 bytes per JPEG READ.
  void InitializeVariables();

  uint32_t dwConfiguredTransferSize;  // never configured, so always 0
  uint32_t dwJpegTransferSize;
};
