// The CFisas model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features FisasFeatures[];
// The list in the builds where CFisas lists feature 16.
extern const Device_Features FisasFeaturesWith16[];

class CFisas : public CScanner {
 public:
  CFisas();
  explicit CFisas(const Device_Features* features);
  static CScanner* Create();
  // The class's own list in the running build.
  static const Device_Features* OwnFeatures();
};
