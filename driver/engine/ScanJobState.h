// The job engine's view of the running job that its device steps share: the derived parameter
// sent to the scanner and whether the rear page is served from memory.
#pragma once

#include <cstdint>

#include "ZelkRecords.h"

extern tagScanParameter gNewScanParameter;  // the model's derived parameter of the current job
extern uint8_t blScanFromMemory;            // the rear page is read from memory, not the scanner
