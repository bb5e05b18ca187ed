// The CRutal model: its feature list, constructors and factory.
#include "CRutal.h"

const Device_Features RutalFeatures[] = {9, 10, 11, 13, 15, 16, 17, 20, 23, 25, 27, 29, 30, 31, 0};

CRutal::CRutal() : CRutal(RutalFeatures) {}

CRutal::CRutal(const Device_Features* features) : CScanner(features) {}

CScanner* CRutal::Create() { return new CRutal(); }
