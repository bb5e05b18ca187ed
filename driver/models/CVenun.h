// The CVenun model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features VenunFeatures[];

class CVenun : public CBetixD2 {
 public:
  CVenun();
  explicit CVenun(const Device_Features* features);
  static CScanner* Create();
};
