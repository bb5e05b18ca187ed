// The CMotan model: its feature list, the large-buffer line's operations and its factory.
#include "CMotan.h"

#include <cstring>

#include "SpecialGamma.h"

// Runs the model by handing every stage of a scan to LargeBufferRules, together with the object's
// own Line state, the class-wide ColourTypes and kMotanVariant. Construction zeroes Line and then
// fills in its starting values. Derive, BuildImageLists and BuildBackgroundLists work on that same
// Line, and GetImageProcessVariable reads from it. Only the gamma adjustment goes elsewhere, to
// AdjustSpecialGamma with this model's row.
const Device_Features MotanFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 61, 0};

// One static, writable copy: a change made through one object is seen by every other.
LargeBufferColourTypes CMotan::ColourTypes = {3, 1, 0, 3, 1, 3, 1, 0.0};

CMotan::CMotan() : CMotan(MotanFeatures) {}

CMotan::CMotan(const Device_Features* features) : CScanner(features) {
  // Must come before InitializeVariables, or it would wipe the values set there. Line has to stay
  // a plain structure for a byte-wise clear.
  memset(&Line, 0, sizeof Line);
  InitializeVariables();
}

CScanner* CMotan::Create() { return new CMotan(); }

void CMotan::InitializeVariables() { LargeBufferRules::InitializeVariables(*this, Line); }

void CMotan::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  LargeBufferRules::GetImageProcessVariable(*this, Line, index, count, list);
}

uint32_t CMotan::GetTransferSize() {
  return LargeBufferRules::GetTransferSize(*this, Line.dwConfiguredTransferSize);
}

uint32_t CMotan::GetLineBoundary() { return LargeBufferRules::GetLineBoundary(*this); }

void CMotan::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  LargeBufferRules::GetDeMuxDuplexInformation(*this, unitIsLines, size);
}

uint32_t CMotan::GetDuplexMode(tagScanParameter* parameter) {
  return LargeBufferRules::GetDuplexMode(parameter);
}

uint8_t CMotan::GetFlashRAMCCDType() { return 3; }

void CMotan::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kMotanVariant);
}

void CMotan::InitializeImageVariables() {
  LargeBufferRules::BuildImageLists(*this, Line, ColourTypes, kMotanVariant);
}

void CMotan::InitializeBackgroundVariables() {
  LargeBufferRules::BuildBackgroundLists(*this, Line, ColourTypes, kMotanVariant);
}

void CMotan::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowMotan, table, hostParameter);
}
