// The background raster of a job driver's device item and the end-of-page padding values.
#pragma once

#include <cstdint>

struct CScannerManagerScannerItem;

enum : uint16_t { kJobDataBackgroundRaster = 0x9B };

// Reads the scanner's background raster (READ 0x9B) for the host's setting unless the raster held
// is still good, runs it through the model's background stage lists into the item, and marks it
// complete under mutexBackgroundVars. Always true: a failed READ or stage leaves a zero raster
// and blBackgroundHaveError, running out of memory no raster.
bool GetBackgroundToBuffer(CScannerManagerScannerItem* item);
// Sets the item's six padding values from the raster or, without one, from the gamma store.
// Always true.
bool CountingPaddingValues(CScannerManagerScannerItem* item);
// Releases the raster and marks its settings as none held, so that the next job reads the
// background and sends the gamma tables again.
void DoClearBackground(CScannerManagerScannerItem* item);
// The scanner's own background scan has no form in this driver: true, nothing done.
bool ScanBackgroundToBuffer(CScannerManagerScannerItem* item);
