// The CBonox model: its feature list, constructors and factory.
#include "CBonox.h"

const Device_Features BonoxFeatures[] = {9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 39, 50, 51, 53, 61, 0};

CBonox::CBonox() : CBonox(BonoxFeatures) {}

CBonox::CBonox(const Device_Features* features) : CBetixD2(features) {}

CScanner* CBonox::Create() { return new CBonox(); }
