// The CGemesE model: its feature list, constructor values, operations and factory.
#include "CGemesE.h"

const Device_Features GemesEFeatures[] = {10, 11, 13, 17, 0};

CGemesE::CGemesE() : CGemesE(GemesEFeatures) {}

CGemesE::CGemesE(const Device_Features* features) : CScanner(features) {
  // 16 MiB, beyond the 24-bit READ length; no build's device table creates this class.
  dwTransferSize = 0x1000000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CGemesE::Create() { return new CGemesE(); }
