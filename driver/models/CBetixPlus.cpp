// The CBetixPlus model: its feature list, constructors and factory.
#include "CBetixPlus.h"

const Device_Features BetixPlusFeatures[] = {7, 9, 10, 11, 13, 14, 16, 17, 18, 0};

CBetixPlus::CBetixPlus() : CBetixPlus(BetixPlusFeatures) {}

CBetixPlus::CBetixPlus(const Device_Features* features) : CScanner(features) {}

CScanner* CBetixPlus::Create() { return new CBetixPlus(); }
