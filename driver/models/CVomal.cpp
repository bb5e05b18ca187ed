// The CVomal model: its feature list, constructors and factory.
#include "CVomal.h"

const Device_Features VomalFeatures[] = {8, 10, 13, 40, 42, 43, 44, 45, 46, 54, 59, 60, 0};

CVomal::CVomal() : CVomal(VomalFeatures) {}

CVomal::CVomal(const Device_Features* features) : CScanner(features) {}

CScanner* CVomal::Create() { return new CVomal(); }
