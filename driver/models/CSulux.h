// The CSulux model (base CFosixPLUS): its feature list, its variant of the
// large-buffer derivation, constructors and factory.
#pragma once

#include "CFosixPLUS.h"

extern const Device_Features SuluxFeatures[];

class CSulux : public CFosixPLUS {
 public:
  CSulux();
  explicit CSulux(const Device_Features* features);
  static CScanner* Create();
  void InitializeNewScanParameter() override;
};
