// The CFisas model: its feature list, constructors and factory.
#include "CFisas.h"

#include "BuildProfile.h"

const Device_Features FisasFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 0};
const Device_Features FisasFeaturesWith16[] = {9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40, 0};

const Device_Features* CFisas::OwnFeatures() {
  return BuildProfile().fisasListsFeature16 ? FisasFeaturesWith16 : FisasFeatures;
}

CFisas::CFisas() : CFisas(OwnFeatures()) {}

CFisas::CFisas(const Device_Features* features) : CScanner(features) {}

CScanner* CFisas::Create() { return new CFisas(); }
