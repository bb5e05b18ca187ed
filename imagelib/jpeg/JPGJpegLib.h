// The JPEG layer of the codec: library result and status codes, the lock hooks, slot reset on an
// id byte, header information of a stream, and the decoding of one strip.
#pragma once

#include <cstdint>

// The codec's code as the library's result (MSGOut), with its status word written. A null status
// pointer gives -4003 and writes nothing.
int32_t jpgCodeToResult(int32_t nCode, int32_t* pStatus);

// Places where the codec would be guarded; they take no lock.
void jpgLockEncoder();
void jpgLockDecoder();
void jpgUnlockEncoder();
void jpgUnlockDecoder();

// lResetAll nonzero frees every slot; otherwise the slot whose id the byte holds. A non-null byte
// is set to 0 afterwards.
void jpgReset(uint8_t* pbyImageId, int32_t lResetAll);

// Header information of a stream without keeping a slot. Every non-null output is written (0 for
// what was not obtained). Returns the library result; the status goes to *pStatus.
int32_t jpgGetJFIFImageInfo(const uint8_t* pJFIF, uint32_t ulJFIFSize, int32_t* plBitsPerPixel,
                            int32_t* plWidth, int32_t* plHeight, int32_t* plXResolution,
                            int32_t* plYResolution, int32_t* plMCUCount, int32_t* plStripCount,
                            int32_t* plStripMCUCount, int32_t* plMCUWidth, int32_t* plMCUHeight,
                            int32_t* pStatus);

// Decodes the strip of lStripLines lines (0: the whole image) from line lPosY into *pImage
// (allocated when null). The first strip (lPosY 0) loads the stream into the slot the id byte then
// names; the strip that reaches the last line, and any failure, free it (the byte reads 0).
// Gray comes out 8-bit; colour 32-bit for sequences 2, 4, 5, else 24-bit (3: BGR, others RGB).
int32_t jpgDecoder(uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** pImage, uint32_t ulJFIFSize,
                   int32_t lPosY, int32_t lStripLines, int32_t lRGBChannelSeq, int32_t* plBitsPerPixel,
                   int32_t* plWidth, int32_t* plHeight, int32_t* plBytesPerLine, int32_t* plXResolution,
                   int32_t* plYResolution, int32_t* pStatus);
