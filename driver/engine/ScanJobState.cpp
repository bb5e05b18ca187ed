// The job engine's shared view of the running job.
#include "ScanJobState.h"

tagScanParameter gNewScanParameter;
uint8_t blScanFromMemory = 0;
