// The JFIF stream parser, the decoding of one MCU (Huffman, dequantisation, AAN inverse DCT,
// placement), the YCbCr to RGB conversion and the decoding of a band of image lines.
#pragma once

#include <cstdint>

#include "JPGCommon.h"

// The code (second byte) of the next marker at or after *pPos, with *pPos just behind it; 0 for a
// stuffed 0xFF 0x00; -1 when none is found before end. APP2-APP15 and COM segments are skipped.
int32_t jpgNextMarker(const uint8_t* pData, uint32_t* pPos, uint32_t nEnd);

// Parses a whole baseline JFIF/Exif stream into a cleared record: tables, geometry, resolutions,
// and the entropy-coded data cut at every restart marker into segment nodes. nDoReadInfoOnly
// nonzero skips the scan checks and the building of look-up tables. Returns 1, -2, -3, -4 or -302.
int32_t jpgReadJFIFInfo(JPGImageInfo* pInfo, const uint8_t* pData, uint32_t nSize, int32_t nDoReadInfoOnly);

// The 32 stream bits from bit nBitPos (0-7, from the top) of the byte at pByte; reads 5 bytes.
uint32_t jpgFetchBitWindow(uint32_t* pnWindow, const uint8_t* pByte, int32_t nBitPos);

// Decodes the next MCU of a segment into a pixel-interleaved destination (component c of pixel
// (x, y) at y x stride + x x components + c), upsampled. Returns 1 or -301.
int32_t jpgDecodingHuff(JPGEcsNode* pNode, int32_t* pnBytePos, int32_t* pnBitPos, const JPGImageInfo* pInfo,
                        uint8_t* pDst, int32_t nStride, int32_t nMCUWidth, int32_t nMCUHeight,
                        int32_t* plDCPred);

// Converts rows of Y, Cb, Cr pixels into RGB in the byte order of a channel-sequence code, in place
// when source and destination are one buffer (back to front, so 3-byte pixels widen to 4). The
// fourth byte of a 4-byte pixel is left as it was. Returns 1, -2 or -4.
int32_t jpgConvertYCbCrToRGB(const uint8_t* pSrc, uint8_t* pDst, int32_t nBitsPerSample, int32_t nComponents,
                             int32_t nOutBytesPerPixel, int32_t nChannelSeq, int32_t nSrcWidth,
                             int32_t nSrcLines, int32_t nSrcStride, int32_t nDstWidth, int32_t nDstLines,
                             int32_t nDstStride, int32_t nShift);

// Decodes image lines [nPosY, nEndY) of a loaded record into pOut (first line = line nPosY):
// gray as 8-bit samples, colour as nOutBytes (3 or 4) per pixel with red, green and blue at the
// offsets pnOrder gives (a fourth byte is not written). nPosY must be a multiple of the MCU
// height. Every MCU goes to its own row and column whatever the restart interval; the segments
// continue from where an earlier band left them. Returns 1, -3, or -301 (the lines the data did not
// reach are black).
int32_t jpgDecodeLines(JPGImageInfo* pInfo, uint8_t* pOut, int32_t nOutBytes, const int32_t* pnOrder,
                       int32_t nPosY, int32_t nEndY, int32_t nBytesPerLine);

// The plain C kernels of the strip decoder (JPGKernels.h): the AAN inverse transform and the
// conversion of one line, the arithmetic of jpgDecodingHuff and jpgConvertYCbCrToRGB.
void jpgInverseDctPlain(int16_t* pnCoef, const int16_t* pnScale, int32_t nLast, uint8_t* pOut,
                        int32_t nStride);
void jpgYccToRgbPlain(const uint8_t* pY, const uint8_t* pY2, const uint8_t* pCb, const uint8_t* pCr,
                      uint8_t* pOut, uint8_t* pOut2, int32_t nWidth, int32_t nBytesPerPixel, int32_t nHScale,
                      const int32_t* pnOrder);
