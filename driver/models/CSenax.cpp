// The CSenax model: its feature list, constructors and factory.
#include "CSenax.h"

const Device_Features SenaxFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61, 0};

CSenax::CSenax() : CSenax(SenaxFeatures) {}

CSenax::CSenax(const Device_Features* features) : CFisas(features) {}

CScanner* CSenax::Create() { return new CSenax(); }
