// The CBulir model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features BulirFeatures[];

class CBulir : public CBetixD2 {
 public:
  CBulir();
  explicit CBulir(const Device_Features* features);
  static CScanner* Create();
};
