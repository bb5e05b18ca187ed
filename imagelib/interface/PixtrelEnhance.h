// The translations of the enhancement exports: an engine's code into the export's result and
// status.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// RemoveSpeckles' code as DoDespeckle reports it: -2 no memory (-4001/-1012), -3 not supported
// (-4002/-1014), -4 bad mode (-4005/-1007); every other code is success (0/0).
PXEngineOutcome PXTranslateDespeckleCode(int32_t engineCode);

// The background engine's settings that BackgroundProcess derives from BackgroundFlags and
// FilterLevel.
struct PXBackgroundSettings {
  int32_t lMode, lDoRemoveAll, lPadWithBG, lDisableHatchRemoval, lPerformanceMode;
  uint8_t byForegroundSensitivity, byBackgroundSensitivity;
  int32_t documentType;  // BackgroundFlags & 0x30, or 0 (automatic) at level 0
};
PXBackgroundSettings PXBackgroundSettingsOf(uint8_t flags, uint8_t level);
