// The CKoluxE model: its feature list, constructor values, operations and factory.
#include "CKoluxE.h"

const Device_Features KoluxEFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50, 0};

CKoluxE::CKoluxE() : CKoluxE(KoluxEFeatures) {}

CKoluxE::CKoluxE(const Device_Features* features) : CBetixD2(features) { bQualityMode = 1; }

CScanner* CKoluxE::Create() { return new CKoluxE(); }
