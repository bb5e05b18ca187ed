// The codec's image slots (ids 1 to 64 naming a JPGImageInfo between calls) and the slot-layer
// decoding operations: load a stream, report a loaded image, decode a strip.
#pragma once

#include <cstdint>

#include "JPGCommon.h"

// Process-wide, indexed by image id; entry 0 is never given out. Guarded by one lock.
extern JPGImageInfo* jpgImageSlots[kJPGMaxImageId + 1];
extern int32_t jpgImageBusy[kJPGMaxImageId + 1];

// A new record, cleared as jpgClearImageInfo leaves it; null when memory runs out.
JPGImageInfo* jpgNewImageInfo();
// Clears a record for good and frees it.
void jpgFreeImageInfo(JPGImageInfo* pInfo);
// The record that a busy id holds (null for ids outside 1-64 or an empty slot).
JPGImageInfo* jpgSlotRecord(int32_t nId);
// Hands a record to the slot of a busy id (the slot owns it from then on); false for an id that is
// not busy (the record is then freed).
bool jpgStoreSlotRecord(int32_t nId, JPGImageInfo* pInfo);

// Takes back the caller's id, then gives out the lowest free id (up to 1000 passes). Returns 1,
// -2 for a null pointer, -8 when no id is free (the caller's id is then 0).
int32_t jpgAssignImageId(int32_t* pnJPGImageId);
// Frees the record of the id (-1: of every id), marks it free and sets the caller's id to 0.
// Always 1.
int32_t PXJPGResetJpeg(int32_t* pnJPGImageId);

// Parses a stream into a new record: header only (freed again, no id needed), or loaded into a
// new slot whose id replaces the caller's. Outputs as PXJPGGetJFIFInfo; the first three required.
int32_t PXJPGWriteJFIF(int32_t* pnJPGImageId, const uint8_t* pJFIF, uint32_t ulJFIFSize,
                       int32_t nDoReadInfoOnly, int32_t* pBitsPerPixel, int32_t* pWidth, int32_t* pHeight,
                       int32_t* pXResolution, int32_t* pYResolution, int32_t* plMCUCount,
                       int32_t* plStripCount, int32_t* plStripMCUCount, int32_t* plMCUWidth,
                       int32_t* plMCUHeight);
// The header values of a loaded slot. Returns 1; -2 for a null id pointer, a missing required
// output or an empty slot; -6 for an id outside 1-64.
int32_t PXJPGGetJFIFInfo(int32_t* pnJPGImageId, int32_t* pBitsPerPixel, int32_t* pWidth, int32_t* pHeight,
                         int32_t* pXResolution, int32_t* pYResolution, int32_t* plMCUCount,
                         int32_t* plStripCount, int32_t* plStripMCUCount, int32_t* plMCUWidth,
                         int32_t* plMCUHeight);
// Decodes lines lPosY up to min(lPosY + lLinesNum, height) of a loaded slot into pBuffer (8-bit
// gray, or 24/32-bit colour in channel sequence 0-5). Takes the id back after a failure and after
// the strip that reaches the last line. Returns 1 or a slot code.
int32_t PXJPGJpegDecoderStrip(int32_t* pnJPGImageId, uint8_t* pBuffer, int32_t lImgBitsPerPixel,
                              int32_t lImgChannelSeq, int32_t lPosY, int32_t lLinesNum,
                              int32_t lBytesPerLine);
