// The CRalun model (base CScanner): the base model with its own transfer size.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunFeatures[];

class CRalun : public CScanner {
 public:
  CRalun();
  explicit CRalun(const Device_Features* features);
  static CScanner* Create();
};
