// The encoding operations of the codec's image slots (create an encoder, code strips, hand out the
// stream) and the one-call encoder of the JPEG layer.
#pragma once

#include <cstdint>

// Creates an encoder in a new slot whose id replaces the caller's. lJpgSampling 0, 16, 32 or 48
// (bit 5: Y twice as wide, bit 4: twice as tall); lQuality 0-100. Returns 1, -2, -3, -4 or -8; on
// failure the id is taken back.
int32_t PXJPGJpegEncoder(int32_t* pnJPGImageId, int32_t lCompactMode, int32_t lJpgSampling, uint32_t lQuality,
                         int32_t bitsPerPixel, int32_t channelSeq, int32_t width, int32_t height,
                         int32_t xResolution, int32_t yResolution);
// Codes lines lPosY up to min(lPosY + lLinesNum, height); the first line of pBuffer is line lPosY,
// which must start an MCU row. The strip that reaches the last line assembles the stream and
// reports its size. Returns 1 (or the assembly's code); on failure the id is taken back and the
// size reads 0.
int32_t PXJPGWriteStrip(int32_t* pnJPGImageId, const uint8_t* pBuffer, int32_t lPosY, int32_t lLinesNum,
                        int32_t lBytesPerLine, uint32_t* pulJFIFSize);
// The whole image in one strip. -2 for a null id pointer, -6 for an id that holds no encoder.
int32_t PXJPGWriteImage(int32_t* pnJPGImageId, const uint8_t* pBuffer, int32_t lBytesPerLine,
                        uint32_t* pulJFIFSize);
// Copies the assembled stream into pJFIF (room for ulJFIFSize bytes) and takes the id back, also
// when it fails (except for a null id pointer). Returns 1, -2, -3 or -6.
int32_t PXJPGReadJFIF(int32_t* pnJPGImageId, uint8_t* pJFIF, uint32_t ulJFIFSize);

// Encodes a whole image with the quality byte (bits 0-3 quality index, bits 4-6 sampling index).
// *pJFIF null: the stream is allocated with AllocMemory; otherwise written there unchecked.
// Returns the library result; the status goes to *pStatus and the length to *pulJFIFSize.
int32_t jpgEncoder(const uint8_t* pImage, uint8_t** pJFIF, int32_t lCompactMode, int32_t lQuality,
                   int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                   int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution, uint32_t* pulJFIFSize,
                   int32_t* pStatus);
