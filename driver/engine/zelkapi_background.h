// The background raster of the sheet-fed scanners, its padding values and the host's copy of it.
#pragma once

#include <cstdint>

#include "ZelkDrvThreadType.h"
#include "ZelkExport.h"

enum : uint32_t {
  kBackgroundKeyUnknown = 0xFFFFFFFF,
  kPaddingValueCount = 6,  // front R, G, B, then rear R, G, B
  kPaddingInitial = 0xDC,
};

extern uint8_t* pBackgroundFront;  // one side, or both for a host duplex scan
extern uint8_t* pBackgroundRear;   // the second half of pBackgroundFront, or null
extern uint32_t dwBackgroundSizeOneSide;
extern uint32_t dwBackgroundPixels;
// The host settings the raster was made for (kBackgroundKeyUnknown: none).
extern uint32_t dwBackgroundResolution;
extern uint32_t dwBackgroundMode;
extern uint32_t dwBackgroundMethod;
extern uint32_t dwBackgroundLines;
extern bool blBackgroundHaveError;  // the last attempt failed and left a zero raster
// The hand-over to a host thread waiting in GetBackgroundRaster, under mutexBackgroundVars.
extern bool blIsBackgroundComplete;
extern bool blAPWaitingBackground;
extern uint8_t bPaddingValues[kPaddingValueCount];

// Runs the scanner's own background scan into the raster (models with feature 14); returns 1.
int ScanBackgroundToBuffer();
// Reads the raster the scanner collected (READ 0x9B); returns 1.
int GetBackgroundToBuffer();
// Sets bPaddingValues from the raster or the gamma tables; returns 1.
int CountingPaddingValues();
// Marks the raster complete and wakes a host thread waiting for it.
void SignalBackgroundComplete();
// Blocks until a raster reader has marked the raster complete (a host thread that started the job).
void WaitForBackgroundRaster();

// Copies the background raster into the host's buffer; starts a job when none runs.
ZELK_EXPORT int GetBackgroundRaster(void* buffer, unsigned length);
