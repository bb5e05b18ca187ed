// The CVumus model (base CFisas): its feature list, constructors and factory.
#pragma once

#include "CFisas.h"

extern const Device_Features VumusFeatures[];

class CVumus : public CFisas {
 public:
  CVumus();
  explicit CVumus(const Device_Features* features);
  ~CVumus() override;
  static CScanner* Create();
};
