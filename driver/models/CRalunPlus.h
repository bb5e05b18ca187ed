// The CRalunPlus model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunPlusFeatures[];

class CRalunPlus : public CScanner {
 public:
  CRalunPlus();
  explicit CRalunPlus(const Device_Features* features);
  static CScanner* Create();
};
