// The CDinus model (base CVevolPLUS): its feature list, constructors and factory.
#pragma once

#include "CVevolPLUS.h"

extern const Device_Features DinusFeatures[];

class CDinus : public CVevolPLUS {
 public:
  CDinus();
  explicit CDinus(const Device_Features* features);
  static CScanner* Create();
};
