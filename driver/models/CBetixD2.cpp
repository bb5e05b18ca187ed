// The CBetixD2 model: its feature list, constructors and factory.
#include "CBetixD2.h"

const Device_Features BetixD2Features[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 0};

CBetixD2::CBetixD2() : CBetixD2(BetixD2Features) {}

CBetixD2::CBetixD2(const Device_Features* features) : CScanner(features) {}

CScanner* CBetixD2::Create() { return new CBetixD2(); }
