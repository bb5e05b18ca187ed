// The CRalunD2MPlus model: its feature list, constructor values, operations and factory.
#include "CRalunD2MPlus.h"

const Device_Features RalunD2MPlusFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 47, 48, 50, 0};

CRalunD2MPlus::CRalunD2MPlus() : CRalunD2MPlus(RalunD2MPlusFeatures) {}

CRalunD2MPlus::CRalunD2MPlus(const Device_Features* features) : CBetixD2(features) { bQualityMode = 1; }

CScanner* CRalunD2MPlus::Create() { return new CRalunD2MPlus(); }

uint8_t CRalunD2MPlus::GetEndorserErrorCancelLevel() { return 3; }
