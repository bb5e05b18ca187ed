// The CVevolPLUS model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features VevolPLUSFeatures[];

class CVevolPLUS : public CScanner {
 public:
  CVevolPLUS();
  explicit CVevolPLUS(const Device_Features* features);
  static CScanner* Create();
};
