// The CKutin model (base CPurar): its feature list, constructors and factory.
#pragma once

#include "CPurar.h"

extern const Device_Features KutinFeatures[];

class CKutin : public CPurar {
 public:
  CKutin();
  explicit CKutin(const Device_Features* features);
  static CScanner* Create();
};
