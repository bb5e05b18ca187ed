// The CRosar model (base CRutal): its feature list, constructors and factory.
#pragma once

#include "CRutal.h"

class CRosar : public CRutal {
 public:
  CRosar();
  explicit CRosar(const Device_Features* features);
  static CScanner* Create();
  static const Device_Features Features[];
};
