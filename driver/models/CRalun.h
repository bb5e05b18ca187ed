// The CRalun model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunFeatures[];

class CRalun : public CScanner {
 public:
  CRalun();
  explicit CRalun(const Device_Features* features);
  static CScanner* Create();
};
