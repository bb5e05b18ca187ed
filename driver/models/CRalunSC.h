// The CRalunSC model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunSCFeatures[];

class CRalunSC : public CScanner {
 public:
  CRalunSC();
  explicit CRalunSC(const Device_Features* features);
  static CScanner* Create();
};
