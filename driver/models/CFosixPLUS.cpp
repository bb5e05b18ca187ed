// The CFosixPLUS model: its feature list, constructors and factory.
#include "CFosixPLUS.h"

const Device_Features FosixPLUSFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

CFosixPLUS::CFosixPLUS() : CFosixPLUS(FosixPLUSFeatures) {}

CFosixPLUS::CFosixPLUS(const Device_Features* features) : CVevolPLUS(features) {}

CScanner* CFosixPLUS::Create() { return new CFosixPLUS(); }
