// The CBetixSC model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixSCFeatures[];

class CBetixSC : public CScanner {
 public:
  CBetixSC();
  explicit CBetixSC(const Device_Features* features);
  static CScanner* Create();
};
