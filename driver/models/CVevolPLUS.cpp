// The CVevolPLUS model: its feature list, the large-buffer line's operations and its factory.
#include "CVevolPLUS.h"

#include <cstring>

// Keeps the model's state in Line and ColourTypes and forwards nearly every operation to
// LargeBufferRules, passing itself along so the rules can work on the scanner. The derivation, the
// image lists and the background lists must be given the same variant, or the stages would not fit
// the derived scan.
const Device_Features VevolPLUSFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};

// A static member that is not const: one copy serves all CVevolPLUS objects, so a write through
// one reaches the others.
LargeBufferColourTypes CVevolPLUS::ColourTypes = {3, 1, 0, 3, 1, 3, 1, 0.0};

CVevolPLUS::CVevolPLUS() : CVevolPLUS(VevolPLUSFeatures) {}

CVevolPLUS::CVevolPLUS(const Device_Features* features) : CScanner(features) {
  // Must come before InitializeVariables, which is handed Line; the other order would wipe
  // whatever it sets there.
  memset(&Line, 0, sizeof Line);
  InitializeVariables();
}

CScanner* CVevolPLUS::Create() { return new CVevolPLUS(); }

// CSulux's constructor calls this again by its qualified name, so it has to stay repeatable on one
// object.
void CVevolPLUS::InitializeVariables() { LargeBufferRules::InitializeVariables(*this, Line); }

void CVevolPLUS::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                         CImageProcess_InitializeParameter** list) {
  LargeBufferRules::GetImageProcessVariable(*this, Line, index, count, list);
}

uint32_t CVevolPLUS::GetTransferSize() {
  return LargeBufferRules::GetTransferSize(*this, Line.dwConfiguredTransferSize);
}

uint32_t CVevolPLUS::GetLineBoundary() { return LargeBufferRules::GetLineBoundary(*this); }

void CVevolPLUS::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  LargeBufferRules::GetDeMuxDuplexInformation(*this, unitIsLines, size);
}

uint32_t CVevolPLUS::GetDuplexMode(tagScanParameter* parameter) {
  return LargeBufferRules::GetDuplexMode(parameter);
}

uint8_t CVevolPLUS::GetFlashRAMCCDType() { return 3; }

void CVevolPLUS::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kVevolPLUSVariant);
}

void CVevolPLUS::InitializeImageVariables() {
  LargeBufferRules::BuildImageLists(*this, Line, ColourTypes, kVevolPLUSVariant);
}

void CVevolPLUS::InitializeBackgroundVariables() {
  LargeBufferRules::BuildBackgroundLists(*this, Line, ColourTypes, kVevolPLUSVariant);
}
