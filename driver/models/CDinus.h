// The CDinus model (base CVevolPLUS): its feature list, its variant of the
// large-buffer derivation, constructors and factory.
#pragma once

#include "CVevolPLUS.h"

extern const Device_Features DinusFeatures[];

class CDinus : public CVevolPLUS {
 public:
  CDinus();
  explicit CDinus(const Device_Features* features);
  static CScanner* Create();
  void InitializeNewScanParameter() override;
};
