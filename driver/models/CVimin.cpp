// The CVimin model: its feature list, constructors and factory.
#include "CVimin.h"

const Device_Features ViminFeatures[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CVimin::CVimin() : CVimin(ViminFeatures) {}

CVimin::CVimin(const Device_Features* features) : CScanner(features) {}

CScanner* CVimin::Create() { return new CVimin(); }
