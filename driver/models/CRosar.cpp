// The CRosar model: its feature list, derivation, stage lists and factory.
#include "CRosar.h"

#include <cstring>

const Device_Features CRosar::Features[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CRosar::CRosar() : CRosar(CRosar::Features) {}

CRosar::CRosar(const Device_Features* features) : CRutal(features) { memset(&Colour, 0, sizeof Colour); }

CScanner* CRosar::Create() { return new CRosar(); }

void CRosar::InitializeNewScanParameter() { RutalRules::Derive(this, &Line, kVariant, &Colour); }

void CRosar::InitializeImageVariables() { RutalRules::BuildImageLists(this, &Line, kVariant, &Colour); }
