// The CRaxel model: its feature list, constructors and factory.
#include "CRaxel.h"

const Device_Features RaxelFeatures[] = {8, 9, 10, 13, 40, 42, 43, 44, 45, 46, 54, 59, 60, 0};

CRaxel::CRaxel() : CRaxel(RaxelFeatures) {}

CRaxel::CRaxel(const Device_Features* features) : CScanner(features) {}

CScanner* CRaxel::Create() { return new CRaxel(); }
