// The CBetixPlus model: its feature list, constructor values, operations and factory.
#include "CBetixPlus.h"

const Device_Features BetixPlusFeatures[] = {7, 9, 10, 11, 13, 14, 16, 17, 18, 0};

CBetixPlus::CBetixPlus() : CBetixPlus(BetixPlusFeatures) {}

CBetixPlus::CBetixPlus(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x200000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CBetixPlus::Create() { return new CBetixPlus(); }
