// The CRalunD2 model (base CBetixD2): CBetixD2 at quality 1, multi-feed style 2 with feature 62.
#pragma once

#include "CBetixD2.h"

extern const Device_Features RalunD2Features[];

class CRalunD2 : public CBetixD2 {
 public:
  CRalunD2();
  explicit CRalunD2(const Device_Features* features);
  static CScanner* Create();
};
