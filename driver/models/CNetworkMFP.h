// The CNetworkMFP model (base CScanner): leaves lineart, halftone and gamma to the driver; its transfer size
// may come from the configuration file.
#pragma once

#include "CScanner.h"

extern const Device_Features NetworkMFPFeatures[];

class CNetworkMFP : public CScanner {
 public:
  CNetworkMFP();
  explicit CNetworkMFP(const Device_Features* features);
  static CScanner* Create();

  uint32_t GetTransferSize() override;
};
