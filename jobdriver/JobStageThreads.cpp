// The de-interleave and image-processing threads of a job: every packet that is not image data
// passes unchanged, image data are split into sides or run through the line-image stages, and the
// page counts move with each page.
#include "jobdriver/JobStageThreads.h"

#include <cstdio>
#include <cstring>

#include "core/dbg.h"
#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"
#include "engine/DuplexSplit.h"
#include "engine/EngineMemory.h"
#include "engine/PipeTransfer.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/JobImageProcess.h"
#include "jobdriver/JobPackets.h"
#include "jobdriver/JobStart.h"
#include "jobdriver/zelkobj.h"

namespace {

enum : uint32_t { kUnknownLength = 0xFFFFFFFF, kDumpLevel = 3 };

void WriteHeader(CExtPipe* out, const JobPacketHeader& h) {
  out->Write(sizeof h, reinterpret_cast<const uint8_t*>(&h));
}

// A packet the stage does not interpret: its header, then its payload.
void ForwardPacket(const char* line, const JobPacketHeader& h, CExtPipe* in, CExtPipe* out, uint8_t* buffer,
                   uint32_t capacity) {
  DbgPrintf(2, line, static_cast<int>(h.type));
  if (h.dwSize == 0) {
    WriteHeader(out, h);
    return;
  }
  out->WriteHead(sizeof h, reinterpret_cast<const uint8_t*>(&h));
  CopyPipeBytes(in, out, h.dwSize, buffer, capacity);
}

// The page counts of a stage: a page ends where an end of page follows image data. The output
// counts it before the end is forwarded, the input gives it back after.
struct PageCount {
  CExtPipe* in;
  CExtPipe* out;
  uint32_t previous = kJobPacketEndOfPage;
  bool moving = false;
  void Before(const JobPacketHeader& h) {
    moving = previous == kJobPacketImage && h.type == kJobPacketEndOfPage;
    if (moving) out->IncreasePageCount();
  }
  void After(const JobPacketHeader& h) {
    if (moving) in->DecreasePageCount();
    previous = h.type;
  }
};

class DeDuplexRun {
 public:
  explicit DeDuplexRun(CScannerManagerScannerItem* item)
      : item_(item),
        in_(item->pIOPipe),
        front_(item->pDeDuplexOutputPipe),
        rear_(item->pDeDuplexOutputPipeRear),
        work_(item->pIOBufferRear),
        capacity_(4 * item->dwScanBufferSize),
        interlace_(item->dwDeDuplexInterlaceSize),
        tailMode_(item->DuplexModeThisJob == 2 || item->DuplexModeThisJob == 3),
        padToUnit_(item->DuplexModeThisJob == 3) {
    split_.Reset(interlace_);
    SCANPARAMETER_UNION derived;
    item->pScanner->GetNewScanParameter(&derived);
    growingRear_ = derived.LineNum == kUnknownLength;
    const uint32_t format = TransferFormatOf(derived.ScanMode);
    jpegSides_ = format >= 3 && format <= 7;
    carryCapacity_ = 2 * static_cast<uint64_t>(interlace_);
    if (carryCapacity_ != 0 && carryCapacity_ <= UINT32_MAX)
      carry_ = static_cast<uint8_t*>(AllocEngineMemory(static_cast<size_t>(carryCapacity_)));
  }
  ~DeDuplexRun() { FreeEngineMemory(carry_); }
  DeDuplexRun(const DeDuplexRun&) = delete;
  DeDuplexRun& operator=(const DeDuplexRun&) = delete;

  void Run() {
    PageCount pages{in_, front_};
    for (;;) {
      JobPacketHeader h;
      ReadJobPacketHeader(in_, &h);
      pages.Before(h);
      bool end = false;
      if (h.type == kJobPacketImage && h.dwSize != 0) {
        ImagePacket(h);
      } else {
        ForwardPacket("DeMuxThread: Forward Packet (Type=%d)", h, in_, front_, work_, capacity_);
        if (h.type == kJobPacketPageResult) {
          cancelled_ = IsJobCancelled(item_);
          end = h.blEndFlag != 0;
        }
        if (h.type == kJobPacketEndOfPage) NewPage();
      }
      pages.After(h);
      if (end) return;
    }
  }

 private:
  void NewPage() {
    split_.Reset(interlace_);
    carried_ = 0;
  }

  // A block the stage cannot split: the page's image data end with an out-of-memory status.
  void Fail(JobPacketHeader h) {
    SkipJobPayload(in_, h.dwSize);
    h.dwSize = h.dwEffectiveSize = 0;
    h.lStatusLong = kJobOutOfMemory;
    WriteHeader(front_, h);
    failed_ = true;
  }

  // The block to split: the carried bytes of an unfinished unit pair, then the payload. Where no
  // bytes are carried the payload is split in place in the input pipe when it lies there in one
  // piece.
  const uint8_t* TakeBlock(const JobPacketHeader& h, bool* inPlace) {
    *inPlace = false;
    if (carried_ == 0) {
      const uint8_t* at = in_->ReadInPlace(h.dwSize);
      if (at) {
        *inPlace = true;
        return at;
      }
    }
    if (static_cast<uint64_t>(carried_) + h.dwSize > capacity_) return nullptr;
    if (carried_) memcpy(work_, carry_, carried_);
    in_->Read(h.dwSize, work_ + carried_);
    return work_;
  }

  // Room in a rear pipe of unknown length for the block's rear bytes; false when it cannot grow.
  bool MakeRearRoom(uint32_t bytes) {
    while (rear_->IsBufferFull(bytes))
      if (!rear_->EnlargeBuffer(bytes)) return false;
    return true;
  }

  void ImagePacket(JobPacketHeader h) {
    DbgPrintf(2, "DeMuxThread: Get Image Packet size=%d", static_cast<int>(h.dwSize));
    DbgPrintf(2, "DeMuxThread: Is Last Image Packet=%d", h.blLastImagePacket);
    DbgPrintf(2, "DeMuxThread: Effective size=%d", static_cast<int>(h.dwEffectiveSize));
    if (cancelled_ || failed_) {
      SkipJobPayload(in_, h.dwSize);
      return;
    }
    bool inPlace = false;
    const uint8_t* block = TakeBlock(h, &inPlace);
    if (!block) return Fail(h);
    const bool last = h.blLastImagePacket != 0;
    const uint32_t valid = carried_ + h.dwSize;
    const uint32_t effective = carried_ + (h.dwEffectiveSize < h.dwSize ? h.dwEffectiveSize : h.dwSize);
    // Only whole pairs of units are split before the page's last packet; the rest waits for the
    // next packet of the page.
    uint32_t whole = effective;
    const uint64_t pair = 2 * static_cast<uint64_t>(split_.unit);
    if (!last && pair != 0 && interlace_ != 0) whole = static_cast<uint32_t>(effective / pair * pair);
    if (whole != effective && (!carry_ || effective - whole > carryCapacity_)) {
      if (inPlace) SkipJobPayload(in_, h.dwSize);
      h.dwSize = 0;  // the payload is gone already
      return Fail(h);
    }
    const uint32_t half = whole / 2;
    h.dwSize = h.dwEffectiveSize = half;
    if (growingRear_ && rearUsable_ && !MakeRearRoom(half)) {
      h.lStatusLong = kJobOutOfMemory;
      rearUsable_ = false;
    } else if (jpegSides_ && rearUsable_) {
      // A JPEG side is a stream of its own length, and the host reads the whole front side before
      // the rear side: the rear pipe grows to hold the side rather than wait for a reader that
      // first wants the front side's end. Where it cannot grow, the write waits as for any side.
      MakeRearRoom(half);
    }
    if (half != 0 || last || h.lStatusLong != 0) {
      if (half != 0)
        front_->WriteHead(sizeof h, reinterpret_cast<const uint8_t*>(&h));
      else
        WriteHeader(front_, h);
    }
    Split(block, valid, half, last);
    const uint32_t rest = effective - whole;
    if (rest) memmove(carry_, block + whole, rest);
    carried_ = rest;
    if (inPlace) SkipJobPayload(in_, valid);
    if (last) NewPage();
  }

  void Split(const uint8_t* block, uint32_t valid, uint32_t half, bool last) {
    DuplexSplitWalk walk(split_, interlace_, half, tailMode_ && last, padToUnit_);
    DuplexSplitStep step;
    while (walk.Next(&step)) {
      WriteBlockRange(front_, block, valid, step.first, step.length);
      if (rearUsable_) WriteBlockRange(rear_, block, valid, step.second, step.length);
    }
  }

  CScannerManagerScannerItem* item_;
  CExtPipe* in_;
  CExtPipe* front_;
  CExtPipe* rear_;
  uint8_t* work_;
  uint32_t capacity_;
  uint32_t interlace_;
  bool tailMode_;
  bool padToUnit_;
  bool growingRear_ = false;
  bool jpegSides_ = false;
  bool rearUsable_ = true;
  bool cancelled_ = false;
  bool failed_ = false;
  DuplexSplitState split_{};
  uint8_t* carry_ = nullptr;
  uint64_t carryCapacity_ = 0;
  uint32_t carried_ = 0;
};

// The text of the item's dump names: its serial reduced to safe characters.
struct DumpNames {
  explicit DumpNames(const CScannerManagerScannerItem* item) {
    SafeDumpNameText(item->DeviceInformation.SerialNumber, device, sizeof device);
  }
  void Delete(const CImageProcess* object, const char* side, uint32_t page) const {
    if (gdwDebugLevel < kDumpLevel || !object) return;
    char name[sizeof device + 48];
    for (uint32_t i = 0; i < object->dwStageCount; ++i) {
      snprintf(name, sizeof name, "%s-IPRaw%s%02u-%03u.raw", device, side, i, page);
      DeleteDebugRawFile(name);
    }
  }
  void Append(CImageProcess* object, const char* side, uint32_t page) const {
    if (gdwDebugLevel < kDumpLevel || !object) return;
    char name[sizeof device + 48];
    for (uint32_t i = 0; i < object->dwStageCount; ++i) {
      uint32_t size = 0;
      uint8_t* data = nullptr;
      if (object->GetStageResult(i, &size, &data) && size && data) {
        snprintf(name, sizeof name, "%s-IPRaw%s%02u-%03u.raw", device, side, i, page);
        AppendDebugRawFile(name, data, size);
      }
    }
  }
  char device[sizeof(ZelkDrvDeviceInformation::SerialNumber) + 1];
};

// One side's stages over a block: a side without stages passes its bytes on.
struct SideOutput {
  bool ok;
  uint8_t* data;
  uint32_t size;
  int32_t status;
};

SideOutput RunSide(CImageProcess* object, uint8_t* data, uint32_t size) {
  if (!data) return {false, nullptr, 0, kJobOutOfMemory};
  if (!object) return {true, data, size, 0};
  SideOutput out{false, nullptr, 0, 0};
  DbgPrintf(2, "ImageProcessThread : Process start");
  out.ok = object->Process(data, size, &out.data, &out.size);
  DbgPrintf(2, "ImageProcessThread : Process end");
  if (!out.ok) out.status = JobImageProcessStatus(*object);
  if (out.ok && out.size && !out.data) out = {false, nullptr, 0, kJobSystemError};
  return out;
}

void ResetStages(CImageProcess* object) {
  if (object) object->Reset();
}

// A status-only image packet in place of an image packet whose stages failed.
void WriteFailure(CExtPipe* out, JobPacketHeader h, int32_t status) {
  h.dwSize = 0;
  h.lStatusLong = status;
  WriteHeader(out, h);
}

void WritePacket(CExtPipe* out, const JobPacketHeader& h, const uint8_t* data, uint32_t size) {
  if (size == 0) return WriteHeader(out, h);
  out->WriteHead(sizeof h, reinterpret_cast<const uint8_t*>(&h));
  out->Write(size, data);
}

const char kForwardLine[] = "ImageProcessThread: Forward Packet (Type=%d)";

struct ImageRun {
  explicit ImageRun(CScannerManagerScannerItem* i)
      : item(i), buffer(i->pImageBuffer), capacity(8 * i->dwScanBufferSize), names(i) {}
  CScannerManagerScannerItem* item;
  uint8_t* buffer;
  uint32_t capacity;
  DumpNames names;
  bool failed = false;
  bool cancelled = false;
  uint32_t page = 0;
  uint64_t frontTotal = 0, rearTotal = 0;
};

void SimplexImagePacket(ImageRun& r, JobPacketHeader h, uint32_t previous) {
  CScannerManagerScannerItem* item = r.item;
  if (previous != kJobPacketImage) {
    ResetStages(item->pImageProcessObj);
    ++r.page;
    r.names.Delete(item->pImageProcessObj, "", r.page);
  }
  DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", static_cast<int>(h.dwSize));
  if (r.failed || r.cancelled) return SkipJobPayload(item->pImageInputPipe, h.dwSize);
  PipePayload payload(item->pImageInputPipe, h.dwSize, r.buffer, r.capacity);
  const SideOutput out = RunSide(item->pImageProcessObj, payload.data(), h.dwSize);
  if (!out.ok) {
    WriteFailure(item->pImageOutputPipe, h, out.status);
    r.failed = true;
    return;
  }
  r.names.Append(item->pImageProcessObj, "", r.page);
  h.dwSize = out.size;
  WritePacket(item->pImageOutputPipe, h, out.data, out.size);
}

// The front packet of a duplex page, and at its last image packet the zero bytes that make the
// shorter side as long as the other.
void WriteDuplexFront(ImageRun& r, JobPacketHeader h, const SideOutput& front) {
  CScannerManagerScannerItem* item = r.item;
  uint64_t frontExtra = 0, rearExtra = 0;
  if (h.blLastImagePacket && r.frontTotal != r.rearTotal) {
    if (r.frontTotal > r.rearTotal)
      rearExtra = r.frontTotal - r.rearTotal;
    else
      frontExtra = r.rearTotal - r.frontTotal;
  }
  h.dwSize = static_cast<uint32_t>(front.size + frontExtra);
  if (frontExtra && front.size == 0)
    item->pImageOutputPipe->WriteHead(sizeof h, reinterpret_cast<const uint8_t*>(&h));
  else
    WritePacket(item->pImageOutputPipe, h, front.data, front.size);
  const uint32_t piece =
      item->dwScanBufferSize && item->dwScanBufferSize < r.capacity ? item->dwScanBufferSize : r.capacity;
  if (frontExtra) WriteZeroBytes(item->pImageOutputPipe, frontExtra, r.buffer, piece);
  if (rearExtra) WriteZeroBytes(item->pImageOutputPipeRear, rearExtra, r.buffer, piece);
  r.frontTotal += frontExtra;
  r.rearTotal += rearExtra;
}

void DuplexImagePacket(ImageRun& r, const JobPacketHeader& h, uint32_t previous) {
  CScannerManagerScannerItem* item = r.item;
  if (previous != kJobPacketImage) {
    ResetStages(item->pImageProcessObj);
    ResetStages(item->pImageProcessRearObj);
    r.names.Delete(item->pImageProcessObj, "Front", 0);
    r.names.Delete(item->pImageProcessRearObj, "Rear", 0);
  }
  DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", static_cast<int>(h.dwSize));
  if (r.failed) {
    SkipJobPayload(item->pImageInputPipeRear, h.dwSize);
    SkipJobPayload(item->pImageInputPipe, h.dwSize);
    return;
  }
  {
    PipePayload rearPayload(item->pImageInputPipeRear, h.dwSize, r.buffer, r.capacity);
    const SideOutput rear = RunSide(item->pImageProcessRearObj, rearPayload.data(), h.dwSize);
    if (!rear.ok) {
      rearPayload.Done();
      SkipJobPayload(item->pImageInputPipe, h.dwSize);
      WriteFailure(item->pImageOutputPipe, h, rear.status);
      r.failed = true;
      return;
    }
    r.names.Append(item->pImageProcessRearObj, "Rear", 0);
    r.rearTotal += rear.size;
    if (rear.size) item->pImageOutputPipeRear->Write(rear.size, rear.data);
  }
  PipePayload payload(item->pImageInputPipe, h.dwSize, r.buffer, r.capacity);
  const SideOutput front = RunSide(item->pImageProcessObj, payload.data(), h.dwSize);
  if (!front.ok) {
    WriteFailure(item->pImageOutputPipe, h, front.status);
    r.failed = true;
    return;
  }
  r.names.Append(item->pImageProcessObj, "Front", 0);
  r.frontTotal += front.size;
  WriteDuplexFront(r, h, front);
}

// The packet loop of both forms.
void RunImageStage(CScannerManagerScannerItem* item, bool duplex) {
  ImageRun r(item);
  PageCount pages{item->pImageInputPipe, item->pImageOutputPipe};
  for (;;) {
    JobPacketHeader h;
    ReadJobPacketHeader(item->pImageInputPipe, &h);
    const uint32_t previous = pages.previous;
    pages.Before(h);
    bool end = false;
    if (h.type == kJobPacketImage && h.dwSize != 0) {
      if (duplex)
        DuplexImagePacket(r, h, previous);
      else
        SimplexImagePacket(r, h, previous);
    } else {
      // The read pipe is this stage's output pipe when the thread runs: forwarded packets keep
      // their place among the front packets.
      ForwardPacket(kForwardLine, h, item->pImageInputPipe, item->pImageOutputPipe, r.buffer, r.capacity);
      if (h.type == kJobPacketPageResult) {
        if (!duplex) r.cancelled = IsJobCancelled(item);
        end = h.blEndFlag != 0;
      }
      if (duplex && h.type == kJobPacketEndOfPage) {
        ResetStages(item->pImageProcessObj);
        ResetStages(item->pImageProcessRearObj);
        r.frontTotal = r.rearTotal = 0;
      }
    }
    pages.After(h);
    if (end) return;
  }
}

}  // namespace

void* DeDuplexThread(void* argument) {
  const unsigned long id = GetCurrentZelkThreadId();
  DbgNewThread(id);
  {
    DeDuplexRun run(static_cast<CScannerManagerScannerItem*>(argument));
    run.Run();
  }
  DbgDelThread(id);
  ExitZelkThread();
}

void ImageProcessingThread_Simplex(void* item) {
  RunImageStage(static_cast<CScannerManagerScannerItem*>(item), false);
}

void ImageProcessingThread_Duplex(void* item) {
  RunImageStage(static_cast<CScannerManagerScannerItem*>(item), true);
}

void* ImageProcesingThread(void* argument) {
  const unsigned long id = GetCurrentZelkThreadId();
  DbgNewThread(id);
  auto* item = static_cast<CScannerManagerScannerItem*>(argument);
  if (item->blDuplex)
    ImageProcessingThread_Duplex(item);
  else
    ImageProcessingThread_Simplex(item);
  DbgDelThread(id);
  ExitZelkThread();
}
