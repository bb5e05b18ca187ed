// The CBivux model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features BivuxFeatures[];

class CBivux : public CScanner {
 public:
  CBivux();
  explicit CBivux(const Device_Features* features);
  static CScanner* Create();
};
