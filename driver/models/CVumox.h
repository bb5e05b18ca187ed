// The CVumox model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features VumoxFeatures[];

class CVumox : public CScanner {
 public:
  CVumox();
  explicit CVumox(const Device_Features* features);
  static CScanner* Create();
};
