// The CZevaxE model: its feature list, constructor values, operations and factory.
#include "CZevaxE.h"

const Device_Features ZevaxEFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50, 51, 53, 0};

CZevaxE::CZevaxE() : CZevaxE(ZevaxEFeatures) {}

CZevaxE::CZevaxE(const Device_Features* features) : CBetixD2(features) { bQualityMode = 0; }

CScanner* CZevaxE::Create() { return new CZevaxE(); }
