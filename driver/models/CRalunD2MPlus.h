// The CRalunD2MPlus model (base CBetixD2): CBetixD2 at quality 1; an endorser error cancels with level 3.
#pragma once

#include "CBetixD2.h"

extern const Device_Features RalunD2MPlusFeatures[];

class CRalunD2MPlus : public CBetixD2 {
 public:
  CRalunD2MPlus();
  explicit CRalunD2MPlus(const Device_Features* features);
  static CScanner* Create();

  uint8_t GetEndorserErrorCancelLevel() override;
};
