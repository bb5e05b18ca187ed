// The Biros model: its feature list, derivation and factory.
#include "Biros.h"

const Device_Features BirosFeatures[] = {9, 10, 11, 13, 15, 16, 17, 20, 23, 25, 27, 29, 30, 31, 0};

Biros::Biros() : Biros(BirosFeatures) {}

Biros::Biros(const Device_Features* features) : CRutal(features) {}

CScanner* Biros::Create() { return new Biros(); }

void Biros::InitializeNewScanParameter() {
  RutalRules::Derive(this, &Line, {kBirosResolutions, kColourNone, fCutTopDefault}, nullptr);
}
