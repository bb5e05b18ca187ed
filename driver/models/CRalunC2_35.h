// The CRalunC2_35 model (base CScanner): the base model with its own transfer size.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunC2_35Features[];

class CRalunC2_35 : public CScanner {
 public:
  CRalunC2_35();
  explicit CRalunC2_35(const Device_Features* features);
  static CScanner* Create();
};
