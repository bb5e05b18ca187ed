// The CKutin model: its feature list, special gamma, constructors and factory.
#include "CKutin.h"

#include "SpecialGamma.h"

const Device_Features KutinFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61, 0};

CKutin::CKutin() : CKutin(KutinFeatures) {}

CKutin::CKutin(const Device_Features* features) : CPurar(features) {}

CScanner* CKutin::Create() { return new CKutin(); }

void CKutin::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowKutin, table, hostParameter);
}
