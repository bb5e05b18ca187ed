// The CVusinU model: its feature list, derivation, stage lists and factory.
#include "CVusinU.h"

#include <cstring>

// Adds colour state to a CRutal and passes it, with the inherited Line, to both the derivation and
// the stage builder.
const Device_Features CVusinU::Features[] = {9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 0};

CVusinU::CVusinU() : CVusinU(CVusinU::Features) {}

// CRutal's constructor cannot reach this member, so it is zeroed here.
CVusinU::CVusinU(const Device_Features* features) : CRutal(features) { memset(&Colour, 0, sizeof Colour); }

CScanner* CVusinU::Create() { return new CVusinU(); }

void CVusinU::InitializeNewScanParameter() { RutalRules::Derive(this, &Line, kVariant, &Colour); }

void CVusinU::InitializeImageVariables() { RutalRules::BuildImageLists(this, &Line, kVariant, &Colour); }
