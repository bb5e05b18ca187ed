// The CVusinU model: its feature list, constructors and factory.
#include "CVusinU.h"

const Device_Features CVusinU::Features[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 0};

CVusinU::CVusinU() : CVusinU(CVusinU::Features) {}

CVusinU::CVusinU(const Device_Features* features) : CRutal(features) {}

CScanner* CVusinU::Create() { return new CVusinU(); }
