// The CRalunG model: its feature list, constructors and factory.
#include "CRalunG.h"

const Device_Features CRalunG::Features[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CRalunG::CRalunG() : CRalunG(CRalunG::Features) {}

CRalunG::CRalunG(const Device_Features* features) : CRutal(features) {}

CScanner* CRalunG::Create() { return new CRalunG(); }
