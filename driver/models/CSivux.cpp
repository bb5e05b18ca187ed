// The CSivux model: its feature list, constructors and factory.
#include "CSivux.h"

const Device_Features SivuxFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 39, 40, 50, 51, 53, 61, 0};

CSivux::CSivux() : CSivux(SivuxFeatures) {}

CSivux::CSivux(const Device_Features* features) : CVenun(features) {}

CSivux::~CSivux() = default;

CScanner* CSivux::Create() { return new CSivux(); }
