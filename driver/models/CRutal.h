// The CRutal model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features RutalFeatures[];

class CRutal : public CScanner {
 public:
  CRutal();
  explicit CRutal(const Device_Features* features);
  static CScanner* Create();
};
