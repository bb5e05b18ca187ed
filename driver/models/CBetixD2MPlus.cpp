// The CBetixD2MPlus model: its feature list, constructors and factory.
#include "CBetixD2MPlus.h"

const Device_Features BetixD2MPlusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 47, 50, 51, 53, 0};

CBetixD2MPlus::CBetixD2MPlus() : CBetixD2MPlus(BetixD2MPlusFeatures) {}

CBetixD2MPlus::CBetixD2MPlus(const Device_Features* features) : CScanner(features) {}

CScanner* CBetixD2MPlus::Create() { return new CBetixD2MPlus(); }
