// The CRalunPlus model: its feature list, constructor values, operations and factory.
#include "CRalunPlus.h"

const Device_Features RalunPlusFeatures[] = {1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 0};

CRalunPlus::CRalunPlus() : CRalunPlus(RalunPlusFeatures) {}

CRalunPlus::CRalunPlus(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CRalunPlus::Create() { return new CRalunPlus(); }
