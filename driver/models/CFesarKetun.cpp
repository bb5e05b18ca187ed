// The CFesarKetun model: its feature list, constructors and factory.
#include "CFesarKetun.h"

const Device_Features FesarKetunFeatures[] = {9, 10, 11, 13, 17, 20, 30, 37, 38, 40, 56, 57, 63, 64, 0};

CFesarKetun::CFesarKetun() : CFesarKetun(FesarKetunFeatures) {}

CFesarKetun::CFesarKetun(const Device_Features* features) : CScanner(features) {}

CScanner* CFesarKetun::Create() { return new CFesarKetun(); }
