// The life cycle of the crop-and-deskew records: the per-page settings and carry-over join, a new
// background of a side, the padding colour, the deletes and the side reset, and the two
// remembered defaults. Every freed pointer is null in the same step, so each may run any number
// of times.
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// Frees the bad-pixel block and the current side's carried lines (by IsRearSide).
void cdcDeleteInputInfo(CDC_IN* pIn);
// Clears the page's analysis (switches, sample images, edge map, points, margins); keeps what
// crosses pages (front references, last angles and bottoms, nLastDocFailed).
void cdcDeleteCDCInfo(CDC_INFO* pInfo);
void cdcDeleteDocInfo(CDC_DOC* pDoc);
// Clears the output geometry and frees its mask; keeps the front page's kept sizes.
void cdcDeleteOutputInfo(CDC_OUT* pOut);
// Resets one side of one context set: the four deletes, the side's background, carried lines,
// last angle and bottoms; a reset of side A also restarts the front references.
void cdcResetInfo(int32_t IsRearSide, CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, CDC_DOC* pDoc,
                  CDC_OUT* pOut);

// The page's switches and margins into the records, and the side's carried lines joined for it:
// the last lines of the previous page's scan area, then the lines its second call read beyond
// it. The four shadow flags are top, left, right, bottom (1 where the margin is 0). Width,
// WidthStep and BytesPerPixel are the page's geometry: carried lines or a compensation line kept
// for another geometry are dropped (the page counts as the first of its side), never read with
// the wrong stride. Returns 1, or -3 without memory (nLastDocFailed of the side set).
int32_t cdcSetScanInfo(int32_t IsRearSide, int32_t DoCrop, int32_t nDoCropWithinImage, int32_t DoDeskew,
                       int32_t DoSwitchBackground, int32_t DoKeepShadow, int32_t IsPageMode,
                       int32_t DoUseBackgroundLum, int32_t DoUseBackgroundChr, int32_t IsNoOutput,
                       int32_t DoCropReferFront, int32_t DoDeskewReferFront, int32_t DisableDetectBadPixels,
                       int32_t DoFillBadPixels, int32_t DoErodeDarkBorder, const int32_t* pShadowFlags,
                       CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, int32_t Width, int32_t WidthStep,
                       int32_t BytesPerPixel, int32_t XResolution, int32_t YResolution, double SzEOPGap,
                       double ExtraCropT, double ExtraCropB, double ExtraCropL, double ExtraCropR,
                       double ShadowT, double ShadowB, double ShadowL, double ShadowR, double EdgeFillT,
                       double EdgeFillB, double EdgeFillL, double EdgeFillR);

// A side's background once it is known: switches, compensation line (nWidth values, zero when
// pBgCompLine is null), line-pair background (kept twice), levels and differences, the padding.
// Returns 1, or -3 without memory.
int32_t cdcSetBackgroundInfo(int32_t IsRearSide, int32_t DoDetectSide, int32_t DoDetectHorizontal,
                             int32_t DoGetBackground, const int32_t* pBgCompLine, int32_t nWidth,
                             int32_t IsLinePair, const int32_t* pBgLine, int32_t LineSize, CDC_BG* pBg,
                             CDC_IN* pIn, int32_t BackgroundVal, int32_t BackgroundLumDiff,
                             int32_t BackgroundLumVDiff, int32_t backgroundWBCbStep,
                             int32_t backgroundWBCrStep, int32_t BackgroundChrDiff, int32_t BackgroundValL,
                             int32_t BackgroundValR, int32_t DoPadColor, int32_t PaddedColorR,
                             int32_t PaddedColorG, int32_t PaddedColorB);

// Stores DoPadColor; the colour only with DoPadColor 1.
void cdcSetPaddingInfo(CDC_BG* pBg, int32_t DoPadColor, int32_t R, int32_t G, int32_t B);
// CSTerminateState of the selected set, when either refer-front switch is on.
void cdcSetCSTerminateState(int32_t state);

// 1 when the side keeps a compensation line or carried lines made for another page geometry;
// such a page is handled as the first of its side (background searched again).
int32_t cdcIsSideGeometryChanged(int32_t IsRearSide, const CDC_BG* pBg, const CDC_IN* pIn, int32_t Width,
                                 int32_t WidthStep, int32_t BytesPerPixel);

// The remembered defaults. With set nonzero a value is stored (negative stores 0, nDepth <= 0
// keeps the stored one, else limited to 2^nDepth - 1); with set 0 they are only read.
int32_t cdcDefaultBackgroundLumDiff(int32_t set, int32_t nDepth, int32_t value);
// Also takes the enable flag when set is nonzero, and writes it to *pEnable when given.
int32_t cdcDefaultBackgroundColor(int32_t set, int32_t nDepth, int32_t enable, int32_t value,
                                  int32_t* pEnable);
