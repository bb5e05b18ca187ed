// The CGisen model: its feature list, constructors and factory.
#include "CGisen.h"

const Device_Features GisenFeatures[] = {9, 10, 11, 13, 16, 17, 20, 31, 37, 38, 44, 50, 51, 53, 61, 0};

CGisen::CGisen() : CGisen(GisenFeatures) {}

CGisen::CGisen(const Device_Features* features) : CBetixD2(features) {}

CScanner* CGisen::Create() { return new CGisen(); }
