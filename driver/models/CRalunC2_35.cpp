// The CRalunC2_35 model: its feature list, constructor values, operations and factory.
#include "CRalunC2_35.h"

const Device_Features RalunC2_35Features[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 0};

CRalunC2_35::CRalunC2_35() : CRalunC2_35(RalunC2_35Features) {}

CRalunC2_35::CRalunC2_35(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CRalunC2_35::Create() { return new CRalunC2_35(); }
