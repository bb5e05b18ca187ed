// The CNelus model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features CNelusFeatures[];
// The list in the builds where CNelus lacks feature 61, and in the older build (no 16, no 61).
extern const Device_Features CNelusFeaturesWithout61[];
extern const Device_Features CNelusFeaturesOlderBuild[];

class CNelus : public CScanner {
 public:
  CNelus();
  explicit CNelus(const Device_Features* features);
  static CScanner* Create();
  // The class's own list in the running build.
  static const Device_Features* OwnFeatures();
};
