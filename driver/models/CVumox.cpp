// The CVumox model: its feature list, constructors and factory.
#include "CVumox.h"

const Device_Features VumoxFeatures[] = {8, 10, 13, 40, 42, 43, 44, 45, 46, 54, 0};

CVumox::CVumox() : CVumox(VumoxFeatures) {}

CVumox::CVumox(const Device_Features* features) : CScanner(features) {}

CScanner* CVumox::Create() { return new CVumox(); }
