// The Kulos model: its feature list, constructors and factory.
#include "Kulos.h"

const Device_Features KulosFeatures[] = {8, 9, 10, 11, 13, 14, 16, 17, 18, 36, 39, 0};

Kulos::Kulos() : Kulos(KulosFeatures) {}

Kulos::Kulos(const Device_Features* features) : CScanner(features) {}

CScanner* Kulos::Create() { return new Kulos(); }
