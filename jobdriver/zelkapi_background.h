// The background raster of a job driver's device item.
#pragma once

struct CScannerManagerScannerItem;

// Releases the raster and marks its settings as none held, so that the next job reads the
// background and sends the gamma tables again.
void DoClearBackground(CScannerManagerScannerItem* item);
