// The job engine's checks on the host's thread: the scan parameter against the scanner and the
// model, the lamp, and the memory policy of the model-family driver's pipes.
#pragma once

#include <cstdint>

#include "PipeMemoryPolicy.h"

// The pipe memory policy of the current job; the job start sets both before it creates a pipe.
extern uint32_t dwPipeMemoryUsageDivider;  // 2 single-sided, 4 duplex
extern int64_t i64PipeDiskModeHardLimit;   // default 128 MiB

// The policy the model-family driver's pipes are created with: the two globals above and the
// system's "/proc/meminfo".
PipeMemoryPolicy FamilyPipeMemoryPolicy();

// Checks gSaveScanParameter against InquiryData and the current model (pScanner). False after
// logging "Check Scan Parameter error = %s" with the first reason. Changes no state.
bool CheckScanParameter();

// Makes sure the current device's lamp (pIo) is on: true when it reports ready; a lamp that is
// off is switched on and reported as warming up (short 164, long 2009); a failed READ leaves the
// bus object's status in the status words.
bool DoLightCheck();
