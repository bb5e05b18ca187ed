// The CVumox model (base CScanner): leaves lineart, halftone and gamma to the driver; its transfer size may
// come from the configuration file.
#pragma once

#include "CScanner.h"

extern const Device_Features VumoxFeatures[];

class CVumox : public CScanner {
 public:
  CVumox();
  explicit CVumox(const Device_Features* features);
  static CScanner* Create();

  uint32_t GetTransferSize() override;
  void InitializeNewScanParameter() override;
};
