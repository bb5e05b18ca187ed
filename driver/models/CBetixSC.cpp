// The CBetixSC model: its feature list, constructors and factory.
#include "CBetixSC.h"

const Device_Features BetixSCFeatures[] = {7, 9, 10, 11, 13, 14, 16, 17, 18, 0};

CBetixSC::CBetixSC() : CBetixSC(BetixSCFeatures) {}

CBetixSC::CBetixSC(const Device_Features* features) : CScanner(features) {}

CScanner* CBetixSC::Create() { return new CBetixSC(); }
