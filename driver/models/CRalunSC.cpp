// The CRalunSC model: its feature list, constructors and factory.
#include "CRalunSC.h"

const Device_Features RalunSCFeatures[] = {1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 0};

CRalunSC::CRalunSC() : CRalunSC(RalunSCFeatures) {}

CRalunSC::CRalunSC(const Device_Features* features) : CScanner(features) {}

CScanner* CRalunSC::Create() { return new CRalunSC(); }
