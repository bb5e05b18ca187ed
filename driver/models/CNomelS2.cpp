// The CNomelS2 model: its feature list, constructors and factory.
#include "CNomelS2.h"

const Device_Features NomelS2Features[] = {9, 10, 11, 13, 17, 20, 30, 37, 38, 40, 56, 57, 61, 63, 65, 0};

CNomelS2::CNomelS2() : CNomelS2(NomelS2Features) {}

CNomelS2::CNomelS2(const Device_Features* features) : CFesarKetun(features) {}

CScanner* CNomelS2::Create() { return new CNomelS2(); }
