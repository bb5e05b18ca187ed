// The CNelus model: its feature list, constructors and factory.
#include "CNelus.h"

#include "BuildProfile.h"

const Device_Features CNelusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 61, 66, 0};
const Device_Features CNelusFeaturesWithout61[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 66, 0};
const Device_Features CNelusFeaturesOlderBuild[] = {9, 10, 11, 13, 17, 20, 26, 29, 30, 31, 66, 0};

const Device_Features* CNelus::OwnFeatures() {
  const ZelkBuildProfile& build = BuildProfile();
  if (build.nelusListsFeature61) return CNelusFeatures;
  return build.olderBuild ? CNelusFeaturesOlderBuild : CNelusFeaturesWithout61;
}

CNelus::CNelus() : CNelus(OwnFeatures()) {}

CNelus::CNelus(const Device_Features* features) : CScanner(features) {}

CScanner* CNelus::Create() { return new CNelus(); }
