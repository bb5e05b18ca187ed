// The Biros model (base CRutal): its feature list, constructors and factory.
#pragma once

#include "CRutal.h"

extern const Device_Features BirosFeatures[];

class Biros : public CRutal {
 public:
  Biros();
  explicit Biros(const Device_Features* features);
  static CScanner* Create();
};
