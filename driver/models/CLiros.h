// The CLiros model (base CBetixD2): CBetixD2 at quality 1.
#pragma once

#include "CBetixD2.h"

extern const Device_Features LirosFeatures[];

class CLiros : public CBetixD2 {
 public:
  CLiros();
  explicit CLiros(const Device_Features* features);
  static CScanner* Create();
};
