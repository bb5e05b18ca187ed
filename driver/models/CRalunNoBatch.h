// The CRalunNoBatch model (base CScanner): every job is one sheet.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunNoBatchFeatures[];

class CRalunNoBatch : public CScanner {
 public:
  CRalunNoBatch();
  explicit CRalunNoBatch(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
};
