// The crop-and-deskew analysis of a page: the skew angle, the four sides, the end-of-page gap's
// clean-up, the dark-border cut, the margins and the scaling to source pixels, and the further
// source lines that the lowest corner needs.
#pragma once

#include <cstdint>

#include "CDCCommon.h"
#include "CDCCropping.h"

// Analyses the preprocessed page of pInfo (its sample, edge map and first position). The first
// two arguments are the side's DoGetBackground and backgroundVal, IsCarrierSheet the selected
// context set (1: the carrier-sheet pass, whose points stay in sample pixels and which fills the
// working copies nBorderPosKeep_*, nBorderPosShadow_*, nBorderPosCorner_* and leaves the edge map
// as it found it). Writes the Cropping-Info points (source pixels), the side's dAngleLast,
// dTopOffset, nLastDocFailed, the front copies of a front page under DoCropReferFront, and the
// request lines. Returns 1, 2 (document too small), -3, or the failing step's code. pDoc is the
// document record of the dark-border cut.
int32_t cdcCropDeskew(int32_t DoGetBackground, int32_t backgroundVal, int32_t IsCarrierSheet,
                      int32_t DoDetectCornerTop, int32_t DoDetectCornerBottom, int32_t IsFirstDoc,
                      int32_t IsRearSide, int32_t IsPageMode, int32_t DoDetectHorizontal, CDC_DOC* pDoc,
                      CDC_INFO* pInfo, int32_t* pRequestLines, int32_t srcWidth, int32_t srcHeight,
                      double SzEOPGap);

// The constants of the analysis' four sweeps for the page of pInfo at the angle (degrees), as
// cdcCropDeskew passes them; compensation (may be null) holds the counts of
// cdcCompensateRotatedBorder: top (sample width), left, right (sample height), bottom.
struct CdcCropSweeps {
  CdcSideSweep left, right;
  CdcTopSweep top, bottom;
};
CdcCropSweeps cdcCropSweeps(const CDC_INFO* pInfo, int32_t DoGetBackground, int32_t backgroundVal,
                            int32_t IsCarrierSheet, int32_t DoDetectCornerTop, int32_t DoDetectCornerBottom,
                            int32_t IsFirstDoc, int32_t IsPageMode, int32_t DoDetectHorizontal,
                            double SzEOPGap, double angle, const int32_t* compensation);

// The source lines beyond the page that the document's lowest corner needs: from 1.5 degrees the
// lower corner is the intersection of the left (positive angle) or right side line with the bottom
// line 25 pixels down; its row less the page height plus 2 when it lies below the page, else 0.
// Points in source pixels. Returns the lines (also in *pRequestLines when given).
int32_t cdcFindBottomCorner(const CDC_INFO* pInfo, double angle, int32_t* pRequestLines, int32_t srcWidth,
                            int32_t srcHeight);
