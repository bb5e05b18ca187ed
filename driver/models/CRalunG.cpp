// The CRalunG model: its feature list, derivation, stage lists and factory.
#include "CRalunG.h"

#include <cstring>

// Reuses CRutal's line state but adds a Colour state, which derivation and the image list builder
// both receive with kVariant.
const Device_Features CRalunG::Features[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CRalunG::CRalunG() : CRalunG(CRalunG::Features) {}

// CRutal's constructor has already initialised Line; only Colour remains to be cleared.
CRalunG::CRalunG(const Device_Features* features) : CRutal(features) { memset(&Colour, 0, sizeof Colour); }

CScanner* CRalunG::Create() { return new CRalunG(); }

void CRalunG::InitializeNewScanParameter() { RutalRules::Derive(this, &Line, kVariant, &Colour); }

void CRalunG::InitializeImageVariables() { RutalRules::BuildImageLists(this, &Line, kVariant, &Colour); }
