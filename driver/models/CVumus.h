// The CVumus model (base CFisas, the older build only): its feature list, special gamma,
// constructors and factory.
#pragma once

#include "CFisas.h"

extern const Device_Features VumusFeatures[];

class CVumus : public CFisas {
 public:
  CVumus();
  explicit CVumus(const Device_Features* features);
  ~CVumus() override;
  static CScanner* Create();
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
  // Its own construction values; the key lands in its own field, which nothing reads: the
  // transfer size follows the key through the CFisas field.
  void InitializeVariables();

  uint32_t dwConfiguredTransferSize;
};
