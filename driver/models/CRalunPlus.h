// The CRalunPlus model (base CScanner): the base model with its own transfer size.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunPlusFeatures[];

class CRalunPlus : public CScanner {
 public:
  CRalunPlus();
  explicit CRalunPlus(const Device_Features* features);
  static CScanner* Create();
};
