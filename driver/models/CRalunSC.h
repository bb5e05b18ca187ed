// The CRalunSC model (base CScanner): 201 to 300 dpi is scanned at 200 dpi.
#pragma once

#include "CScanner.h"

extern const Device_Features RalunSCFeatures[];

class CRalunSC : public CScanner {
 public:
  CRalunSC();
  explicit CRalunSC(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
};
