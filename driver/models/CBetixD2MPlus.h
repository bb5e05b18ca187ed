// The CBetixD2MPlus model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixD2MPlusFeatures[];

class CBetixD2MPlus : public CScanner {
 public:
  CBetixD2MPlus();
  explicit CBetixD2MPlus(const Device_Features* features);
  static CScanner* Create();
};
