// The CKoluxE model (base CBetixD2): CBetixD2 at quality 1.
#pragma once

#include "CBetixD2.h"

extern const Device_Features KoluxEFeatures[];

class CKoluxE : public CBetixD2 {
 public:
  CKoluxE();
  explicit CKoluxE(const Device_Features* features);
  static CScanner* Create();
};
