// The Botuxi model: its feature list, constructors and factory.
#include "Botuxi.h"

const Device_Features BotuxiFeatures[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 36, 39, 0};

Botuxi::Botuxi() : Botuxi(BotuxiFeatures) {}

Botuxi::Botuxi(const Device_Features* features) : CScanner(features) {}

CScanner* Botuxi::Create() { return new Botuxi(); }
