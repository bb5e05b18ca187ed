// The CDemilH model: its feature list, derivation, stage lists and factory.
#include "CDemilH.h"

#include <cstring>

// Runs the RutalRules derivation and image list building with one shared variant and the object's
// own Line and Colour state.
const Device_Features CDemilH::Features[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CDemilH::CDemilH() : CDemilH(CDemilH::Features) {}

// Colour is cleared after the CRutal constructor, so it starts as zeros before any derivation.
CDemilH::CDemilH(const Device_Features* features) : CRutal(features) { memset(&Colour, 0, sizeof Colour); }

CScanner* CDemilH::Create() { return new CDemilH(); }

void CDemilH::InitializeNewScanParameter() { RutalRules::Derive(this, &Line, kVariant, &Colour); }

void CDemilH::InitializeImageVariables() { RutalRules::BuildImageLists(this, &Line, kVariant, &Colour); }
