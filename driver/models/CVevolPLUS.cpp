// The CVevolPLUS model: its feature list, constructors and factory.
#include "CVevolPLUS.h"

const Device_Features VevolPLUSFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

CVevolPLUS::CVevolPLUS() : CVevolPLUS(VevolPLUSFeatures) {}

CVevolPLUS::CVevolPLUS(const Device_Features* features) : CScanner(features) {}

CScanner* CVevolPLUS::Create() { return new CVevolPLUS(); }
