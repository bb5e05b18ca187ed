// The CDunus model: its feature list, constructors and factory.
#include "CDunus.h"

const Device_Features DunusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 61, 0};

CDunus::CDunus() : CDunus(DunusFeatures) {}

CDunus::CDunus(const Device_Features* features) : CBetixD2(features) {}

CScanner* CDunus::Create() { return new CDunus(); }
