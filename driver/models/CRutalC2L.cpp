// The CRutalC2L model: its feature list, constructors and factory.
#include "CRutalC2L.h"

const Device_Features CRutalC2LFeatures[] = {9, 10, 11, 13, 16, 17, 20, 26, 30, 31, 0};

CRutalC2L::CRutalC2L() : CRutalC2L(CRutalC2LFeatures) {}

CRutalC2L::CRutalC2L(const Device_Features* features) : CScanner(features) {}

CScanner* CRutalC2L::Create() { return new CRutalC2L(); }
