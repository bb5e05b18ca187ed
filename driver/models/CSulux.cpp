// The CSulux model: its feature list, derivation, constructors and factory.
#include "CSulux.h"

const Device_Features SuluxFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

CSulux::CSulux() : CSulux(SuluxFeatures) {}

CSulux::CSulux(const Device_Features* features) : CFosixPLUS(features) {
  // The parent's construction values once more, as every constructor of the line sets them.
  CVevolPLUS::InitializeVariables();
}

CScanner* CSulux::Create() { return new CSulux(); }

void CSulux::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kSuluxVariant);
}
