// The CDemilH model: its feature list, constructors and factory.
#include "CDemilH.h"

const Device_Features CDemilH::Features[] = {9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31, 0};

CDemilH::CDemilH() : CDemilH(CDemilH::Features) {}

CDemilH::CDemilH(const Device_Features* features) : CRutal(features) {}

CScanner* CDemilH::Create() { return new CDemilH(); }
