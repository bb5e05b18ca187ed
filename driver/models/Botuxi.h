// The Botuxi model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features BotuxiFeatures[];

class Botuxi : public CScanner {
 public:
  Botuxi();
  explicit Botuxi(const Device_Features* features);
  static CScanner* Create();
};
