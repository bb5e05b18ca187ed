// The CVimin model: its feature list, constructor values, operations and factory.
#include "CVimin.h"

// Joins the Rutal line without deriving from CRutal: the object owns a RutalState and passes it,
// with itself, to RutalRules. The derivation and the stage lists share kViminVariant, so both work
// from one resolution set.
const Device_Features ViminFeatures[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CVimin::CVimin() : CVimin(ViminFeatures) {}

CVimin::CVimin(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CVimin::Create() { return new CVimin(); }

void CVimin::InitializeVariables() { RutalRules::InitializeVariables(this, &Line); }

void CVimin::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  RutalRules::GetImageProcessVariable(this, &Line, index, count, list);
}

// A constant, whatever the scan mode or resolution.
uint32_t CVimin::GetLineBoundary() { return 16; }

void CVimin::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  RutalRules::DeMuxDuplexInformation(unitIsLines, size);
}

// The line's derivation with the Biros resolution set.
void CVimin::InitializeNewScanParameter() { RutalRules::Derive(this, &Line, kViminVariant, nullptr); }

// Null stands where CVusinU passes its RutalColourState; this model has none, in line with
// kColourNone in its variant.
void CVimin::InitializeImageVariables() { RutalRules::BuildImageLists(this, &Line, kViminVariant, nullptr); }
