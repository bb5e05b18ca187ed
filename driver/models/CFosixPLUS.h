// The CFosixPLUS model (base CVevolPLUS): its feature list, its variant of the
// large-buffer derivation, constructors and factory.
#pragma once

#include "CVevolPLUS.h"

extern const Device_Features FosixPLUSFeatures[];

class CFosixPLUS : public CVevolPLUS {
 public:
  CFosixPLUS();
  explicit CFosixPLUS(const Device_Features* features);
  static CScanner* Create();
  void InitializeNewScanParameter() override;
};
