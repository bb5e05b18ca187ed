// The duplex de-interleave thread: each image packet of an interleaved stream (a unit of front
// bytes, then a unit of rear bytes, step after step) becomes a front packet of half the size and
// the same number of bare rear bytes in the rear pipe.
#include <cstring>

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
  uint32_t unit;
  uint32_t skip = 0;
  bool rearUsable = true;
  bool cancelled = false;
  bool failed = false;  // a block too large for the work buffer: no image data from here on
  bool swapped;
};

// Writes `n` bytes of the block that start at `offset` to `out`; bytes beyond the block's `valid`
// ones are sent as zeros, so both sides always get the same count.
void WriteSide(CExtPipe* out, DeMuxState& s, uint32_t offset, uint32_t n, uint32_t valid) {
  const uint32_t avail = offset >= valid ? 0 : (valid - offset < n ? valid - offset : n);
  if (avail) out->Write(avail, s.payload + offset);
  if (n > avail) {
    static const uint8_t zeros[4096] = {};
    for (uint32_t left = n - avail; left;) {
      const uint32_t piece = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
      out->Write(piece, zeros);
      left -= piece;
    }
  }
}

// Step 6: one side's `half` bytes from the interleaved block of `valid` bytes.
void SplitSides(DeMuxState& s, uint32_t half, uint32_t valid, bool lastPacket) {
  const uint32_t interlace = dwDeDuplexInterlaceSize;
  const bool shortLastStep = (DuplexModeThisJob == 2 || DuplexModeThisJob == 3) && lastPacket;
  uint32_t remaining = half;
  uint64_t cursor = 0;
  while (remaining) {
    uint32_t n;
    if (shortLastStep && remaining < interlace) {
      s.unit = remaining;
      s.skip = DuplexModeThisJob == 3 ? interlace - remaining : 0;
      n = remaining;
      remaining = 0;
    } else {
      if (s.unit == 0) s.unit = remaining;
      // A short step outside that rule takes what is left instead of wrapping the count.
      n = remaining < s.unit ? remaining : s.unit;
      remaining -= n;
    }
    // A step holds n bytes of each side: a short one outside that rule has its rear part right
    // after the front part, as in mode 2 (a whole unit on lies past the block's data).
    const uint64_t second = cursor + n + s.skip;
    const uint32_t first32 = cursor > valid ? valid : static_cast<uint32_t>(cursor);
    const uint32_t second32 = second > valid ? valid : static_cast<uint32_t>(second);
    CExtPipe* front = pDeDuplexOutputPipe;
    CExtPipe* rear = pDeDuplexOutputPipeRear;
    if (s.swapped) {
      if (s.rearUsable) WriteSide(rear, s, first32, n, valid);
      WriteSide(front, s, second32, n, valid);
    } else {
      WriteSide(front, s, first32, n, valid);
      if (s.rearUsable) WriteSide(rear, s, second32, n, valid);
    }
    cursor += 2ull * n + s.skip;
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
    while (pDeDuplexOutputPipeRear->IsBufferFull(s.unit)) {
      if (!pDeDuplexOutputPipeRear->EnlargeBuffer(s.unit)) {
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
  if (h.blLastImagePacket) {
    s.skip = 0;
    s.unit = dwDeDuplexInterlaceSize;
  }
}

void RunDeMux() {
  DeMuxState s;
  s.buffer = pIOBuffer[1];
  s.capacity = 4 * dwScanBufferSize;
  s.unit = dwDeDuplexInterlaceSize;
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
      if (h.dwType == kPacketEndOfPage) s.unit = dwDeDuplexInterlaceSize;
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
