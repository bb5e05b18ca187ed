// The CSivux model (base CVenun): its feature list, constructors and factory.
#pragma once

#include "CVenun.h"

extern const Device_Features SivuxFeatures[];

class CSivux : public CVenun {
 public:
  CSivux();
  explicit CSivux(const Device_Features* features);
  ~CSivux() override;
  static CScanner* Create();
};
