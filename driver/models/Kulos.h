// The Kulos model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features KulosFeatures[];

class Kulos : public CScanner {
 public:
  Kulos();
  explicit Kulos(const Device_Features* features);
  static CScanner* Create();
};
