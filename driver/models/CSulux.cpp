// The CSulux model: its feature list, constructors and factory.
#include "CSulux.h"

const Device_Features SuluxFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

CSulux::CSulux() : CSulux(SuluxFeatures) {}

CSulux::CSulux(const Device_Features* features) : CFosixPLUS(features) {}

CScanner* CSulux::Create() { return new CSulux(); }
