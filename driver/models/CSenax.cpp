// The CSenax model: its feature list, special gamma, constructors and factory.
#include "CSenax.h"

#include "SpecialGamma.h"

const Device_Features SenaxFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61, 0};

CSenax::CSenax() : CSenax(SenaxFeatures) {}

CSenax::CSenax(const Device_Features* features) : CFisas(features) {}

CScanner* CSenax::Create() { return new CSenax(); }

void CSenax::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowSenax, table, hostParameter);
}
