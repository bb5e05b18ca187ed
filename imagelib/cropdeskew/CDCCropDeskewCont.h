// The entry points through which the library's exports drive the crop-and-deskew engine: the
// first and second call of a page, the edge clean of a finished image, the busy lock, the two
// mode flags, the engine reset and the background difference steps. The entries check their
// arguments, pack them into the engine's records, and turn the engine's module code into the
// library's result code and status word. Internal to the library (not exported).
#pragma once

#include <cstdint>

#include "CDCCommon.h"

// The first call of a page: analyses the page and answers with the skew angle (fSkewedAngle may
// be null), the further source lines the second call needs and the output size. 32-bit outputs
// are written through aligned int32_t pointers. Returns the result code; *pStatus the status.
int32_t cdcCropDeskewCont(
    uint16_t wVID, uint16_t wPID, uint8_t* pSrc, int32_t nIsRearSide, int32_t nDoInternalSettings,
    int32_t nIsFirstDoc, int32_t nDoCropping, int32_t nDoCropReferFront, int32_t nDoCropWithinImage,
    int32_t nDoDeskewing, int32_t nDoDeskewReferFront, int32_t nDoKeepShadow, int32_t nDoSwitchBackground,
    int32_t nDoSetPaddedColor, int32_t nDoFillBadPixels, int32_t nDoErodeDarkBorder, int32_t nIsPageMode,
    int32_t nEnableBGColor, int32_t nBGColor, int32_t nDoUseBackgroundLum, int32_t nDoUseBackgroundChr,
    int32_t lSrcBitsPerPixel, int32_t lSrcChannelSeq, int32_t lSrcWidth, int32_t lSrcHeight,
    int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution, int32_t lEOPGap,
    int32_t lResolutionUnit, int32_t lExtraCrop_Top, int32_t lExtraCrop_Bottom, int32_t lExtraCrop_Left,
    int32_t lExtraCrop_Right, int32_t lShadow_Top, int32_t lShadow_Bottom, int32_t lShadow_Left,
    int32_t lShadow_Right, int32_t lEdgeFill_Top, int32_t lEdgeFill_Bottom, int32_t lEdgeFill_Left,
    int32_t lEdgeFill_Right, int32_t lOrientationAngle, uint8_t byFillR, uint8_t byFillG, uint8_t byFillB,
    float* fSkewedAngle, int32_t* lSrcRequestLines, int32_t* lDstWidth, int32_t* lDstHeight,
    int32_t* pStatus);

// The second call of a page: the same page again with lSrcHeightReq further lines (pSrcReq may
// be null). A null *pDst gets an output of cdcAllocOutput that the caller frees with
// FreeMemory; rows of width x depth / 8 bytes, the depth set by lDstChannelSeq.
int32_t cdcReadImage(uint8_t* pSrc, uint8_t* pSrcReq, uint8_t** pDst, int32_t lSrcBitsPerPixel,
                     int32_t lSrcChannelSeq, int32_t lDstChannelSeq, int32_t lSrcWidth, int32_t lSrcHeight,
                     int32_t lSrcHeightReq, int32_t lSrcBytesPerLine, int32_t lXResolution,
                     int32_t lYResolution, int32_t* pStatus);

// The edge clean of a finished image (fills in inches). *pDst may be pSrc: the image is then
// cleaned in place with its own stride. Takes neither the busy lock nor resets the engine.
int32_t cdcEdgeClean(uint8_t* pSrc, uint8_t** pDst, int32_t lSrcBitsPerPixel, int32_t lSrcChannelSeq,
                     int32_t lDstChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lSrcBytesPerLine,
                     int32_t lResolutionX, int32_t lResolutionY, double dEdgeFill_Top,
                     double dEdgeFill_Bottom, double dEdgeFill_Left, double dEdgeFill_Right,
                     int32_t* pStatus);

// The busy lock around an export's use of the engine: cdcRun waits while another caller holds it
// (one "Waiting..." line however long); cdcStop releases it, from any thread.
void cdcRun();
void cdcStop();

// Both mode flags and the engine state (both sides of the selected set), and every side's
// background steps back to 0.
void cdcResetCDC();

// Stores one side's five background difference steps (each limited to -16..16, the
// chrominance step to -12..12); returns the side (0 or 1).
int32_t PXCDCAdjustBgSettings(int32_t nIsRearSide, int32_t nLumDiffStep, int32_t nLumVDiffStep,
                              int32_t nBlackLumDiffStep, int32_t nBlackLumVDiffStep, int32_t nChrDiffStep);

// The depth (8, 24 or 32) of an output in channel-sequence code dstSeq from a source of
// srcBitsPerPixel: gray gives gray only; colour gives 32 bits for 2, 4, 5, 24 for 1, 3 and 8
// for 0. 0 for any other combination.
int32_t cdcOutputDepth(int32_t srcBitsPerPixel, int32_t dstSeq);
