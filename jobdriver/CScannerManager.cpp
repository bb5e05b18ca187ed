// The job driver's device manager.
#include "jobdriver/CScannerManager.h"

uint16_t CScannerManager::CtrlID = 0;
