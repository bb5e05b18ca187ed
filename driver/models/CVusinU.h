// The CVusinU model (base CRutal): its feature list, constructors and factory.
#pragma once

#include "CRutal.h"

class CVusinU : public CRutal {
 public:
  CVusinU();
  explicit CVusinU(const Device_Features* features);
  static CScanner* Create();
  static const Device_Features Features[];
};
