// The CVexur model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features VexurFeatures[];

class CVexur : public CScanner {
 public:
  CVexur();
  explicit CVexur(const Device_Features* features);
  static CScanner* Create();
};
