// The CBivux model: its feature list, constructors and factory.
#include "CBivux.h"

const Device_Features BivuxFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 52, 0};

CBivux::CBivux() : CBivux(BivuxFeatures) {}

CBivux::CBivux(const Device_Features* features) : CScanner(features) {}

CScanner* CBivux::Create() { return new CBivux(); }
