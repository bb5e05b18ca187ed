// The CPurar model: its feature list, the large-buffer line's operations and its factory.
#include "CPurar.h"

#include <cstring>

// Drives the model through LargeBufferRules, with Line as the state that passes from one step to
// the next. The constructor clears and initialises Line, then derivation and the image and
// background list builders use it along with ColourTypes and kPurarVariant. The duplex mode
// depends only on the parameter passed in, not on the object.
const Device_Features PurarFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

// Shared by all objects of the class and writable, so it must not hold values that belong to a
// single scan.
LargeBufferColourTypes CPurar::ColourTypes = {1, 1, 0, 1, 1, 1, 1, 0.0};

CPurar::CPurar() : CPurar(PurarFeatures) {}

CPurar::CPurar(const Device_Features* features) : CScanner(features) {
  // Clears the whole structure first, so that any field InitializeVariables leaves alone starts at
  // zero.
  memset(&Line, 0, sizeof Line);
  InitializeVariables();
}

CScanner* CPurar::Create() { return new CPurar(); }

void CPurar::InitializeVariables() { LargeBufferRules::InitializeVariables(*this, Line); }

void CPurar::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  LargeBufferRules::GetImageProcessVariable(*this, Line, index, count, list);
}

uint32_t CPurar::GetTransferSize() {
  return LargeBufferRules::GetTransferSize(*this, Line.dwConfiguredTransferSize);
}

uint32_t CPurar::GetLineBoundary() { return LargeBufferRules::GetLineBoundary(*this); }

void CPurar::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  LargeBufferRules::GetDeMuxDuplexInformation(*this, unitIsLines, size);
}

uint32_t CPurar::GetDuplexMode(tagScanParameter* parameter) {
  return LargeBufferRules::GetDuplexMode(parameter);
}

uint8_t CPurar::GetFlashRAMCCDType() { return 3; }

void CPurar::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kPurarVariant);
}

void CPurar::InitializeImageVariables() {
  LargeBufferRules::BuildImageLists(*this, Line, ColourTypes, kPurarVariant);
}

void CPurar::InitializeBackgroundVariables() {
  LargeBufferRules::BuildBackgroundLists(*this, Line, ColourTypes, kPurarVariant);
}
