// The CBetix model (base CScanner): the base model with its own transfer size.
#pragma once

#include "CScanner.h"

extern const Device_Features BetixFeatures[];

class CBetix : public CScanner {
 public:
  CBetix();
  explicit CBetix(const Device_Features* features);
  static CScanner* Create();
};
