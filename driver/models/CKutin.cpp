// The CKutin model: its feature list, constructors and factory.
#include "CKutin.h"

const Device_Features KutinFeatures[] = {9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61, 0};

CKutin::CKutin() : CKutin(KutinFeatures) {}

CKutin::CKutin(const Device_Features* features) : CPurar(features) {}

CScanner* CKutin::Create() { return new CKutin(); }
