// The CBulir model: its feature list, constructors and factory.
#include "CBulir.h"

const Device_Features BulirFeatures[] = {9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 50, 0};

CBulir::CBulir() : CBulir(BulirFeatures) {}

CBulir::CBulir(const Device_Features* features) : CBetixD2(features) {}

CScanner* CBulir::Create() { return new CBulir(); }
