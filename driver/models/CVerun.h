// The CVerun model (base CDunus): its feature list, constructors and factory.
#pragma once

#include "CDunus.h"

extern const Device_Features VerunFeatures[];

class CVerun : public CDunus {
 public:
  CVerun();
  explicit CVerun(const Device_Features* features);
  static CScanner* Create();
};
