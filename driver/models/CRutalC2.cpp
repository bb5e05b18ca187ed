// The CRutalC2 model: its feature list, constructors and factory.
#include "CRutalC2.h"

const Device_Features RutalC2Features[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CRutalC2::CRutalC2() : CRutalC2(RutalC2Features) {}

CRutalC2::CRutalC2(const Device_Features* features) : CRutal(features) {}

CScanner* CRutalC2::Create() { return new CRutalC2(); }
