// The encoding half of the codec: quantisation tables from a quality, the standard Huffman tables,
// band padding, the forward transform and block coding, and the writing of a JFIF stream.
#pragma once

#include <cstdint>

#include "JPGCommon.h"
#include "JPGKernels.h"

// Worst case of one coded 8x8 block in bytes (DC code and value, 63 AC codes of 16 bits with 10
// value bits each), rounded up.
constexpr uint32_t kJPGBlockWorstBytes = 256;

// byQuant of slot 0 (luminance base) and slot 1 (chrominance base), where allocated, for a quality.
// Returns 1, or -2 for a null slot array.
int32_t jpgInitBaselineDCTQuantTb(JPGQuantTable** ppQuant, int32_t nQuality);
// BITS, symbols and symbol positions of the standard DC 0/1 and AC 0/1 tables, where allocated.
// Returns 1, or -2 when either array is null.
int32_t jpgInitBaselineDCTHuffmanTb(JPGHuffTable** ppDC, JPGHuffTable** ppAC);

// Copies nLines rows of nWidth pixels into pDst, repeats each row's last pixel up to nPadWidth
// (the first three bytes only for 3- and 4-byte pixels) and the last row down to nPadLines.
void jpgPadBand(const uint8_t* pSrc, uint8_t* pDst, int32_t nBitsPerSample, int32_t nBytesPerPixel,
                int32_t nWidth, int32_t nLines, int32_t nSrcStride, int32_t nPadWidth, int32_t nPadLines,
                int32_t nDstStride);

// Appends the low nCount (0-16) bits of nValue, most significant first. The byte after a filled
// byte is cleared before use.
void jpgPutBits(uint32_t nValue, int32_t nCount, uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos);
// Codes the 63 AC coefficients (zigzag order, index 1-63) of one quantised block.
void jpgEncodeACBlock(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int32_t* plZigzagBlock,
                      const JPGHuffTable* pAC);
// Codes one quantised block (zigzag order): the DC difference to *plDCPred, which moves by what is
// coded, then the AC coefficients.
void jpgEncodeBlock(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int32_t* plZigzagBlock,
                    const JPGHuffTable* pDC, const JPGHuffTable* pAC, int32_t* plDCPred);
// Transforms, quantises and codes every block of the MCU in the work area (component c's blocks at
// plMCUWork + c x 257, their count at index 256).
void jpgEncodeMCU(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const JPGImageInfo* pInfo,
                  int32_t* plMCUWork, int32_t* plDCPred);
// The transform and quantisation of one block (natural order in and out), with the divisors.
void jpgForwardDCTQuantize(int32_t* plBlock, const int32_t* plScaled);

// Assembles the JFIF stream of an encoder record from its segments into pStream / nStreamSize.
// Returns 1, -2, -3 or -6.
int32_t jpgWriteJFIFInfo(JPGImageInfo* pInfo);

// The plain C kernels of the encoder's band loop (JPGKernels.h): the block of samples level-shifted
// into jpgForwardDCTQuantize, and blocks coded through jpgEncodeBlock and jpgPutBits.
void jpgForwardDctPlain(const uint8_t* pSamples, int32_t nStride, const JPGDivisors* pDivisors,
                        int16_t* pnCoef);
void jpgCodeBlocksPlain(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int16_t* pnCoef,
                        const JPGBlockRef* pRefs, int32_t nBlocks);
