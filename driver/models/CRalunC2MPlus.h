// The CRalunC2MPlus model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunC2MPlusFeatures[];

class CRalunC2MPlus : public CScanner {
 public:
  CRalunC2MPlus();
  explicit CRalunC2MPlus(const Device_Features* features);
  static CScanner* Create();
};
