// The CDarul model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features CDarulFeatures[];

class CDarul : public CScanner {
 public:
  CDarul();
  explicit CDarul(const Device_Features* features);
  static CScanner* Create();
};
