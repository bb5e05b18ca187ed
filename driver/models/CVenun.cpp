// The CVenun model: its feature list, constructor values, operations and factory.
#include "CVenun.h"

const Device_Features VenunFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 40, 50, 51, 53, 0};

CVenun::CVenun() : CVenun(VenunFeatures) {}

CVenun::CVenun(const Device_Features* features) : CBetixD2(features) { InitializeVariables(); }

CScanner* CVenun::Create() { return new CVenun(); }

void CVenun::InitializeVariables() {
  bQualityMode = 1;
  dwDuplexMultiFeedStyle = GetFeature(62) ? 2 : 0;
}

CVenun::~CVenun() = default;
