// The CRosar model: its feature list, constructors and factory.
#include "CRosar.h"

const Device_Features CRosar::Features[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CRosar::CRosar() : CRosar(CRosar::Features) {}

CRosar::CRosar(const Device_Features* features) : CRutal(features) {}

CScanner* CRosar::Create() { return new CRosar(); }
