// The CRalunNoBatch model: its feature list, constructors and factory.
#include "CRalunNoBatch.h"

const Device_Features RalunNoBatchFeatures[] = {7, 8, 9, 10, 13, 0};

CRalunNoBatch::CRalunNoBatch() : CRalunNoBatch(RalunNoBatchFeatures) {}

CRalunNoBatch::CRalunNoBatch(const Device_Features* features) : CScanner(features) {}

CScanner* CRalunNoBatch::Create() { return new CRalunNoBatch(); }
