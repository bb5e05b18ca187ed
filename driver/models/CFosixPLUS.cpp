// The CFosixPLUS model: its feature list, derivation, constructors and factory.
#include "CFosixPLUS.h"

const Device_Features FosixPLUSFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

CFosixPLUS::CFosixPLUS() : CFosixPLUS(FosixPLUSFeatures) {}

CFosixPLUS::CFosixPLUS(const Device_Features* features) : CVevolPLUS(features) {
  // The parent's construction values once more, as every constructor of the line sets them.
  CVevolPLUS::InitializeVariables();
}

CScanner* CFosixPLUS::Create() { return new CFosixPLUS(); }

void CFosixPLUS::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kFosixPLUSVariant);
}
