// The skew angle of a document from its edge map: edge points sampled along the top, left and
// right sides, every pair of points on one side voting for its slope in a histogram of angle bins,
// and the weighted centre of the strongest window of bins.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// The angle (degrees, positive when the top edge rises to the right) of the document at
// nDocPos_* in pInfo's edge map, counting the flags in edgeMask. rand() is seeded with nDocPos_Top
// on every call, so a document gives the same angle each time. Returns 1 with the angle, a
// multiple of angleStep (0.05 at least) in [-45, 45], in *pAngle; 0 with *pAngle untouched.
int32_t cdcGetSkewedAngle(uint8_t edgeMask, const CDC_INFO* pInfo, int32_t junctionHalfHeight, double* pAngle,
                          double angleStep, int32_t pointsPerLine, int32_t windowHalfWidth, int32_t minVotes);

// Adds the votes of every pair of the count points (primary, secondary) at least minDistance apart
// in primary into the histogram by their slope (secondary per primary in Q14) against the slope
// table. Histogram and table have 2 n + 3 entries and are passed at their centre (entry 0); a
// slope at or beyond entry +-(n + 1) is dropped. Pairs in bin 0 whose secondaries both lie in
// [bandLow, bandHigh) count a quarter.
void cdcGetTanMtx(const int32_t* primary, const int32_t* secondary, int32_t count, int32_t* histogram,
                  const int32_t* slopes, int32_t n, int32_t minDistance, int32_t bandLow, int32_t bandHigh);

// The angle of the strongest window of 2 h + 1 bins (centred within [-(n - h), n - h]) whose votes
// exceed the threshold: its votes' mean bin at 45 / n degrees a bin, to the nearest multiple of
// angleStep. Of equal windows the one nearer to 0 wins, at equal distance the negative one.
// Returns 1 with *pAngle, or 0 (untouched). The histogram is passed at its entry 0.
int32_t cdcChooseSkewPeak(const int32_t* histogram, int32_t n, int32_t windowHalfWidth, int32_t threshold,
                          double angleStep, double* pAngle);

// The slope table of n bins a side at angleStep degrees: entry k = round(tan(k 45 / n) x 16384)
// in single precision for |k| <= n, entry +-(n + 1) at +-(45 + angleStep) degrees; slopes points
// at entry 0 of 2 n + 3 entries.
void cdcBuildSlopeTable(int32_t* slopes, int32_t n, double angleStep);
