// The CLosus model: its feature list, special gamma and factory.
#include "CLosus.h"

#include "SpecialGamma.h"

const Device_Features CLosusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 26, 30, 31, 0};

CLosus::CLosus() : CLosus(CLosusFeatures) {}

CLosus::CLosus(const Device_Features* features) : CRutalC2L(features) {}

CLosus::~CLosus() = default;

CScanner* CLosus::Create() { return new CLosus(); }

void CLosus::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowLosus, table, hostParameter);
}
