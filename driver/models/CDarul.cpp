// The CDarul model: its feature list, constructor values, operations and factory.
#include "CDarul.h"

#include "DeviceJpegRules.h"

// Routes construction, derivation and list building through DeviceJpegRules, with Jpeg as the
// state that carries results between these calls. Line-interleaved duplex is the one answer given
// here directly.
const Device_Features CDarulFeatures[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 66, 0};

CDarul::CDarul() : CDarul(CDarulFeatures) {}

CDarul::CDarul(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CDarul::Create() { return new CDarul(); }

void CDarul::InitializeVariables() { DeviceJpegRules::InitializeVariables(this, &Jpeg); }

// Passes Jpeg as well as the object, because the rear list is kept there.
void CDarul::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  DeviceJpegRules::GetImageProcessVariable(this, &Jpeg, index, count, list);
}

// Duplex data is interleaved line by line.
void CDarul::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  *unitIsLines = 1;
  *size = 1;
}

// Depends on the parameter alone, not on the state of this object.
uint32_t CDarul::GetDuplexMode(tagScanParameter* parameter) { return DeviceJpegRules::DuplexMode(parameter); }

// The image lists are built from the same Jpeg state that this call receives.
void CDarul::InitializeNewScanParameter() { DeviceJpegRules::Derive(this, &Jpeg, kCutOnRight); }

void CDarul::InitializeImageVariables() { DeviceJpegRules::BuildImageLists(this, &Jpeg); }

void CDarul::InitializeBackgroundVariables() { DeviceJpegRules::BuildBackgroundList(this); }
