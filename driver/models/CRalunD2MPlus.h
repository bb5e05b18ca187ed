// The CRalunD2MPlus model (base CBetixD2): its feature list, constructors and factory.
#pragma once

#include "CBetixD2.h"

extern const Device_Features RalunD2MPlusFeatures[];

class CRalunD2MPlus : public CBetixD2 {
 public:
  CRalunD2MPlus();
  explicit CRalunD2MPlus(const Device_Features* features);
  static CScanner* Create();
};
