// The dynamic thresholds' shared module values and the page background detection that both
// dynamic thresholds start with (DetectBackground, lthPageBackground).
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// ---- Module values: plain process-wide integers, no lock (one dynamic threshold runs at a time) ----

// The backing range of the last background detection.
extern int32_t bkmin;
extern int32_t bkmax;
// The second dynamic threshold's sensitivity, twice it and half of it (at least 1). Only that
// threshold writes them; a detection run from the first dynamic threshold reads what its last
// call left (0 before the first). InitializeLib does not reset them.
extern int32_t lthSensitivity;
extern int32_t lthSensitivity2;
extern int32_t lthSensitivityHalf;

// All five back to 0, as at the library's load (for tests).
void lthResetModuleValues();

// ---- Background detection ----

// Entries of the caller's peak and valley lists.
constexpr int32_t kLthListEntries = 10;
// The value that marks the backing in the peeled plane and the border of level maps.
constexpr uint8_t kLthMarked = 128;

// The sample factor g of lthPageBackground (the sample step is 2g) by horizontal resolution.
int32_t lthSampleFactor(uint32_t xRes);

// Samples the page described by pNi (8, 24 or 32 bits a pixel) every 2 x sampleFactor pixels
// into the first plane of work, reads the backing from the border strips into bkmin and bkmax,
// rewrites InImage.Background with the page's background class, peels the backing off a copy
// of the samples (the second plane, marked with 128), finds the histogram's peaks and valleys
// and the content box (left, top, right, bottom in pixels of the image of InImage.Pixel - 2 x
// margin by InImage.Line - 2 x margin; right and bottom exclusive).
// work holds 2 x U x V bytes, U = W / (2g), V = H / (2g); src holds the image's rows
// InImage.BytesPerLine apart; width and height are not read. Returns 0, -1003 (SS_BLANKPAGE:
// nothing but backing) or -4002 (ERR_NOTSUPPORT: another bit depth; nothing written).
int32_t DetectBackground(const uint8_t* src, uint8_t* work, NIDATA* pNi, int32_t width, int32_t height,
                         int32_t sampleFactor, int32_t* contentBox, int32_t margin, int32_t* peakList,
                         int32_t* valleyList);

// The page's background level BgLevel (the mean of the peeled samples inside the content box)
// and NoDarkFlag (1 when at most one percent of them lie below 96), from a detection with no
// margin on a work buffer of its own. Returns the histogram index at which the dark count
// stopped (0 to 96), or, with both outputs untouched, -4001 (ERR_LOWMEMORY) when the work
// buffer cannot be had or -4002 (ERR_NOTSUPPORT) when the detection refuses the bit depth.
// width, height and lineLength are not read (the record gives them).
int32_t lthPageBackground(const uint8_t* src, int32_t width, int32_t height, int32_t lineLength,
                          uint8_t* pBgLevel, uint8_t* pNoDarkFlag, NIDATA* pNi);
