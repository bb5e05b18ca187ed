// The CLosus model (base CRutalC2L): its feature list, constructors and factory.
#pragma once

#include "CRutalC2L.h"

extern const Device_Features CLosusFeatures[];

class CLosus : public CRutalC2L {
 public:
  CLosus();
  explicit CLosus(const Device_Features* features);
  ~CLosus() override;
  static CScanner* Create();
};
