// The CVuxonnw model (base CFisas): its feature list, constructors and factory.
#pragma once

#include "CFisas.h"

extern const Device_Features VuxonnwFeatures[];

class CVuxonnw : public CFisas {
 public:
  CVuxonnw();
  explicit CVuxonnw(const Device_Features* features);
  ~CVuxonnw() override;
  static CScanner* Create();
};
