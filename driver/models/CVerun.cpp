// The CVerun model: its feature list, constructors and factory.
#include "CVerun.h"

const Device_Features VerunFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 61, 0};

CVerun::CVerun() : CVerun(VerunFeatures) {}

CVerun::CVerun(const Device_Features* features) : CDunus(features) {}

CScanner* CVerun::Create() { return new CVerun(); }
