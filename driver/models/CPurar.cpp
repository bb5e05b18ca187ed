// The CPurar model: its feature list, constructors and factory.
#include "CPurar.h"

const Device_Features PurarFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

CPurar::CPurar() : CPurar(PurarFeatures) {}

CPurar::CPurar(const Device_Features* features) : CScanner(features) {}

CScanner* CPurar::Create() { return new CPurar(); }
