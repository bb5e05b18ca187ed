// The CFesarKetun model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features FesarKetunFeatures[];

class CFesarKetun : public CScanner {
 public:
  CFesarKetun();
  explicit CFesarKetun(const Device_Features* features);
  static CScanner* Create();
};
