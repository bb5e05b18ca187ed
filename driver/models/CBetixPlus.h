// The CBetixPlus model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixPlusFeatures[];

class CBetixPlus : public CScanner {
 public:
  CBetixPlus();
  explicit CBetixPlus(const Device_Features* features);
  static CScanner* Create();
};
