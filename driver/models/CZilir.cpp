// The CZilir model: its feature list, constructors and factory.
#include "CZilir.h"

const Device_Features ZilirFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 39, 49, 50, 61, 0};

CZilir::CZilir() : CZilir(ZilirFeatures) {}

CZilir::CZilir(const Device_Features* features) : CVerun(features) {}

CScanner* CZilir::Create() { return new CZilir(); }
