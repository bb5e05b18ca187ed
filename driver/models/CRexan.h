// The CRexan model (base CRinix): its feature list, constructors and factory.
#pragma once

#include "CRinix.h"

extern const Device_Features RexanFeatures[];

class CRexan : public CRinix {
 public:
  CRexan();
  explicit CRexan(const Device_Features* features);
  static CScanner* Create();
};
