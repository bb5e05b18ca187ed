// The CRinix model (base CBetixD2): a four-section contact image sensor with one mirror flag, read
// at 300 or 600 dpi over its full width.
#pragma once

#include "CBetixD2.h"
#include "ContactSensorRules.h"

extern const Device_Features RinixFeatures[];

class CRinix : public CBetixD2 {
 public:
  CRinix();
  explicit CRinix(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  ContactSensorState Sensor;

 private:
  void InitializeVariables();
};
