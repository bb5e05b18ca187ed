// The CGemesE model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features GemesEFeatures[];

class CGemesE : public CScanner {
 public:
  CGemesE();
  explicit CGemesE(const Device_Features* features);
  static CScanner* Create();
};
