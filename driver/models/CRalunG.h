// The CRalunG model (base CRutal): its feature list, constructors and factory.
#pragma once

#include "CRutal.h"

class CRalunG : public CRutal {
 public:
  CRalunG();
  explicit CRalunG(const Device_Features* features);
  static CScanner* Create();
  static const Device_Features Features[];
};
