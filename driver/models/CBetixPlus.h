// The CBetixPlus model (base CScanner): the base model with its own transfer size.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixPlusFeatures[];

class CBetixPlus : public CScanner {
 public:
  CBetixPlus();
  explicit CBetixPlus(const Device_Features* features);
  static CScanner* Create();
};
