// The CDunus model (base CBetixD2): a four-section contact image sensor read at 300 or 600 dpi over
// its full width; one stage list reorders the sections and cuts the window out of each line.
#pragma once

#include "CBetixD2.h"
#include "ContactSensorRules.h"

extern const Device_Features DunusFeatures[];

class CDunus : public CBetixD2 {
 public:
  CDunus();
  explicit CDunus(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  ContactSensorState Sensor;

 private:
  void InitializeVariables();
};
