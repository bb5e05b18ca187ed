// The CDunus model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features DunusFeatures[];

class CDunus : public CBetixD2 {
 public:
  CDunus();
  explicit CDunus(const Device_Features* features);
  static CScanner* Create();
};
