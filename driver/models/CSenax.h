// The CSenax model (base CFisas): its feature list, constructors and factory.
#pragma once

#include "CFisas.h"

extern const Device_Features SenaxFeatures[];

class CSenax : public CFisas {
 public:
  CSenax();
  explicit CSenax(const Device_Features* features);
  static CScanner* Create();
};
