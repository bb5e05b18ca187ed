// The output queue of the MultiStream export: the gray and the 1-bit form of one page, built by
// MultiStreamBuild and handed to the host one node at a time.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// Node kinds; a node's kind shares a bit with the OutMode bit of its output.
constexpr uint8_t kOutputNodeEmpty = 0;
constexpr uint8_t kOutputNodeBW = 1;
constexpr uint8_t kOutputNodeGray = 2;

// One queued image. The record comes from malloc (zero-filled) and goes back with free; data
// comes from AllocMemory and goes back with FreeMemory.
struct OutputImageNode {
  uint8_t* data;  // the raster, or the G4 stream after compression
  int32_t width;
  int32_t height;
  int32_t bytesPerLine;  // of the raster, also when data holds a G4 stream
  uint8_t kind;
  OutputImageNode* next;
  OutputImageNode* prev;
  uint32_t length;  // bytes held in data: bytesPerLine x height, or the G4 stream's length
};

// The queue: its first node and the number of images it holds (an empty head node counts 0).
// Plain library globals without a lock: one page is processed at a time.
extern OutputImageNode* gMultiStreamHead;
extern int32_t gMultiStreamCount;

// Builds the outputs that OutImage.OutMode asks of the 8-bit gray or 24-bit colour page pSrc
// (gray first, 1-bit second) into a new queue, after releasing what the previous queue still
// held. unused is not read. On success *pStatus is the number of images queued and the result 0;
// on failure the nodes of this call are released (head null, count 0), *pStatus is -1012 with
// -4001 for memory, or -1011 with the failing converter's or the G4 coder's result. The record's
// BitsPerPixel, ScanMode and BytesPerLine are changed for one threshold call and restored.
int32_t MultiStreamBuild(const uint8_t* pSrc, void* unused, NIDATA* pNi, int32_t* pStatus);

// What the host is handed of a queued image.
struct MultiStreamImage {
  OutputImageNode* node = nullptr;
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0, bytesPerLine = 0;
  uint8_t kind = 0;
  uint32_t length = 0;  // the bytes to copy: never more than data holds
};

// The node to hand out: the first whose kind shares a bit with kindMask, or the head for mask 0.
// Returns false (image cleared) when there is none.
bool MultiStreamFindImage(uint32_t kindMask, MultiStreamImage* image);
// Unlinks a handed-out node, releases its image and record and lowers the count.
void MultiStreamRemoveNode(OutputImageNode* node);
// Releases every node and its image; the queue is empty afterwards. The library's release entry.
void MultiStreamFreeQueue();
