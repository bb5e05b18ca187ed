// The CBetixD2 model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixD2Features[];

class CBetixD2 : public CScanner {
 public:
  CBetixD2();
  explicit CBetixD2(const Device_Features* features);
  static CScanner* Create();
};
