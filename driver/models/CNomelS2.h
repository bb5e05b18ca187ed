// The CNomelS2 model (base CFesarKetun): its feature list, constructors and factory.
#pragma once

#include "CFesarKetun.h"

extern const Device_Features NomelS2Features[];

class CNomelS2 : public CFesarKetun {
 public:
  CNomelS2();
  explicit CNomelS2(const Device_Features* features);
  static CScanner* Create();
};
