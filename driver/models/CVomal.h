// The CVomal model (base CScanner): its feature list, constructors and factory.
#pragma once

#include "CScanner.h"

extern const Device_Features VomalFeatures[];

class CVomal : public CScanner {
 public:
  CVomal();
  explicit CVomal(const Device_Features* features);
  static CScanner* Create();
};
