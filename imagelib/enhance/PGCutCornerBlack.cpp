// CutCornerBlack: the runs of black from the corners of the working copy, measured when the copy
// has no white corner. Like CutCorner it changes nothing.
#include "PGheader.h"

int32_t CutCornerBlack(const uint8_t* copy, uint32_t Corner[4][2], uint32_t h, uint32_t w) {
  return PGMeasureCorners(copy, Corner, h, w, 0, __func__);
}
