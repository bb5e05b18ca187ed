// The CRalun model: its feature list, constructor values, operations and factory.
#include "CRalun.h"

const Device_Features RalunFeatures[] = {8, 9, 10, 13, 19, 0};

CRalun::CRalun() : CRalun(RalunFeatures) {}

CRalun::CRalun(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x40000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CRalun::Create() { return new CRalun(); }
