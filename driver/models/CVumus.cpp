// The CVumus model: its feature list, constructors and factory.
#include "CVumus.h"

const Device_Features VumusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40, 0};

CVumus::CVumus() : CVumus(VumusFeatures) {}

CVumus::CVumus(const Device_Features* features) : CFisas(features) {}

CVumus::~CVumus() = default;

CScanner* CVumus::Create() { return new CVumus(); }
