// The CMotan model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features MotanFeatures[];

class CMotan : public CScanner {
 public:
  CMotan();
  explicit CMotan(const Device_Features* features);
  static CScanner* Create();
};
