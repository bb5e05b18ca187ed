// The CRutalC2 model (base CRutal): its feature list, constructors and factory.
#pragma once

#include "CRutal.h"

extern const Device_Features RutalC2Features[];

class CRutalC2 : public CRutal {
 public:
  CRutalC2();
  explicit CRutalC2(const Device_Features* features);
  static CScanner* Create();
};
