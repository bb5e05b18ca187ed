// The CRaxel model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features RaxelFeatures[];

class CRaxel : public CScanner {
 public:
  CRaxel();
  explicit CRaxel(const Device_Features* features);
  static CScanner* Create();
};
