// The CVimin model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features ViminFeatures[];

class CVimin : public CScanner {
 public:
  CVimin();
  explicit CVimin(const Device_Features* features);
  static CScanner* Create();
};
