// The CBetix model: its feature list, constructor values, operations and factory.
#include "CBetix.h"

const Device_Features BetixFeatures[] = {7, 8, 9, 10, 13, 0};

CBetix::CBetix() : CBetix(BetixFeatures) {}

CBetix::CBetix(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x40000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CBetix::Create() { return new CBetix(); }
