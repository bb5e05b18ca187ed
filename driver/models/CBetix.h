// The CBetix model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixFeatures[];

class CBetix : public CScanner {
 public:
  CBetix();
  explicit CBetix(const Device_Features* features);
  static CScanner* Create();
};
