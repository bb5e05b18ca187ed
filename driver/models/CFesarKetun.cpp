// The CFesarKetun model: its feature list, the large-buffer line's operations and its factory.
#include "CFesarKetun.h"

#include <cstring>

// Binds the large-buffer rules to this class: the operations pass the object, its Line state and
// the class's variant to LargeBufferRules. Construction prepares Line, and derivation and both
// list builders then work on it. The builders must use the same variant as the derivation.
const Device_Features FesarKetunFeatures[] = {9, 10, 11, 13, 17, 20, 30, 37, 38, 40, 56, 57, 63, 64, 0};

// Static and not const, so a change made through one object is seen by all the others.
LargeBufferColourTypes CFesarKetun::ColourTypes = {3, 1, 0, 3, 1, 3, 1, 0.0};

CFesarKetun::CFesarKetun() : CFesarKetun(FesarKetunFeatures) {}

// Line is zeroed before InitializeVariables; the other order would wipe the values just stored in
// it.
CFesarKetun::CFesarKetun(const Device_Features* features) : CScanner(features) {
  memset(&Line, 0, sizeof Line);
  InitializeVariables();
}

CScanner* CFesarKetun::Create() { return new CFesarKetun(); }

void CFesarKetun::InitializeVariables() { LargeBufferRules::InitializeVariables(*this, Line); }

void CFesarKetun::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                          CImageProcess_InitializeParameter** list) {
  LargeBufferRules::GetImageProcessVariable(*this, Line, index, count, list);
}

// Starts from the configured size kept in Line, not from dwTransferSize.
uint32_t CFesarKetun::GetTransferSize() {
  return LargeBufferRules::GetTransferSize(*this, Line.dwConfiguredTransferSize);
}

uint32_t CFesarKetun::GetLineBoundary() { return LargeBufferRules::GetLineBoundary(*this); }

void CFesarKetun::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  LargeBufferRules::GetDeMuxDuplexInformation(*this, unitIsLines, size);
}

uint32_t CFesarKetun::GetDuplexMode(tagScanParameter* parameter) {
  return LargeBufferRules::GetDuplexMode(parameter);
}

uint8_t CFesarKetun::GetFlashRAMCCDType() { return 3; }

void CFesarKetun::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kFesarKetunVariant);
}

void CFesarKetun::InitializeImageVariables() {
  LargeBufferRules::BuildImageLists(*this, Line, ColourTypes, kFesarKetunVariant);
}

void CFesarKetun::InitializeBackgroundVariables() {
  LargeBufferRules::BuildBackgroundLists(*this, Line, ColourTypes, kFesarKetunVariant);
}
