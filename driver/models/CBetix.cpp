// The CBetix model: its feature list, constructors and factory.
#include "CBetix.h"

const Device_Features BetixFeatures[] = {7, 8, 9, 10, 13, 0};

CBetix::CBetix() : CBetix(BetixFeatures) {}

CBetix::CBetix(const Device_Features* features) : CScanner(features) {}

CScanner* CBetix::Create() { return new CBetix(); }
