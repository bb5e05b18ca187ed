// The CGisen model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features GisenFeatures[];

class CGisen : public CBetixD2 {
 public:
  CGisen();
  explicit CGisen(const Device_Features* features);
  static CScanner* Create();
};
