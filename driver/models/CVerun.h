// The CVerun model (base CDunus): CDunus with a rear stage list of its own, whose pack uses the
// rear page's mirror flag and side-edge correction.
#pragma once

#include "CDunus.h"

extern const Device_Features VerunFeatures[];

class CVerun : public CDunus {
 public:
  CVerun();
  explicit CVerun(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  void InitializeImageVariables() override;

  ContactSensorRear Rear;
};
