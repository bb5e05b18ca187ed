// The CZilir model (base CVerun): its feature list, constructors and factory.
#pragma once

#include "CVerun.h"

extern const Device_Features ZilirFeatures[];

class CZilir : public CVerun {
 public:
  CZilir();
  explicit CZilir(const Device_Features* features);
  static CScanner* Create();
};
