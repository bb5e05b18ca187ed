// The four sides of a document in its edge map: a straight search line tilted by the skew angle
// moves from outside the page towards the document until enough edge points lie on and just
// behind it; the top and bottom sweeps may also refine the corners. The shadow band between the
// backing and the paper is measured on the luminance sample. Also the counts where a tilted
// document runs off the map's border, and the bottom corners of a carrier sheet's document.
// Everything is in sample pixels; found flags and shadows are per side, a shadow being 0 or minus
// its width.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// The shape of a shadow profile and the rules of its scan. Left and right sides read lengths,
// riseRun (H), bandMinimum (I), riseSum (J), step (K) and drop (L); top and bottom read flatCount
// (n), riseRun and longRiseRun, riseSum and longRiseSum (10 and 18), step (o), drop (t) and
// smallRise (u).
struct CdcShadowShape {
  int32_t window;      // the scan's limit is max(window, length - window)
  int32_t linesToUse;  // the middle lines of the list that are profiled
  int32_t length;      // offsets 0 .. length - 1 inside the side
  int32_t outside;     // offsets -outside .. -1 outside it
  int32_t riseRun, longRiseRun, bandMinimum, flatCount, riseSum, longRiseSum, step, drop, smallRise;
};

// The shadow outside a left (direction +1) or right (-1) side: the luminance across the side of
// the middle listed rows, at column sideColumn - offsets[i] + k x direction for row rows[i]. With
// brightSide (a corner's re-measure) only the band rule ends the scan. Writes *pShadow (0 or minus
// the width). Returns 1, 105 no shadow, -2, -3.
int32_t cdcDetectShadowLR(int32_t direction, int32_t brightSide, int32_t* pShadow, const uint8_t* lum,
                          int32_t width, int32_t height, int32_t stride, int32_t listed, int32_t sideColumn,
                          const int32_t* rows, const int32_t* offsets, const CdcShadowShape& shape);
// The same above a top (direction +1) or below a bottom (-1) side: row rowOffset - offsets[i] +
// k x direction of column columns[i].
int32_t cdcDetectShadowTB(int32_t direction, int32_t* pShadow, const uint8_t* lum, int32_t width,
                          int32_t height, int32_t stride, int32_t listed, int32_t rowOffset,
                          const int32_t* columns, const int32_t* offsets, const CdcShadowShape& shape);

// The constants of a left or right sweep, in sample pixels.
struct CdcSideSweep {
  uint8_t edgeMask, shadowMask;
  int32_t keepShadow;
  double angle;                 // degrees
  double tangent;               // of minus the angle
  const int32_t* compensation;  // per row: edge points where the document runs off the border
  int32_t fractionBits;
  double angleThreshold;           // degrees
  double eopGap, bottomAllowance;  // inches
  int32_t listCapacity;            // rows the sweep may list (at least the map's height)
  double borderFraction;           // share of the border columns that makes a border document
  int32_t borderColumns, borderMinimum, compensationReach, window, shadowRows, positionMargin;
  int32_t scoreThreshold;
  CdcShadowShape shadow;
};

// The left side: nBorderPos_L_X, nBorderPos_L_Y of pInfo. *pFound 1 when found; *pShadow 0 or
// minus the shadow's width. Returns 1 (or the shadow check's failure), -2, -3.
int32_t cdcCroppingLeft(const CdcSideSweep& p, CDC_INFO* pInfo, int32_t* pFound, int32_t* pShadow);
// The right side, accepted only more than 0.8 inch from the left point.
int32_t cdcCroppingRight(const CdcSideSweep& p, CDC_INFO* pInfo, int32_t* pFound, int32_t* pShadow);

// The constants of a top or bottom sweep.
struct CdcTopSweep {
  uint8_t edgeMask;
  int32_t prePass;          // top: a previous document's edge may stand at the start
  int32_t keepShadow;       // no shadow check of the side itself
  int32_t keepSideShadows;  // no side-shadow re-measure at traced corners
  int32_t detectCorners;    // corner runs, tracing and acceptance
  int32_t DoDetectHorizontal;
  int32_t centreExclusion;  // leave out the middle columns (a dark or unknown background)
  int32_t centreHalfWidth;
  double cosine, tangent;       // of minus the angle
  const int32_t* compensation;  // per column
  int32_t fractionBits;
  double eopGap, bottomAllowance;  // bottom: inches below the page the line starts
  int32_t listCapacity;
  int32_t compensationReach;
  int32_t startOffset;  // top: rows above the page the line starts
  int32_t shadowColumns, window, positionMargin, windowThreshold, cornerRun, lineThreshold, historyLength;
  int32_t runningSumThreshold;
  int32_t sideShadowLength, shadowLength, sideShadowOutside, shadowOutside;
  int32_t cornerTolerance, cornerMargin, minimumShadow, cornerDistanceLimit;
  int32_t riseRun, longRiseRun, flatCount, riseSum, longRiseSum, step, drop, smallRise;
};

// Per-side state of the sweeps: found flags and shadows (top, left, right, bottom), and the
// corners the top and bottom sweeps accepted (left, right).
struct CdcSides {
  int32_t found[4];
  int32_t shadow[4];
  int32_t cornerTop[2];
  int32_t cornerBottom[2];
};
enum : int { kCdcTop = 0, kCdcLeft = 1, kCdcRight = 2, kCdcBottom = 3 };

// The top side: nBorderPos_T_X, nBorderPos_T_Y, and with corners the left and right points.
// Returns 1 (or the shadow checks' failure), -2, -3.
int32_t cdcCroppingTop(const CdcTopSweep& p, CDC_INFO* pInfo, CdcSides* sides);
// The bottom side, rejected within 0.8 inch of the top point.
int32_t cdcCroppingBottom(const CdcTopSweep& p, CDC_INFO* pInfo, CdcSides* sides);

// Counts, along each border line of the edge map, the edge points of long runs (the document
// running off the border at the angle) in the first depth lines inward, at one end of the run.
// top and bottom hold width counts, left and right height counts; all zero below 0.1 degree.
// Returns 1, -2 (bad image or parameters), -3 (null arrays).
int32_t cdcCompensateRotatedBorder(const uint8_t* edge, int32_t width, int32_t height, int32_t stride,
                                   double angle, int32_t* top, int32_t* left, int32_t* right, int32_t* bottom,
                                   int32_t depth, int32_t gapLimit, int32_t minimumRun);

// Widens the left and right points to the bottom corners found along the bottom line (slope in
// rows per column): the first and last long runs of columns with an edge point near the line.
// cornerFlags (left, right) are set. Returns 1 or -3.
int32_t cdcDetectBottomCorner(uint8_t edgeMask, CDC_INFO* pInfo, int32_t* cornerFlags, const uint8_t* edge,
                              int32_t width, int32_t height, int32_t stride, double slope,
                              int32_t fractionBits, int32_t halfHeight, int32_t minimumRun);
