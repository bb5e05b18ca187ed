// The CVexur model: its feature list, constructors and factory.
#include "CVexur.h"

const Device_Features VexurFeatures[] = {9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 50, 51, 53, 0};

CVexur::CVexur() : CVexur(VexurFeatures) {}

CVexur::CVexur(const Device_Features* features) : CScanner(features) {}

CScanner* CVexur::Create() { return new CVexur(); }
