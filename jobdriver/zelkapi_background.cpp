// The background raster of a device item: its release.
#include "jobdriver/zelkapi_background.h"

#include "jobdriver/CScannerManagerScannerItem.h"

// The rear side lies in the front side's allocation.
void DoClearBackground(CScannerManagerScannerItem* item) {
  delete[] item->pBackgroundFront;
  item->pBackgroundFront = item->pBackgroundRear = nullptr;
  item->dwBackgroundResolution = item->dwBackgroundMode = kNoBackgroundRaster;
  item->dwBackgroundMethod = item->dwBackgroundLines = kNoBackgroundRaster;
  item->dwBackgroundSizeOneSide = 0;
  item->blGammaTableChanged = 1;
}
