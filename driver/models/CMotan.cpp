// The CMotan model: its feature list, constructors and factory.
#include "CMotan.h"

const Device_Features MotanFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 61, 0};

CMotan::CMotan() : CMotan(MotanFeatures) {}

CMotan::CMotan(const Device_Features* features) : CScanner(features) {}

CScanner* CMotan::Create() { return new CMotan(); }
