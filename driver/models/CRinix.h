// The CRinix model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features RinixFeatures[];

class CRinix : public CBetixD2 {
 public:
  CRinix();
  explicit CRinix(const Device_Features* features);
  static CScanner* Create();
};
