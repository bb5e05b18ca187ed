// The CFisas model: its feature list, the large-buffer line's operations and its factory.
#include "CFisas.h"

#include <cstring>

#include "BuildProfile.h"

// Binds the large-buffer rules to this class under kFisasVariant, with a feature list chosen at
// run time from the build profile. Line carries the state from construction through derivation to
// the image and background lists, while ColourTypes is shared by the whole class.
const Device_Features FisasFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};
const Device_Features FisasFeaturesWith16[] = {9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40, 0};

// Static because the default constructor calls it before any part of the object exists. With
// fisasListsFeature16 true the list holds 16 between 13 and 17; otherwise it goes straight from 13
// to 17.
const Device_Features* CFisas::OwnFeatures() {
  return BuildProfile().fisasListsFeature16 ? FisasFeaturesWith16 : FisasFeatures;
}

LargeBufferColourTypes CFisas::ColourTypes = {2, 1, 0, 2, 1, 2, 1, 0.0};

CFisas::CFisas() : CFisas(OwnFeatures()) {}

// A caller that passes its own list bypasses the build profile choice. Line must be zeroed before
// InitializeVariables fills it.
CFisas::CFisas(const Device_Features* features) : CScanner(features) {
  memset(&Line, 0, sizeof Line);
  InitializeVariables();
}

CScanner* CFisas::Create() { return new CFisas(); }

void CFisas::InitializeVariables() { LargeBufferRules::InitializeVariables(*this, Line); }

void CFisas::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  LargeBufferRules::GetImageProcessVariable(*this, Line, index, count, list);
}

uint32_t CFisas::GetTransferSize() {
  return LargeBufferRules::GetTransferSize(*this, Line.dwConfiguredTransferSize);
}

uint32_t CFisas::GetLineBoundary() { return LargeBufferRules::GetLineBoundary(*this); }

void CFisas::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  LargeBufferRules::GetDeMuxDuplexInformation(*this, unitIsLines, size);
}

uint32_t CFisas::GetDuplexMode(tagScanParameter* parameter) {
  return LargeBufferRules::GetDuplexMode(parameter);
}

uint8_t CFisas::GetFlashRAMCCDType() { return 3; }

// Uses the same Line, ColourTypes and variant as the two list builders below, which must stay
// matched.
void CFisas::InitializeNewScanParameter() {
  LargeBufferRules::Derive(*this, Line, ColourTypes, kFisasVariant);
}

void CFisas::InitializeImageVariables() {
  LargeBufferRules::BuildImageLists(*this, Line, ColourTypes, kFisasVariant);
}

void CFisas::InitializeBackgroundVariables() {
  LargeBufferRules::BuildBackgroundLists(*this, Line, ColourTypes, kFisasVariant);
}
