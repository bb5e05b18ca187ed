// The CNetworkMFP model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features NetworkMFPFeatures[];

class CNetworkMFP : public CScanner {
 public:
  CNetworkMFP();
  explicit CNetworkMFP(const Device_Features* features);
  static CScanner* Create();
};
