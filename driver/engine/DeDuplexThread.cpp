// The duplex de-interleave thread: each image packet of an interleaved stream (a unit of front
// bytes, then a unit of rear bytes, step after step) becomes a front packet of half the size and
// the same number of bare rear bytes in the rear pipe.
#include <cstring>

#include "DuplexSplit.h"
#include "IOThread.h"
#include "ScanJob.h"
#include "ScanPage.h"
#include "StageThreads.h"
#include "ZelkRecords.h"
#include "zelkapi.h"

namespace {

enum : uint32_t { kOutOfMemoryShort = 127, kOutOfMemoryLong = 2006, kInquirySwapByte = 158 };

struct DeMuxState {
  uint8_t* buffer;
  const uint8_t* payload = nullptr;  // the block being split: in the input pipe, or in the buffer
  uint32_t capacity;
  DuplexSplitState split;
  bool rearUsable = true;
  bool cancelled = false;
  bool failed = false;  // a block too large for the work buffer: no image data from here on
  bool swapped;
};

// Step 6: one side's `half` bytes from the interleaved block of `valid` bytes; bytes past the
// block's `valid` ones are sent as zeros, so both sides always get the same count.
void SplitSides(DeMuxState& s, uint32_t half, uint32_t valid, bool lastPacket) {
  const bool shortLastStep = (DuplexModeThisJob == 2 || DuplexModeThisJob == 3) && lastPacket;
  DuplexSplitWalk walk(s.split, dwDeDuplexInterlaceSize, half, shortLastStep, DuplexModeThisJob == 3);
  CExtPipe* front = pDeDuplexOutputPipe;
  CExtPipe* rear = pDeDuplexOutputPipeRear;
  DuplexSplitStep step;
  while (walk.Next(&step)) {
    if (s.swapped) {
      if (s.rearUsable) WriteBlockRange(rear, s.payload, valid, step.first, step.length);
      WriteBlockRange(front, s.payload, valid, step.second, step.length);
    } else {
      WriteBlockRange(front, s.payload, valid, step.first, step.length);
      if (s.rearUsable) WriteBlockRange(rear, s.payload, valid, step.second, step.length);
    }
  }
}

void DeMuxImagePacket(PipePacketHeader h, DeMuxState& s) {
  DbgPrintf(2, "DeMuxThread: Get Image Packet size=%d", h.dwSize);
  DbgPrintf(2, "DeMuxThread: Is Last Image Packet=%d", h.blLastImagePacket);
  DbgPrintf(2, "DeMuxThread: Effective size=%d", h.dwEffectiveSize);
  if (s.cancelled || s.failed) {
    pIOPipe->Read(h.dwSize, nullptr);
    return;
  }
  if (h.dwSize > s.capacity) {  // more than a transfer block: it cannot be split in the work buffer
    pIOPipe->Read(h.dwSize, nullptr);
    h.dwSize = h.dwEffectiveSize = 0;
    h.dwStatus = kOutOfMemoryShort;
    h.dwStatusLong = kOutOfMemoryLong;
    pDeDuplexOutputPipe->Write(sizeof h, reinterpret_cast<const uint8_t*>(&h));
    s.failed = true;
    return;
  }
  // The block is split straight from the input pipe when it lies there in one piece, and taken out
  // of it once both sides are written; otherwise it is read into the work buffer first.
  s.payload = pIOPipe->ReadInPlace(h.dwSize);
  const bool inPlace = s.payload != nullptr;
  if (!inPlace) {
    pIOPipe->Read(h.dwSize, s.buffer);
    s.payload = s.buffer;
  }
  const uint32_t valid = h.dwSize;
  const uint32_t effective = h.dwEffectiveSize < valid ? h.dwEffectiveSize : valid;
  h.dwEffectiveSize = effective / 2;
  h.dwSize = h.dwEffectiveSize;
  if (blUnlimitScanLength && s.rearUsable) {
    while (pDeDuplexOutputPipeRear->IsBufferFull(s.split.unit)) {
      if (!pDeDuplexOutputPipeRear->EnlargeBuffer(s.split.unit)) {
        h.dwStatus = kOutOfMemoryShort;
        h.dwStatusLong = kOutOfMemoryLong;
        s.rearUsable = false;
        break;
      }
    }
  }
  // In the normal order the front bytes follow the header at once, so the header need not wake
  // the front reader on its own; swapped, a rear write that may wait comes first.
  if (!s.swapped && h.dwSize != 0)
    pDeDuplexOutputPipe->WriteHead(sizeof h, reinterpret_cast<const uint8_t*>(&h));
  else
    pDeDuplexOutputPipe->Write(sizeof h, reinterpret_cast<const uint8_t*>(&h));
  if (s.swapped) DbgPrintf(2, "DeMuxThread: Exchanging Front and Rear");
  SplitSides(s, h.dwSize, valid, h.blLastImagePacket);
  if (inPlace) pIOPipe->Read(valid, nullptr);
  if (h.blLastImagePacket) s.split.Reset(dwDeDuplexInterlaceSize);
}

void RunDeMux() {
  DeMuxState s;
  s.buffer = pIOBuffer[1];
  s.capacity = 4 * dwScanBufferSize;
  s.split.Reset(dwDeDuplexInterlaceSize);
  s.swapped = reinterpret_cast<const uint8_t*>(&InquiryData)[kInquirySwapByte] & 1;
  uint32_t previous = kPacketEndOfPage;
  for (;;) {
    PipePacketHeader h;
    pIOPipe->Read(sizeof h, reinterpret_cast<uint8_t*>(&h));
    const bool pageMove = previous == kPacketImage && h.dwType == kPacketEndOfPage;
    bool endOfJob = false;
    // The page is counted on the output before its end is forwarded (see the IO thread).
    if (pageMove) pDeDuplexOutputPipe->IncreasePageCount();
    if (h.dwType == kPacketImage && h.dwSize != 0) {
      DeMuxImagePacket(h, s);
    } else {
      ForwardStagePacket("DeMuxThread: Forward Packet (Type=%d)", h, pIOPipe, pDeDuplexOutputPipe, s.buffer,
                         s.capacity);
      if (h.dwType == kPacketEndOfPage) s.split.unit = dwDeDuplexInterlaceSize;
      if (h.dwType == kPacketPageStatus) {
        s.cancelled = SampleCancelFlag();
        endOfJob = h.blEndOfJob != 0;
      }
    }
    if (pageMove) pIOPipe->DecreasePageCount();
    previous = h.dwType;
    if (endOfJob) return;
  }
}

// The worker table's default entry of the de-interleave stage.
const bool kDeMuxEntrySet = (gJobThreadEntries[kJobThreadDeMux] = DeDuplexThread, true);

}  // namespace

void* DeDuplexThread(void*) {
  const unsigned long id = GetCurrentZelkThreadId();
  DbgNewThread(id);
  RunDeMux();
  DbgDelThread(id);
  ExitZelkThread();
}
