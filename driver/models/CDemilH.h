// The CDemilH model (base CRutal): its feature list, constructors and factory.
#pragma once

#include "CRutal.h"

class CDemilH : public CRutal {
 public:
  CDemilH();
  explicit CDemilH(const Device_Features* features);
  static CScanner* Create();
  static const Device_Features Features[];
};
