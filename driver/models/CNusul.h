// The CNusul model (base CPurar): its feature list, constructors and factory.
#pragma once

#include "CPurar.h"

extern const Device_Features NusulFeatures[];

class CNusul : public CPurar {
 public:
  CNusul();
  explicit CNusul(const Device_Features* features);
  static CScanner* Create();
};
