// The CNusul model: its feature list, constructors and factory.
#include "CNusul.h"

const Device_Features NusulFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61, 0};

CNusul::CNusul() : CNusul(NusulFeatures) {}

CNusul::CNusul(const Device_Features* features) : CPurar(features) {}

CScanner* CNusul::Create() { return new CNusul(); }
