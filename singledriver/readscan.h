// The single-model driver's read path: ReadScan takes the raw blocks of the ring into the work
// block, turns each into what the host asked for (the crop of its area first; the correction
// filters, the scaler and the conversions of the host's mode after it) and hands the host exactly
// the bytes it asks for, carrying the rest over to the next call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelkExport.h"

// Bytes of processed data in the work block not yet handed to the host, and the end offset of the
// processed data: the next byte to hand over is at finalsize - Imagestore.
extern uint32_t Imagestore;
extern uint32_t finalsize;

ZELK_EXPORT int ReadScan(void* unused, uint8_t* buffer, uint32_t length);

// One block in the work block as the read path turns it: its lines, each `width` pixels in
// `bytesPerLine` bytes, packed from the block's start, `bytes` in all.
struct WorkBlock {
  uint8_t* data;
  uint32_t bytes;
  uint32_t lines;
  uint32_t width;         // pixels per line
  uint32_t bytesPerLine;  // bytes per line
};

// Keeps the host's area of each line of a raw block (moving the lines together) when the host
// asked for less than the scanner's whole width. Sets bitCrop when it cropped.
void CropBlock(WorkBlock* block);
// The steps of one raw block after GetOriginalData: crop, then the rest of the host's request.
// Returns the bytes of processed data, which lie at the block's start.
uint32_t ProcessBlock(WorkBlock* block);
// The bytes of the work block and the scale buffer: the largest a block becomes on its road (the
// raw block, the scaled block, its bi-level lines), for the scan SetScanParameter prepared and
// the ring's lines per block.
size_t WorkBlockBytes();
// Releases the line memory that the read path keeps between blocks of a scan (StopScan): the
// scaler's when the host resolution needs scaling, the filters' when they serve the scan.
void ReleaseReadPathState();
// Releases all of it whatever the scan (StartScan: every scan starts afresh).
void ResetReadPathState();
