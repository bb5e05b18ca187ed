// The CRutalC2L model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features CRutalC2LFeatures[];

class CRutalC2L : public CScanner {
 public:
  CRutalC2L();
  explicit CRutalC2L(const Device_Features* features);
  static CScanner* Create();
};
