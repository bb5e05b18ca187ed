// The projection crop of JPEG and raw pages: per-column and per-row counts of the pixels that differ
// from the background, the crop window found from them, and the two passes in bands of 128 lines
// that cut a page (given whole, or held in a crop slot) to the window without ever holding the
// decoded page. No deskew.
#pragma once

#include <cstdint>

#include "JPGPXJpegCrop.h"

// Adds the content pixels of the band of nBandLines lines from row nFirstRow (cut at the page end)
// to the column and row counts; on the band at row 0 it also builds the per-column background
// reference (-1: column left out), when plReference is given. Returns 1, -2 for bad arguments, or
// the failure of the channel-order lookup.
int32_t jpgPositionHistogram(const uint8_t* pBand, int32_t nBitsPerChannel, int32_t nBytesPerPixel,
                             int32_t nChannelSeq, int32_t nWidth, int32_t nHeight, int32_t nBytesPerLine,
                             int32_t nXResolution, int32_t nYResolution, int32_t nFirstRow,
                             int32_t nBandLines, int32_t nRowDistance, int32_t* plColumnCount,
                             int32_t* plRowCount, int32_t* plReference);

// The first index whose window sum (count[i - w] to count[i + w]) reaches the threshold and one past
// the last such index; 0 and nLength when none does or they lie less than nMinSpan apart. Reads up
// to nWindow counters beyond either end. Returns 1, or -2 for bad arguments (then 0 and nLength).
int32_t jpgGetPosition(const int32_t* plCount, int32_t nLength, int32_t nWindow, int32_t nThreshold,
                       int32_t nMinSpan, int32_t* pnFirst, int32_t* pnEnd);

// Crops a page given whole (a JFIF stream, or raw lines) to its content window (lDoCrop; else the
// whole page) and writes it raw or as JPEG (lQuality: bits 4-6 sampling index 0-3, low nibble
// quality (x 5 + 25)) to *pDes, allocated with AllocMemory when null. Outputs the width, height,
// and the JPEG size (bytes per line 0) or the raw bytes per line (size 0). Returns the library
// result; the status goes to *pStatus.
int32_t JPGZELKJpegCrop(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, const uint8_t* pSrc,
                        uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                        int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution,
                        int32_t lYResolution, int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes,
                        uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesWidth,
                        int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus);

// Hands out the next strip of the page held in a slot, cropped to the window that the first call
// (nOutPosY 0) finds: a strip never spans two nodes nor more than lMaxStripLines lines. Status -1036
// while more strips follow, 0 when the page is complete (a further call hands out nothing).
int32_t JPGZELKJpegCropStrip(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCrop* pJPGCrop,
                             int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                             uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesStripHeight,
                             int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine,
                             int32_t* pStatus);
