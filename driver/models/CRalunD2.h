// The CRalunD2 model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features RalunD2Features[];

class CRalunD2 : public CBetixD2 {
 public:
  CRalunD2();
  explicit CRalunD2(const Device_Features* features);
  static CScanner* Create();
};
