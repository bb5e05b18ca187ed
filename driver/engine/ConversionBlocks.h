// Parameter blocks that every stage list fills the same way for its conversion stages: colour to
// grey with the luminance weights, colour to R2 YCC with the YCC weights the caller gives (the
// engine's for the model families, the device item's for the job driver), and the fixed lineart
// threshold.
#pragma once

#include <cstdint>
#include <cstring>

#include "CImageProcessTypes.h"

constexpr uint8_t kLineartThreshold = 128;

inline void SetColorToGray(CImageProcess_Parameter_ColorToGray* b, uint32_t pixels, uint8_t colorFilter) {
  static const double kGreyWeights[3] = {0.212671, 0.71516, 0.072169};
  memset(b, 0, sizeof *b);
  b->dwPixel = pixels;
  b->CofficientR = kGreyWeights[0];
  b->CofficientG = kGreyWeights[1];
  b->CofficientB = kGreyWeights[2];
  b->ColorFilter = colorFilter;
}

inline void SetC24ToR2YCC(CImageProcess_Parameter_C24ToR2YCC* b, uint32_t pixels, const double weights[3]) {
  memset(b, 0, sizeof *b);
  b->dwPixel = pixels;
  b->fYCCRPart = weights[0];
  b->fYCCGPart = weights[1];
  b->fYCCBPart = weights[2];
}
