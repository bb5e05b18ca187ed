// The CLiros model: its feature list, constructor values, operations and factory.
#include "CLiros.h"

const Device_Features LirosFeatures[] = {9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 0};

CLiros::CLiros() : CLiros(LirosFeatures) {}

CLiros::CLiros(const Device_Features* features) : CBetixD2(features) { bQualityMode = 1; }

CScanner* CLiros::Create() { return new CLiros(); }
