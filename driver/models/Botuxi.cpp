// The Botuxi model: its feature list, constructor values, operations and factory.
#include "Botuxi.h"

#include "SpecialGamma.h"

// Builds the model on CScanner: the default constructor hands this zero-ended feature list to the
// second one, whose body sets three values once the base has been constructed.
const Device_Features BotuxiFeatures[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 36, 39, 0};

Botuxi::Botuxi() : Botuxi(BotuxiFeatures) {}

Botuxi::Botuxi(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* Botuxi::Create() { return new Botuxi(); }

void Botuxi::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowBotuxi, table, hostParameter);
}
