// The CBulir model: its feature list, constructor values, operations and factory.
#include "CBulir.h"

#include "SpecialGamma.h"

const Device_Features BulirFeatures[] = {9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 50, 0};

CBulir::CBulir() : CBulir(BulirFeatures) {}

CBulir::CBulir(const Device_Features* features) : CBetixD2(features) { bQualityMode = 1; }

CScanner* CBulir::Create() { return new CBulir(); }

void CBulir::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowBulir, table, hostParameter);
}
