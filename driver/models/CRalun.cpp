// The CRalun model: its feature list, constructors and factory.
#include "CRalun.h"

const Device_Features RalunFeatures[] = {8, 9, 10, 13, 19, 0};

CRalun::CRalun() : CRalun(RalunFeatures) {}

CRalun::CRalun(const Device_Features* features) : CScanner(features) {}

CScanner* CRalun::Create() { return new CRalun(); }
