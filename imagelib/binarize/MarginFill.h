// The margin fill of finished pages: four bands of an image painted with its background.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// Copies the 1-, 8- or 24-bit image src (InImage.Line rows of InImage.BytesPerLine bytes) into dst
// unless dst is src, and paints EdgeCleanupTop whole lines at the top and EdgeCleanupBottom at the
// bottom, and EdgeCleanupLeft / EdgeCleanupRight pixels at the start and end of every line between
// them, with OutImage.BW.BackgroundColor (1 bit), Gray.BackgroundColor (8 bits) or the colour
// Color.BackgroundR, G, B (24 bits). The right margin is counted from the end of the row's bytes,
// so row padding belongs to it. Margins beyond the page are cut at its edges. Writes
// OutImage.ImageWidth and ImageHeight, and for 1-bit images OutImage.BW.BytesPerLine. Returns 0
// (the status untouched), or -4001 with status -1013 when dst is null.
int32_t MarginFill(const uint8_t* src, uint8_t* dst, NIDATA* pNi, int32_t* pStatus);
