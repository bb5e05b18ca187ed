// The CRutal model: its feature list, constructor values, operations and factory.
#include "CRutal.h"

// Passes the scan steps to RutalRules with Line as the shared state: the constructor initialises
// it, derivation works on it, and the image lists are built from it.
const Device_Features RutalFeatures[] = {9, 10, 11, 13, 15, 16, 17, 20, 23, 25, 27, 29, 30, 31, 0};

CRutal::CRutal() : CRutal(RutalFeatures) {}

CRutal::CRutal(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CRutal::Create() { return new CRutal(); }

void CRutal::InitializeVariables() { RutalRules::InitializeVariables(this, &Line); }

void CRutal::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  RutalRules::GetImageProcessVariable(this, &Line, index, count, list);
}

uint32_t CRutal::GetLineBoundary() { return 16; }

void CRutal::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  RutalRules::DeMuxDuplexInformation(unitIsLines, size);
}

// The null pointer stands for no colour state; it goes with kColourNone in kRutalVariant, and
// InitializeImageVariables passes the same pair.
void CRutal::InitializeNewScanParameter() { RutalRules::Derive(this, &Line, kRutalVariant, nullptr); }

void CRutal::InitializeImageVariables() { RutalRules::BuildImageLists(this, &Line, kRutalVariant, nullptr); }
