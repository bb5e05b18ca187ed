// The dark border along a document's sides: the cut that the crop analysis applies to its points.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// The widths (sample pixels, top, left, right, bottom) by which the dark band along each side
// moves the side inward, measured on pInfo's sample at its points and the angle; with
// restrictToFlagged only the sides whose flag (top, left, right, bottom) is set. Returns 1, 2 for
// a document too small (widths 0), -2. The measurement is not built yet: every width is 0.
int32_t cdcCutDarkBorder(int32_t restrictToFlagged, CDC_INFO* pInfo, double angle, const int32_t* sideFlags,
                         int32_t* widths, int32_t fractionBits);
