// The CPurar model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features PurarFeatures[];

class CPurar : public CScanner {
 public:
  CPurar();
  explicit CPurar(const Device_Features* features);
  static CScanner* Create();
};
