// The CDinus model: its feature list, derivation, constructors and factory.
#include "CDinus.h"

const Device_Features DinusFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

CDinus::CDinus() : CDinus(DinusFeatures) {}

CDinus::CDinus(const Device_Features* features) : CVevolPLUS(features) {
  // The parent's construction values once more, as every constructor of the line sets them.
  CVevolPLUS::InitializeVariables();
}

CScanner* CDinus::Create() { return new CDinus(); }

void CDinus::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kDinusVariant);
}
