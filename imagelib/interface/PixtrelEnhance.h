// The translations of the enhancement exports: an engine's code into the export's result and
// status.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// RemoveSpeckles' code as DoDespeckle reports it: -2 no memory (-4001/-1012), -3 not supported
// (-4002/-1014), -4 bad mode (-4005/-1007); every other code is success (0/0).
PXEngineOutcome PXTranslateDespeckleCode(int32_t engineCode);
