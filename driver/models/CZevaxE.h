// The CZevaxE model (base CBetixD2): CBetixD2 with its own feature list.
#pragma once

#include "CBetixD2.h"

extern const Device_Features ZevaxEFeatures[];

class CZevaxE : public CBetixD2 {
 public:
  CZevaxE();
  explicit CZevaxE(const Device_Features* features);
  static CScanner* Create();
};
