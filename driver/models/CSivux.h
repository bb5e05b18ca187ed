// The CSivux model (base CVenun): a CVenun with special gamma.
#pragma once

#include "CVenun.h"

extern const Device_Features SivuxFeatures[];

class CSivux : public CVenun {
 public:
  CSivux();
  explicit CSivux(const Device_Features* features);
  ~CSivux() override;
  static CScanner* Create();

  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;

 private:
  void InitializeVariables();
};
