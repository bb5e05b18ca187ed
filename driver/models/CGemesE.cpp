// The CGemesE model: its feature list, constructors and factory.
#include "CGemesE.h"

const Device_Features GemesEFeatures[] = {10, 11, 13, 17, 0};

CGemesE::CGemesE() : CGemesE(GemesEFeatures) {}

CGemesE::CGemesE(const Device_Features* features) : CScanner(features) {}

CScanner* CGemesE::Create() { return new CGemesE(); }
