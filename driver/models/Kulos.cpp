// The Kulos model: its feature list, constructor values, operations and factory.
#include "Kulos.h"

#include "SpecialGamma.h"

const Device_Features KulosFeatures[] = {8, 9, 10, 11, 13, 14, 16, 17, 18, 36, 39, 0};

Kulos::Kulos() : Kulos(KulosFeatures) {}

Kulos::Kulos(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x200000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* Kulos::Create() { return new Kulos(); }

void Kulos::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowKutin, table, hostParameter);
}
