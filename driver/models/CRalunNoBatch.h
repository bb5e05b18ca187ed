// The CRalunNoBatch model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunNoBatchFeatures[];

class CRalunNoBatch : public CScanner {
 public:
  CRalunNoBatch();
  explicit CRalunNoBatch(const Device_Features* features);
  static CScanner* Create();
};
