// The CVerun model: its feature list, rear list and factory.
#include "CVerun.h"

#include <cstring>

// Extends CDunus with a rear stage list: the image build fills front and rear together, and
// GetImageProcessVariable hands out the list the index asks for.
const Device_Features VerunFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 61, 0};

CVerun::CVerun() : CVerun(VerunFeatures) {}

CVerun::CVerun(const Device_Features* features) : CDunus(features) { memset(&Rear, 0, sizeof Rear); }

CScanner* CVerun::Create() { return new CVerun(); }

void CVerun::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  ContactSensorRules::GetImageProcessVariable(this, &Rear, index, count, list);
}

void CVerun::InitializeImageVariables() {
  // Passing &Rear makes the builder go on to the rear list; with null it stops after the front.
  ContactSensorRules::BuildImageLists(this, &Sensor, kSensorVerun, &Rear);
}
