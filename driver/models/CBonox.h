// The CBonox model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features BonoxFeatures[];

class CBonox : public CBetixD2 {
 public:
  CBonox();
  explicit CBonox(const Device_Features* features);
  static CScanner* Create();
};
