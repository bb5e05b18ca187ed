// The CVuxonnw model: its feature list, constructors and factory.
#include "CVuxonnw.h"

const Device_Features VuxonnwFeatures[] = {9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40, 0};

CVuxonnw::CVuxonnw() : CVuxonnw(VuxonnwFeatures) {}

CVuxonnw::CVuxonnw(const Device_Features* features) : CFisas(features) {}

CVuxonnw::~CVuxonnw() = default;

CScanner* CVuxonnw::Create() { return new CVuxonnw(); }
