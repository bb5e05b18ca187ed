// The CRexan model: its feature list, constructors and factory.
#include "CRexan.h"

const Device_Features RexanFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 0};

CRexan::CRexan() : CRexan(RexanFeatures) {}

CRexan::CRexan(const Device_Features* features) : CRinix(features) {}

CScanner* CRexan::Create() { return new CRexan(); }
