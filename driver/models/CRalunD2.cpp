// The CRalunD2 model: its feature list, constructor values, operations and factory.
#include "CRalunD2.h"

const Device_Features RalunD2Features[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 0};

CRalunD2::CRalunD2() : CRalunD2(RalunD2Features) {}

CRalunD2::CRalunD2(const Device_Features* features) : CBetixD2(features) {
  bQualityMode = 1;
  dwDuplexMultiFeedStyle = GetFeature(62) ? 2 : 0;
}

CScanner* CRalunD2::Create() { return new CRalunD2(); }
