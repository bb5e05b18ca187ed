// The CRalunC2MPlus model (base CScanner): an endorser error cancels with level 3.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunC2MPlusFeatures[];

class CRalunC2MPlus : public CScanner {
 public:
  CRalunC2MPlus();
  explicit CRalunC2MPlus(const Device_Features* features);
  static CScanner* Create();

  uint8_t GetEndorserErrorCancelLevel() override;
};
