// The CGemesE model (base CScanner): the base model with a 16 MiB transfer size.
#pragma once

#include "CScanner.h"

extern const Device_Features GemesEFeatures[];

class CGemesE : public CScanner {
 public:
  CGemesE();
  explicit CGemesE(const Device_Features* features);
  static CScanner* Create();
};
