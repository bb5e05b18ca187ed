// The CDarul model: its feature list, constructors and factory.
#include "CDarul.h"

const Device_Features CDarulFeatures[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 66, 0};

CDarul::CDarul() : CDarul(CDarulFeatures) {}

CDarul::CDarul(const Device_Features* features) : CScanner(features) {}

CScanner* CDarul::Create() { return new CDarul(); }
