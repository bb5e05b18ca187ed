// The per-sample kernels of the codec behind one small dispatch table: the plain C set, which is the
// reference arithmetic, the SSE2 set (both builds have SSE2) and, on processors that have AVX2, the
// SSE2 set with the decoder's AVX2 kernels; every set gives the same bytes. The band loops of the
// encoder (PXJPGWriteStrip) and of the strip decoder (jpgDecodeLines) call the set in use; tests
// call every set on the same input.
#pragma once

#include <cstdint>

#include "JPGCommon.h"

// The divisors of one quantisation table as the forward transform uses them: lScaled, and for the
// vector path the exact reciprocal of each (floor(n / d) = ((((n << 2) x wMul) >> 16 << 1) x wPost)
// >> 16 for every n below 2^14, which holds every transform output).
struct JPGDivisors {
  int32_t lScaled[64];
  uint16_t wMul[64];
  uint16_t wPost[64];
};
void jpgPrepareDivisors(const int32_t* plScaled, JPGDivisors* pDivisors);

// Codes of one Huffman table by symbol, for the encoder: (code << 8) | length, where the code is
// that of the symbol's position (byIndexOfVal), as the bit-by-bit coder finds it.
struct JPGSymbolCodes {
  uint32_t dwCode[256];
};
void jpgPrepareSymbolCodes(const JPGHuffTable* pTable, JPGSymbolCodes* pCodes);

// Blocks of one MCU: at most four per component, as the segment's work area holds them.
constexpr int32_t kJPGMaxBlocksPerMCU = 12;

// What the block coder needs of one block of an MCU: its component's tables and DC predictor.
struct JPGBlockRef {
  const JPGHuffTable* pDC;
  const JPGHuffTable* pAC;
  const JPGSymbolCodes* pDCCodes;
  const JPGSymbolCodes* pACCodes;
  int32_t* plDCPred;
};

struct JPGKernels {
  const char* pszName;
  // Encoder. One line of 3- or 4-byte pixels (red, green, blue at pnOrder) into Y samples for every
  // pixel and, when pCb and pCr are given, Cb and Cr samples of every nHScale-th pixel (1 or 2),
  // each the forward tables' sum >> 12 (0-255). nWidth pixels, a multiple of 8.
  void (*pfnRgbToYcc)(const uint8_t* pSrc, int32_t nBytesPerPixel, const int32_t* pnOrder, int32_t nWidth,
                      uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nHScale,
                      const JPGForwardTables* pTables);
  // An 8x8 block of samples (0-255, rows nStride apart), level-shifted, transformed and quantised
  // into 64 coefficients in natural order.
  void (*pfnForwardDct)(const uint8_t* pSamples, int32_t nStride, const JPGDivisors* pDivisors,
                        int16_t* pnCoef);
  // Huffman and run-length coding of nBlocks quantised blocks (64 coefficients each, natural order)
  // behind the bit cursor (*pnBytePos, *pnBitPos) of pBuffer, as jpgEncodeMCU codes them.
  void (*pfnCodeBlocks)(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int16_t* pnCoef,
                        const JPGBlockRef* pRefs, int32_t nBlocks);
  // Decoder. Dequantisation (each product taken within +-16383) and the inverse transform of one
  // block of quantised coefficients (natural order; zigzag positions above nLast are 0) into 8x8
  // samples; the coefficients are zeroed on return.
  void (*pfnInverseDct)(int16_t* pnCoef, const int16_t* pnScale, int32_t nLast, uint8_t* pOut,
                        int32_t nStride);
  // One output line (pY, pOut) of nWidth pixels of 3 or 4 bytes, or two (pY2 and pOut2 not null)
  // that share a chroma line, from full-resolution Y and chroma lines subsampled horizontally by
  // nHScale (1 or 2); red, green and blue at the order's offsets, a fourth byte left as it was.
  void (*pfnYccToRgb)(const uint8_t* pY, const uint8_t* pY2, const uint8_t* pCb, const uint8_t* pCr,
                      uint8_t* pOut, uint8_t* pOut2, int32_t nWidth, int32_t nBytesPerPixel, int32_t nHScale,
                      const int32_t* pnOrder);
};

// The kernels of the SSE2 set (the plain C ones are declared beside the code they share).
#if defined(__SSE2__)
void jpgRgbToYccSse2(const uint8_t* pSrc, int32_t nBytesPerPixel, const int32_t* pnOrder, int32_t nWidth,
                     uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nHScale,
                     const JPGForwardTables* pTables);
void jpgForwardDctSse2(const uint8_t* pSamples, int32_t nStride, const JPGDivisors* pDivisors,
                       int16_t* pnCoef);
void jpgCodeBlocksSse2(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int16_t* pnCoef,
                       const JPGBlockRef* pRefs, int32_t nBlocks);
void jpgInverseDctSse2(int16_t* pnCoef, const int16_t* pnScale, int32_t nLast, uint8_t* pOut,
                       int32_t nStride);
void jpgYccToRgbSse2(const uint8_t* pY, const uint8_t* pY2, const uint8_t* pCb, const uint8_t* pCr,
                     uint8_t* pOut, uint8_t* pOut2, int32_t nWidth, int32_t nBytesPerPixel, int32_t nHScale,
                     const int32_t* pnOrder);
#endif
// The AVX2 kernels, compiled for AVX2 alone and used only where the processor has it.
#if defined(__x86_64__) || defined(__i386__)
void jpgInverseDctAvx2(int16_t* pnCoef, const int16_t* pnScale, int32_t nLast, uint8_t* pOut,
                       int32_t nStride);
void jpgYccToRgbAvx2(const uint8_t* pY, const uint8_t* pY2, const uint8_t* pCb, const uint8_t* pCr,
                     uint8_t* pOut, uint8_t* pOut2, int32_t nWidth, int32_t nBytesPerPixel, int32_t nHScale,
                     const int32_t* pnOrder);
#endif

// The plain C set.
const JPGKernels& jpgScalarKernels();
// The SSE2 set; null where the build has no SSE2.
const JPGKernels* jpgSse2Kernels();
// The SSE2 set with the AVX2 kernels in it; null where the processor has no AVX2.
const JPGKernels* jpgAvx2Kernels();
// The fastest set the build and the processor have: AVX2, else SSE2, else null.
const JPGKernels* jpgVectorKernels();
// The set in use: the vector one, unless the environment variable PIXTREL_JPEG_KERNELS, read once,
// names another ("scalar", "sse2") or there is none.
const JPGKernels& jpgKernels();
// Makes a set the one in use (null: back to the choice above). For tests that compare the paths.
void jpgUseKernels(const JPGKernels* pKernels);
