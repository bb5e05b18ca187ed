// The CNelus model: its feature list, constructor values, operations and factory.
#include "CNelus.h"

#include "BuildProfile.h"
#include "DeviceJpegRules.h"

// Supplies the model's feature list for the running build and passes the scan steps to
// DeviceJpegRules. The constructor initialises Jpeg, Derive works on it with the cut placed on the
// left, and the image lists are then built from the same state. The background list is built from
// the scanner object alone.
const Device_Features CNelusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 61, 66, 0};

const Device_Features CNelusFeaturesWithout61[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 66, 0};
const Device_Features CNelusFeaturesOlderBuild[] = {9, 10, 11, 13, 17, 20, 26, 29, 30, 31, 66, 0};

const Device_Features* CNelus::OwnFeatures() {
  const ZelkBuildProfile& build = BuildProfile();
  // This flag is tested first and wins: with it set, the list with both 16 and 61 is used even if
  // olderBuild is also set. Without it, olderBuild decides whether 16 is listed.
  if (build.nelusListsFeature61) return CNelusFeatures;
  return build.olderBuild ? CNelusFeaturesOlderBuild : CNelusFeaturesWithout61;
}

// OwnFeatures is static, so it can be called here before the object is constructed.
CNelus::CNelus() : CNelus(OwnFeatures()) {}

CNelus::CNelus(const Device_Features* features) : CScanner(features) { InitializeVariables(); }

CScanner* CNelus::Create() { return new CNelus(); }

void CNelus::InitializeVariables() { DeviceJpegRules::InitializeVariables(this, &Jpeg); }

void CNelus::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  DeviceJpegRules::GetImageProcessVariable(this, &Jpeg, index, count, list);
}

// Duplex data is interleaved line by line.
void CNelus::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  *unitIsLines = 1;
  *size = 1;
}

uint32_t CNelus::GetDuplexMode(tagScanParameter* parameter) { return DeviceJpegRules::DuplexMode(parameter); }

void CNelus::InitializeNewScanParameter() { DeviceJpegRules::Derive(this, &Jpeg, kCutOnLeft); }

void CNelus::InitializeImageVariables() { DeviceJpegRules::BuildImageLists(this, &Jpeg); }

void CNelus::InitializeBackgroundVariables() { DeviceJpegRules::BuildBackgroundList(this); }
